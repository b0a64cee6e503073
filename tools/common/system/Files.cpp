#include "tools/common/system/Files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "tools/common/system/Failure.h"

namespace corvanecli {

namespace fs = std::filesystem;

namespace {

// One conversion of a frame pattern: where it starts and ends, and how it pads.
struct Conversion {
    size_t begin = 0, end = 0;  // [begin, end) in the pattern
    bool zeroPad = false;
    int width = 0;
};

// Splits a pattern into its conversions; nullopt when something else than %d, %0Nd, %Nd or %%
// follows a percent sign.
std::optional<std::vector<Conversion>> ParsePattern(const std::string& pattern) {
    std::vector<Conversion> conversions;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') continue;
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            ++i;
            continue;
        }
        Conversion conversion;
        conversion.begin = i;
        size_t j = i + 1;
        if (j < pattern.size() && pattern[j] == '0') {
            conversion.zeroPad = true;
            ++j;
        }
        const size_t digits = j;
        while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j])) && j - digits < 2) {
            conversion.width = conversion.width * 10 + (pattern[j] - '0');
            ++j;
        }
        if (j >= pattern.size() || pattern[j] != 'd') return std::nullopt;
        conversion.end = j + 1;
        conversions.push_back(conversion);
        i = j;
    }
    return conversions;
}

std::string UnescapePercents(const std::string& text) {
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        result += text[i];
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
    }
    return result;
}

// "dir/.name.tmp-PID-N": hidden, beside the target, unique within the process.
std::string TemporaryNameBeside(const std::string& path) {
    static std::atomic<int> counter{0};
    const std::string folder = FolderOf(path);
    const std::string prefix = folder == "." && path.find('/') == std::string::npos ? "" : folder + "/";
    return prefix + "." + NameOf(path) + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

std::string Reason(int error) { return std::strerror(error); }

}  // namespace

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsFolder(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool Exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

std::string ExtensionOf(const std::string& path) {
    const std::string name = NameOf(path);
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return "";
    std::string extension = name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// --- Folders ---------------------------------------------------------------------------------

CreatedFolders::CreatedFolders(const std::string& path) {
    // Walk up to the first folder that exists, then make the missing ones top-down.
    std::vector<std::string> missing;
    for (std::string folder = path; !folder.empty() && folder != "." && folder != "/"; folder = FolderOf(folder)) {
        if (IsFolder(folder)) break;
        if (Exists(folder)) RunError("cannot make the folder " + path + ": " + folder + " is a file");
        missing.push_back(folder);
        if (folder.find('/') == std::string::npos) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        UndoableStep([&] {
            if (mkdir(it->c_str(), 0777) != 0 && errno != EEXIST) {
                const int error = errno;
                RunError("cannot make the folder " + *it + ": " + Reason(error));
            }
            made.push_back(*it);
            stopEntries.emplace_back(StopCleanup::Kind::CreatedFolder, *it);
        });
    }
}

CreatedFolders::~CreatedFolders() {
    for (auto it = made.rbegin(); it != made.rend(); ++it) rmdir(it->c_str());  // only when empty
}

void CreatedFolders::Keep() {
    made.clear();
    stopEntries.clear();
}

// --- One file ----------------------------------------------------------------------------------

PendingFile::PendingFile(std::string target) : path(std::move(target)) {
    const std::string folder = FolderOf(path);
    if (IsFolder(path)) RunError("cannot write " + path + ": it is a folder");
    folders = CreatedFolders(folder);
    temporary = TemporaryNameBeside(path);
    stopEntry = StopCleanup(StopCleanup::Kind::File, temporary);
}

PendingFile::~PendingFile() {
    if (!committed) std::remove(temporary.c_str());
}

void PendingFile::Commit() {
    UndoableStep([&] {
        if (std::rename(temporary.c_str(), path.c_str()) != 0) {
            const int error = errno;
            RunError("cannot write " + path + ": " + Reason(error));
        }
        committed = true;
        stopEntry.Drop();
        folders.Keep();
    });
}

// --- A numbered sequence -------------------------------------------------------------------------

PendingSequence::PendingSequence(std::string target) : pattern(std::move(target)) {
    const std::string folder = FolderOf(pattern);
    folders = CreatedFolders(folder);
    temporaryFolder = TemporaryNameBeside(pattern.find('%') != std::string::npos ? FrameFileName(pattern, 0) : pattern);
    UndoableStep([&] {
        if (mkdir(temporaryFolder.c_str(), 0777) != 0) {
            const int error = errno;
            RunError("cannot write into the folder " + folder + ": " + Reason(error));
        }
        stopEntry = StopCleanup(StopCleanup::Kind::TemporaryFolder, temporaryFolder);
    });
}

PendingSequence::~PendingSequence() {
    if (committed) return;
    std::error_code ignored;
    fs::remove_all(temporaryFolder, ignored);
}

std::string PendingSequence::TemporaryPathOf(int number) {
    const std::string name = NameOf(FrameFileName(pattern, number));
    if (static_cast<size_t>(number) == names.size()) names.push_back(name);
    return temporaryFolder + "/" + name;
}

void PendingSequence::Commit() {
    const std::string folder = FolderOf(pattern);
    UndoableStep([&] {
        for (const std::string& name : names) {
            const std::string from = temporaryFolder + "/" + name;
            const std::string to = folder + "/" + name;
            if (std::rename(from.c_str(), to.c_str()) != 0) {
                const int error = errno;
                RunError("cannot write " + to + ": " + Reason(error));
            }
        }
        rmdir(temporaryFolder.c_str());
        committed = true;
        stopEntry.Drop();
        folders.Keep();
    });
}

// --- Patterns --------------------------------------------------------------------------------------

bool IsFramePattern(const std::string& pattern) {
    const auto conversions = ParsePattern(pattern);
    return conversions && conversions->size() == 1 && pattern.find('/', conversions->at(0).end) == std::string::npos;
}

std::string FrameFileName(const std::string& pattern, int number) {
    const Conversion conversion = ParsePattern(pattern).value().at(0);
    char digits[48];
    std::snprintf(digits, sizeof digits, conversion.zeroPad ? "%0*d" : "%*d", conversion.width, number);
    return UnescapePercents(pattern.substr(0, conversion.begin)) + digits +
           UnescapePercents(pattern.substr(conversion.end));
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes, const std::string& what) {
    std::FILE* file = nullptr;
    UndoableStep([&] { file = std::fopen(path.c_str(), "wb"); });
    if (!file) RunError("cannot write " + what + ": " + Reason(errno));
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    int error = errno;
    const bool closed = std::fclose(file) == 0;
    if (!closed) error = errno;
    if (!written || !closed) RunError("cannot write " + what + ": " + Reason(error));
}

void WriteAll(int fd, const void* data, size_t size, const std::string& what) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            RunError("cannot write " + what + ": " + Reason(error));
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
}

}  // namespace corvanecli
