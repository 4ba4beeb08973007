// The world's threads in the lab: --threads N|auto on run, its choice by field size, and
// every output the same on any number of threads.
#include <gtest/gtest.h>

#include "lab/core/labrun.h"
#include "lab_support.h"
#include "world/sim.h"

TEST(WorldThreads, TheOptionTakesAWholeNumberOrAuto) {
    struct Case {
        const char* text;
        int threads;  // 0: auto
        const char* refusal;
    };
    const char* range = ": give a whole number from 1 to 64, or auto";
    const Case cases[] = {
        {"1", 1, ""},      {"4", 4, ""},        {"64", 64, ""},
        {"auto", 0, ""},   {"0", -1, range},    {"65", -1, range},
        {"-2", -1, range}, {"Auto", -1, range}, {"", -1, range},
    };
    for (const Case& c : cases) {
        int threads = -1;
        const Error e = parseThreads("--threads", c.text, threads);
        const std::string expected =
            *c.refusal ? "--threads " + std::string(c.text) + c.refusal : "";
        EXPECT_EQ(e.message(), expected) << c.text;
        if (!*c.refusal) {
            EXPECT_EQ(threads, c.threads) << c.text;
        }
    }
}

// Threads pay only on a large field: auto keeps the default world, and every field below
// kAutoThreadedCells, on the plain path.
TEST(WorldThreads, AutoChoosesByTheFieldsSize) {
    struct Case {
        int width, height, cores, threads;
    };
    const Case cases[] = {
        {100, 75, 8, 1},     {1600, 1199, 16, 1}, {1600, 1200, 8, 8},
        {3200, 2400, 16, 8}, {3200, 2400, 5, 5},  {1600, 1200, 4, 4},
        {1600, 1200, 3, 1},  {4096, 4096, 2, 1},  {4096, 4096, 1, 1},
    };
    for (const Case& c : cases) {
        Config config = defaultConfig();
        config.width = c.width;
        config.height = c.height;
        EXPECT_EQ(autoThreads(config, c.cores), c.threads) << c.width << "x" << c.height;
    }
    LabRun run;
    run.setThreads(0);
    ASSERT_EQ(run.start(defaultConfig(), 1).message(), "");
    EXPECT_EQ(run.getThreads(), 1) << "auto on the default world";
    run.setThreads(3);
    EXPECT_EQ(run.getThreads(), 3);
    EXPECT_EQ(run.getSim().getThreads(), 3);
}

// A run's CSV and snapshot are the same bytes on one thread, on several and on auto; a
// run saved on some threads resumes on others, since --threads is not part of the command
// that --resume compares.
TEST(WorldThreads, RunsWriteTheSameBytesOnAnyNumberOfThreads) {
    const std::vector<std::string> world = {"--seed",   "9",   "--width",          "240",
                                            "--height", "180", "--min-population", "500",
                                            "--every",  "10"};
    std::string csv, snapshot;
    for (const char* threads : {"1", "4", "auto", "2"}) {
        // Named alike in each run's own folder, so that the commands differ in --threads alone.
        ScratchFolder d;
        WorkingFolder in(d.path());
        std::vector<std::string> args = {"run",    "--days",  "400",       "--csv", "run.csv",
                                         "--save", "run.pmw", "--threads", threads};
        args.insert(args.end(), world.begin(), world.end());
        const Result r = lab(args);
        ASSERT_EQ(r.status, 0) << threads << ": " << r.err;
        if (csv.empty()) {
            csv = readFile("run.csv");
            snapshot = readFile("run.pmw");
            ASSERT_GT(csv.size(), 1000u);
            continue;
        }
        EXPECT_TRUE(readFile("run.csv") == csv) << "--threads " << threads;
        EXPECT_TRUE(readFile("run.pmw") == snapshot) << "--threads " << threads;
    }

    // The same command resumed on other threads from its finished snapshot: the command is
    // the saved one, and nothing is left to run.
    ScratchFolder d;
    WorkingFolder in(d.path());
    std::vector<std::string> args = {"run",    "--days",  "400",       "--csv", "run.csv",
                                     "--save", "run.pmw", "--threads", "4"};
    args.insert(args.end(), world.begin(), world.end());
    ASSERT_EQ(lab(args).status, 0);
    args[8] = "1";
    args.push_back("--resume");
    const Result r = lab(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readFile("run.csv") == csv);
    EXPECT_TRUE(readFile("run.pmw") == snapshot);
}

// The assay's threads run its arenas side by side: auto, every core, gives one thread's file.
TEST(WorldThreads, AnAssayOnAutoIsTheAssayOnOneThread) {
    std::string first;
    for (const char* threads : {"1", "auto"}) {
        ScratchFolder d;
        WorkingFolder in(d.path());
        std::ofstream("g.hex") << "0f 0d 0e 10 00 1c aa bb\n";
        const Result r = lab({"assay", "g.hex", "--arenas", "8", "--days", "100", "--knockouts",
                              "--threads", threads, "--csv", "out.csv"});
        ASSERT_EQ(r.status, 0) << threads << ": " << r.err;
        if (first.empty()) {
            first = readFile("out.csv");
            ASSERT_NE(first.find("knockout,7,"), std::string::npos) << first;
        } else {
            EXPECT_EQ(readFile("out.csv"), first) << "--threads " << threads;
        }
    }
}
