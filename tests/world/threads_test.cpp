// Worlds share nothing: several run at once, on threads of their own or taking turns on one,
// and each gives the very hashes it gives alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/hash_runs.h"

namespace {

// A recorded run cut to its first `days`, so that the sanitizer build runs the test quickly.
HashRun cut(const std::string& name, int days) {
    for (HashRun run : hashRuns()) {
        if (run.name != name) continue;
        run.days = std::min(run.days, days);
        return run;
    }
    ADD_FAILURE() << "no recorded run " << name;
    return {};
}

// The first day on which the run's hashes leave the recording, or 0.
struct Outcome {
    int firstWrong = 0;
    int daysChecked = 0;
};

Outcome check(const HashRun& run, const std::vector<std::uint64_t>& expected) {
    Outcome outcome;
    runHashed(run, [&](int day, std::uint64_t hash) {
        outcome.daysChecked = day;
        if (static_cast<std::size_t>(day) <= expected.size() && hash == expected[day - 1])
            return true;
        outcome.firstWrong = day;
        return false;
    });
    return outcome;
}

// Every recorded run at once, each on its own thread, and two of them twice over, so that two
// worlds of one seed also run side by side.
TEST(WorldThreads, WorldsOnSeveralThreadsEachMatchTheirRecording) {
    const std::vector<HashRun> runs = {
        cut("default-seed1", 3000), cut("default-seed2", 3000),      cut("default-seed3", 3000),
        cut("default-seed4", 3000), cut("short-genome-seed1", 3000), cut("large-field-seed1", 60),
        cut("default-seed1", 3000), cut("short-genome-seed1", 3000),
    };
    std::vector<std::vector<std::uint64_t>> expected;
    for (const HashRun& run : runs) {
        expected.push_back(recordedHashes(run.name));
        ASSERT_GE(expected.back().size(), static_cast<std::size_t>(run.days)) << run.name;
    }
    std::vector<Outcome> outcomes(runs.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < runs.size(); ++i)
        threads.emplace_back([&, i] { outcomes[i] = check(runs[i], expected[i]); });
    for (std::thread& t : threads) t.join();
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(outcomes[i].firstWrong, 0)
            << runs[i].name << " (thread " << i << ") differs from day " << outcomes[i].firstWrong;
        EXPECT_EQ(outcomes[i].daysChecked, runs[i].days) << runs[i].name;
    }
}

// Two worlds taking turns day by day on one thread: a world that drew from a generator or a
// pool of another would leave its recording at once.
TEST(WorldThreads, WorldsTakingTurnsOnOneThreadEachMatchTheirRecording) {
    const std::vector<HashRun> runs = {cut("default-seed2", 1500), cut("default-seed3", 1500),
                                       cut("short-genome-seed1", 1500)};
    std::vector<std::vector<std::uint64_t>> expected;
    std::vector<std::unique_ptr<Sim>> worlds;
    for (const HashRun& run : runs) {
        expected.push_back(recordedHashes(run.name));
        ASSERT_GE(expected.back().size(), static_cast<std::size_t>(run.days)) << run.name;
        worlds.push_back(std::make_unique<Sim>(&run.config, run.seed));
    }
    for (int day = 1; day <= 1500; ++day) {
        for (std::size_t i = 0; i < runs.size(); ++i) {
            simulateDay(*worlds[i], &runs[i].config);
            ASSERT_EQ(hashWorld(*worlds[i]), expected[i][static_cast<std::size_t>(day - 1)])
                << runs[i].name << ", day " << day;
        }
    }
}

}  // namespace
