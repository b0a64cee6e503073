// What every measurement of the benchmark shares: medians, text for the printed and JSON reports,
// and programs run and timed.
#pragma once

#include <string>
#include <vector>

namespace bench {

double Median(std::vector<double> values);  // 0 for no values

// `value` through a printf format with one double conversion.
std::string Format(const char* format, double value);
// A JSON string, a JSON number (null when not finite), a JSON array of strings.
std::string Quote(const std::string& text);
std::string Number(double value);
std::string JsonList(const std::vector<std::string>& items);
// The last line of `text` that is not blank (a program's error message), or empty.
std::string LastLine(const std::string& text);

// A fresh folder under /tmp named after `prefix` ("corvane-convert-bench"), removed with all it
// holds when the object goes. Throws when it cannot be made.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& prefix);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& Path() const { return path; }

private:
    std::string path;
};

struct ProgramRun {
    bool succeeded = false;  // it started and exited with status 0
    double wallS = 0;
    double cpuS = 0;  // user and system time of the program and the children it waited for
};

// Runs a program (found on PATH) with the arguments as given, no shell. Standard input and output
// are /dev/null; standard error goes to `errorPath`, or to /dev/null when it is empty.
ProgramRun RunProgram(const std::vector<std::string>& arguments, const std::string& errorPath = "");

}  // namespace bench
