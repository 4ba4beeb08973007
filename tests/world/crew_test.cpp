// One world on several threads: its helpers think the turns ahead and the world's thread
// carries them out in walk order, so every day ends exactly as on one thread.
#include "world/crew.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "creatures/critter.h"
#include "support/hash_runs.h"
#include "world/invariants.h"

namespace {

// The optimised build runs the tests in full; the sanitizer builds, many times slower, run
// them cut short.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(NDEBUG)
constexpr bool kCut = true;
#else
constexpr bool kCut = false;
#endif

int days(int full, int cut) {
    return kCut ? cut : full;
}

// Every recorded run on each number of threads, day by day against its recording.
class CrewHashes : public testing::TestWithParam<std::tuple<HashRun, int>> {};

TEST_P(CrewHashes, EveryDayMatchesTheRecording) {
    HashRun run = std::get<0>(GetParam());
    const int threads = std::get<1>(GetParam());
    if (kCut) run.days = std::min(run.days, run.config.width > 100 ? 150 : 2000);
    const std::vector<std::uint64_t> expected = recordedHashes(run.name);
    ASSERT_GE(expected.size(), static_cast<std::size_t>(run.days)) << run.name << ": data file";
    Sim sim(&run.config, run.seed);
    sim.setThreads(threads);
    ASSERT_EQ(sim.getThreads(), threads);
    for (int day = 1; day <= run.days; ++day) {
        simulateDay(sim, &run.config);
        ASSERT_EQ(hashWorld(sim), expected[static_cast<std::size_t>(day - 1)])
            << run.name << " on " << threads << " threads differs from day " << day;
    }
    EXPECT_EQ(checkInvariants(sim), "");
    const CrewCounts counts = sim.getCrewCounts();
    EXPECT_EQ(counts.used + counts.redone, counts.planned)
        << "every plan is either carried out or thrown away";
}

std::string crewRunName(const testing::TestParamInfo<std::tuple<HashRun, int>>& info) {
    std::string name = std::get<0>(info.param).name;
    for (char& c : name)
        if (c == '-') c = '_';
    return name + "_threads" + std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Recorded, CrewHashes,
                         testing::Combine(testing::ValuesIn(hashRuns()), testing::Values(2, 4, 8)),
                         crewRunName);

// Helpers carry out the turns that end in thinking or eating themselves; with every turn of
// a day planned before its walk starts, from the looks the day began with, many of those
// plans meet an earlier move or birth beside them, and each such turn is put back and taken
// again. Every recorded run must still come out day by day as recorded.
class CarriedTurns : public testing::TestWithParam<HashRun> {};

TEST_P(CarriedTurns, PutBackWhenTheirLooksChangedAndEveryDayMatchesTheRecording) {
    HashRun run = GetParam();
    run.days = std::min(run.days, days(run.config.width > 100 ? 400 : 3000, 100));
    const std::vector<std::uint64_t> expected = recordedHashes(run.name);
    ASSERT_GE(expected.size(), static_cast<std::size_t>(run.days)) << run.name << ": data file";
    Sim sim(&run.config, run.seed);
    sim.setThreadsPlanningFirst(4);
    for (int day = 1; day <= run.days; ++day) {
        simulateDay(sim, &run.config);
        ASSERT_EQ(hashWorld(sim), expected[static_cast<std::size_t>(day - 1)])
            << run.name << " with every turn planned first differs from day " << day;
    }
    EXPECT_EQ(checkInvariants(sim), "");
    const CrewCounts counts = sim.getCrewCounts();
    EXPECT_EQ(counts.used + counts.redone, counts.planned);
    // Planned first, every turn is planned, and the day's walk has not started.
    EXPECT_EQ(counts.takenFirst, 0u);
    EXPECT_GT(counts.carried, 0u);
    EXPECT_GT(counts.carriedRedone, 0u) << "no carried turn met a change: " << counts.carried
                                        << " carried, " << counts.redone << " redone";
    EXPECT_LT(counts.carriedRedone, counts.carried);
}

std::string recordedRunName(const testing::TestParamInfo<HashRun>& run) {
    std::string name = run.param.name;
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Recorded, CarriedTurns, testing::ValuesIn(hashRuns()), recordedRunName);

// Runs a world on one thread and again on each number of threads, and compares the hashes
// day by day; returns the counts of the last run on several threads.
struct Comparison {
    Config config;
    std::uint32_t seed = 1;
    int warmup = 0;  // days on one thread before the threads start
    int days = 0;
};

std::vector<std::uint64_t> hashesOf(const Comparison& c, int threads, CrewCounts* counts) {
    Sim sim(&c.config, c.seed);
    for (int day = 0; day < c.warmup; ++day) simulateDay(sim, &c.config);
    sim.setThreads(threads);
    std::vector<std::uint64_t> hashes;
    for (int day = 0; day < c.days; ++day) {
        simulateDay(sim, &c.config);
        hashes.push_back(hashWorld(sim));
    }
    EXPECT_EQ(checkInvariants(sim), "");
    if (counts != nullptr) *counts = sim.getCrewCounts();
    return hashes;
}

CrewCounts expectSameDays(const Comparison& c, const std::vector<int>& threadCounts) {
    const std::vector<std::uint64_t> alone = hashesOf(c, 1, nullptr);
    CrewCounts counts;
    for (int threads : threadCounts) {
        const std::vector<std::uint64_t> together = hashesOf(c, threads, &counts);
        std::size_t firstWrong = 0;
        while (firstWrong < alone.size() && alone[firstWrong] == together[firstWrong]) ++firstWrong;
        EXPECT_EQ(firstWrong, alone.size())
            << c.config.width << "x" << c.config.height << " on " << threads
            << " threads differs from day " << c.warmup + firstWrong + 1;
    }
    return counts;
}

Config fieldOf(int width, int height, int minPopulation) {
    Config config = defaultConfig();
    config.width = width;
    config.height = height;
    config.minPopulation = minPopulation;
    config.initialFood = 240000 * (width * height / (100 * 75));
    return config;
}

// Large fields, where the plans run far ahead of the walk, from the start and later.
// The sanitizer builds scatter a sixteenth of the food, since making the field is most of
// their time.
Config largeField(int width, int height, int minPopulation) {
    Config config = fieldOf(width, height, minPopulation);
    if (kCut) config.initialFood /= 16;
    return config;
}

TEST(Crew, LargeFieldsEndEveryDayAsOnOneThread) {
    expectSameDays({largeField(1600, 1200, 12800), 1, 0, days(300, 8)}, {2, 4, 8});
    expectSameDays({largeField(3200, 2400, 51200), 2, 0, days(60, 3)}, {8});
}

// A crowded little field, where most plans meet an earlier action that changed their looks:
// the thrown-away plans must leave no trace.
TEST(Crew, CrowdedFieldWithFrequentConflictsEndsEveryDayAsOnOneThread) {
    Config config = fieldOf(20, 15, 250);
    config.initialFood = 20000;
    const CrewCounts counts = expectSameDays({config, 3, 0, days(3000, 300)}, {2, 8, 16});
    // How far the helpers get ahead of the walk is the scheduler's: on a loaded machine they
    // plan fewer turns, and fewer of them meet a change. Some do whenever they planned many.
    if (counts.planned >= 1000) {
        EXPECT_GT(counts.redone, 0u)
            << "the field is meant to make conflicts; " << counts.planned << " turns planned";
    }
    EXPECT_GT(counts.used, 0u);
}

// Turning the threads on and off between days changes nothing of the world.
TEST(Crew, ThreadsSetBetweenDaysChangeNothing) {
    const Config config = fieldOf(200, 150, 400);
    Sim alone(&config, 5);
    Sim changing(&config, 5);
    const int counts[] = {4, 1, 8, 2, 1, 3};
    for (int day = 0; day < 600; ++day) {
        if (day % 100 == 0) changing.setThreads(counts[day / 100]);
        simulateDay(alone, &config);
        simulateDay(changing, &config);
        ASSERT_EQ(hashWorld(changing), hashWorld(alone)) << "day " << day + 1;
    }
}

TEST(Crew, ThreadCountsBelowOneCountAsOne) {
    const Config config = defaultConfig();
    Sim sim(&config, 1);
    const struct { int asked, got; } cases[] = {{0, 1}, {-3, 1}, {1, 1}, {3, 3}, {1, 1}};
    for (const auto& c : cases) {
        sim.setThreads(c.asked);
        EXPECT_EQ(sim.getThreads(), c.got) << c.asked;
    }
}

// The observer hears of every founder, birth and death in walk order, on the world's thread.
struct Journal : WorldObserver {
    void founded(const Critter& c) override { note('f', c); }
    void born(const Critter& c, const Critter& parent) override {
        note('b', c);
        note('p', parent);
    }
    void died(const Critter& c) override { note('d', c); }
    void note(char kind, const Critter& c) {
        EXPECT_EQ(std::this_thread::get_id(), thread) << "an observer call on a helper";
        entries.push_back(std::string(1, kind) + std::to_string(c.getX()) + "," +
                          std::to_string(c.getY()) + "," + std::to_string(c.getEnergy()));
    }
    std::thread::id thread = std::this_thread::get_id();
    std::vector<std::string> entries;
};

TEST(Crew, ObserverHearsTheSameEventsInTheSameOrder) {
    Config config = fieldOf(100, 75, 200);
    std::vector<std::string> journals[2];
    for (int i = 0; i < 2; ++i) {
        Journal journal;
        Sim sim(&config, 7);
        sim.setObserver(&journal);
        sim.setThreads(i == 0 ? 1 : 4);
        for (int day = 0; day < days(3000, 300); ++day) simulateDay(sim, &config);
        sim.setObserver(nullptr);
        journals[i] = journal.entries;
    }
    ASSERT_GT(journals[0].size(), 100u);
    ASSERT_EQ(journals[1].size(), journals[0].size());
    for (std::size_t i = 0; i < journals[0].size(); ++i)
        ASSERT_EQ(journals[1][i], journals[0][i]) << "event " << i;
}

// Critters that keep an executed map take their turns on the world's thread, and their maps
// come out as on one thread; a day with a turn taker runs there too.
struct Counting : TurnTaker {
    int takeTurn(Critter& critter) override {
        EXPECT_EQ(std::this_thread::get_id(), thread);
        ++turns;
        return critter.update();
    }
    std::thread::id thread = std::this_thread::get_id();
    int turns = 0;
};

TEST(Crew, ExecutedMapsAndTurnTakersMatchOneThread) {
    const Config config = fieldOf(200, 150, 400);
    std::vector<std::vector<unsigned char>> maps[2];
    std::uint64_t hashes[2];
    for (int i = 0; i < 2; ++i) {
        Sim sim(&config, 11);
        sim.setThreads(i == 0 ? 1 : 4);
        for (int day = 0; day < 50; ++day) simulateDay(sim, &config);
        // Every other critter keeps a map.
        std::vector<const Critter*> kept;
        bool every = false;
        for (const Critter* c : sim.getCritters()) {
            if ((every = !every)) kept.push_back(c);
        }
        maps[i].resize(kept.size());
        for (std::size_t k = 0; k < kept.size(); ++k) {
            maps[i][k].assign(kept[k]->getGenome().size(), 0);
            kept[k]->setExecutedMap(maps[i][k].data());
        }
        Counting taker;
        for (int day = 0; day < 200; ++day) {
            if (day % 10 == 0) {
                sim.update(taker);
            } else {
                simulateDay(sim, &config);
            }
        }
        EXPECT_GT(taker.turns, 0);
        for (const Critter* c : sim.getCritters()) c->setExecutedMap(nullptr);
        hashes[i] = hashWorld(sim);
    }
    EXPECT_EQ(hashes[1], hashes[0]);
    EXPECT_EQ(maps[1], maps[0]);
}

// A day cut short by a throw leaves the critters the walk never reached as they were, even
// those whose turns a helper had carried out already: the world goes on as on one thread.
struct ThrowsAtBirth : WorldObserver {
    void born(const Critter&, const Critter&) override {
        if (++births == throwAt) throw std::runtime_error("a birth refused");
    }
    int births = 0;
    int throwAt = 0;
};

TEST(Crew, ADayCutShortLeavesTheTurnsAheadUntaken) {
    const Config config = fieldOf(400, 300, 800);
    std::uint64_t hashes[2][3];
    CrewCounts counts;
    for (int i = 0; i < 2; ++i) {
        Sim sim(&config, 4);
        if (i == 1) sim.setThreadsPlanningFirst(4);
        for (int day = 0; day < 20; ++day) simulateDay(sim, &config);
        ThrowsAtBirth refusing;
        // Early in a day's births, so that most of the walk lies ahead.
        refusing.throwAt = 3;
        sim.setObserver(&refusing);
        EXPECT_THROW(simulateDay(sim, &config), std::runtime_error);
        sim.setObserver(nullptr);
        hashes[i][0] = hashWorld(sim);
        simulateDay(sim, &config);
        hashes[i][1] = hashWorld(sim);
        for (int day = 0; day < 20; ++day) simulateDay(sim, &config);
        hashes[i][2] = hashWorld(sim);
        EXPECT_EQ(checkInvariants(sim), "");
        counts = sim.getCrewCounts();
    }
    EXPECT_GT(counts.carried, 0u);
    EXPECT_EQ(hashes[1][0], hashes[0][0]) << "just after the throw";
    EXPECT_EQ(hashes[1][1], hashes[0][1]) << "the day after";
    EXPECT_EQ(hashes[1][2], hashes[0][2]) << "20 days later";
}

}  // namespace
