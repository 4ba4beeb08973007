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

TEST(Random, RandBelowUpTo32768IsTheIntegerPartOfRTimesNOver32768) {
    for (int n : {1, 2, 3, 4, 50, 256, 7500, 32767, 32768}) {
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
        EXPECT_EQ(random.randomDrawCount(), 1000u) << "n=" << n << ": one draw a value";
    }
}

// One draw onto more than 32768 values left most of them unreachable: the initial food of a
// 512 by 512 field landed on 32768 cells, all at indices divisible by 8.
TEST(Random, RandBelowAbove32768ComposesTwoDrawsHighFirst) {
    for (int n : {32769, 100000, 120000, 1 << 18, 1 << 24, 1000000000}) {
        Random source(99);
        Random random(99);
        for (int i = 0; i < 1000; ++i) {
            const long long high = source.nextRandom();
            const long long r = high * 32768 + source.nextRandom();
            const int mapped = random.randBelow(n);
            ASSERT_EQ(mapped, static_cast<int>(r * n / (1LL << 30))) << "n=" << n << " draw " << i;
            ASSERT_GE(mapped, 0);
            ASSERT_LT(mapped, n);
        }
        EXPECT_EQ(random.randomDrawCount(), 2000u) << "n=" << n << ": two draws a value";
    }
}

TEST(Random, RandBelowAbove32768ReachesValuesOneDrawCannot) {
    struct Case {
        int n;
        int draws;
        std::size_t atLeastDistinct;
    };
    // Drawn evenly over all n values, k draws show about n (1 - e^(-k/n)) distinct ones:
    // 139,900 and 97,300 here, far above the 32768 that one draw can give.
    const Case cases[] = {{1 << 18, 200000, 120000}, {120000, 200000, 85000}};
    for (const Case& c : cases) {
        Random random(3);
        std::vector<bool> seen(static_cast<std::size_t>(c.n));
        std::size_t distinct = 0, notMultipleOf8 = 0;
        for (int i = 0; i < c.draws; ++i) {
            const int v = random.randBelow(c.n);
            if (!seen[static_cast<std::size_t>(v)]) {
                seen[static_cast<std::size_t>(v)] = true;
                ++distinct;
                if (v % 8 != 0) ++notMultipleOf8;
            }
        }
        EXPECT_GE(distinct, c.atLeastDistinct) << "n=" << c.n;
        EXPECT_GT(notMultipleOf8, distinct / 2) << "n=" << c.n;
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
