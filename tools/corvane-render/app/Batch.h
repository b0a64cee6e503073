// Runs of many inputs as schedulers hand them out: a share of the inputs per task of a job array
// (--shard), outputs already there left alone (--skip-existing, for a task run again after it was
// stopped), and one line of JSON per input for the scheduler's side (--report).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/sinks/OutputName.h"
#include "tools/common/sources/Inputs.h"
#include "tools/corvane-render/cli/Options.h"

namespace corvanecli {

// The inputs of a run in the one order that every task agrees on, whatever its machine and
// locale: sorted by path, bytes compared.
std::vector<InputName> ShardOrder(std::vector<InputName> inputs);

// Whether input `k` of the run (in ShardOrder) is `shard`'s to convert: k mod N is I.
inline bool InShard(size_t k, const Shard& shard) { return static_cast<int>(k % shard.count) == shard.index; }

// "2/8"
std::string Describe(const Shard& shard);

// Whether `output` is there, finished: the file, or for a numbered sequence its first frame,
// which is moved into place last. Outputs appear only by a rename once complete (see Files.h),
// so a file under the output's own name is a finished one.
bool FinishedOutputExists(const OutputName& output);

// The first input before `k` in the run whose output is `output` too (a.jpg and a.png both make
// a.png), which claims it for itself; nullopt when there is none. Such inputs may be given to
// different tasks, which must agree on which one writes the file without talking to each other.
// `outputOf` names an input's output and throws a Failure for an input that cannot be read; those
// claim nothing, unless the machine failed.
std::optional<std::string> EarlierClaim(const std::vector<InputName>& inputs, size_t k, const OutputName& output,
                                        const std::function<OutputName(const InputName&)>& outputOf);

enum class InputStatus { Converted, Skipped, Failed };

// What became of one input.
struct InputRecord {
    std::string input;
    std::string output;  // "" when not known (an input that cannot be read)
    InputStatus status = InputStatus::Failed;
    int64_t frames = 0;    // frames written; converted inputs only
    double seconds = 0.0;  // time spent on the input, skipping included
    std::string renderer;  // GL_RENDERER of the context that drew; "" when nothing was drawn
    std::string error;     // the error line's text, for a failed input
};

// One JSON object on one line: input, output, status ("converted", "skipped", "failed"), frames,
// seconds, renderer, error; the ones that do not apply are null.
std::string ReportLine(const InputRecord& record);

// --report FILE: each input's line appended as soon as the input is done, with one write() to a
// file opened with O_APPEND, so that a line is whole even when the run is killed right after it,
// and several runs appending to the same file never mix their lines. Missing folders are made.
class Report {
public:
    Report() = default;  // no report
    // Throws a Failure when the file cannot be opened.
    explicit Report(const std::string& path);
    ~Report();
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    // Appends the line; nothing without a report. Throws a Failure when it cannot be written.
    void Add(const InputRecord& record) const;

private:
    std::string path;
    int fd = -1;
};

}  // namespace corvanecli
