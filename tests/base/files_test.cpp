// The file layer: what each kind of input is read as, what each kind of output is written
// as and what it leaves on disk, the order of a commit's steps, and the run lock.
#include "base/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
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

// Outputs were found before the work but looked up again when written: a link repointed
// meanwhile ("current" moved to the next experiment) sent the file, and later saves, into
// the other folder, over its files. What was found is where the writes and locks go.
TEST_F(FilesTest, AnOutputIsWrittenWhereItWasFoundWhateverItsLinksComeToName) {
    struct Case {
        const char* name;
        std::function<void(const FilesTest&)> make;    // what is there before
        const char* output;                            // the output's path in the folder
        std::function<void(const FilesTest&)> change;  // done after the output is found
        // Each folder afterwards, "" the test's own: the lock and the temporary file gone
        // with the writes.
        std::vector<std::pair<std::string, std::string>> left;
        const char* readBack;  // the file that holds the text
    };
    auto repoint = [](const FilesTest& t, const char* link, const char* to) {
        fs::remove(t.path(link));
        fs::create_symlink(to, t.path(link));
    };
    const Case cases[] = {
        {"a folder's link repointed",
         [](const FilesTest& t) {
             fs::create_directory(t.path("exp1"));
             fs::create_directory(t.path("exp2"));
             std::ofstream(t.path("exp2/out")) << "theirs";
             fs::create_symlink("exp1", t.path("cur"));
         },
         "cur/out",
         [&](const FilesTest& t) { repoint(t, "cur", "exp2"); },
         {{"", "cur@ exp1/ exp2/"}, {"exp1", "out"}, {"exp2", "out"}},
         "exp1/out"},
        {"a file's link repointed at another file",
         [](const FilesTest& t) {
             std::ofstream(t.path("mine")) << "old";
             std::ofstream(t.path("theirs")) << "theirs";
             fs::create_symlink("mine", t.path("out"));
         },
         "out",
         [&](const FilesTest& t) { repoint(t, "out", "theirs"); },
         {{"", "mine out@ theirs"}},
         "mine"},
        {"a dangling link repointed",
         [](const FilesTest& t) {
             std::ofstream(t.path("theirs")) << "theirs";
             fs::create_symlink("made", t.path("out"));
         },
         "out",
         [&](const FilesTest& t) { repoint(t, "out", "theirs"); },
         {{"", "made out@ theirs"}},
         "made"},
        {"a folder renamed away and another put in its place",
         [](const FilesTest& t) { fs::create_directory(t.path("run")); },
         "run/out",
         [](const FilesTest& t) {
             fs::rename(t.path("run"), t.path("moved"));
             fs::create_directory(t.path("run"));
         },
         {{"", "moved/ run/"}, {"moved", "out"}, {"run", ""}},
         "moved/out"},
    };
    for (const Case& c : cases) {
        for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
        c.make(*this);
        OutputTarget target;
        ASSERT_FALSE(findOutput(path(c.output), target)) << c.name;
        c.change(*this);
        {
            FileLock lock;
            ASSERT_FALSE(lock.acquire(target)) << c.name;
            ASSERT_FALSE(writeWholeFile(target, "new")) << c.name;
        }
        for (const auto& [folder, left] : c.left) {
            EXPECT_EQ(folderListing(folder.empty() ? dir : path(folder)), left)
                << c.name << ": " << folder;
        }
        EXPECT_EQ(contents(path(c.readBack)), "new") << c.name;
        for (const char* other : {"theirs", "exp2/out"})
            if (fs::exists(path(other))) {
                EXPECT_EQ(contents(path(other)), "theirs") << c.name << ": " << other;
            }
    }
}

// A second writer of one output took the first one's "<file>.tmp" for a stopped run's and
// removed it, while a stopped run's is still replaced.
TEST_F(FilesTest, ALiveWritersTemporaryIsNeverTakenForAStoppedRuns) {
    const std::string file = path("out");
    OutputFile first;
    ASSERT_FALSE(first.open(file));
    first.write("first");
    ASSERT_FALSE(first.flush());
    const std::string refusal =
        file + ": another run is using " + file + " (it holds " + file + ".tmp)";
    OutputFile second;
    EXPECT_EQ(second.open(file).message(), refusal);
    OutputTarget target;
    EXPECT_EQ(findOutput(file, target).within(file).message(), refusal)
        << "found with the output, before any work";
    EXPECT_EQ(writeWholeFile(file, "second").message(), refusal);
    EXPECT_EQ(listing(), "out.tmp");
    ASSERT_FALSE(first.commit());
    EXPECT_EQ(contents(file), "first");
    ASSERT_FALSE(writeWholeFile(file, "third")) << "free once the first is done";
    EXPECT_EQ(contents(file), "third");
    EXPECT_EQ(listing(), "out");
}

// A FIFO, a folder or a link where an output's temporary file goes was found only when the
// output was written, after a whole run.
TEST_F(FilesTest, WhatIsInTheWayOfATemporaryFileIsFoundWithItsOutput) {
    struct Case {
        const char* name;
        std::function<void(const FilesTest&)> make;
        const char* left;
    };
    const Case cases[] = {
        {"a FIFO", [](const FilesTest& t) { mkfifo(t.path("out.tmp").c_str(), 0600); }, "out.tmp|"},
        {"a folder", [](const FilesTest& t) { fs::create_directory(t.path("out.tmp")); },
         "out.tmp/"},
        {"a link", [](const FilesTest& t) { fs::create_symlink("elsewhere", t.path("out.tmp")); },
         "out.tmp@"},
    };
    for (const Case& c : cases) {
        for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
        c.make(*this);
        OutputTarget target;
        EXPECT_EQ(findOutput(path("out"), target).message(),
                  path("out") + ".tmp is in the way and is not a file: remove it")
            << c.name;
        EXPECT_EQ(listing(), c.left) << c.name;
    }
}

// `--csv /dev/stdout >> log` renamed a file over the log: a path that names one of the
// process's own descriptors is that descriptor, written in place, and a file open for
// appending is appended to.
TEST_F(FilesTest, APathThatNamesAnOwnDescriptorIsWrittenThroughItInPlace) {
    std::ofstream(path("log")) << "before\n";
    const auto inode = [&] {
        struct stat st;
        return ::stat(path("log").c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const auto before = inode();
    const int log = ::open(path("log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(log, 0);
    const std::string n = std::to_string(log);
    fs::create_symlink("/dev/fd/" + n, path("link"));
    std::string expected = "before\n";
    for (const std::string& named :
         {"/dev/fd/" + n, "/proc/self/fd/" + n, "/proc/" + std::to_string(::getpid()) + "/fd/" + n,
          path("link")}) {
        OutputTarget target;
        ASSERT_FALSE(findOutput(named, target)) << named;
        EXPECT_EQ(target.kind, OutputTarget::Kind::stream) << named;
        ASSERT_FALSE(writeWholeFile(target, named + "\n")) << named;
        expected += named + "\n";
    }
    // Standard output itself, sent to the log for as long as it is written.
    std::fflush(stdout);
    const int kept = ::dup(STDOUT_FILENO);
    ::dup2(log, STDOUT_FILENO);
    const Error e = writeWholeFile("/dev/stdout", "/dev/stdout\n");
    ::dup2(kept, STDOUT_FILENO);
    ::close(kept);
    ASSERT_FALSE(e) << e;
    expected += "/dev/stdout\n";
    ::close(log);
    EXPECT_EQ(contents(path("log")), expected);
    EXPECT_EQ(inode(), before) << "never renamed over";
    EXPECT_EQ(listing(), "link@ log");
    const int readOnly = ::open(path("log").c_str(), O_RDONLY | O_CLOEXEC);
    OutputTarget target;
    EXPECT_EQ(findOutput("/dev/fd/" + std::to_string(readOnly), target).message(),
              "descriptor " + std::to_string(readOnly) + " is open only for reading");
    ::close(readOnly);
}

// A write that failed was kept by the output until its commit, so that a run went on for
// all its days on a full disk: the first failure is there to see as soon as it happens.
TEST_F(FilesTest, AWriteThatFailsIsSeenAtOnce) {
    // The full device (1, 7), made here.
    if (mknod(path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "cannot make a device node here (" << std::strerror(errno)
                     << "): this test needs root";
    OutputFile out;
    ASSERT_FALSE(out.open(path("full")));
    out.write("a row\n");
    EXPECT_FALSE(out.error()) << "buffered, not yet written";
    out.write(std::string(1 << 16, 'x'));
    EXPECT_EQ(out.error().message(), path("full") + ": No space left on device");
    EXPECT_EQ(out.commit().message(), path("full") + ": No space left on device");
}

// An output opened on a FIFO was left non-blocking, so that a slow reader made a write fail
// with EAGAIN and rows were lost: a child reads slowly, and every byte arrives.
TEST_F(FilesTest, AFifosSlowReaderGetsEveryByte) {
    const std::string fifo = path("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int ready[2], result[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(result), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        (void)!::write(ready[1], "r", 1);
        // Long enough for the writer to fill the pipe before the first read.
        ::usleep(200000);
        std::uint64_t got = 0, sum = 0;
        char block[4096];
        for (bool seen = false;;) {
            const ssize_t n = ::read(fd, block, sizeof block);
            if (n > 0) {
                for (ssize_t i = 0; i < n; ++i)
                    sum = sum * 31 + static_cast<unsigned char>(block[i]);
                got += static_cast<std::uint64_t>(n);
                seen = true;
                ::usleep(500);
            } else if (n == 0 && seen) {
                break;
            } else {
                ::usleep(1000);
            }
        }
        const std::uint64_t report[2] = {got, sum};
        (void)!::write(result[1], report, sizeof report);
        ::_exit(0);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    std::string text;
    for (int i = 0; text.size() < (1u << 20); ++i) text += "row " + std::to_string(i) + "\n";
    std::uint64_t sum = 0;
    for (char b : text) sum = sum * 31 + static_cast<unsigned char>(b);
    const Error e = writeWholeFile(fifo, text);
    std::uint64_t report[2] = {0, 0};
    EXPECT_EQ(::read(result[0], report, sizeof report), static_cast<ssize_t>(sizeof report));
    int status = 0;
    ::waitpid(child, &status, 0);
    for (int fd : {ready[0], ready[1], result[0], result[1]}) ::close(fd);
    EXPECT_FALSE(e) << e;
    EXPECT_EQ(report[0], text.size()) << "bytes the reader got";
    EXPECT_EQ(report[1], sum) << "and in order";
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
