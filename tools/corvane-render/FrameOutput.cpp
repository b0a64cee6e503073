/*
 * Names and writes the output of a rendered animation. The pattern functions rest on ParsePattern,
 * and PngSequenceSink uses them to name one file a frame. VideoSink::Start runs ffmpeg with a pipe
 * as its input and a temporary file as its output; Write sends each frame down the pipe, and
 * Finish closes it, waits for ffmpeg and renames the file. Both sinks expect their Write calls
 * first and then one Finish, and both clean up in the destructor when `finished` was not set.
 */
#include "tools/corvane-render/FrameOutput.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "tools/corvane-render/PictureFiles.h"

// Passed to posix_spawn, so that ffmpeg runs with this process's environment.
extern char** environ;

namespace corvanecli {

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
        // Both signs are stepped over together, or the second would be taken for the start of a
        // conversion.
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            ++i;
            continue;
        }
        // For "frame-%04d.png" this ends up with begin 6, zeroPad set, width 4 and end 10.
        Conversion conversion;
        conversion.begin = i;
        size_t j = i + 1;
        if (j < pattern.size() && pattern[j] == '0') {
            conversion.zeroPad = true;
            ++j;
        }
        const size_t digits = j;
        // At most two digits are read: in "%123d" the loop stops at the 3, which is not a 'd', so
        // the pattern is refused.
        while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j])) && j - digits < 2) {
            conversion.width = conversion.width * 10 + (pattern[j] - '0');
            ++j;
        }
        if (j >= pattern.size() || pattern[j] != 'd') return std::nullopt;
        conversion.end = j + 1;
        conversions.push_back(conversion);
        // Leaves `i` on the 'd'; the loop's own step moves past it.
        i = j;
    }
    return conversions;
}

// Turns "100%%-" into "100%-". FrameFileName cuts the pattern first and unescapes the pieces
// after, because the conversion's offsets count the characters of the escaped text.
std::string UnescapePercents(const std::string& text) {
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        result += text[i];
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
    }
    return result;
}

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

// A name without a conversion, such as "frame.png", parses to an empty list and is refused too,
// since every frame would get the same name.
bool IsFramePattern(const std::string& pattern) {
    const auto conversions = ParsePattern(pattern);
    return conversions && conversions->size() == 1;
}

std::string FrameFileName(const std::string& pattern, int number) {
    // Throws if the pattern does not parse or has no conversion, hence the need to ask
    // IsFramePattern first.
    const Conversion conversion = ParsePattern(pattern).value().at(0);
    char digits[48];
    std::snprintf(digits, sizeof digits, conversion.zeroPad ? "%0*d" : "%*d", conversion.width, number);
    return UnescapePercents(pattern.substr(0, conversion.begin)) + digits +
           UnescapePercents(pattern.substr(conversion.end));
}

std::optional<std::string> VideoFormatFor(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    // A slash after the last dot means that the dot belongs to a directory, as in "out.v2/clip",
    // and the file has no extension.
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return std::nullopt;
    // In lower case, so "Clip.MP4" gives "mp4", the spelling VideoSink::Start compares with and
    // passes to ffmpeg.
    const std::string extension = Lower(path.substr(dot + 1));
    if (extension == "mp4" || extension == "webm" || extension == "gif") return extension;
    return std::nullopt;
}

std::optional<std::string> FindOnPath(const std::string& program) {
    const char* variable = std::getenv("PATH");
    const std::string searchPath = variable ? variable : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // `<=` and not `<`, so that the empty entry after a trailing colon is still visited; an empty
    // entry stands for the current directory.
    while (start <= searchPath.size()) {
        size_t end = searchPath.find(':', start);
        if (end == std::string::npos) end = searchPath.size();
        const std::string directory = end == start ? "." : searchPath.substr(start, end - start);
        const std::string candidate = directory + "/" + program;
        struct stat info {};
        // Directories commonly have the execute permission as well, so access() alone would accept
        // one of the same name.
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

// --- PNG sequence ------------------------------------------------------------------------------

PngSequenceSink::~PngSequenceSink() {
    if (finished) return;
    for (const std::string& file : written) std::remove(file.c_str());
}

bool PngSequenceSink::Write(const host::Image& frame, std::string& error) {
    // The count of files written so far is the number, so frames start at 0 and a failed write
    // does not use one up.
    const std::string file = FrameFileName(pattern, static_cast<int>(written.size()));
    if (!WritePng(file, ToFileOrder(frame), false, error)) return false;
    // Noted only after success, so the destructor removes just the files this sink has written.
    written.push_back(file);
    return true;
}

// The files already have their final names; all that is left is to keep the destructor from
// removing them.
bool PngSequenceSink::Finish(std::string&) {
    finished = true;
    return true;
}

// --- Video through ffmpeg ----------------------------------------------------------------------

std::unique_ptr<VideoSink> VideoSink::Start(const std::string& ffmpeg, const std::string& path,
                                            const std::string& format, int width, int height, double fps,
                                            std::string& error) {
    char size[32], rate[32];
    std::snprintf(size, sizeof size, "%dx%d", width, height);
    std::snprintf(rate, sizeof rate, "%.6g", fps);
    const std::string temporary = TemporaryPathFor(path);

    // Raw video has no header, so its pixel format, size and rate must stand before "-i", where
    // ffmpeg applies them to the input. Frames given to Write must have exactly this width and
    // height. With "-loglevel error" the log holds little but the errors LastLogLine looks for.
    std::vector<std::string> arguments = {ffmpeg,     "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                                          "-f",       "rawvideo",     "-pix_fmt",  "rgba",  "-s",       size,
                                          "-r",       rate,           "-i",        "-"};
    // H.264 and VP9 in 4:2:0 need even sizes: pad by one black row or column where needed.
    const std::string evenSize = "pad=ceil(iw/2)*2:ceil(ih/2)*2";
    // The padding turns 641 x 480 into 642 x 480 and leaves even sizes alone.
    if (format == "mp4") {
        arguments.insert(arguments.end(), {"-vf", evenSize, "-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf", "20",
                                           "-movflags", "+faststart"});
    } else if (format == "webm") {
        arguments.insert(arguments.end(),
                         {"-vf", evenSize, "-c:v", "libvpx-vp9", "-pix_fmt", "yuv420p", "-b:v", "0", "-crf", "32"});
    } else {
        // One palette for the whole clip, made from the frames themselves.
        arguments.insert(arguments.end(), {"-vf",
                                           "split[a][b];[a]palettegen[p];[b][p]paletteuse=dither=bayer:bayer_scale=5",
                                           "-loop", "0"});
    }
    // The container is named outright, so ffmpeg does not have to guess it from the temporary
    // file's name.
    arguments.insert(arguments.end(), {"-f", format, temporary});

    // A file and not a second pipe: nobody reads the messages while frames are sent, and a full
    // pipe would block ffmpeg.
    std::FILE* log = std::tmpfile();
    if (!log) {
        error = std::string("cannot start ffmpeg: no temporary file for its messages: ") + std::strerror(errno);
        return nullptr;
    }
    int fds[2];
    // Without O_CLOEXEC ffmpeg would inherit the write end of its own input and never see it end.
    // The copies made by adddup2 do not carry the flag, so its standard streams stay open.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = std::string("cannot start ffmpeg: ") + std::strerror(errno);
        std::fclose(log);
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fileno(log), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fileno(log), STDERR_FILENO);
    std::vector<char*> argv;
    // These pointers lead into `arguments`, which must not change until posix_spawn has returned.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, ffmpeg.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Leaves ffmpeg as the only reader, so that a write after its exit fails and does not wait on
    // a full pipe.
    close(fds[0]);
    if (spawned != 0) {
        // posix_spawn returns its error number and does not report through errno.
        error = "cannot start " + ffmpeg + ": " + std::strerror(spawned);
        close(fds[1]);
        std::fclose(log);
        return nullptr;
    }
    return std::unique_ptr<VideoSink>(new VideoSink(path, temporary, child, fds[1], log));
}

VideoSink::VideoSink(std::string path, std::string temporary, pid_t child, int pipe, std::FILE* log)
    : path(std::move(path)), temporary(std::move(temporary)), child(child), pipe(pipe), log(log) {}

VideoSink::~VideoSink() {
    if (!finished) {
        // Abandoned half way: stop ffmpeg without letting it finish the file, then remove it.
        if (child > 0) kill(child, SIGTERM);
        Stop();
        std::remove(temporary.c_str());
    }
    if (log) std::fclose(log);
}

// Closing the pipe tells ffmpeg that the input has ended; waiting before that would leave each
// process waiting for the other. A second call finds no child and returns false, so Finish() fails
// after a failed Write().
bool VideoSink::Stop() {
    if (pipe >= 0) {
        close(pipe);
        pipe = -1;
    }
    if (child <= 0) return false;
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // Once waited for, the process number can be given to another process, so it is forgotten.
    child = -1;
    return waited > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Call it after Stop(): ffmpeg's output shares this file's position, so rewinding while it still
// runs would make it write over its earlier messages.
std::string VideoSink::LastLogLine() const {
    if (!log) return "";
    std::fflush(log);
    std::rewind(log);
    std::string last, line;
    for (int c = std::fgetc(log); c != EOF; c = std::fgetc(log)) {
        // A carriage return ends a line too, since ffmpeg uses it to redraw a line in place. Empty
        // lines never replace the last message.
        if (c == '\n' || c == '\r') {
            if (!line.empty()) last = line;
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    if (!line.empty()) last = line;
    return last.empty() ? "no message" : last;
}

bool VideoSink::Write(const host::Image& frame, std::string& error) {
    // Rows top-down and alpha dropped. The colours are premultiplied, which is the picture over
    // black.
    const size_t rowBytes = static_cast<size_t>(frame.width) * 4;
    rowBuffer.resize(rowBytes * frame.height);
    for (int y = 0; y < frame.height; ++y) {
        // Row 0 of the frame is the bottom one: with a height of 3 it goes to row 2 of the buffer.
        uint8_t* row = rowBuffer.data() + rowBytes * (frame.height - 1 - y);
        std::memcpy(row, frame.Pixel(0, y), rowBytes);
        for (size_t x = 3; x < rowBytes; x += 4) row[x] = 255;
    }
    size_t sent = 0;
    while (sent < rowBuffer.size()) {
        // A pipe may take only part of the data, so `sent` marks where the next write goes on.
        const ssize_t n = ::write(pipe, rowBuffer.data() + sent, rowBuffer.size() - sent);
        if (n < 0 && errno == EINTR) continue;
        // When ffmpeg has exited, write() gives EPIPE here provided the process ignores SIGPIPE.
        if (n <= 0) {
            // Waiting for ffmpeg to end first makes its log complete before LastLogLine reads it.
            Stop();
            error = "ffmpeg stopped early writing " + path + ": " + LastLogLine();
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool VideoSink::Finish(std::string& error) {
    if (!Stop()) {
        error = "ffmpeg failed to write " + path + ": " + LastLogLine();
        return false;
    }
    // Done only after ffmpeg exited with status 0, so a broken file never replaces an existing
    // one. If the rename fails, `finished` stays false and the destructor removes the temporary
    // file.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    finished = true;
    return true;
}

}  // namespace corvanecli
