// The program given a bad font.png: every case ends with the font's load error on standard
// error and status 1, within seconds and with bounded memory (the child's peak resident
// size, from wait4). Files that crashed the program, hung it or took gigabytes are among
// the cases.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "imagefiles.h"
#include "support.h"

namespace {

using imagefiles::Bytes;

const std::string kLoadError = "GraphicsError: Couldn't load font file font.png: ";

struct ProgramRun {
    bool exited = false;
    int status = -1;
    bool timedOut = false;
    double seconds = 0;
    long peakKb = 0;
    std::string err;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the program in dir, on the dummy video driver the test environment sets, as another
// user than root when asked. Everything the other user would reach by path is opened first:
// the program, its working directory and standard error. So it runs wherever the build
// lies, also in a folder only root may enter (a clone in a private temporary folder).
ProgramRun runProgram(const std::string& dir, bool asNobody) {
    const std::string errPath = dir + "/../stderr";
    fflush(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int out = open("/dev/null", O_WRONLY);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int exe = open(PONDMICE_EXE, O_RDONLY | O_CLOEXEC);
        if (out < 0 || err < 0 || exe < 0 || chdir(dir.c_str()) != 0) _exit(120);
        dup2(out, 1);
        dup2(err, 2);
        if (asNobody && !gfxtest::dropRoot()) _exit(121);
        char name[] = "pondmice";
        char* argv[] = {name, nullptr};
        fexecve(exe, argv, environ);
        _exit(122);
    }
    ProgramRun run;
    int status = 0;
    struct rusage usage = {};
    for (;;) {
        pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20)) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            run.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.exited = WIFEXITED(status);
    run.status = run.exited ? WEXITSTATUS(status) : -1;
    run.peakKb = usage.ru_maxrss;
    run.err = slurp(errPath);
    return run;
}

enum Kind { kMissing, kFile, kDirectory, kFifo, kDevice, kSparse, kUnreadable };

struct Case {
    std::string name;
    Kind kind;
    Bytes file;
    std::string reason;  // empty: any reason
};

Bytes cut(Bytes file, std::size_t size) {
    file.resize(size);
    return file;
}

std::vector<Case> cases() {
    std::vector<Case> all = {
        {"missing", kMissing, {}, "No such file or directory"},
        {"directory", kDirectory, {}, "Is a directory"},
        {"no permission", kUnreadable, {}, "Permission denied"},
        {"FIFO", kFifo, {}, "Not a regular file but a FIFO"},
        {"device without end", kDevice, {}, "Not a regular file but a device"},
        {"past the size limit", kSparse, {}, "The file is too large for a font"},
        {"empty", kFile, {}, "The file is empty"},
    };
    const char gif35Bytes[] =
        "GIF89a\x80\x03\x00\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff,\x00\x00\x00\x00\x80\x03"
        "\x00\x00\x00\x02\x02L\x01\x00;";
    const std::string gif35(gif35Bytes, sizeof gif35Bytes - 1);
    all.push_back({"the 35-byte GIF", kFile, Bytes(gif35.begin(), gif35.end()),
                   "The GIF image is 896 by 0 pixels; a font image is at least 1 by 1"});
    for (const std::string& format : imagefiles::formats()) {
        for (auto [w, h] :
             {std::pair{0LL, 14LL}, std::pair{896LL, 0LL}, std::pair{16256LL, 16000LL}}) {
            std::string reason =
                format == "XCF"
                    ? "GIMP's XCF files are not read as fonts; export the font as PNG"
                    : "The " + format + " image is " + std::to_string(w) + " by " +
                          std::to_string(h) + " pixels" +
                          (w == 0 || h == 0
                               ? "; a font image is at least 1 by 1"
                               : "; a font image has at most 1048576 pixels, 16383 wide and "
                                 "32767 high");
            all.push_back({format + " " + std::to_string(w) + "x" + std::to_string(h), kFile,
                           imagefiles::header(format, w, h), reason});
        }
    }
    for (const std::string& format : imagefiles::wholeFormats()) {
        const Bytes whole = imagefiles::image(format, 128, 4);
        // Inside the header, and inside the pixels. (A GIF without its trailer, or an XPM
        // without its last line end, still holds the whole image.)
        for (std::size_t size : {std::size_t{10}, whole.size() / 2, whole.size() * 9 / 10}) {
            all.push_back({format + " cut to " + std::to_string(size) + " bytes", kFile,
                           cut(whole, size), ""});
        }
    }
    return all;
}

class BadFontTest : public gfxtest::ScratchDirTest {
protected:
    void prepare(const Case& c, const std::string& work) {
        std::filesystem::create_directory(work);
        ASSERT_EQ(chmod(work.c_str(), 0755), 0);
        const std::string font = work + "/font.png";
        switch (c.kind) {
            case kMissing:
                break;
            case kFile:
                gfxtest::writeFile(font, c.file);
                break;
            case kDirectory:
                std::filesystem::create_directory(font);
                break;
            case kFifo:
                ASSERT_EQ(mkfifo(font.c_str(), 0644), 0);
                break;
            case kDevice:
                std::filesystem::create_symlink("/dev/zero", font);
                break;
            case kSparse:
                gfxtest::writeFile(font, gfxtest::testFontPng());
                std::filesystem::resize_file(font, (std::size_t{16} << 20) + 1);
                break;
            case kUnreadable:
                gfxtest::writeFile(font, gfxtest::testFontPng());
                ASSERT_EQ(chmod(font.c_str(), 0), 0);
                break;
        }
    }
};

TEST_F(BadFontTest, EachEndsWithTheLoadErrorQuicklyAndInBoundedMemory) {
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    const std::vector<Case> all = cases();
    long baselineKb = 0, largestKb = 0;
    std::string largest;
    int n = 0;
    for (const Case& c : all) {
        const std::string work = dir + "/run" + std::to_string(n++);
        prepare(c, work);
        const ProgramRun run = runProgram(work, c.kind == kUnreadable);
        if (c.kind == kMissing) baselineKb = run.peakKb;
        if (run.peakKb > largestKb) {
            largestKb = run.peakKb;
            largest = c.name;
        }
        EXPECT_FALSE(run.timedOut) << c.name << ": still running after 20 s";
        EXPECT_TRUE(run.exited) << c.name << ": ended by a signal";
        EXPECT_EQ(run.status, 1) << c.name << "\n" << run.err;
        if (c.reason.empty()) {
            EXPECT_EQ(run.err.rfind(kLoadError, 0), 0u) << c.name << ": " << run.err;
            EXPECT_GT(run.err.size(), kLoadError.size() + 1) << c.name << ": no reason";
        } else {
            EXPECT_EQ(run.err, kLoadError + c.reason + "\n") << c.name;
        }
        EXPECT_LT(run.seconds, 10.0) << c.name;
        // What a rejected file may cost beyond a run without any: its bytes and, for a
        // file that decodes before its width is judged, images within the pixel limit.
        EXPECT_LT(run.peakKb, baselineKb + 40 * 1024)
            << c.name << ": peak " << run.peakKb << " kB against " << baselineKb << " kB";
    }
    EXPECT_GT(baselineKb, 0);
    std::cout << all.size() << " bad fonts; peak resident size without a font " << baselineKb
              << " kB, largest " << largestKb << " kB (" << largest << ")" << std::endl;
}

}  // namespace
