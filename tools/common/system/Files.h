// Outputs that appear whole or not at all, and nothing touched that the run did not make.
//
// Data is written under a temporary name beside its target and renamed into place once it is
// complete, so an existing file is replaced only by a finished one, and a file under a target's
// name is always a finished one. Folders that a run makes for its output are removed again when
// the run fails (if they are still empty). Until a guard is kept, a stop signal removes what it
// holds too (see Interrupt.h).
//
// A run that cannot clean up (SIGKILL, a machine that goes down) leaves its temporary files
// behind. Their names tell them apart (".NAME.tmp-HOST-PID-N", a folder of that name for a
// sequence), and their run holds a lock on them while it lives: the next run that writes into the
// folder removes those whose run is over, and never a running one's.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/system/Interrupt.h"

namespace corvanecli {

// The folder part of `path` ("." when there is none).
std::string FolderOf(const std::string& path);
// The last part of `path`.
std::string NameOf(const std::string& path);
// The last part of `path` without its type ("clip" for "a/clip.mp4", ".profile" stays whole).
std::string StemOf(const std::string& path);
bool IsFolder(const std::string& path);
bool Exists(const std::string& path);

// Where a path leads, told by the files themselves rather than by their names: an existing file
// or folder is its device and inode (symlinks followed, so every spelling, symlink and hard link
// of a file gives the same place); a name that does not exist yet is the nearest existing folder
// above it and the rest of the name below that folder.
struct FileLocation {
    dev_t device = 0;
    ino_t inode = 0;
    std::string rest;  // "" when the path itself exists
    bool operator==(const FileLocation& other) const {
        return device == other.device && inode == other.inode && rest == other.rest;
    }
};
FileLocation Locate(const std::string& path);
// Whether two paths name the same file or folder, existing or still to be made.
bool SameFile(const std::string& a, const std::string& b);
// Whether `path` (existing or not) is the existing folder `folder` or lies anywhere inside it.
bool IsSameOrInside(const std::string& path, const std::string& folder);

// Makes the folder `path` and its missing parents. Until Keep(), the folders it made are removed
// again (newest first, and only while empty) when the guard goes. Throws a run-time Failure when
// a folder cannot be made.
class CreatedFolders {
public:
    CreatedFolders() = default;
    explicit CreatedFolders(const std::string& path);
    ~CreatedFolders();
    CreatedFolders(CreatedFolders&&) noexcept = default;
    CreatedFolders& operator=(CreatedFolders&&) noexcept = default;

    void Keep();
    bool MadeAny() const { return !made.empty(); }

private:
    std::vector<std::string> made;
    std::vector<StopCleanup> stopEntries;
};

// One output file written under a temporary name in the target's folder (which is made when
// missing). Commit() renames it into place; without Commit() the guard removes the temporary
// file and the folders it made.
class PendingFile {
public:
    explicit PendingFile(std::string path);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    const std::string& Path() const { return path; }
    const std::string& TemporaryPath() const { return temporary; }
    void Commit();

private:
    std::string path;
    std::string temporary;
    int lockFd = -1;  // the temporary file, locked while this run writes it
    CreatedFolders folders;
    StopCleanup stopEntry;
    bool committed = false;
};

// A numbered file sequence written into a temporary folder beside its target; Commit() moves
// every file into place (replacing only files of the same names) and removes the temporary
// folder. Without Commit() the guard removes the temporary folder with what is in it. The first
// frame is moved last, so that a sequence whose first frame is in place is complete.
class PendingSequence {
public:
    // `pattern` is a printf-style numbered name such as "frames/frame-%04d.png".
    explicit PendingSequence(std::string pattern);
    ~PendingSequence();
    PendingSequence(const PendingSequence&) = delete;
    PendingSequence& operator=(const PendingSequence&) = delete;

    // Where frame `number` is written before Commit().
    std::string TemporaryPathOf(int number);
    void Commit();
    const std::string& Pattern() const { return pattern; }
    int Count() const { return static_cast<int>(names.size()); }

private:
    std::string pattern;
    std::string temporaryFolder;
    std::vector<std::string> names;  // file names written so far, in order
    int lockFd = -1;                 // a lock file in the temporary folder, locked while this run lives
    CreatedFolders folders;
    StopCleanup stopEntry;
    bool committed = false;
};

// Removes the temporary files and folders that runs which are over left in `folder` (see above);
// once per folder and process, as the first output goes there. Pending files call it themselves.
void RemoveDeadLeftovers(const std::string& folder);

// A printf-style numbered file name such as "frame-%04d.png": exactly one %d conversion,
// optionally with a zero flag and a width; "%%" stands for a literal percent sign.
bool IsFramePattern(const std::string& pattern);
// The pattern with its conversion replaced by `number`. The pattern must pass IsFramePattern.
std::string FrameFileName(const std::string& pattern, int number);
// The files of a numbered sequence that exist, as ffmpeg reads them: from the first of the
// numbers 0 to 4 that exists, as long as the numbers follow on.
std::vector<std::string> SequenceFiles(const std::string& pattern);
// Whether the pattern names the existing file `path` for some number: the file where a symlink
// leads, in the same folder (compared as SameFile does) under a name the pattern makes.
bool PatternNames(const std::string& pattern, const std::string& path);
// Whether writing `output` (a file or a numbered pattern) would replace the file `input` (a file,
// a numbered sequence, or "-" for standard input), however the two are spelled.
bool WouldReplace(const std::string& output, const std::string& input);
// Whether the pattern's file name (its last part) is `name` for some number.
bool PatternMakesName(const std::string& pattern, const std::string& name);

// The extension of `path` in lower case, without the dot ("" when there is none).
std::string ExtensionOf(const std::string& path);

// Writes `bytes` as the file `path` (created or emptied first); throws a run-time Failure naming
// `what` when they cannot all be written.
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes, const std::string& what);
// Writes all of `data` to a file descriptor; throws a run-time Failure naming `what`.
void WriteAll(int fd, const void* data, size_t size, const std::string& what);

}  // namespace corvanecli
