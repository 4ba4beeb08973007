// The world's generator: its range, its seeding and the mapping of randBelow.
#include "world/random.h"

#include <gtest/gtest.h>

#include <vector>

TEST(Random, ValuesCoverTheWholeRangeAndNoMore) {
    Random random(7);
    int low = 32767, high = 0;
    for (int i = 0; i < 200000; ++i) {
        const int r = random.nextRandom();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 32767);
        low = std::min(low, r);
        high = std::max(high, r);
    }
    EXPECT_LT(low, 16);
    EXPECT_GT(high, 32767 - 16);
}

TEST(Random, ASeedGivesTheSameSequenceAndNeighbouringSeedsDiffer) {
    auto sequence = [](std::uint32_t seed) {
        Random random(seed);
        std::vector<int> values;
        for (int i = 0; i < 32; ++i) values.push_back(random.nextRandom());
        return values;
    };
    EXPECT_EQ(sequence(42), sequence(42));
    EXPECT_NE(sequence(42), sequence(43));
}

TEST(Random, RandBelowIsTheIntegerPartOfRTimesNOver32768) {
    for (int n : {1, 2, 3, 4, 50, 256, 7500, 100000}) {
        Random source(99);
        std::vector<int> raw;
        for (int i = 0; i < 1000; ++i) raw.push_back(source.nextRandom());
        Random random(99);
        for (int i = 0; i < 1000; ++i) {
            const int mapped = random.randBelow(n);
            ASSERT_EQ(mapped, static_cast<int>(static_cast<long long>(raw[i]) * n / 32768))
                << "n=" << n << " draw " << i;
            ASSERT_LT(mapped, n);
        }
    }
}

TEST(Random, EveryDrawIsCounted) {
    Random random(5);
    const std::uint64_t before = random.randomDrawCount();
    random.nextRandom();
    random.randBelow(10);
    EXPECT_EQ(random.randomDrawCount() - before, 2u);
}

// The count starts again at every seeding, so a run's count does not depend on what ran
// before it in the same process.
TEST(Random, SeedingRestartsTheCount) {
    Random random(3);
    random.nextRandom();
    random.seedRandom(4);
    EXPECT_EQ(random.randomDrawCount(), 0u);
    random.nextRandom();
    EXPECT_EQ(random.randomDrawCount(), 1u);
    Random fresh(4);
    fresh.nextRandom();
    EXPECT_EQ(random.nextRandom(), fresh.nextRandom())
        << "a generator seeded again draws what a fresh one of that seed draws";
}
