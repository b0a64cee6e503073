#include "tools/common/system/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>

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

constexpr const char* kTemporaryMark = ".tmp-";
constexpr const char* kSequenceLock = ".lock";  // in a sequence's temporary folder; no frame is named so

// This machine's name as a temporary name carries it: the host name up to its first dot, in
// letters, digits and dashes only, so that a name can be read back from its end.
const std::string& HostTag() {
    static const std::string tag = [] {
        char name[256] = {};
        std::string text = gethostname(name, sizeof name - 1) == 0 ? name : "";
        text = text.substr(0, text.find('.'));
        for (char& c : text) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '-';
        }
        if (text.size() > 32) text.resize(32);
        return text.empty() ? std::string("host") : text;
    }();
    return tag;
}

// "dir/.name.tmp-HOST-PID-N": hidden, beside the target, unique among the runs of every machine
// that writes into the folder, and telling which run made it.
std::string TemporaryNameBeside(const std::string& path) {
    static std::atomic<int> counter{0};
    const std::string folder = FolderOf(path);
    const std::string prefix = folder == "." && path.find('/') == std::string::npos ? "" : folder + "/";
    return prefix + "." + NameOf(path) + kTemporaryMark + HostTag() + "-" + std::to_string(getpid()) + "-" +
           std::to_string(counter++);
}

bool AllDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

struct TemporaryOwner {
    std::string host;
    pid_t pid = 0;
};

// The run that made the temporary name `name`; nullopt for any other name. The host part has no
// dots, so the last ".tmp-" of a name is the one its run added.
std::optional<TemporaryOwner> OwnerOf(const std::string& name) {
    const size_t mark = name.rfind(kTemporaryMark);
    if (name.empty() || name[0] != '.' || mark == std::string::npos || mark < 2) return std::nullopt;
    const std::string rest = name.substr(mark + std::strlen(kTemporaryMark));
    const size_t last = rest.rfind('-');
    if (last == std::string::npos || last == 0) return std::nullopt;
    const size_t middle = rest.rfind('-', last - 1);
    if (middle == std::string::npos || middle == 0) return std::nullopt;
    const std::string host = rest.substr(0, middle), pid = rest.substr(middle + 1, last - middle - 1);
    if (!AllDigits(pid) || pid.size() > 9 || !AllDigits(rest.substr(last + 1))) return std::nullopt;
    for (char c : host) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return std::nullopt;
    }
    return TemporaryOwner{host, static_cast<pid_t>(std::stol(pid))};
}

bool ProcessLives(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// Removes the temporary file or folder `name` in `folder` when the run that made it is over. A
// run holds a lock on its temporary file (on the lock file in a sequence's folder) for as long
// as it lives, and the system lets go of it however the run ends, SIGKILL included: a lock that
// can be taken means the run is over, whichever machine it ran on. An entry of this machine whose
// process still lives is kept without asking (it may be between making its file and locking it);
// one whose lock cannot be asked about (a file system without locks) is removed only when it is
// this machine's and its process is gone. An ffmpeg that outlived its run and still writes is not
// hurt: it writes into a file without a name, which nobody will ever move into place.
void RemoveIfOver(const std::string& folder, const std::string& name) {
    const std::optional<TemporaryOwner> owner = OwnerOf(name);
    if (!owner) return;
    const std::string path = folder + "/" + name;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) return;
    const bool isFolder = S_ISDIR(info.st_mode);
    const bool here = owner->host == HostTag();
    if (here && (owner->pid == getpid() || ProcessLives(owner->pid))) return;

    const std::string lockPath = isFolder ? path + "/" + kSequenceLock : path;
    const int fd = open(lockPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    bool over = here;
    if (fd >= 0) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            over = true;
        } else if (errno == EWOULDBLOCK) {
            over = false;
        }
    }
    if (over) {
        std::error_code ignored;
        if (isFolder) {
            fs::remove_all(path, ignored);
        } else {
            unlink(path.c_str());
        }
    }
    if (fd >= 0) close(fd);  // after the removal: nobody else takes the lock meanwhile
}

// A temporary file made and locked at once, for as long as `fd` stays open.
int MakeLockedFile(const std::string& path, const std::string& what) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) SystemError("cannot write " + what, errno);
    // Best effort: where the file system has no locks, the name's process id still tells.
    flock(fd, LOCK_EX | LOCK_NB);
    return fd;
}

// "a/b//" -> "a/b"; "/" stays.
std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Locate(), and the spelling of the existing part of the path in `existing`.
FileLocation LocateFrom(const std::string& path, std::string& existing) {
    existing = WithoutTrailingSlashes(path.empty() ? "." : path);
    std::vector<std::string> below;  // names under `existing`, innermost first
    struct stat info {};
    while (stat(existing.c_str(), &info) != 0) {
        if (existing == "." || existing == "/") {
            info = {};
            break;
        }
        below.push_back(NameOf(existing));
        existing = WithoutTrailingSlashes(FolderOf(existing));
    }
    std::string rest;
    for (auto it = below.rbegin(); it != below.rend(); ++it) rest += (rest.empty() ? "" : "/") + *it;
    rest = WithoutTrailingSlashes(fs::path(rest).lexically_normal().string());
    if (rest == ".") rest.clear();
    // "new/../../x": the name climbs above the folder that exists.
    while (rest == ".." || rest.rfind("../", 0) == 0) {
        existing += "/..";
        if (stat(existing.c_str(), &info) != 0) info = {};
        rest.erase(0, std::min<size_t>(rest.size(), 3));
    }
    FileLocation location;
    location.device = info.st_dev;
    location.inode = info.st_ino;
    location.rest = rest;
    return location;
}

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

std::string StemOf(const std::string& path) {
    const std::string name = NameOf(path);
    const size_t dot = name.find_last_of('.');
    return dot != std::string::npos && dot > 0 ? name.substr(0, dot) : name;
}

bool IsFolder(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool Exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

FileLocation Locate(const std::string& path) {
    std::string existing;
    return LocateFrom(path, existing);
}

bool SameFile(const std::string& a, const std::string& b) { return Locate(a) == Locate(b); }

bool IsSameOrInside(const std::string& path, const std::string& folder) {
    struct stat target {};
    if (stat(folder.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) return false;
    std::string current;
    LocateFrom(path, current);
    struct stat here {};
    // A file lies in the folder it is named in (a symlink to it is replaced, not followed).
    if (stat(current.c_str(), &here) == 0 && !S_ISDIR(here.st_mode)) current = FolderOf(current);
    // Up through the real parents (".." as the system resolves it) to the root.
    for (int depth = 0; depth < 4096 && stat(current.c_str(), &here) == 0; ++depth) {
        if (here.st_dev == target.st_dev && here.st_ino == target.st_ino) return true;
        struct stat up {};
        current += "/..";
        if (stat(current.c_str(), &up) != 0 || (up.st_dev == here.st_dev && up.st_ino == here.st_ino)) break;
    }
    return false;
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
                SystemError("cannot make the folder " + *it, error);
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
    RemoveDeadLeftovers(folder);
    temporary = TemporaryNameBeside(path);
    UndoableStep([&] {
        stopEntry = StopCleanup(StopCleanup::Kind::File, temporary);
        lockFd = MakeLockedFile(temporary, path);
    });
}

PendingFile::~PendingFile() {
    if (!committed) std::remove(temporary.c_str());
    if (lockFd >= 0) close(lockFd);
}

void PendingFile::Commit() {
    UndoableStep([&] {
        if (std::rename(temporary.c_str(), path.c_str()) != 0) SystemError("cannot write " + path, errno);
        committed = true;
        stopEntry.Drop();
        folders.Keep();
    });
    close(lockFd);
    lockFd = -1;
}

// --- A numbered sequence -------------------------------------------------------------------------

PendingSequence::PendingSequence(std::string target) : pattern(std::move(target)) {
    const std::string folder = FolderOf(pattern);
    folders = CreatedFolders(folder);
    RemoveDeadLeftovers(folder);
    temporaryFolder = TemporaryNameBeside(pattern.find('%') != std::string::npos ? FrameFileName(pattern, 0) : pattern);
    UndoableStep([&] {
        if (mkdir(temporaryFolder.c_str(), 0777) != 0) SystemError("cannot write into the folder " + folder, errno);
        stopEntry = StopCleanup(StopCleanup::Kind::TemporaryFolder, temporaryFolder);
        lockFd = MakeLockedFile(temporaryFolder + "/" + kSequenceLock, "into the folder " + folder);
    });
}

PendingSequence::~PendingSequence() {
    if (lockFd >= 0) close(lockFd);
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
        // The first frame last: once it is in place, so is every other.
        for (auto name = names.rbegin(); name != names.rend(); ++name) {
            const std::string from = temporaryFolder + "/" + *name;
            const std::string to = folder + "/" + *name;
            if (std::rename(from.c_str(), to.c_str()) != 0) SystemError("cannot write " + to, errno);
        }
        unlink((temporaryFolder + "/" + kSequenceLock).c_str());
        close(lockFd);
        lockFd = -1;
        rmdir(temporaryFolder.c_str());
        committed = true;
        stopEntry.Drop();
        folders.Keep();
    });
}

// --- Leftovers of runs that are over ---------------------------------------------------------------

void RemoveDeadLeftovers(const std::string& folder) {
    static std::mutex mutex;
    static std::set<std::string> done;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!done.insert(folder).second) return;
    }
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name[0] == '.' && name.find(kTemporaryMark) != std::string::npos) names.push_back(name);
        }
        closedir(dir);
    }
    for (const std::string& name : names) RemoveIfOver(folder, name);
}

// --- Patterns --------------------------------------------------------------------------------------

bool IsFramePattern(const std::string& pattern) {
    const auto conversions = ParsePattern(pattern);
    return conversions && conversions->size() == 1 && pattern.find('/', conversions->at(0).end) == std::string::npos;
}

std::string FrameFileName(const std::string& pattern, int number) {
    const Conversion conversion = ParsePattern(pattern).value().at(0);
    char digits[128];  // a width of up to 99, and a sign
    std::snprintf(digits, sizeof digits, conversion.zeroPad ? "%0*d" : "%*d", conversion.width, number);
    return UnescapePercents(pattern.substr(0, conversion.begin)) + digits +
           UnescapePercents(pattern.substr(conversion.end));
}

std::vector<std::string> SequenceFiles(const std::string& pattern) {
    std::vector<std::string> files;
    int first = -1;
    for (int number = 0; number <= 4 && first < 0; ++number) {
        if (Exists(FrameFileName(pattern, number))) first = number;
    }
    for (int number = first; first >= 0 && number >= 0 && Exists(FrameFileName(pattern, number)); ++number) {
        files.push_back(FrameFileName(pattern, number));
    }
    return files;
}

bool PatternNames(const std::string& pattern, const std::string& path) {
    if (!IsFramePattern(pattern)) return false;
    std::error_code error;
    const fs::path real = fs::canonical(path, error);
    const std::string file = error ? path : real.string();
    return SameFile(FolderOf(FrameFileName(pattern, 0)), FolderOf(file)) && PatternMakesName(pattern, NameOf(file));
}

bool WouldReplace(const std::string& output, const std::string& input) {
    if (output.empty() || input.empty() || input == "-") return false;
    if (IsFramePattern(output)) return PatternNames(output, input);
    if (IsFramePattern(input)) return PatternNames(input, output);
    return SameFile(output, input);
}

bool PatternMakesName(const std::string& pattern, const std::string& name) {
    if (!IsFramePattern(pattern)) return false;
    // The number the name would hold, then the name the pattern makes of it.
    const Conversion conversion = ParsePattern(pattern).value().at(0);
    const std::string prefix = NameOf(UnescapePercents(pattern.substr(0, conversion.begin)) + "0");
    const std::string namePrefix = prefix.substr(0, prefix.size() - 1);
    const std::string suffix = UnescapePercents(pattern.substr(conversion.end));
    if (name.size() <= namePrefix.size() + suffix.size() || name.rfind(namePrefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    std::string digits = name.substr(namePrefix.size(), name.size() - namePrefix.size() - suffix.size());
    digits.erase(0, digits.find_first_not_of(' '));  // "%4d" pads with spaces
    // "%012d" pads with zeros: what counts is the number they lead to.
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.empty() ? 0 : digits.size() - 1));
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    return NameOf(FrameFileName(pattern, std::stoi(digits))) == name;
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes, const std::string& what) {
    std::FILE* file = nullptr;
    UndoableStep([&] { file = std::fopen(path.c_str(), "wb"); });
    if (!file) SystemError("cannot write " + what, errno);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    int error = errno;
    const bool closed = std::fclose(file) == 0;
    if (!closed) error = errno;
    if (!written || !closed) SystemError("cannot write " + what, error);
}

void WriteAll(int fd, const void* data, size_t size, const std::string& what) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            SystemError("cannot write " + what, error);
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
}

}  // namespace corvanecli
