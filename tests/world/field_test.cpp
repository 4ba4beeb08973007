// The grid: scattering, growth and spreading of food, placing and moving critters, looking.
#include "world/field.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <numeric>

#include "support/world_support.h"

TEST(FieldLook, OutsideFoodAndOccupants) {
    World w(smallConfig(4, 3));
    Field& field = w.field();
    struct Case {
        int food;
        int seen;
    };
    const Case foods[] = {{0, 0}, {1, 1}, {16, 1}, {17, 2}, {32, 2}, {241, 16}, {255, 16}};
    for (const Case& c : foods) {
        field.setFood(1, 1, c.food);
        EXPECT_EQ(field.look(1, 1), c.seen) << "food " << c.food;
    }
    for (auto [x, y] : {std::pair{-1, 0}, {4, 0}, {0, -1}, {0, 3}})
        EXPECT_EQ(field.look(x, y), 128) << x << "," << y;
    field.setFood(2, 2, 200);
    w.place(2, 2, 0, 10, {0x08});
    EXPECT_EQ(field.look(2, 2), 64) << "an occupant hides the food under it";
}

TEST(FieldMove, BlockedMovesChangeNothing) {
    World w(smallConfig(3, 3));
    Bacteria* a = w.place(0, 0, 0, 10, {0x08});
    Bacteria* b = w.place(1, 0, 0, 10, {0x08});
    Field& field = w.field();
    EXPECT_FALSE(field.moveCritter(a, 0, 0)) << "own cell";
    EXPECT_FALSE(field.moveCritter(a, 1, 0)) << "occupied";
    EXPECT_FALSE(field.moveCritter(a, -1, 0)) << "outside";
    EXPECT_FALSE(field.moveCritter(a, 0, 3)) << "outside";
    EXPECT_EQ(field.getCritter(0, 0), a);
    EXPECT_EQ(field.getCritter(1, 0), b);
    EXPECT_EQ(a->getX(), 0);

    EXPECT_TRUE(field.moveCritter(a, 0, 1));
    EXPECT_EQ(field.getCritter(0, 0), nullptr);
    EXPECT_EQ(field.getCritter(0, 1), a);
    EXPECT_EQ(a->getY(), 1);
    field.remove(b);
    EXPECT_EQ(field.getCritter(1, 0), nullptr);
    field.add(b);  // back at its recorded position
    EXPECT_EQ(field.getCritter(1, 0), b);
}

TEST(FieldAdd, AFreshCritterGoesToARandomFreeCellTwoDrawsAnAttempt) {
    Config config = smallConfig(2, 1);
    World w(config);
    w.place(0, 0, 0, 10, {0x08});
    // The only free cell is (1, 0): every attempt draws x then y until it is found.
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        Random predicted(seed);
        int attempts = 0;
        int x;
        do {
            ++attempts;
            x = predicted.randBelow(2);
            predicted.randBelow(1);
        } while (x != 1);
        w.random().seedRandom(seed);
        auto* fresh = new Bacteria(-1, -1, 0, 10, {0x08}, &w.config);
        const auto draws = drawsOf(w.random(), [&] { w.field().add(fresh); });
        EXPECT_EQ(draws, 2u * attempts) << "seed " << seed;
        EXPECT_EQ(fresh->getX(), 1);
        EXPECT_EQ(w.field().getCritter(1, 0), fresh);
        w.field().remove(fresh);
        delete fresh;
    }
}

TEST(FieldConstruction, ScattersOneDrawPerUnitAndCapsAt255) {
    Config config = defaultConfig();
    Random random(5);
    std::uint64_t draws = 0;
    std::unique_ptr<Field> field;
    draws = drawsOf(random, [&] { field = std::make_unique<Field>(&config, random); });
    EXPECT_EQ(draws, 240000u);
    long total = 0;
    int highest = 0;
    for (int y = 0; y < 75; ++y)
        for (int x = 0; x < 100; ++x) {
            total += field->getFood(x, y);
            highest = std::max(highest, field->getFood(x, y));
        }
    // 32 a cell on average, far from the cap, so no unit is lost.
    EXPECT_EQ(total, 240000);
    EXPECT_LE(highest, 255);

    Config tiny = smallConfig(1, 1);
    tiny.initialFood = 1000;
    EXPECT_EQ(drawsOf(random,
                      [&] {
                          Field full(&tiny, random);
                          EXPECT_EQ(full.getFood(0, 0), 255);
                      }),
              1000u);
    tiny.initialFood = -3;
    EXPECT_EQ(drawsOf(random,
                      [&] {
                          Field none(&tiny, random);
                          EXPECT_EQ(none.getFood(0, 0), 0);
                      }),
              0u);
}

// A field of more than 32768 cells takes two draws a unit, and its food lands all over it:
// with one draw, a 512 by 512 field's food covered 32768 cells, all at indices divisible by 8.
TEST(FieldConstruction, FoodOfALargeFieldReachesEveryPartOfIt) {
    Config config = smallConfig(512, 512);
    config.initialFood = 400000;
    Random random(7);
    std::unique_ptr<Field> field;
    EXPECT_EQ(drawsOf(random, [&] { field = std::make_unique<Field>(&config, random); }), 800000u);
    int fed = 0, fedOffEight = 0;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x)
            if (field->getFood(x, y) > 0) {
                ++fed;
                if ((x + 512 * y) % 8 != 0) ++fedOffEight;
            }
    // 400,000 units over 262,144 cells leave about e^(-1.53), 22%, of them empty.
    EXPECT_GT(fed, 190000);
    EXPECT_GT(fedOffEight, fed / 2);
}

// With a stride of 1 every cell is its own block, so growth visits every cell in order and
// only the seeding draws decide anything.
class Growth : public ::testing::Test {
protected:
    Growth() {
        config = smallConfig(3, 2);
        config.foodGrowthStride = 1;
    }
    Config config;
    Random random{1};
};

TEST_F(Growth, CellsGrowByOneAndEmptyCellsStayEmpty) {
    Field field(&config, random);
    field.setFood(0, 0, 10);
    field.setFood(1, 0, 255);
    const auto draws = drawsOf(random, [&] { field.growFood(); });
    EXPECT_EQ(field.getFood(0, 0), 11);
    EXPECT_EQ(field.getFood(1, 0), 255) << "a full cell stays full";
    EXPECT_EQ(field.getFood(2, 0), 0);
    EXPECT_EQ(field.getFood(0, 1), 0);
    // One discarded draw and one a block; the full cell counted but could not seed yet.
    EXPECT_EQ(draws, 1u + 6u);
    EXPECT_EQ(field.getSpreadCounter(), 2);
}

TEST_F(Growth, BlocksPastTheEndDrawButDoNothing) {
    config = smallConfig(7, 1);
    config.foodGrowthStride = 5;  // blocks at 0 and 5; the second one is partial
    bool sawSkip = false, sawBoth = false;
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        random.seedRandom(seed);
        Field field(&config, random);
        for (int i = 0; i < 7; ++i) field.setFood(i, 0, 1);
        EXPECT_EQ(drawsOf(random, [&] { field.growFood(); }), 3u) << "seed " << seed;
        int grown = 0;
        for (int i = 0; i < 7; ++i) grown += field.getFood(i, 0) - 1;
        EXPECT_GE(grown, 1) << "the first block always grows one cell";
        EXPECT_LE(grown, 2);
        sawSkip |= grown == 1;
        sawBoth |= grown == 2;
    }
    EXPECT_TRUE(sawSkip && sawBoth) << "the partial block lands past the end now and then";
}

// Seeds the generator so that the seeding draws after `skip` draws give (dx, dy).
std::uint32_t seedFor(Random& random, int skip, int dx, int dy) {
    for (std::uint32_t seed = 1;; ++seed) {
        Random predicted(seed);
        for (int i = 0; i < skip; ++i) predicted.nextRandom();
        const int gotX = predicted.randBelow(3) - 1;
        const int gotY = predicted.randBelow(3) - 1;
        if (gotX == dx && gotY == dy) {
            random.seedRandom(seed);
            return seed;
        }
    }
}

TEST_F(Growth, SeedingWrapsBetweenRowsAndCountsCarryOverDays) {
    struct Case {
        const char* name;
        int richX, richY;  // the rich cell
        int dx, dy;        // the seeding offset drawn
        int fedX, fedY;    // the cell that must receive food
    };
    // Cells 0..5 of a 3 by 2 field. Two poor cells feed the counter (2 a day); the rich cell
    // counts too. Day one: counter reaches 3. Day two: the counter is 5 at the rich cell when
    // it comes after both poor cells, so it seeds.
    const Case cases[] = {
        {"last column, east, reaches the next row", 2, 0, +1, 0, 0, 1},
        {"first column, west, reaches the previous row", 0, 1, -1, 0, 2, 0},
        {"straight down", 2, 0, 0, +1, 2, 1},
    };
    for (const Case& c : cases) {
        Field field(&config, random);
        int poor = 0;
        for (int i = 0; i < 6 && poor < 2; ++i) {
            if (i == c.richX + 3 * c.richY) continue;
            field.setFood(i % 3, i / 3, 1);
            ++poor;
        }
        field.setFood(c.richX, c.richY, 100);
        // The cells before the rich one on day two decide the draws to skip.
        const int rich = c.richX + 3 * c.richY;
        seedFor(random, 1 + 6 + 1 + rich + 1, c.dx, c.dy);
        field.growFood();
        EXPECT_EQ(field.getSpreadCounter(), 3) << c.name;
        field.growFood();
        // A seeded cell starts at 1, and grows the same day when its block comes later.
        const int fed = c.fedX + 3 * c.fedY;
        EXPECT_EQ(field.getFood(c.fedX, c.fedY), fed > rich ? 2 : 1) << c.name;
        EXPECT_EQ(field.getFood(c.richX, c.richY), 102) << c.name;
    }
}

TEST_F(Growth, AtMostOneSeedingInFiveGrownCells) {
    config = smallConfig(50, 1);
    config.foodGrowthStride = 1;
    Field field(&config, random);
    for (int x = 0; x < 50; x += 2) field.setFood(x, 0, 200);  // rich cells between empty ones
    random.seedRandom(11);
    const auto draws = drawsOf(random, [&] { field.growFood(); });
    int seeded = 0;
    for (int x = 1; x < 50; x += 2) seeded += field.getFood(x, 0);
    // 25 grown cells: seedings may happen at the 6th, 11th, ... 21st: at most 4, each two
    // draws; a seeding that picks a cell with food or outside the grid feeds nothing.
    EXPECT_EQ(draws, 1u + 50u + 2u * 4u);
    EXPECT_LE(seeded, 4);
}

// The spread counter was an int, and a field that never seeds counted it past 2^31 - 1: signed
// overflow. It counts on in 64 bits up to its bound and stays there, and a count past 32 bits
// still compares with the interval as the number it is.
TEST_F(Growth, SpreadCounterCountsPast32BitsAndStopsAtItsBound) {
    constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
    constexpr std::int64_t kBound = Field::kSpreadCounterBound;
    config = smallConfig(1, 1);
    config.foodGrowthStride = 1;
    struct Case {
        std::int32_t interval;
        std::int64_t start;
        std::int64_t afterThreePoorDays;
    };
    const Case cases[] = {
        {1000000000, kInt32Max - 1, kInt32Max + 2},  // the largest interval the parameters allow
        {std::numeric_limits<std::int32_t>::max(), kInt32Max - 1, kInt32Max + 2},
        {1000000000, kBound - 2, kBound},
        {1000000000, kBound, kBound},
        {1000000000, std::numeric_limits<std::int64_t>::max(), kBound},  // kept as the bound
    };
    for (const Case& c : cases) {
        config.foodSpreadInterval = c.interval;
        Field field(&config, random);
        field.setSpreadCounter(c.start);
        for (int day = 0; day < 3; ++day) {
            field.setFood(0, 0, 10);  // kept poor, as a critter on it would by eating
            field.growFood();
        }
        EXPECT_EQ(field.getSpreadCounter(), c.afterThreePoorDays)
            << "interval " << c.interval << ", from " << c.start;
        // A rich cell seeds: two draws, onto the only cell, which has food, so nothing is fed;
        // the count starts again.
        field.setFood(0, 0, 100);
        EXPECT_EQ(drawsOf(random, [&] { field.growFood(); }), 1u + 1u + 2u)
            << "interval " << c.interval << ", from " << c.start;
        EXPECT_EQ(field.getSpreadCounter(), 1);
        EXPECT_EQ(field.getFood(0, 0), 101);
    }
}
