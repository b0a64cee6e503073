// The release of ffmpeg and ffprobe as their -version tells it, on the first lines that the
// builds farms and desktops run print (distributions, release tags, static and development
// builds), and what the tools then speak: refused below 4.4, -vsync before 5.1, -fps_mode after.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/common/system/FfmpegVersion.h"

namespace {

using corvanecli::FfmpegVersion;

// A -version output: the first line, the build lines, and libavutil's line when given.
std::string VersionOutput(const std::string& program, const std::string& version, const std::string& avutil = "") {
    // The version is the third word of this line. One row passes a version with more text behind
    // it, and its expected description keeps just the first word.
    std::string text = program + " version " + version + " Copyright (c) 2000-2024 the FFmpeg developers\n" +
                       "built with gcc 12 (Debian 12.2.0-14)\nconfiguration: --enable-gpl --enable-libx264\n";
    // The same number goes on both sides of the slash, so the rows cannot tell which side the
    // parser reads. With no number the line is left out, which leaves a development build with
    // nothing to place it by.
    if (!avutil.empty()) text += "libavutil      " + avutil + " / " + avutil + "\n";
    // This library line is in each output built here. A parser that took any library's number for
    // libavutil's would place the build that lacks libavutil's line, and that row expects an
    // unknown version.
    return text + "libswscale      6.  7.100 /  6.  7.100\n";
}

// One printed output and what the parser and the questions put to its result must give for it.
struct Case {
    const char* what;
    std::string output;
    // A development build counts as known once libavutil's number places it, even as older than
    // the oldest release. Without that number both are false, although the version text still
    // looks like a development build's.
    bool known, development;
    // For a development build these come from libavutil, with micro 0. The 4.4.2 row prints
    // 56.70.100, and a development build with that very number already counts as 4.4.0. A release
    // that states two numbers also gets micro 0.
    int major, minor, micro;
    bool supported;          // 4.4 or later, or unknown
    // The change falls between 5.0 and 5.1: 5.0.3 expects -vsync and 5.1.6 expects -fps_mode.
    const char* framesFlag;  // -fps_mode or -vsync
    // The version's first word as printed, with a note in brackets when a development build could
    // be placed.
    const char* described;
};

// Works on text alone, so the rows need no ffmpeg of their kind on the machine. A release is read
// from its leading numbers, past an "n" and without the packager's suffix, while four numbers are
// not taken for a release.
TEST(FfmpegVersionTest, ReleasesAndDevelopmentBuildsAreReadAndSpokenTo) {
    // 4.3.8 and 4.4.2 stand on either side of the limit. 10.0 catches versions compared as text,
    // where "10" sorts before "4".
    const Case cases[] = {
        {"Ubuntu 22.04 LTS", VersionOutput("ffmpeg", "4.4.2-0ubuntu0.22.04.1", "56. 70.100"), true, false, 4, 4, 2,
         true, "-vsync", "4.4.2-0ubuntu0.22.04.1"},
        {"a release tag", VersionOutput("ffmpeg", "n4.4.2"), true, false, 4, 4, 2, true, "-vsync", "n4.4.2"},
        {"Debian 12", VersionOutput("ffmpeg", "5.1.6-0+deb12u1", "57. 28.100"), true, false, 5, 1, 6, true,
         "-fps_mode", "5.1.6-0+deb12u1"},
        {"5.0, before -fps_mode", VersionOutput("ffmpeg", "5.0.3"), true, false, 5, 0, 3, true, "-vsync", "5.0.3"},
        {"two numbers", VersionOutput("ffmpeg", "7.1"), true, false, 7, 1, 0, true, "-fps_mode", "7.1"},
        {"a static release", VersionOutput("ffmpeg", "7.0.2-static"), true, false, 7, 0, 2, true, "-fps_mode",
         "7.0.2-static"},
        {"a release branch build", VersionOutput("ffmpeg", "n6.1.1-1-g61b88b4dda-20240108"), true, false, 6, 1, 1,
         true, "-fps_mode", "n6.1.1-1-g61b88b4dda-20240108"},
        {"ffprobe names itself", VersionOutput("ffprobe", "6.1.1-3ubuntu5"), true, false, 6, 1, 1, true, "-fps_mode",
         "6.1.1-3ubuntu5"},
        {"Debian 11", VersionOutput("ffmpeg", "4.3.8-0+deb11u1", "56. 51.100"), true, false, 4, 3, 8, false,
         "-vsync", "4.3.8-0+deb11u1"},
        {"Ubuntu 18.04", VersionOutput("ffmpeg", "3.4.11-0ubuntu0.1"), true, false, 3, 4, 11, false, "-vsync",
         "3.4.11-0ubuntu0.1"},
        {"10.0 is newer than 4.4", VersionOutput("ffmpeg", "10.0"), true, false, 10, 0, 0, true, "-fps_mode", "10.0"},
        // npm's @ffmpeg-installer/linux-x64 4.1.0 and @ffprobe-installer/linux-x64 4.1.0.
        {"the static build of December 2018",
         VersionOutput("ffmpeg", "N-47683-g0e8eb07980-static https://johnvansickle.com/ffmpeg/ ", "56. 24.101"), true,
         true, 4, 1, 0, false, "-vsync", "N-47683-g0e8eb07980-static (a development build after 4.1)"},
        {"the static ffprobe of 2019", VersionOutput("ffprobe", "N-48944-g9b069eb14e-static", "56. 28.100"), true,
         true, 4, 1, 0, false, "-vsync", "N-48944-g9b069eb14e-static (a development build after 4.1)"},
        {"a development build between 4.4 and 5.0", VersionOutput("ffmpeg", "N-105035-g617452ce2c", "57. 13.100"),
         true, true, 4, 4, 0, true, "-vsync", "N-105035-g617452ce2c (a development build after 4.4)"},
        {"a development build at 4.4's libavutil", VersionOutput("ffmpeg", "N-102000-gabc", "56. 70.100"), true, true,
         4, 4, 0, true, "-vsync", "N-102000-gabc (a development build after 4.4)"},
        {"a development build after 5.1", VersionOutput("ffmpeg", "N-109388-g2b2e4b8d3b-20221215", "57. 43.100"),
         true, true, 5, 1, 0, true, "-fps_mode", "N-109388-g2b2e4b8d3b-20221215 (a development build after 5.1)"},
        {"a dated development build", VersionOutput("ffmpeg", "2024-12-09-git-d21134313f-full_build-www.gyan.dev",
                                                    "59. 49.100"),
         true, true, 7, 1, 0, true, "-fps_mode",
         "2024-12-09-git-d21134313f-full_build-www.gyan.dev (a development build after 7.1)"},
        {"a development build newer than every release here", VersionOutput("ffmpeg", "N-130000-gfff", "61.  3.100"),
         true, true, 8, 0, 0, true, "-fps_mode", "N-130000-gfff (a development build after 8.0)"},
        {"a development build older than every release here", VersionOutput("ffmpeg", "git-2015-01-01", "54. 15.100"),
         true, true, 0, 0, 0, false, "-vsync", "git-2015-01-01 (a development build older than 3.4)"},
        // Nothing tells the release: taken as the newest, so that a build of its own is not refused.
        {"a development build without its libraries' lines", VersionOutput("ffmpeg", "N-47683-g0e8eb07980"), false,
         false, 0, 0, 0, true, "-fps_mode", "N-47683-g0e8eb07980"},
        {"four numbers", VersionOutput("ffmpeg", "4.4.2.1"), false, false, 0, 0, 0, true, "-fps_mode", "4.4.2.1"},
        {"nothing printed", "", false, false, 0, 0, 0, true, "-fps_mode", "of no stated version"},
        {"another program's words", "usage: ffmpeg [options]\n", false, false, 0, 0, 0, true, "-fps_mode",
         "of no stated version"},
    };
    for (const Case& c : cases) {
        // The checks are the same lines for each row, so a failure needs the row's name; being
        // EXPECTs, they let the remaining rows run.
        SCOPED_TRACE(c.what);
        const FfmpegVersion version = corvanecli::ParseFfmpegVersion(c.output);
        EXPECT_EQ(version.known, c.known);
        EXPECT_EQ(version.development, c.development);
        EXPECT_EQ(version.major, c.major);
        EXPECT_EQ(version.minor, c.minor);
        EXPECT_EQ(version.micro, c.micro);
        // The numbers alone do not decide this: libavutil 54.15.100 and an empty output both give
        // 0.0.0, yet the first is refused and the second accepted. The limit comes from the tool's
        // constants and the table is written for 4.4, so a change of the constants means going
        // through the rows.
        EXPECT_EQ(version.AtLeast(corvanecli::kOldestFfmpegMajor, corvanecli::kOldestFfmpegMinor), c.supported);
        // The flag and its value must be two separate arguments, in this order.
        EXPECT_EQ(corvanecli::FramesAsTheyCome(version), (std::vector<std::string>{c.framesFlag, "passthrough"}));
        EXPECT_EQ(version.Describe(), c.described);
    }
}

}  // namespace
