// Helpers shared by the toolkit tests: a PNG writer for fonts whose every pixel the test
// chooses, a scratch working directory, 32-bit surfaces to read colours from, and output
// capture.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch_folder.h"
#include "support/surfaces.h"

namespace gfxtest {

// One chunk to add to a PNG, for example {"tEXt", "Comment\0hello"}.
struct PngChunk {
    std::string type;
    std::string data;
};

// An 8-bit RGBA PNG of w by h pixels. Pixels are 0xRRGGBBAA, row by row. The extra chunks
// go between IHDR and IDAT, where ancillary chunks normally sit.
std::vector<unsigned char> encodePng(int w, int h, const std::vector<std::uint32_t>& pixels,
                                     const std::vector<PngChunk>& extra = {});

// Offset of the first byte of the data of the first chunk of that type.
// REQUIRES: png holds such a chunk.
std::size_t chunkDataOffset(const std::vector<unsigned char>& png, const std::string& type);

void writeFile(const std::string& path, const std::vector<unsigned char>& bytes);
void writeFile(const std::string& path, const std::string& bytes);

// The test font: 128 cells of glyphWidth by height. Each pixel tells its cell and place so
// that a read-back pixel names where it came from: red 2 * cell, green 20 * column, blue
// 12 * row. The last row is fully transparent and the one above it half transparent
// (alpha 128), so that blending shows.
constexpr int kFontGlyph = 8;
constexpr int kFontHeight = 16;
std::uint32_t fontPixel(int cell, int column, int row);  // 0xRRGGBBAA
std::vector<std::uint32_t> fontPixels(int glyphWidth, int height);
std::vector<unsigned char> testFontPng();

// Runs each test in a fresh directory of its own, where the widgets look for "font.png".
class ScratchDirTest : public ::testing::Test {
protected:
    // Writes the test font as font.png.
    void writeTestFont();

    ScratchFolder scratch{"pondmice-gfx"};
    std::string dir = scratch.path().string();

private:
    WorkingFolder inside{scratch.path()};
};

// 32-bit surfaces, so that colours read back exactly whatever the screen's depth; owned by
// the caller (SDL_FreeSurface).
using surfaces::fill;
using surfaces::rgbAt;
inline SDL_Surface* makeSurface32(int w, int h) {
    return surfaces::make32(w, h);
}

// Sets the dummy video driver unless the environment already chose one.
void useDummyVideo();

// What the given object's address looks like when an output stream formats it.
std::string addressOf(const void* object);

// A text widget that counts the texts handed to setText after construction.
template <typename Base>
struct Counting : Base {
    using Base::Base;
    void setText(std::string newText) override {
        ++renders;
        Base::setText(std::move(newText));
    }
    int renders = 0;
};

// What became of work done in a child process, which a hang or a crash cannot take the test
// down with it.
struct Outcome {
    bool hung = false;
    bool crashed = false;
    std::string report;  // what the child wrote
};

// Runs body in a child with an alarm; body writes its report to the given descriptor and
// returns the child's exit status. The child's standard error and the trace lines on its
// standard output are dropped.
template <typename Body>
Outcome inChild(int seconds, Body body) {
    int fds[2];
    if (pipe(fds) != 0) return {false, true, "no pipe"};
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        alarm(static_cast<unsigned>(seconds));
        if (freopen("/dev/null", "w", stderr) == nullptr) _exit(9);
        std::cout.setstate(std::ios::badbit);
        _exit(body(fds[1]));
    }
    close(fds[1]);
    Outcome outcome;
    char buf[512];
    ssize_t got;
    while ((got = read(fds[0], buf, sizeof buf)) > 0) outcome.report.append(buf, buf + got);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.hung = WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM;
    outcome.crashed = WIFSIGNALED(status) && !outcome.hung;
    return outcome;
}

inline void say(int fd, const std::string& text) {
    ssize_t ignored = write(fd, text.data(), text.size());
    (void)ignored;
}

// Gives up root for the rest of the process, so that file permissions apply to it; true
// when the process then runs as another user than root. For tests of unreadable files.
inline bool dropRoot() {
    if (geteuid() != 0) return true;
    return setgid(65534) == 0 && setuid(65534) == 0;
}

}  // namespace gfxtest
