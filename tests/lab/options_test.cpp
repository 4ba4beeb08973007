// pondmice-lab's command line: every bad option or value is one line and status 2 before
// anything is written, a world the run cannot hold (in the memory this process can have) is
// refused before its first day, and the help ends with an example.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "lab/tree.h"
#include "lab_support.h"
#include "world/sim.h"

TEST(LabCommandLine, EveryBadOptionOrValueGetsOneLineAndStatusTwoAndNoFile) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{}, "pondmice-lab: A subcommand is required\nTry pondmice-lab --help\n"},
        {{"fly"},
         "pondmice-lab: unknown command 'fly': the commands are run, watch, disasm, asm, trace, "
         "assay and study (see pondmice-lab --help)\n"},
        {{"run", "--bogus"}, "pondmice-lab: The following argument was not expected: --bogus\n"},
        {{"run", "--days"}, "pondmice-lab: --days: 1 required N missing\n"},
        {{"run", "--days", "ten"},
         "pondmice-lab run: --days ten is not a whole number: allowed 0 to 2000000000\n"},
        {{"run", "--days", "-1"},
         "pondmice-lab run: --days -1 is out of range: allowed 0 to 2000000000\n"},
        {{"run", "--every", "0"},
         "pondmice-lab run: --every 0 is out of range: allowed 1 to 2000000000\n"},
        {{"run", "--group-distance", "65537"},
         "pondmice-lab run: --group-distance 65537 is out of range: allowed 0 to 65536\n"},
        {{"run", "--persistence", "-1"},
         "pondmice-lab run: --persistence -1 is out of range: allowed 0 to 2000000000\n"},
        {{"run", "--persistence", "1k"},
         "pondmice-lab run: --persistence 1k is not a whole number: allowed 0 to 2000000000\n"},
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
         "pondmice-lab run: --initial-energy 2147483647 is out of range: allowed 1 to "
         "1000000000\n"},
        {{"run", "--initial-energy", "99999999999999999999"},
         "pondmice-lab run: --initial-energy 99999999999999999999 is out of range: allowed 1 to "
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
        ScratchFolder dir;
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
    ScratchFolder dir;
    Result r = lab({"run", "--width", "4096", "--height", "4096", "--min-population", "16777215",
                    "--genome-length", "65536", "--csv", dir.file("a.csv")});
    EXPECT_EQ(r.status, kBadUsage);
    // 16,777,215 critters of 65,536 bytes, and the lab's map of each: over 2000 GiB.
    const std::string asks = "pondmice-lab run: these parameters ask for a world of ";
    ASSERT_EQ(r.err.rfind(asks, 0), 0u) << r.err;
    EXPECT_GT(std::stod(r.err.substr(asks.size())), 2000) << r.err;
    EXPECT_NE(r.err.find(" GiB at its start (its field and first population), more than the "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(" of memory this process can have\n"), std::string::npos) << r.err;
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

// A world that needed more than the memory left free was let through as long as the
// machine had that much in all: --genome-length 1024 on a busy machine ran out of memory.
TEST(LabCommandLine, AWorldMustFitInTheMemoryThisProcessCanHave) {
    const std::uint64_t gibibyte = std::uint64_t{1} << 30;
    struct Case {
        const char* name;
        int width, height, founders, genomeLength;
        std::uint64_t available;
        // The size asked for (a range where the checked standard library's larger
        // containers change it) and the rest of the line; none when the world fits.
        double low, high;
        const char* refusal;
    };
    const char* const gib =
        " GiB at its start (its field and first population), more than the 1.0 GiB of memory "
        "this process can have";
    const Case cases[] = {
        {"the default world in little memory", 100, 75, 50, 256, 64 << 20, 0, 0, ""},
        {"half a million founders of 256 bytes in a GiB", 2000, 1000, 500000, 256, gibibyte, 0, 0,
         ""},
        {"the same founders of 1024 bytes", 2000, 1000, 500000, 1024, gibibyte, 1.1, 1.4, gib},
        {"the field alone, in MiB below a GiB", 4096, 4096, 0, 256, 100 << 20, 160, 160,
         " MiB at its start (its field and first population), more than the 100 MiB of memory "
         "this process can have"},
    };
    const std::string asks = "these parameters ask for a world of ";
    for (const Case& c : cases) {
        Config config = defaultConfig();
        config.width = c.width;
        config.height = c.height;
        config.minPopulation = c.founders;
        config.genomeLength = c.genomeLength;
        const std::string line = worldFitsIn(config, c.available).message();
        if (c.high == 0) {
            EXPECT_EQ(line, "") << c.name;
            continue;
        }
        ASSERT_EQ(line.rfind(asks, 0), 0u) << c.name << ": " << line;
        std::size_t size = 0;
        const double asked = std::stod(line.substr(asks.size()), &size);
        EXPECT_GE(asked, c.low) << c.name;
        EXPECT_LE(asked, c.high) << c.name;
        EXPECT_EQ(line.substr(asks.size() + size), c.refusal) << c.name;
    }
}

// The limit prlimit --as sets, less what the process has mapped already, bounds the memory
// it can have, whatever the machine has free.
TEST(LabCommandLine, TheAddressSpaceLimitBoundsTheMemoryAvailable) {
    const std::uint64_t room = std::uint64_t{256} << 20;
    const pid_t child = fork();
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) {
        // Only system calls and the code under test from here: the child exits with 0 when
        // the memory available is within the room left under its own limit.
        std::ifstream status("/proc/self/status");
        std::string line;
        std::uint64_t mapped = 0;
        while (std::getline(status, line))
            if (line.rfind("VmSize:", 0) == 0) mapped = std::stoull(line.substr(7)) * 1024;
        const rlimit limit{mapped + room, mapped + room};
        if (mapped == 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
        const std::uint64_t available = availableBytes();
        _exit(available <= room && available > room / 2 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the limit was not counted; 2: it could not be set";
    // Without a limit it is the machine's memory free, which is never more than it has.
    EXPECT_LE(availableBytes(), static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES)) *
                                    static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)));
}

TEST(LabCommandLine, HelpEndsWithAnExample) {
    // The first element spells out its type so that the list's element type can be deduced; the
    // braced ones after it convert to it.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                                 {"run", "--help"},
                                                 {"disasm", "--help"},
                                                 {"asm", "--help"}}) {
        const Result r = lab(args);
        EXPECT_EQ(r.status, 0) << args[0];
        // Help that was asked for is a success: it goes to standard output with status 0, unlike
        // the usage errors above.
        EXPECT_NE(r.out.find("Example: "), std::string::npos) << args[0];
    }
}
