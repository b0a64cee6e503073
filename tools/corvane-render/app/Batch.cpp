/*
 * Puts a run's inputs in a fixed order, tells whether an output is already there and which earlier
 * input claims the same one, and appends JSON lines to a report. EarlierClaim works on positions
 * in the list, so tasks agree only if each passes the list as ShardOrder sorted it. Report holds
 * one descriptor from construction to destruction, and Add formats each record with ReportLine
 * before writing it.
 */
#include "tools/corvane-render/app/Batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <nlohmann/json.hpp>

#include "tools/common/system/Failure.h"
#include "tools/common/system/Files.h"

namespace corvanecli {

namespace {

bool IsFile(const std::string& path) {
    struct stat info {};
    // stat follows symlinks, so a link to a regular file counts; a folder or a failed stat does
    // not.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

const char* StatusName(InputStatus status) {
    switch (status) {
        case InputStatus::Converted: return "converted";
        case InputStatus::Skipped: return "skipped";
        case InputStatus::Failed: return "failed";
    }
    return "failed";
}

}  // namespace

std::vector<InputName> ShardOrder(std::vector<InputName> inputs) {
    // std::string compares its bytes as unsigned char, never by collation.
    std::sort(inputs.begin(), inputs.end(), [](const InputName& a, const InputName& b) { return a.path < b.path; });
    return inputs;
}

std::string Describe(const Shard& shard) { return std::to_string(shard.index) + "/" + std::to_string(shard.count); }

bool FinishedOutputExists(const OutputName& output) {
    if (!output.WritesFiles()) return false;
    return IsFile(output.kind == OutputName::Kind::Sequence ? FrameFileName(output.path, 0) : output.path);
}

std::optional<std::string> EarlierClaim(const std::vector<InputName>& inputs, size_t k, const OutputName& output,
                                        const std::function<OutputName(const InputName&)>& outputOf) {
    const std::string stem = StemOf(inputs.at(k).path);
    for (size_t j = 0; j < k; ++j) {
        // This test comes first because outputOf may have to open the input, which is slow over a
        // long list.
        if (StemOf(inputs[j].path) != stem) continue;  // outputs are named after their inputs' stems
        try {
            if (outputOf(inputs[j]).path == output.path) return inputs[j].path;
        } catch (const Failure& failure) {
            // Swallowing a machine failure would let this task see no claim where another task,
            // able to read the input, sees one.
            if (failure.exitCode == kMachineFailure) throw;
        }
    }
    return std::nullopt;
}

std::string ReportLine(const InputRecord& record) {
    // ordered_json keeps insertion order, so the keys appear as assigned below; a
    // default-constructed value is written as null.
    nlohmann::ordered_json line;
    line["input"] = record.input;
    line["output"] = record.output.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(record.output);
    line["status"] = StatusName(record.status);
    line["frames"] = record.status == InputStatus::Converted ? nlohmann::ordered_json(record.frames) : nlohmann::ordered_json();
    // Rounded to milliseconds: 1.23456 becomes 1234.56, then 1235, then 1.235.
    line["seconds"] = std::round(record.seconds * 1000.0) / 1000.0;
    line["renderer"] = record.renderer.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(record.renderer);
    line["error"] = record.status == InputStatus::Failed ? nlohmann::ordered_json(record.error) : nlohmann::ordered_json();
    // A file name need not be UTF-8; JSON must be: such bytes become U+FFFD.
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

Report::Report(const std::string& reportPath) : path(reportPath) {
    CreatedFolders folders(FolderOf(path));
    // Without O_TRUNC, lines from earlier runs stay; O_CLOEXEC keeps the descriptor out of
    // programs this process executes.
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) SystemError("cannot write the report " + path, errno);
    folders.Keep();
}

Report::~Report() {
    if (fd >= 0) close(fd);
}

void Report::Add(const InputRecord& record) const {
    // A default-constructed Report has fd -1, so callers can add records without asking whether a
    // report was wanted.
    if (fd < 0) return;
    const std::string line = ReportLine(record);
    // One write() of a whole line; it is short, so a regular file takes it at once.
    WriteAll(fd, line.data(), line.size(), "the report " + path);
}

}  // namespace corvanecli
