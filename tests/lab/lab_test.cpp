// pondmice-lab: its command line and messages, counts that agree with the world, the tree's
// leaves against the living critters, and the listings through the commands.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <set>
#include <sstream>
#include <thread>

#include "base/files.h"
#include "base/graphics_error.h"
#include "lab/commands.h"
#include "lab/labsnapshot.h"
#include "lab/labstate.h"
#include "lab/stats.h"
#include "lab/tree.h"
#include "lineage/population.h"
#include "support/folder_listing.h"
#include "support/world_support.h"
#include "world/invariants.h"
#include "world/snapshot.h"

namespace fs = std::filesystem;

namespace {

struct Result {
    int status;
    std::string out;
    std::string err;
};

Result lab(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), "pondmice-lab");
    std::istringstream in(input);
    std::ostringstream out, err;
    const int status = runLab(args, in, out, err);
    return {status, out.str(), err.str()};
}

// A fresh directory for a test's files, removed afterwards.
class TempDir {
public:
    TempDir() {
        path = fs::temp_directory_path() /
               ("pondmice-lab-test-" + std::to_string(::getpid()) + "-" + std::to_string(count++));
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string file(const std::string& name) const { return (path / name).string(); }
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(path), {}));
    }

    fs::path path;
    static inline int count = 0;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TEST(LabCommandLine, EveryBadOptionOrValueGetsOneLineAndStatusTwoAndNoFile) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{}, "pondmice-lab: A subcommand is required\nTry pondmice-lab --help\n"},
        {{"fly"},
         "pondmice-lab: unknown command 'fly': the commands are run, watch, disasm and asm (see "
         "pondmice-lab --help)\n"},
        {{"run", "--bogus"}, "pondmice-lab: The following argument was not expected: --bogus\n"},
        {{"run", "--days"}, "pondmice-lab: --days: 1 required N missing\n"},
        {{"run", "--days", "ten"},
         "pondmice-lab run: --days ten is not a whole number: allowed 0 to 2000000000\n"},
        {{"run", "--days", "-1"},
         "pondmice-lab run: --days -1 is out of range: allowed 0 to 2000000000\n"},
        {{"run", "--every", "0"},
         "pondmice-lab run: --every 0 is out of range: allowed 1 to 2000000000\n"},
        {{"run", "--seed", "4294967296"},
         "pondmice-lab run: --seed 4294967296 is out of range: allowed 0 to 4294967295\n"},
        {{"run", "--seed", "1e3"},
         "pondmice-lab run: --seed 1e3 is not a whole number: allowed 0 to 4294967295\n"},
        {{"run", "--top", "-2"},
         "pondmice-lab run: --top -2 is out of range: allowed 0 to 1000000\n"},
        {{"run", "--picture-size", "600"},
         "pondmice-lab run: --picture-size 600 is not WIDTHxHEIGHT, as in 600x400\n"},
        {{"run", "--picture-size", "0x400"},
         "pondmice-lab run: --picture-size width 0 is out of range: allowed 1 to 8192\n"},
        {{"run", "--width", "0"},
         "pondmice-lab run: --width 0 is out of range: allowed 1 to 16384\n"},
        {{"run", "--width", "46341", "--height", "46341"},
         "pondmice-lab run: --width 46341 is out of range: allowed 1 to 16384\n"},
        {{"run", "--width", "8192", "--height", "8192"},
         "pondmice-lab run: --height 8192 is out of range: allowed 1 to 2048 (--width x --height "
         "at most 16777216)\n"},
        {{"run", "--initial-energy", "2147483647"},
         "pondmice-lab run: --initial-energy 2147483647 is out of range: allowed 0 to "
         "1000000000\n"},
        {{"run", "--initial-energy", "99999999999999999999"},
         "pondmice-lab run: --initial-energy 99999999999999999999 is out of range: allowed 0 to "
         "1000000000\n"},
        {{"run", "--food-growth-stride", "0"},
         "pondmice-lab run: --food-growth-stride 0 is out of range: allowed 1 to 1000000000\n"},
        {{"run", "--min-population", "7500"},
         "pondmice-lab run: --min-population 7500 is out of range: allowed 0 to 7499 (one less "
         "than --width x --height)\n"},
        {{"run", "--width", "5", "--height", "5"},
         "pondmice-lab run: --min-population 50 is out of range: allowed 0 to 24 (one less than "
         "--width x --height)\n"},
        {{"run", "--reproduce-cost", "100"},
         "pondmice-lab run: --reproduce-energy 96 is out of range: allowed 102 to 1000000000 (at "
         "least --reproduce-cost + 2)\n"},
        {{"run", "--genome-length", " 5"},
         "pondmice-lab run: --genome-length  5 is not a whole number: allowed 1 to 65536\n"},
        {{"run", "--mutations", ""},
         "pondmice-lab run: --mutations  is not a whole number: allowed 0 to 65536\n"},
        {{"run", "--add-genome", "/nonexistent/genome.hex"},
         "pondmice-lab run: --add-genome /nonexistent/genome.hex: No such file or directory\n"},
        // An unset variable in a script once gave a fresh world with no word.
        {{"run", "--load", ""}, "pondmice-lab: --load: an empty value: give a path\n"},
        {{"run", "--add-genome", ""}, "pondmice-lab: --add-genome: an empty value: give a path\n"},
        {{"run", "--picture", ""}, "pondmice-lab: --picture: an empty value: give a path\n"},
        {{"run", "--frames", ""}, "pondmice-lab: --frames: an empty value: give a path\n"},
        {{"run", "--save", ""}, "pondmice-lab: --save: an empty value: give a path\n"},
        {{"run", "--save", "s.pmw", "--save-every", ""},
         "pondmice-lab run: --save-every  is not a whole number: allowed 1 to 2000000000\n"},
        {{"watch", "--load", ""}, "pondmice-lab: --load: an empty value: give a path\n"},
        {{"run", "--picture", "end.JPG"},
         "pondmice-lab run: --picture end.JPG: pictures are written as PNG; give the file a .png "
         "name\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::vector<std::string> args = c.args;
        if (!args.empty() && args[0] == "run") {
            // Outputs that must not appear when the command line is wrong.
            for (const char* option :
                 {"--csv", "--tree", "--phylogeny", "--genomes", "--manifest"}) {
                args.insert(args.begin() + 1, {option, dir.file(option + 2)});
            }
        }
        const Result r = lab(args);
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        EXPECT_EQ(r.status, 2) << joined;
        EXPECT_EQ(r.err, c.message) << joined;
        EXPECT_EQ(r.out, "") << joined;
        EXPECT_EQ(dir.entries(), 0u) << joined << ": a file was left";
    }
}

// A world too large for memory once ended in std::bad_alloc and an abort; a genome longer
// than the world's made every snapshot of the run one that its loader refused.
TEST(LabCommandLine, AWorldOrGenomeTheRunCannotHoldIsRefusedBeforeTheFirstDay) {
    TempDir dir;
    Result r = lab({"run", "--width", "4096", "--height", "4096", "--min-population", "16777215",
                    "--genome-length", "65536", "--csv", dir.file("a.csv")});
    EXPECT_EQ(r.status, kBadUsage);
    EXPECT_EQ(r.err.rfind("pondmice-lab run: these parameters ask for a world of 1", 0), 0u)
        << r.err;
    EXPECT_NE(r.err.find(" GiB at its start (its field and first population), more than this "
                         "machine's "),
              std::string::npos)
        << r.err;
    std::ofstream(dir.file("long.hex")) << std::string(2 * 20, 'f') << "\n";
    r = lab({"run", "--add-genome", dir.file("long.hex"), "--genome-length", "10", "--csv",
             dir.file("a.csv")});
    EXPECT_EQ(r.status, kBadUsage);
    EXPECT_EQ(r.err, "pondmice-lab run: --add-genome " + dir.file("long.hex") +
                         " holds a genome of 20 bytes, longer than --genome-length 10\n");
    EXPECT_EQ(dir.entries(), 1u) << "nothing written";

    // A device or a FIFO as an input was once read without end, or blocked for ever.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    std::vector<std::string> inputs = {dir.file("fifo")};
    if (::mknod(dir.file("zero").c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0) {
        inputs.push_back(dir.file("zero"));
    } else {
        std::cout << "no device node here (" << std::strerror(errno) << "): FIFO only\n";
    }
    for (const std::string& input : inputs) {
        const std::string kind = input == dir.file("fifo") ? "a FIFO" : "a device";
        r = lab({"run", "--add-genome", input});
        EXPECT_EQ(r.status, kBadUsage) << input;
        EXPECT_EQ(r.err, "pondmice-lab run: --add-genome " + input + ": Not a regular file but " +
                             kind + "\n");
        r = lab({"run", "--load", input});
        EXPECT_EQ(r.status, kBadUsage) << input;
        EXPECT_EQ(r.err, "pondmice-lab run: " + input + ": cannot open " + input +
                             ": Not a regular file but " + kind + "\n");
    }
}

TEST(LabCommandLine, HelpEndsWithAnExample) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                                 {"run", "--help"},
                                                 {"disasm", "--help"},
                                                 {"asm", "--help"}}) {
        const Result r = lab(args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_NE(r.out.find("Example: "), std::string::npos) << args[0];
    }
}

TEST(LabCommands, DisasmAndAsmAreInverseThroughTheCommandLine) {
    const Result listing = lab({"disasm"}, "20c8 94\n2c 0e 0f\t0d 40");
    ASSERT_EQ(listing.status, 0) << listing.err;
    EXPECT_EQ(listing.out,
              "0000:  ld r2, 200        ; 20 c8\n"
              "0002:  add look-ne       ; 94\n"
              "0003:  jmp r2            ; 2c\n"
              "0004:  move              ; 0e\n"
              "0005:  eat               ; 0f\n"
              "0006:  div               ; 0d\n"
              "0007:  ld dir, [0]       ; 40 (immediate from byte 0: 32)\n");
    const Result bytes = lab({"asm"}, listing.out);
    ASSERT_EQ(bytes.status, 0) << bytes.err;
    EXPECT_EQ(bytes.out, "20 c8 94 2c 0e 0f 0d 40\n");

    struct Case {
        const char* command;
        const char* input;
        const char* message;
    };
    const Case bad[] = {
        {"disasm", "20 c8 zz",
         "pondmice-lab disasm: standard input, byte 6: 'z' is not a hex digit\n"},
        {"disasm", "20 c 8",
         "pondmice-lab disasm: standard input, byte 3: a lone hex digit; bytes are two digits\n"},
        {"disasm", " \n",
         "pondmice-lab disasm: standard input, no bytes: a genome has at least one\n"},
        {"asm", "eat\nadd r9\n",
         "pondmice-lab asm: standard input, line 2: 'r9' is not a register\n"},
    };
    for (const Case& c : bad) {
        const Result r = lab({c.command}, c.input);
        EXPECT_EQ(r.status, 2) << c.input;
        EXPECT_EQ(r.err, c.message) << c.input;
        EXPECT_EQ(r.out, "") << c.input;
    }
}

TEST(LabCommands, AHandWrittenGenomeJoinsTheWorldAsSerialZero) {
    TempDir dir;
    std::ofstream(dir.file("g.hex")) << lab({"asm"}, "ld r1, 3\neat\nmove\njmp r1\n").out;
    const Result r =
        lab({"run", "--seed", "3", "--days", "1", "--add-genome", dir.file("g.hex"), "--top", "100",
             "--genomes", dir.file("top.txt"), "--manifest", dir.file("run.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string report = readFile(dir.file("top.txt"));
    EXPECT_NE(report.find("5 bytes, founder c0, depth 0 (oldest carrier c0)\n"
                          "0000:  ld r1, 3          ; 10 03\n"),
              std::string::npos)
        << report;
    EXPECT_NE(readFile(dir.file("run.json")).find("\"added_genome\": \"10 03 0f 0e 1c\\n\""),
              std::string::npos)
        << "the manifest keeps the genome itself";
}

// The counts agree with the world on every day: births minus deaths plus the top-up is the
// change in population, the records are exactly those of the tree's members, and the tree
// written out has the living critters as its leaves.
TEST(LabCounts, AgreeWithTheWorldEveryDay) {
    // The defaults, and a world quick to divide whose tree grows deep within the run.
    Config fertile = defaultConfig();
    fertile.reproduceEnergy = 40;
    fertile.reproduceCost = 10;
    fertile.foodEnergy = 8;
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        const Config config = seed == 1 ? defaultConfig() : fertile;
        seedRandom(seed);
        Sim sim(&config);
        LabState state;
        LabObserver observer(state);
        sim.setObserver(&observer);
        RowMark mark = markOf(sim, state);
        int population = 0;
        for (int day = 1; day <= 400; ++day) {
            simulateLabDay(sim, &config, state);
            const Row row = measureRow(sim, state, mark);
            mark = markOf(sim, state);
            ASSERT_EQ(row.population - population, row.births - row.deaths + row.topUps)
                << "seed " << seed << " day " << row.day;
            ASSERT_EQ(row.treeMembers, countMembers(sim.getPopulation()));
            // As many records as members, and one for each member: the same set.
            ASSERT_EQ(state.members.size(), row.treeMembers)
                << "seed " << seed << " day " << row.day;
            for (const Member* m : snapshotMemberOrder(sim.getPopulation()))
                ASSERT_TRUE(state.members.count(m)) << "seed " << seed << " day " << row.day;
            population = row.population;
            if (day % 50 != 0) continue;

            std::multiset<std::string> living;
            for (const Critter* c : sim.getCritters()) {
                living.insert("c" + std::to_string(state.recordOf(c->getMember()).serial));
            }
            // Leaves are the names right before ':' that follow '(' or ','.
            const std::string newick = newickTree(sim, state);
            std::multiset<std::string> leaves;
            for (std::size_t i = 0; i < newick.size(); ++i) {
                if (newick[i] != 'c' || (newick[i - 1] != '(' && newick[i - 1] != ',')) continue;
                const std::size_t colon = newick.find(':', i);
                leaves.insert(newick.substr(i, colon - i));
            }
            ASSERT_EQ(leaves, living) << "seed " << seed << " day " << row.day;

            const std::string csv = phylogenyCsv(sim, state);
            const auto rows = static_cast<std::size_t>(std::count(csv.begin(), csv.end(), '\n'));
            EXPECT_EQ(rows - 1, row.treeMembers) << "seed " << seed << " day " << row.day;
            EXPECT_EQ(static_cast<int>(std::count(csv.begin(), csv.end(), 'T')), row.population)
                << "one True a living critter";
        }
    }
}

// A lab day on a world at its last date stamped the day after it, past what the date holds.
// The day is refused before the stamp and the top-up.
TEST(LabCounts, TheWorldsLastDateIsRefusedBeforeAnythingIsCounted) {
    const Config config = defaultConfig();
    seedRandom(1);
    Sim sim(&config);
    sim.setDate(Sim::kLastDate);
    LabState state;
    state.day = Sim::kLastDate;
    LabObserver observer(state);
    sim.setObserver(&observer);
    EXPECT_THROW(simulateLabDay(sim, &config, state), GraphicsError);
    EXPECT_EQ(state.day, Sim::kLastDate);
    EXPECT_EQ(state.topUps, 0);
    EXPECT_TRUE(state.members.empty());
    EXPECT_EQ(sim.getNumCritters(), 0);
}

// Snapshot options: a wrong combination or a file that does not load is one line and status
// 2, and a run that cannot start writes nothing.
TEST(LabSnapshots, BadSnapshotOptionsAndFilesGetOneLineAndStatusTwo) {
    TempDir dir;
    const std::string saved = dir.file("saved.pmw");
    ASSERT_EQ(lab({"run", "--seed", "5", "--days", "20", "--save", saved}).status, kDone);
    std::string bytes = readFile(saved);
    const std::string damaged = dir.file("damaged.pmw");
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
    std::ofstream(damaged, std::ios::binary) << bytes;
    const std::string text = dir.file("notes.txt");
    std::ofstream(text) << "day 1\n";
    const std::string other = dir.file("other.pmw");
    ASSERT_EQ(lab({"run", "--seed", "6", "--days", "20", "--save", other}).status, kDone);
    // A world on the last day the world's date holds, from the fuzz corpus.
    const std::string lastDay =
        std::string(PONDMICE_SOURCE_DIR) + "/tests/world/data/snapshot-corpus/last-date";

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"run", "--resume"}, "--resume needs --save FILE, the snapshot it keeps"},
        {{"run", "--save-every", "10"}, "--save-every needs --save FILE, the snapshot it keeps"},
        {{"run", "--save", saved, "--save-every", "0"},
         "--save-every 0 is out of range: allowed 1 to 2000000000"},
        {{"run", "--load", saved, "--seed", "5"},
         "--seed cannot be given with --load: the generator comes from the file"},
        {{"run", "--load", saved, "--mutations", "2"},
         "--mutations cannot be given with --load: the parameters come from the file"},
        {{"run", "--load", dir.file("missing.pmw")},
         dir.file("missing.pmw") + ": cannot open " + dir.file("missing.pmw") +
             ": No such file or directory"},
        {{"run", "--load", text}, text + ": byte 0: not a pondmice snapshot (no magic number)"},
        {{"run", "--load", lastDay, "--days", "1"},
         "--days 1 would take " + lastDay +
             " from day 9223372036854775807 past day 9223372036854775807, the last "
             "the world counts"},
        {{"run", "--seed", "6", "--days", "20", "--save", other, "--resume", "--every", "5"},
         other + " was saved by another command (run --seed 6 --days 20 --save " + other +
             "); --resume goes on only with the same command"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        const std::string csv = dir.file("out.csv");
        args.insert(args.begin() + 1, {"--csv", csv});
        const Result r = lab(args);
        EXPECT_EQ(r.status, kBadUsage) << c.message;
        EXPECT_EQ(r.err, "pondmice-lab run: " + c.message + "\n");
        EXPECT_FALSE(fs::exists(csv)) << c.message;
    }
    // watch refuses the same way, before it opens a window.
    const Case watchCases[] = {
        {{"watch", "--load", saved, "--width", "50"},
         "--width cannot be given with --load: the parameters come from the file"},
        {{"watch", "--load", text}, text + ": byte 0: not a pondmice snapshot (no magic number)"},
        {{"watch", "--min-population", "7500"},
         "--min-population 7500 is out of range: allowed 0 to 7499 (one less than --width x "
         "--height)"},
        {{"watch", "--seed", "-1"}, "--seed -1 is out of range: allowed 0 to 4294967295"},
    };
    for (const Case& c : watchCases) {
        const Result r = lab(c.args);
        EXPECT_EQ(r.status, kBadUsage) << c.message;
        EXPECT_EQ(r.err, "pondmice-lab watch: " + c.message + "\n");
    }
    // Damage past the header is caught by the checksum or names its byte.
    const Result r = lab({"run", "--load", damaged});
    EXPECT_EQ(r.status, kBadUsage);
    EXPECT_EQ(r.err.rfind("pondmice-lab run: " + damaged + ": byte ", 0), 0u) << r.err;
}

// The lab's own section is checked like the world: a cut, a foreign or later section, or
// records that do not fit the tree they come with are refused with the byte.
TEST(LabSnapshots, TheLabsSectionIsCheckedAgainstTheWorldItCameWith) {
    TempDir dir;
    const std::string saved = dir.file("saved.pmw");
    ASSERT_EQ(lab({"run", "--seed", "9", "--days", "300", "--every", "50", "--csv",
                   dir.file("a.csv"), "--save", saved})
                  .status,
              kDone);
    LoadedWorld world;
    ASSERT_EQ(loadSnapshot(saved, world).message(), "");
    const std::vector<unsigned char> section = world.tool;
    LabSnapshot back;
    ASSERT_EQ(decodeLabSection(section, *world.sim, back).message(), "");
    const std::string csvText = readFile(dir.file("a.csv"));
    EXPECT_EQ(back.csvBytes, csvText.size());
    EXPECT_EQ(back.csvChecksum, csvChecksum(0, csvText));
    EXPECT_EQ(back.done, 300);
    EXPECT_EQ(encodeLabSection(back, *world.sim), section) << "read and written again, the same";

    const std::size_t members = countMembers(world.sim->getPopulation());
    // The counters follow the magic, the version, the command, the seed and its origin; the
    // common ancestor follows them, and the record count sits before the records.
    std::size_t doneAt = 4 + 4 + 8 + 4 + 4;
    for (const std::string& arg : back.command) doneAt += 8 + arg.size();
    const std::size_t endAt = doneAt + 8, serialAt = endAt + 8, dayAt = serialAt + 8,
                      birthsAt = dayAt + 8, deathsAt = birthsAt + 8, topUpsAt = deathsAt + 8,
                      rowAt = topUpsAt + 8, frameAt = rowAt + 32, ancestorAt = frameAt + 8,
                      countAt = ancestorAt + 20;
    auto put = [](std::vector<unsigned char>& b, std::size_t at, std::int64_t v) {
        for (int i = 0; i < 8; ++i)
            b[at + i] = static_cast<unsigned char>(static_cast<std::uint64_t>(v) >> (8 * i));
    };
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    const std::string days = "byte " + std::to_string(doneAt) + " of the lab's section: days done ";
    const std::string counts = "byte " + std::to_string(serialAt) +
                               " of the lab's section: counts of serials, days, events or frames "
                               "that the world on day 301 cannot have reached";
    // The last living member's executed map and the last dead member's genome: a section
    // cut there still has room for every record's fixed part.
    std::size_t mapAt = 0, genomeAt = 0, at = countAt + 8;
    for (const Member* m : snapshotMemberOrder(world.sim->getPopulation())) {
        at += 24;
        if (m->getCritter() != nullptr) {
            mapAt = at;
            at += (m->getCritter()->getGenome().size() + 7) / 8;
        } else {
            genomeAt = at;
            at += 8 + back.state.recordOf(m).genome.size();
        }
    }
    ASSERT_NE(mapAt, 0u);
    ASSERT_NE(genomeAt, 0u) << "the world holds a dead member";
    const std::string ancestor = "byte " + std::to_string(ancestorAt) +
                                 " of the lab's section: a common ancestor that the serials and "
                                 "days cannot have given";
    const std::string record = "byte " + std::to_string(countAt + 8) +
                               " of the lab's section: a member record that does not fit its "
                               "member or the day";
    struct Case {
        const char* name;
        std::function<void(std::vector<unsigned char>&)> edit;
        std::string message;
    };
    const Case cases[] = {
        {"another tool's section", [](auto& b) { b[0] = 'X'; },
         "byte 0 of the lab's section: not written by pondmice-lab"},
        {"a later version", [](auto& b) { b[4] = 4; },
         "byte 4 of the lab's section: version 4; this pondmice-lab reads 1 to 3"},
        {"one record too many",
         [&](auto& b) { b[countAt] = static_cast<unsigned char>(members + 1); },
         "byte " + std::to_string(countAt) + " of the lab's section: records for " +
             std::to_string(members + 1) + " members, but the tree has " + std::to_string(members)},
        {"cut inside the CSV's checksum", [](auto& b) { b.resize(b.size() - 1); },
         "byte " + std::to_string(section.size() - 4) +
             " of the lab's section: the section ends inside the CSV's checksum"},
        {"a byte after the CSV", [](auto& b) { b.push_back(0); },
         "byte " + std::to_string(section.size()) + " of the lab's section: bytes follow the CSV"},
        // Counters at their type's ends, which the world never reaches: the lab's
        // arithmetic on them would overflow.
        {"days done at the end of their type", [&](auto& b) { put(b, doneAt, kMax); },
         days + std::to_string(kMax) + " and last day 300 do not fit a world on day 301"},
        {"days done below zero", [&](auto& b) { put(b, doneAt, kMin); },
         days + std::to_string(kMin) + " and last day 300 do not fit a world on day 301"},
        {"a last day at the end of its type", [&](auto& b) { put(b, endAt, kMax); },
         days + "300 and last day " + std::to_string(kMax) + " do not fit a world on day 301"},
        {"the next serial at its end", [&](auto& b) { put(b, serialAt, -1); }, counts},
        {"the day at its end", [&](auto& b) { put(b, dayAt, kMax); }, counts},
        {"births at their end", [&](auto& b) { put(b, birthsAt, kMax); }, counts},
        {"births below zero", [&](auto& b) { put(b, birthsAt, kMin); }, counts},
        {"deaths at their end", [&](auto& b) { put(b, deathsAt, kMax); }, counts},
        {"top-ups below zero", [&](auto& b) { put(b, topUpsAt, -1); }, counts},
        {"last row's births above the births", [&](auto& b) { put(b, rowAt, kMax); }, counts},
        {"last row's deaths below zero", [&](auto& b) { put(b, rowAt + 8, kMin); }, counts},
        {"last row's instructions at their end", [&](auto& b) { put(b, rowAt + 24, -1); }, counts},
        {"the next frame at its end", [&](auto& b) { put(b, frameAt, kMax); }, counts},
        {"the next frame below zero", [&](auto& b) { put(b, frameAt, kMin); }, counts},
        // The first member record, right after the count.
        {"a record born after the day", [&](auto& b) { put(b, countAt + 16, 302); }, record},
        {"a record born before the first day", [&](auto& b) { put(b, countAt + 16, -1); }, record},
        {"a record's serial not yet given", [&](auto& b) { put(b, countAt + 8, kMax); }, record},
        {"a record dead before its birth or alive with a death day",
         [&](auto& b) { put(b, countAt + 24, 0); }, record},
        {"a common ancestor neither there nor not", [&](auto& b) { b[ancestorAt] = 2; }, ancestor},
        {"a common ancestor's serial not yet given",
         [&](auto& b) {
             b[ancestorAt] = 1;
             put(b, ancestorAt + 4, kMax);
         },
         ancestor},
        {"more ancestor changes than days", [&](auto& b) { put(b, ancestorAt + 12, 301); },
         ancestor},
        {"cut inside an executed map", [&](auto& b) { b.resize(mapAt + 5); },
         "byte " + std::to_string(mapAt) +
             " of the lab's section: the section ends inside an executed map"},
        {"a dead member's genome longer than any", [&](auto& b) { put(b, genomeAt, 65537); },
         "byte " + std::to_string(genomeAt) +
             " of the lab's section: a dead member's genome of 65537 bytes, longer than any "
             "genome"},
        {"cut inside a dead member's genome", [&](auto& b) { b.resize(genomeAt + 8 + 3); },
         "byte " + std::to_string(genomeAt + 8) +
             " of the lab's section: the section ends inside a dead member's genome"},
        {"a CSV longer than a run writes", [&](auto& b) { put(b, b.size() - 12, kMax); },
         "byte " + std::to_string(section.size() - 12) +
             " of the lab's section: the CSV's length is " + std::to_string(kMax) +
             ", more than a run can write"},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> bad = section;
        c.edit(bad);
        EXPECT_EQ(decodeLabSection(bad, *world.sim, back).message(), c.message) << c.name;
        EXPECT_TRUE(back.state.members.empty()) << c.name;
    }
}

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
    TempDir top;
    const std::string saved = top.file("saved.pmw");
    ASSERT_EQ(lab({"run", "--seed", "5", "--days", "20", "--save", saved}).status, kDone);
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        std::function<bool(const TempDir&)> make;  // false: cannot be made here
        std::vector<std::string> args;             // {d} is the case's folder
        int status;
        std::string message;  // the line after "pondmice-lab run: "; empty for none
        std::string left;     // the folder afterwards
    };
    auto none = [](const TempDir&) { return true; };
    const Case cases[] = {
        {"absent", none, {"--csv", "{d}/out.csv"}, kDone, "", "out.csv"},
        {"a regular file",
         [](const TempDir& d) { return bool(std::ofstream(d.file("out.csv")) << "old"); },
         {"--csv", "{d}/out.csv"},
         kDone,
         "",
         "out.csv"},
        {"a symbolic link",
         [](const TempDir& d) {
             std::ofstream(d.file("real.csv")) << "old";
             fs::create_symlink("real.csv", d.file("out.csv"));
             return true;
         },
         {"--csv", "{d}/out.csv"},
         kDone,
         "",
         "out.csv@ real.csv"},
        {"a dangling link",
         [](const TempDir& d) {
             fs::create_symlink("made.csv", d.file("out.csv"));
             return true;
         },
         {"--csv", "{d}/out.csv"},
         kDone,
         "",
         "made.csv out.csv@"},
        {"a character device",
         [](const TempDir& d) {
             return ::mknod(d.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
         },
         {"--csv", "{d}/null", "--tree", "{d}/null"},
         kDone,
         "",
         "null%"},
        {"a folder",
         [](const TempDir& d) { return fs::create_directory(d.file("out.csv")); },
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
         [](const TempDir& d) {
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
         [](const TempDir& d) {
             std::ofstream(d.file("x")) << "";
             fs::create_symlink("x", d.file("y"));
             return true;
         },
         {"--genomes", "{d}/x", "--manifest", "{d}/y"},
         kBadUsage,
         "--genomes {d}/x and --manifest {d}/y name the same file",
         "x y@"},
        {"the file --add-genome reads",
         [](const TempDir& d) { return bool(std::ofstream(d.file("g.hex")) << "0f\n"); },
         {"--add-genome", "{d}/g.hex", "--genomes", "{d}/g.hex"},
         kBadUsage,
         "--genomes {d}/g.hex is the file --add-genome reads",
         "g.hex"},
    };
    for (const Case& c : cases) {
        TempDir d;
        if (!c.make(d)) {
            std::cout << c.name << ": skipped, it cannot be made here (" << std::strerror(errno)
                      << ")\n";
            continue;
        }
        auto expand = [&](std::string text) {
            for (std::size_t at; (at = text.find("{d}")) != std::string::npos;)
                text.replace(at, 3, d.path.string());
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
        EXPECT_EQ(folderListing(d.path), c.left) << c.name;
        fs::permissions(d.path, fs::perms::owner_all, fs::perm_options::add);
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
    TempDir pipes;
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
    EXPECT_EQ(folderListing(pipes.path), "rows|");
    {
        CapturedStdout captured(pipes.file("stdout"));
        r = lab({"run", "--seed", "5", "--days", "20", "--every", "10", "--csv", "-"});
    }
    EXPECT_EQ(r.status, kDone) << r.err;
    EXPECT_EQ(readFile(pipes.file("stdout")), piped);
}

// Two runs on the same files once both wrote them, and the last one's files won.
TEST(LabOutputs, ASecondRunOnTheSameSnapshotIsRefusedAtOnce) {
    TempDir d;
    FileLock held;
    ASSERT_FALSE(held.acquire(d.file("s.pmw")));
    const Result r = lab({"run", "--seed", "5", "--days", "20", "--csv", d.file("a.csv"), "--save",
                          d.file("s.pmw")});
    EXPECT_EQ(r.status, kFailed);
    EXPECT_EQ(r.err, "pondmice-lab run: another run is using " + d.file("s.pmw") + " (it holds " +
                         d.file("s.pmw") + ".lock)\n");
    EXPECT_FALSE(fs::exists(d.file("a.csv")));
}
