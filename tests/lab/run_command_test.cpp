// Where run writes: every kind of output target, and one run at a time on the same files.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <regex>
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
        // Only --load's file may be saved over; a genome would be replaced by the world.
        {"the snapshot on the file --add-genome reads",
         [](const ScratchFolder& d) { return bool(std::ofstream(d.file("g.hex")) << "0f\n"); },
         {"--add-genome", "{d}/g.hex", "--save", "{d}/g.hex"},
         kBadUsage,
         "--save {d}/g.hex is the file --add-genome reads",
         "g.hex"},
        {"the snapshot on the file --add-genome-at-day reads",
         [](const ScratchFolder& d) { return bool(std::ofstream(d.file("g.hex")) << "0f\n"); },
         {"--add-genome-at-day", "5", "{d}/g.hex", "--save", "{d}/g.hex"},
         kBadUsage,
         "--save {d}/g.hex is the file --add-genome-at-day reads",
         "g.hex"},
        // Found only when the tree was written, after every day.
        {"a FIFO where the tree's temporary file goes",
         [](const ScratchFolder& d) { return ::mkfifo(d.file("tree.nwk.tmp").c_str(), 0600) == 0; },
         {"--csv", "{d}/out.csv", "--tree", "{d}/tree.nwk"},
         kBadUsage,
         "--tree {d}/tree.nwk: {d}/tree.nwk.tmp is in the way and is not a file: remove it",
         "tree.nwk.tmp|"},
        {"a FIFO with no reader at the end's output",
         [](const ScratchFolder& d) { return ::mkfifo(d.file("tree.nwk").c_str(), 0600) == 0; },
         {"--csv", "{d}/out.csv", "--tree", "{d}/tree.nwk"},
         kFailed,
         "--tree {d}/tree.nwk: a FIFO that no process reads",
         "tree.nwk|"},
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

namespace {

// Every line the file layer traces, handed to `seen`, for as long as this lives.
class Traced {
public:
    explicit Traced(std::function<void(const std::string&)> seen) { setFileTrace(seen); }
    ~Traced() { setFileTrace(nullptr); }
    Traced(const Traced&) = delete;
    Traced& operator=(const Traced&) = delete;
};

bool isSaveOf(const std::string& line, const std::string& snapshot) {
    return line.rfind("rename " + snapshot + ".tmp ", 0) == 0;
}

}  // namespace

// Outputs were looked up again at the end: a link repointed during the run (a "current"
// link moved to the next experiment) sent the tree, the manifest and later saves into the
// other folder, over its files, and the tree replaced the --load file it was pointed at.
// Here each link is repointed at the run's first save.
TEST(LabOutputs, ALinkRepointedDuringTheRunChangesNothing) {
    struct Case {
        const char* name;
        std::function<void(const ScratchFolder&)> make;
        std::vector<std::string> args;                          // {d} is the case's folder
        const char* saved;                                      // the --save path, in {d}
        std::pair<const char*, const char*> repoint;            // the link and where it then leads
        std::vector<std::pair<std::string, std::string>> left;  // folder ("" for {d}), listing
        std::vector<std::string> kept;                          // files that must keep their bytes
    };
    const Case cases[] = {
        {"the folder of every output",
         [](const ScratchFolder& d) {
             fs::create_directory(d.file("exp1"));
             fs::create_directory(d.file("exp2"));
             for (const char* f : {"run.csv", "tree.nwk", "run.json", "snap.pmw"})
                 std::ofstream(d.file(std::string("exp2/") + f)) << "theirs";
             fs::create_symlink("exp1", d.file("cur"));
         },
         {"--csv", "{d}/cur/run.csv", "--tree", "{d}/cur/tree.nwk", "--manifest",
          "{d}/cur/run.json"},
         "cur/snap.pmw",
         {"cur", "exp2"},
         {{"", "cur@ exp1/ exp2/"},
          {"exp1", "run.csv run.json snap.pmw tree.nwk"},
          {"exp2", "run.csv run.json snap.pmw tree.nwk"}},
         {"exp2/run.csv", "exp2/tree.nwk", "exp2/run.json", "exp2/snap.pmw"}},
        {"the tree's link, at the loaded world",
         [](const ScratchFolder& d) {
             lab({"run", "--seed", "5", "--days", "20", "--save", d.file("loaded.pmw")});
             fs::create_symlink("a.nwk", d.file("tree"));
         },
         {"--load", "{d}/loaded.pmw", "--tree", "{d}/tree"},
         "snap.pmw",
         {"tree", "loaded.pmw"},
         {{"", "a.nwk loaded.pmw snap.pmw tree@"}},
         {"loaded.pmw"}},
        {"the snapshot's own link",
         [](const ScratchFolder& d) {
             std::ofstream(d.file("two.pmw")) << "theirs";
             fs::create_symlink("one.pmw", d.file("snap"));
         },
         {"--csv", "{d}/run.csv", "--seed", "5"},
         "snap",
         {"snap", "two.pmw"},
         {{"", "one.pmw run.csv snap@ two.pmw"}},
         {"two.pmw"}},
    };
    for (const Case& c : cases) {
        ScratchFolder d;
        c.make(d);
        auto expand = [&](std::string text) {
            for (std::size_t at; (at = text.find("{d}")) != std::string::npos;)
                text.replace(at, 3, d.path().string());
            return text;
        };
        std::map<std::string, std::string> before;
        for (const std::string& f : c.kept) before[f] = readFile(d.file(f));
        std::vector<std::string> args = {"run",    "--days",        "30",           "--every", "10",
                                         "--save", d.file(c.saved), "--save-every", "10"};
        for (const std::string& a : c.args) args.push_back(expand(a));
        if (std::find(args.begin(), args.end(), "--load") == args.end() &&
            std::find(args.begin(), args.end(), "--seed") == args.end()) {
            args.insert(args.end(), {"--seed", "5"});
        }
        bool repointed = false;
        Result r;
        {
            Traced traced([&](const std::string& line) {
                if (repointed || line.rfind("rename ", 0) != 0 ||
                    line.find(".pmw.tmp") == std::string::npos)
                    return;
                repointed = true;
                fs::remove(d.file(c.repoint.first));
                fs::create_symlink(c.repoint.second, d.file(c.repoint.first));
            });
            r = lab(args);
        }
        EXPECT_TRUE(repointed) << c.name;
        EXPECT_EQ(r.status, kDone) << c.name << ": " << r.err;
        for (const auto& [folder, listing] : c.left) {
            EXPECT_EQ(folderListing(folder.empty() ? d.path() : fs::path(d.file(folder))), listing)
                << c.name << ": " << folder;
        }
        for (const std::string& f : c.kept) {
            EXPECT_EQ(readFile(d.file(f)), before[f]) << c.name << ": " << f << " was written";
        }
    }
}

// Another run on any one of a run's files, not only its snapshot: two runs with their own
// snapshots and one CSV both ended with status 0 and the first one's rows were gone. A live
// run's CSV.tmp was removed as a stopped run's.
TEST(LabOutputs, ARunIsRefusedAtOnceWhenAnotherHoldsAnyOfItsFiles) {
    struct Case {
        const char* name;
        const char* held;  // the file another run holds, in the folder
        bool writing;      // held as a live run holds a CSV it writes, by its temporary file
        const char* lock;  // what the refusal says it holds
        int status;
        const char* option;  // the option named before the message, if any
        const char* whileHeld;
    };
    // The frames' folder is made once the outputs are found, before the locks are taken.
    const Case cases[] = {
        {"the snapshot", "s.pmw", false, "s.pmw.lock", kFailed, nullptr, "frames/ s.pmw.lock"},
        {"only the CSV", "a.csv", false, "a.csv.lock", kFailed, nullptr, "a.csv.lock frames/"},
        {"only the tree", "t.nwk", false, "t.nwk.lock", kFailed, nullptr, "frames/ t.nwk.lock"},
        {"only the frames", "frames", false, "frames.lock", kFailed, nullptr,
         "frames.lock frames/"},
        {"the CSV being written", "a.csv", true, "a.csv.tmp", kFailed, "--csv", "a.csv.tmp"},
    };
    for (const Case& c : cases) {
        ScratchFolder d;
        const std::string held = d.file(c.held);
        Result r;
        {
            FileLock lock;
            OutputFile writer;
            if (c.writing) {
                ASSERT_FALSE(writer.open(held));
                writer.write("the other run's rows\n");
            } else {
                ASSERT_FALSE(lock.acquire(held));
            }
            r = lab({"run", "--seed", "5", "--days", "20", "--csv", d.file("a.csv"), "--tree",
                     d.file("t.nwk"), "--frames", d.file("frames"), "--picture-size", "60x40",
                     "--save", d.file("s.pmw")});
            EXPECT_EQ(folderListing(d.path()), c.whileHeld) << c.name;
            if (c.writing) {
                ASSERT_FALSE(writer.commit());
            }
        }
        EXPECT_EQ(r.status, c.status) << c.name;
        const std::string refusal =
            "another run is using " + held + " (it holds " + d.file(c.lock) + ")";
        EXPECT_EQ(r.err, "pondmice-lab run: " +
                             (c.option ? std::string(c.option) + " " + held + ": " : "") + refusal +
                             "\n")
            << c.name;
        const std::string left = c.writing ? "a.csv" : "frames/";
        EXPECT_EQ(folderListing(d.path()), left) << c.name << ": nothing of the refused run";
        if (c.writing) {
            EXPECT_EQ(readFile(held), "the other run's rows\n") << c.name;
        }
    }
}

// A stop just after a --save-every save saved the same world a second time.
TEST(LabRun, AStopJustAfterASaveDoesNotSaveAgain) {
    ScratchFolder d;
    const std::string snapshot = d.file("s.pmw");
    int saves = 0;
    Result r;
    {
        Traced traced([&](const std::string& line) {
            if (isSaveOf(line, snapshot) && ++saves == 1) ::raise(SIGTERM);
        });
        r = lab({"run", "--seed", "5", "--days", "100", "--every", "10", "--csv", d.file("a.csv"),
                 "--save", snapshot, "--save-every", "10"});
    }
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    EXPECT_EQ(saves, 1);
    EXPECT_NE(r.err.find("stopped at day 11 by SIGTERM; " + snapshot + " holds it"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(folderListing(d.path()), "a.csv s.pmw");
    EXPECT_EQ(lab({"run", "--load", snapshot, "--days", "0"}).status, kDone);
}

// A signal that came while the outputs were written, after the last day, was swallowed and
// the run ended with status 0. The outputs are finished, and then the signal is reported.
TEST(LabRun, ASignalWhileTheOutputsAreWrittenIsReportedOnceTheyAreComplete) {
    ScratchFolder d;
    Result r;
    {
        Traced traced([&](const std::string& line) {
            if (line == "create " + d.file("t.nwk") + ".tmp") ::raise(SIGTERM);
        });
        r = lab({"run", "--seed", "5", "--days", "30", "--every", "10", "--csv", d.file("a.csv"),
                 "--tree", d.file("t.nwk"), "--manifest", d.file("run.json")});
    }
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_EQ(r.err,
              "pondmice-lab run: seed 5\n"
              "pondmice-lab run: SIGTERM came while the outputs were written; they are complete, "
              "at day 31\n");
    EXPECT_EQ(folderListing(d.path()), "a.csv run.json t.nwk");
    EXPECT_NE(readFile(d.file("run.json")).find("\"last\": 31"), std::string::npos);
}

// A write that failed during the days was reported only after all of them (a full disk
// under the CSV: 41.8 s for 400,000 days), and then with no tree and no manifest. The run
// stops at the end of that day, saves the snapshot where it can, and says so in one line.
TEST(LabRun, AWriteThatFailsStopsTheRunAtTheEndOfThatDay) {
    struct Case {
        const char* name;
        std::function<bool(const ScratchFolder&)> make;  // false: it cannot be made here
        std::vector<std::string> args;
        std::string line;  // a pattern, {d} the case's folder
        std::string left;
    };
    const Case cases[] = {
        // The full device (1, 7), made in the case's folder.
        {"a full device under the CSV, whose rows a snapshot does not count",
         [](const ScratchFolder& d) {
             return ::mknod(d.file("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
         },
         {"--csv", "{d}/full", "--every", "1", "--days", "1000000"},
         "--csv {d}/full: No space left on device; stopped at day (\\d+); {d}/s.pmw holds it: "
         "the same command with --resume goes on",
         "full% s.pmw"},
        {"a frame that cannot be written",
         [](const ScratchFolder& d) {
             return fs::create_directory(d.file("frames")) &&
                    ::mkfifo(d.file("frames/frame-000002.png.tmp").c_str(), 0600) == 0;
         },
         {"--csv", "{d}/a.csv", "--frames", "{d}/frames", "--picture-size", "60x40", "--every",
          "10", "--days", "1000000"},
         "--frames {d}/frames/frame-000002.png: {d}/frames/frame-000002.png.tmp is in the way "
         "and is not a file: remove it; stopped at day (31); {d}/s.pmw holds it: the same "
         "command with --resume goes on",
         "a.csv frames/ s.pmw"},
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
        std::vector<std::string> args = {"run", "--seed", "5", "--save", d.file("s.pmw")};
        for (const std::string& a : c.args) args.push_back(expand(a));
        const Result r = lab(args);
        EXPECT_EQ(r.status, kFailed) << c.name;
        std::smatch m;
        const std::string last = r.err.substr(r.err.rfind("pondmice-lab run: "));
        ASSERT_TRUE(
            std::regex_match(last, m, std::regex("pondmice-lab run: " + expand(c.line) + "\n")))
            << c.name << ": " << r.err;
        EXPECT_LT(std::stoll(m[1]), 5000) << c.name << ": it stopped soon after";
        EXPECT_EQ(folderListing(d.path()), c.left) << c.name;
        // The world saved is the one of the day it stopped at.
        const Result loaded = lab({"run", "--load", d.file("s.pmw"), "--days", "0"});
        EXPECT_EQ(loaded.status, kDone) << c.name << ": " << loaded.err;
        EXPECT_NE(loaded.err.find(", day " + std::string(m[1])), std::string::npos)
            << c.name << ": " << loaded.err;
    }
}

// --initial-energy 0 was accepted, though such a world never holds a critter for a day.
TEST(LabRun, AWorldWhoseCrittersAreDeadAtBirthIsRefused) {
    ScratchFolder d;
    const Result r = lab(
        {"run", "--seed", "5", "--days", "10", "--initial-energy", "0", "--csv", d.file("a.csv")});
    EXPECT_EQ(r.status, kBadUsage);
    EXPECT_EQ(r.err,
              "pondmice-lab run: --initial-energy 0 is out of range: allowed 1 to 1000000000\n");
    EXPECT_EQ(folderListing(d.path()), "");
}
