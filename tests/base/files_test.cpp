// The file layer: what each kind of input is read as, what each kind of output is written
// as and what it leaves on disk, the order of a commit's steps, and the run lock.
#include "base/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <sstream>
#include <thread>

#include "support/folder_listing.h"
#include "support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives "", just as an empty one does, so comparing with non-empty
// text also proves that the file exists. Links are followed.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fresh folder for one test's files, removed afterwards.
class FilesTest : public ::testing::Test {
public:
    // The trace set by one test holds a reference to that test's local vector. Clearing it here,
    // which GoogleTest does even after a failed ASSERT, keeps a later test's writes from reaching
    // a vector that is gone.
    void TearDown() override { setFileTrace(nullptr); }
    std::string path(const std::string& name) const { return scratch.file(name); }
    // The expected strings show the form: entries in name order with a space between, each marked
    // by kind, with nothing for a regular file, @ for a link, / for a folder, % for a device and |
    // for a FIFO. So "made out@" is a file and a link, and a temporary left behind would show up
    // as an entry of its own.
    std::string listing() const { return folderListing(dir); }

    ScratchFolder scratch{"pondmice-files"};
    // Initialised from scratch, so it must stay declared after it.
    std::string dir = scratch.path().string();
};

TEST_F(FilesTest, EachKindOfOutputIsWrittenAsItShouldBeAndLeavesOnlyWhatItShould) {
    struct Case {
        const char* name;
        std::function<void(const FilesTest&)> make;  // what is there before
        const char* target;                          // the output's path in the folder
        // Without the target's path, which the check puts in front; {dir} stands for the scratch
        // folder, whose path is known only at run time.
        std::string error;                           // empty: written
        const char* left;                            // the folder afterwards
        const char* readBack;                        // the file holding the text, if any
    };
    const Case cases[] = {
        {"absent", [](const FilesTest&) {}, "out", "", "out", "out"},
        {"a regular file", [](const FilesTest& t) { std::ofstream(t.path("out")) << "old"; }, "out",
         "", "out", "out"},
        {"a symbolic link, written through",
         [](const FilesTest& t) {
             std::ofstream(t.path("real")) << "old";
             // The link's text is relative and resolves against the link's own folder, so it leads
             // to the "real" beside it whatever the scratch folder is called.
             fs::create_symlink("real", t.path("out"));
         },
         "out", "", "out@ real", "real"},
        {"a dangling link, whose target is made",
         [](const FilesTest& t) { fs::create_symlink("made", t.path("out")); }, "out", "",
         "made out@", "made"},
        {"a folder", [](const FilesTest& t) { fs::create_directory(t.path("out")); }, "out",
         "Is a directory", "out/", nullptr},
        {"a missing folder", [](const FilesTest&) {}, "no/out",
         "the folder {dir}/no does not exist", "", nullptr},
        {"a temporary of a stopped run, replaced",
         [](const FilesTest& t) { std::ofstream(t.path("out.tmp")) << "half"; }, "out", "", "out",
         "out"},
        {"a link where the temporary goes, never written through",
         [](const FilesTest& t) {
             std::ofstream(t.path("victim")) << "keep";
             // The temporary's name is the output's plus ".tmp". Opening it through this link
             // would overwrite victim, so the write has to fail and leave both entries as they
             // were.
             fs::create_symlink("victim", t.path("out.tmp"));
         },
         "out", "{dir}/out.tmp is in the way and is not a file: remove it", "out.tmp@ victim",
         nullptr},
    };
    for (const Case& c : cases) {
        // The rows share one folder, so each begins by emptying it. remove_all deletes a link
        // itself, not what it points to.
        for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
        c.make(*this);
        auto expand = [&](std::string text) {
            for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;)
                text.replace(at, 5, dir);
            return text;
        };
        const std::string target = path(c.target);
        // An Error tests true when it holds a failure, so EXPECT_FALSE and ASSERT_FALSE on one
        // mean success throughout these tests.
        const Error e = writeWholeFile(target, "new");
        if (c.error.empty()) {
            EXPECT_FALSE(e) << c.name << ": " << e;
        } else {
            EXPECT_EQ(e.message(), target + ": " + expand(c.error)) << c.name;
        }
        EXPECT_EQ(listing(), c.left) << c.name;
        if (c.readBack != nullptr) {
            EXPECT_EQ(contents(path(c.readBack)), "new") << c.name;
        }
    }
    // Relies on the link row being the last: the folder is emptied at the start of a row, not at
    // its end, so victim is still there. A row added after it would delete victim, and contents
    // would give "".
    EXPECT_EQ(contents(path("victim")), "keep") << "the file behind the link is untouched";
}

TEST_F(FilesTest, ARegularFileReplacedKeepsItsPermissions) {
    std::ofstream(path("out")) << "old";
    // Owner-only differs from the 0644 a new file gets under the usual umask of 022, so a
    // replacement that did not take over the old file's mode would be noticed.
    fs::permissions(path("out"), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_FALSE(writeWholeFile(path("out"), "new"));
    EXPECT_EQ(fs::status(path("out")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
}

// As root, an output that was the null device was once replaced by a regular file.
TEST_F(FilesTest, ADeviceIsWrittenInPlaceAndStaysADevice) {
    // The node is the test's own, in the scratch folder, so a write that wrongly replaced it would
    // not harm the system's null device.
    if (mknod(path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device node here (" << std::strerror(errno)
                     << "): this test needs root";
    ASSERT_FALSE(writeWholeFile(path("null"), "into the void"));
    EXPECT_EQ(listing(), "null%");
    ASSERT_EQ(mknod(path("disk").c_str(), S_IFBLK | 0600, makedev(7, 0)), 0);
    EXPECT_EQ(writeWholeFile(path("disk"), "x").message(),
              path("disk") + ": a block device, which is never written as an output");
}

TEST_F(FilesTest, AFifoIsWrittenToItsReaderAndOneWithoutReaderIsRefusedAtOnce) {
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
    EXPECT_EQ(writeWholeFile(path("pipe"), "x").message(),
              path("pipe") + ": a FIFO that no process reads");
    std::promise<void> opened;
    std::future<std::string> read = std::async(std::launch::async, [&] {
        // Without O_NONBLOCK this open would wait for a writer, while the writer below waits for
        // the promise, and neither would go on. The promise is set only after the open, since a
        // write before it would be refused as having no reader.
        const int fd = ::open(path("pipe").c_str(), O_RDONLY | O_NONBLOCK);
        opened.set_value();
        std::string got;
        char block[256];
        // Until the writer has been and gone.
        for (bool seen = false;;) {
            // A read gives 0 both before a writer has come and after it has left, and -1 while one
            // is connected but has sent nothing. Only a 0 after some data means the end; the other
            // cases sleep and try again.
            const ssize_t n = ::read(fd, block, sizeof block);
            if (n > 0) {
                got.append(block, static_cast<std::size_t>(n));
                seen = true;
            } else if (n == 0 && seen) {
                break;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        ::close(fd);
        return got;
    });
    opened.get_future().wait();
    ASSERT_FALSE(writeWholeFile(path("pipe"), "through the pipe"));
    EXPECT_EQ(read.get(), "through the pipe");
    EXPECT_EQ(listing(), "pipe|");
}

TEST_F(FilesTest, ASocketIsConnectedToAndWritten) {
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed and the copy stops one byte short, so the path stays terminated.
    std::strncpy(address.sun_path, path("sock").c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening before the write starts lets the connection queue even if the other thread has not
    // reached accept yet.
    ASSERT_EQ(::listen(listener, 1), 0);
    std::future<std::string> read = std::async(std::launch::async, [&] {
        const int peer = ::accept(listener, nullptr, nullptr);
        std::string got;
        char block[256];
        // Ends when the writer closes its side, so read.get() below also depends on writeWholeFile
        // closing the connection.
        for (ssize_t n; (n = ::read(peer, block, sizeof block)) > 0;)
            got.append(block, static_cast<std::size_t>(n));
        ::close(peer);
        return got;
    });
    ASSERT_FALSE(writeWholeFile(path("sock"), "to the socket"));
    EXPECT_EQ(read.get(), "to the socket");
    ::close(listener);
}

// Dropping the sync before the rename, or the folder's sync after it, once passed every
// test: the trace holds them in order.
TEST_F(FilesTest, ACommitWritesSyncsRenamesAndSyncsTheFolderInThatOrder) {
    std::vector<std::string> trace;
    setFileTrace([&](const std::string& line) { trace.push_back(line); });
    ASSERT_FALSE(writeWholeFile(path("out"), "text"));
    // Syncing the temporary first means the final name never points at data that is not yet on
    // disk; syncing the folder makes the rename itself last. The 4 is the byte count of "text".
    const std::string tmp = path("out") + ".tmp";
    const std::vector<std::string> expected = {
        "create " + tmp,      "write " + tmp + " 4",
        "sync " + tmp,        "rename " + tmp + " " + path("out"),
        "sync folder " + dir, "close " + path("out")};
    EXPECT_EQ(trace, expected);
}

TEST_F(FilesTest, APublishedOutputGoesOnInPlaceAndAResumedOneIsCutToItsLength) {
    const fs::path real = fs::canonical(dir) / "out";
    OutputTarget target;
    ASSERT_FALSE(findOutput(path("out"), target));
    {
        OutputFile out;
        ASSERT_FALSE(out.open(target));
        out.write("rows 1 ");
        ASSERT_FALSE(out.publish());
        EXPECT_EQ(contents(real), "rows 1 ") << "published: the file itself, synced";
        out.write("rows 2 ");
        // Dropped without a commit, as a killed run would: what was published stays.
    }
    EXPECT_TRUE(fs::exists(real));
    // Looked up again because the output now exists, which it did not at the first lookup.
    ASSERT_FALSE(findOutput(path("out"), target));
    OutputFile again;
    // "rows 1 " is 7 bytes long, so whatever the dropped run left of "rows 2 " is cut off and
    // "rows 2b" follows directly.
    ASSERT_FALSE(again.openAt(target, 7));
    again.write("rows 2b");
    ASSERT_FALSE(again.commit());
    EXPECT_EQ(contents(real), "rows 1 rows 2b");
    EXPECT_EQ(listing(), "out");
}

TEST_F(FilesTest, TwoOutputsAreTheSameFileThroughLinksOrNamesNotYetThere) {
    std::ofstream(path("a")) << "";
    fs::create_symlink("a", path("b"));
    fs::create_directory(path("sub"));
    OutputTarget a, b, c, d, e;
    ASSERT_FALSE(findOutput(path("a"), a));
    ASSERT_FALSE(findOutput(path("b"), b));
    // Neither name exists yet, so there is no file to compare: the two can match only through
    // their resolved folder and last name. d and e share the folder but differ in name.
    ASSERT_FALSE(findOutput(path("sub/../new"), c));
    ASSERT_FALSE(findOutput(path("new"), d));
    ASSERT_FALSE(findOutput(path("other"), e));
    EXPECT_TRUE(a.sameFileAs(b));
    EXPECT_TRUE(c.sameFileAs(d));
    EXPECT_FALSE(d.sameFileAs(e));
    EXPECT_FALSE(a.sameFileAs(d));
}

TEST_F(FilesTest, InputsAreOnlyRegularFilesOfBoundedSize) {
    std::ofstream(path("small")) << "12345";
    std::ofstream(path("large")) << std::string(100, 'x');
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
    fs::create_directory(path("dir"));
    // A zero device of the test's own; without root, a row that is left out.
    const bool device = mknod(path("zero").c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0;
    if (!device) std::cout << "no device node here (" << std::strerror(errno) << "): skipped\n";
    struct Case {
        std::string path;
        std::string error;
    };
    // Without a device node its row repeats the small file.
    const Case cases[] = {
        {path("small"), ""},
        {path("large"), "too large"},
        {path("missing"), "No such file or directory"},
        // A FIFO with no writer once blocked the load for ever; a device filled memory.
        {path("pipe"), "Not a regular file but a FIFO"},
        {device ? path("zero") : path("small"), device ? "Not a regular file but a device" : ""},
        {path("dir"), "Is a directory"},
        {"", "No such file or directory"},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> bytes;
        const Error e = readWholeFile(c.path, {50, "too large"}, bytes);
        // Success has an empty message, so one comparison covers both outcomes. Unlike
        // writeWholeFile's, these messages do not start with the path.
        EXPECT_EQ(e.message(), c.error) << c.path;
        if (c.error.empty()) {
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "12345");
        }
    }
}

TEST_F(FilesTest, ASecondLockOnTheSameFileIsRefusedUntilTheFirstIsReleased) {
    const std::string file = path("snap.pmw");
    {
        FileLock first;
        ASSERT_FALSE(first.acquire(file));
        // Both locks live in one process, so the refusal must hold between two objects; POSIX
        // record locks, which belong to a process, would let the second through.
        FileLock second;
        EXPECT_EQ(second.acquire(file).message(),
                  "another run is using " + file + " (it holds " + file + ".lock)");
    }
    // Also shows that the refused attempt left nothing behind, and that snap.pmw itself is not
    // created by locking it.
    EXPECT_EQ(listing(), "") << "the lock's file goes with the lock";
    FileLock third;
    EXPECT_FALSE(third.acquire(file));
}

}  // namespace
