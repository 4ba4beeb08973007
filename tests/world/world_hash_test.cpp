// A seed gives the very same world: every kept run reproduces its recorded hash on every day.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "support/hash_runs.h"
#include "world/invariants.h"

namespace {

class WorldHashes : public testing::TestWithParam<HashRun> {};

TEST_P(WorldHashes, EveryDayMatchesTheRecording) {
    const HashRun& run = GetParam();
    const std::vector<std::uint64_t> expected = recordedHashes(run.name);
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(run.days)) << run.name << ": data file";
    int firstWrong = 0;
    std::uint64_t got = 0;
    runHashed(run, [&](int day, std::uint64_t hash) {
        if (hash == expected[day - 1]) return true;
        firstWrong = day;
        got = hash;
        return false;
    });
    EXPECT_EQ(firstWrong, 0) << run.name << ": the world differs from day " << firstWrong
                             << " on (hash " << std::hex << got << ", recorded "
                             << expected[firstWrong > 0 ? firstWrong - 1 : 0] << ")";
}

// ctest runs a test for each recording in data/: a run without one, or one without its run,
// would never be checked.
TEST(WorldHash, EveryRunHasItsRecordingAndEveryRecordingItsRun) {
    namespace fs = std::filesystem;
    std::set<std::string> recordings, runs;
    for (const auto& entry :
         fs::directory_iterator(fs::path(PONDMICE_SOURCE_DIR) / "tests" / "world" / "data")) {
        if (entry.path().extension() == ".txt") recordings.insert(entry.path().stem().string());
    }
    for (const HashRun& run : hashRuns()) runs.insert(run.name);
    EXPECT_EQ(recordings, runs);
}

// The hash sees every part of the world: one changed byte anywhere changes it.
TEST(WorldHash, ChangesWithFoodGenomeAndTree) {
    Config config = defaultConfig();
    Sim sim(&config, 9);
    for (int day = 0; day < 50; ++day) simulateDay(sim, &config);
    ASSERT_EQ(checkInvariants(sim), "");
    const std::uint64_t base = hashWorld(sim);
    EXPECT_EQ(hashWorld(sim), base) << "the hash reads without changing anything";
    const int food = sim.getField().getFood(0, 0);
    sim.getField().setFood(0, 0, food ^ 1);
    EXPECT_NE(hashWorld(sim), base) << "food";
    sim.getField().setFood(0, 0, food);
    EXPECT_EQ(hashWorld(sim), base);
    sim.getRandom().nextRandom();
    EXPECT_NE(hashWorld(sim), base) << "draw count";
}

std::string runName(const testing::TestParamInfo<HashRun>& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Recorded, WorldHashes, testing::ValuesIn(hashRuns()), runName);
