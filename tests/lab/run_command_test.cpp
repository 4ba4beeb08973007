// Where run writes: every kind of output target, and one run at a time on the same files.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "base/files.h"
#include "lab/tree.h"
#include "lab_support.h"
#include "world/snapshot.h"

namespace {

// Standard output sent to a file for as long as it lives.
class CapturedStdout {
public:
    explicit CapturedStdout(const std::string& path) {
        std::fflush(stdout);
        kept = ::dup(STDOUT_FILENO);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    ~CapturedStdout() {
        ::dup2(kept, STDOUT_FILENO);
        ::close(kept);
    }

private:
    int kept;
};

}  // namespace

// Every output was once written to PATH.tmp and renamed over PATH, whatever PATH was: as
// root an output on the null device replaced it, a FIFO's reader got nothing, a link was
// replaced, and a bad path failed only after the whole run. Each target here gets its
// status, its one line, and leaves only what it should.
TEST(LabOutputs, EachTargetGetsItsStatusItsLineAndLeavesOnlyWhatItShould) {
    ScratchFolder top;
    const std::string saved = top.file("saved.pmw");
    ASSERT_EQ(lab({"run", "--seed", "5", "--days", "20", "--save", saved}).status, kDone);
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        std::function<bool(const ScratchFolder&)> make;  // false: cannot be made here
        std::vector<std::string> args;                   // {d} is the case's folder
        int status;
        std::string message;  // the line after "pondmice-lab run: "; empty for none
        std::string left;     // the folder afterwards
    };
    auto none = [](const ScratchFolder&) { return true; };
    const Case cases[] = {
        {"absent", none, {"--csv", "{d}/out.csv"}, kDone, "", "out.csv"},
        {"a regular file",
         [](const ScratchFolder& d) { return bool(std::ofstream(d.file("out.csv")) << "old"); },
         {"--csv", "{d}/out.csv"},
         kDone,
         "",
         "out.csv"},
        {"a symbolic link",
         [](const ScratchFolder& d) {
             std::ofstream(d.file("real.csv")) << "old";
             fs::create_symlink("real.csv", d.file("out.csv"));
             return true;
         },
         {"--csv", "{d}/out.csv"},
         kDone,
         "",
         "out.csv@ real.csv"},
        {"a dangling link",
         [](const ScratchFolder& d) {
             fs::create_symlink("made.csv", d.file("out.csv"));
             return true;
         },
         {"--csv", "{d}/out.csv"},
         kDone,
         "",
         "made.csv out.csv@"},
        {"a character device",
         [](const ScratchFolder& d) {
             return ::mknod(d.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
         },
         {"--csv", "{d}/null", "--tree", "{d}/null"},
         kDone,
         "",
         "null%"},
        {"a folder",
         [](const ScratchFolder& d) { return fs::create_directory(d.file("out.csv")); },
         {"--csv", "{d}/out.csv"},
         kBadUsage,
         "--csv {d}/out.csv: Is a directory",
         "out.csv/"},
        {"a missing folder",
         none,
         {"--tree", "{d}/no/tree.nwk"},
         kBadUsage,
         "--tree {d}/no/tree.nwk: the folder {d}/no does not exist",
         ""},
        {"the snapshot in a missing folder",
         none,
         {"--csv", "{d}/out.csv", "--save", "{d}/no/s.pmw"},
         kBadUsage,
         "--save {d}/no/s.pmw: the folder {d}/no does not exist",
         ""},
        // Root writes in a read-only folder all the same.
        {"a read-only folder",
         [](const ScratchFolder& d) {
             fs::create_directory(d.file("ro"));
             fs::permissions(d.file("ro"), fs::perms::owner_read | fs::perms::owner_exec);
             return true;
         },
         {"--csv", "{d}/ro/out.csv"},
         root ? kDone : kFailed,
         root ? "" : "--csv {d}/ro/out.csv: cannot write in the folder {d}/ro: Permission denied",
         "ro/"},
        {"the same path twice",
         none,
         {"--tree", "{d}/x", "--phylogeny", "{d}/x"},
         kBadUsage,
         "--tree {d}/x and --phylogeny {d}/x name the same file",
         ""},
        {"one file through a link",
         [](const ScratchFolder& d) {
             std::ofstream(d.file("x")) << "";
             fs::create_symlink("x", d.file("y"));
             return true;
         },
         {"--genomes", "{d}/x", "--manifest", "{d}/y"},
         kBadUsage,
         "--genomes {d}/x and --manifest {d}/y name the same file",
         "x y@"},
        {"the file --add-genome reads",
         [](const ScratchFolder& d) { return bool(std::ofstream(d.file("g.hex")) << "0f\n"); },
         {"--add-genome", "{d}/g.hex", "--genomes", "{d}/g.hex"},
         kBadUsage,
         "--genomes {d}/g.hex is the file --add-genome reads",
         "g.hex"},
    };
    for (const Case& c : cases) {
        ScratchFolder d;
        if (!c.make(d)) {
            std::cout << c.name << ": skipped, it cannot be made here (" << std::strerror(errno)
                      << ")\n";
            continue;
        }
        auto expand = [&](std::string text) {
            for (std::size_t at; (at = text.find("{d}")) != std::string::npos;)
                text.replace(at, 3, d.path().string());
            return text;
        };
        std::vector<std::string> args = {"run", "--seed", "5", "--days", "20", "--every", "10"};
        for (const std::string& a : c.args) args.push_back(expand(a));
        const Result r = lab(args);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
        if (!c.message.empty()) {
            EXPECT_EQ(r.err, "pondmice-lab run: " + expand(c.message) + "\n") << c.name;
        } else {
            EXPECT_EQ(r.err, "pondmice-lab run: seed 5\n") << c.name;
        }
        EXPECT_EQ(folderListing(d.path()), c.left) << c.name;
        fs::permissions(d.path(), fs::perms::owner_all, fs::perm_options::add);
        if (fs::exists(d.file("ro")))
            fs::permissions(d.file("ro"), fs::perms::owner_all, fs::perm_options::add);
    }

    // The loaded world is never written over but by its own --save.
    const std::string before = readFile(saved);
    Result r = lab({"run", "--load", saved, "--days", "5", "--csv", saved});
    EXPECT_EQ(r.status, kBadUsage);
    EXPECT_EQ(r.err, "pondmice-lab run: --csv " + saved + " is the file --load reads\n");
    EXPECT_EQ(readFile(saved), before);
    EXPECT_EQ(lab({"run", "--load", saved, "--days", "5", "--save", saved}).status, kDone);

    // A FIFO with a reader gets the rows; standard output too.
    ScratchFolder pipes;
    const std::string fifo = pipes.file("rows");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::future<std::string> rows = std::async(std::launch::async, [&] { return readFile(fifo); });
    // The reader opens the FIFO in its own time; a run that starts first finds none.
    for (int i = 0;
         i < 200 &&
         lab({"run", "--seed", "5", "--days", "20", "--every", "10", "--csv", fifo}).status !=
             kDone;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string piped = rows.get();
    EXPECT_EQ(std::count(piped.begin(), piped.end(), '\n'), 3) << piped;
    EXPECT_EQ(folderListing(pipes.path()), "rows|");
    {
        CapturedStdout captured(pipes.file("stdout"));
        r = lab({"run", "--seed", "5", "--days", "20", "--every", "10", "--csv", "-"});
    }
    EXPECT_EQ(r.status, kDone) << r.err;
    EXPECT_EQ(readFile(pipes.file("stdout")), piped);
}

// Two runs on the same files once both wrote them, and the last one's files won.
TEST(LabOutputs, ASecondRunOnTheSameSnapshotIsRefusedAtOnce) {
    ScratchFolder d;
    FileLock held;
    ASSERT_FALSE(held.acquire(d.file("s.pmw")));
    const Result r = lab({"run", "--seed", "5", "--days", "20", "--csv", d.file("a.csv"), "--save",
                          d.file("s.pmw")});
    EXPECT_EQ(r.status, kFailed);
    EXPECT_EQ(r.err, "pondmice-lab run: another run is using " + d.file("s.pmw") + " (it holds " +
                         d.file("s.pmw") + ".lock)\n");
    EXPECT_FALSE(fs::exists(d.file("a.csv")));
}
