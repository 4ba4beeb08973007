// The world's terrain and environment: weighted growth, barriers, schedules and events.
#include "world/environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "support/hash_runs.h"
#include "support/world_support.h"
#include "world/configcheck.h"
#include "world/invariants.h"

namespace {

int fieldIndex(std::int32_t Config::*member) {
    for (int i = 0; i < kConfigFieldCount; ++i)
        if (configFields()[static_cast<std::size_t>(i)].member == member) return i;
    return -1;
}

// A field whose every cell weighs 255 grows as one without weights: the recorded hashes hold
// day for day, the weighted loop running.
TEST(Terrain, AFieldOfWeight255EverywhereGivesTheRecordedWorld) {
    for (const HashRun& run : hashRuns()) {
        if (run.name != "default-seed1" && run.name != "large-field-seed1") continue;
        const std::vector<std::uint64_t> recorded = recordedHashes(run.name);
        ASSERT_FALSE(recorded.empty()) << run.name;
        Sim sim(&run.config, run.seed);
        const std::size_t cells = static_cast<std::size_t>(run.config.width) * run.config.height;
        sim.getField().setWeights(std::vector<unsigned char>(cells, 255));
        ASSERT_TRUE(sim.getField().hasWeights());
        const int days = std::min<int>(run.name == "default-seed1" ? 3000 : 300,
                                       static_cast<int>(recorded.size()));
        for (int day = 1; day <= days; ++day) {
            simulateDay(sim, &run.config);
            ASSERT_EQ(hashWorld(sim), recorded[static_cast<std::size_t>(day - 1)])
                << run.name << " day " << day;
        }
    }
}

// Weights 0 and 128 beside 255 on a field where every cell is picked every day: 0 never
// grows and is never seeded, 128 grows on about half the days it is picked, and the draws
// are made only for the cells between 0 and 255.
TEST(Terrain, AWeightWeighsTheGrowthAndZeroNeverGrowsNorIsSeeded) {
    Config c = smallConfig(30, 1);
    c.foodGrowthStride = 1;
    c.foodSpreadInterval = 0;
    World w(c);
    std::vector<unsigned char> weights(30, 255);
    for (int x = 10; x < 20; ++x) weights[static_cast<std::size_t>(x)] = 0;
    for (int x = 20; x < 30; ++x) weights[static_cast<std::size_t>(x)] = 128;
    w.field().setWeights(weights);
    for (int x = 0; x < 30; ++x)
        if (x < 9 || x >= 20) w.field().setFood(x, 0, 1);
    // Cells 9 and 10 are bare: 9 weighs 255 and may be seeded, 10 weighs 0 and may not.
    const int days = 200;
    for (int day = 0; day < days; ++day) {
        // One discarded draw, one a cell, one more for each of the ten at 128 that would grow
        // (all of them, below 255), and the spreads' two draws a rich cell.
        const std::uint64_t draws = drawsOf(w.random(), [&] { w.field().growFood(); });
        EXPECT_GE(draws, 1u + 30u + 10u) << "day " << day;
    }
    for (int x = 10; x < 20; ++x) EXPECT_EQ(w.field().getFood(x, 0), 0) << "weight 0 at " << x;
    EXPECT_GT(w.field().getFood(9, 0), 0) << "the bare cell of weight 255 beside rich ones";
    for (int x = 0; x < 9; ++x) EXPECT_EQ(w.field().getFood(x, 0), 201) << "weight 255 at " << x;
    int grown = 0;
    for (int x = 20; x < 30; ++x) grown += w.field().getFood(x, 0) - 1;
    // 2000 tries at 128/255: 1004 expected, with a standard deviation of 22.
    EXPECT_GT(grown, 850);
    EXPECT_LT(grown, 1150);
}

// A barrier shows the ring's look, blocks a step and a division, and holds no food.
TEST(Terrain, ACritterFacingABarrierSeesTheRingAndCannotEnter) {
    World w(smallConfig(3, 3));
    w.field().setFood(1, 1, 40);
    w.field().setBarrier(1, 1, true);
    EXPECT_EQ(w.field().look(1, 1), 128);
    EXPECT_EQ(w.field().getFood(1, 1), 0);
    EXPECT_EQ(w.field().getOpenCells(), 8);
    w.field().setFood(1, 1, 40);
    EXPECT_EQ(w.field().getFood(1, 1), 0) << "food set on a barrier";
    // Facing east from (0, 1), the barrier ahead: a step (0x0e) and a division (0x0d) fail.
    Bacteria* critter = w.place(0, 1, 0, 200, Genome{0x0e});
    EXPECT_FALSE(w.field().moveCritter(critter, 1, 1));
    EXPECT_EQ(w.field().look(critter->getX() + 1, critter->getY()), 128);
    Bacteria* parent = w.place(2, 1, 2, 200, Genome{0x0d});
    w.sim->update();
    EXPECT_EQ(critter->getX(), 0);
    EXPECT_EQ(parent->getX(), 2);
    EXPECT_EQ(w.sim->getNumCritters(), 2);
    EXPECT_EQ(checkInvariants(*w.sim), "");
    // Opened again, the cell shows its food, none, and takes a step.
    w.field().setBarrier(1, 1, false);
    EXPECT_EQ(w.field().look(1, 1), 0);
    EXPECT_TRUE(w.field().moveCritter(critter, 1, 1));
}

// A world with a wall and a map: no critter and no food ever on the wall, day after day.
TEST(Terrain, NoCritterAndNoFoodEverOnABarrier) {
    Config c = defaultConfig();
    c.width = 40;
    c.height = 30;
    c.initialFood = 30000;
    c.minPopulation = 40;
    World w(c, 7);
    std::vector<unsigned char> weights(40 * 30, 200);
    w.field().setWeights(weights);
    for (int y = 0; y < 30; ++y) w.field().setBarrier(20, y, true);
    for (int day = 0; day < 600; ++day) {
        simulateDay(*w.sim, &w.config);
        ASSERT_EQ(checkInvariants(*w.sim), "") << "day " << day;
    }
    EXPECT_GT(w.sim->getNumCritters(), 0);
}

// The helpers of a threaded day read the same looks: a world with a wall and a map ends
// every day on three threads as on one.
TEST(Terrain, AWorldWithBarriersOnThreadsEndsEachDayAsOnOne) {
    Config c = defaultConfig();
    c.width = 60;
    c.height = 40;
    c.initialFood = 80000;
    c.minPopulation = 60;
    World one(c, 9);
    World three(c, 9);
    three.sim->setThreads(3);
    for (World* w : {&one, &three}) {
        std::vector<unsigned char> weights(60 * 40);
        for (std::size_t i = 0; i < weights.size(); ++i)
            weights[i] = static_cast<unsigned char>(i % 60 * 4);
        w->field().setWeights(weights);
        for (int y = 5; y < 40; ++y) w->field().setBarrier(30, y, true);
    }
    for (int day = 0; day < 400; ++day) {
        simulateDay(*one.sim, &one.config);
        simulateDay(*three.sim, &three.config);
        ASSERT_EQ(hashWorld(*three.sim), hashWorld(*one.sim)) << "day " << day;
    }
    EXPECT_EQ(checkInvariants(*three.sim), "");
}

// The invariant check finds a critter on a barrier: a cell made barrier under its occupant,
// which the field's contract forbids and only a damaged file could bring about.
TEST(Terrain, TheInvariantCheckFindsACritterOnABarrier) {
    World w(smallConfig(3, 3));
    w.place(0, 0, 0, 50, Genome{0x00});
    w.field().setBarrier(2, 2, true);
    ASSERT_EQ(checkInvariants(*w.sim), "");
    w.place(1, 1, 0, 50, Genome{0x00});
    w.field().setBarrier(1, 1, true);
    const std::string fault = checkInvariants(*w.sim);
    EXPECT_NE(fault.find("at (1, 1) stands on a barrier"), std::string::npos) << fault;
}

// Seasons' values through their periods, and the label the CSV shows for each.
TEST(Schedules, SeasonsTakeTheirValuesThroughThePeriod) {
    struct Case {
        const char* name;
        Change::Shape shape;
        std::int64_t start;
        std::int64_t period;
        std::vector<std::pair<std::int64_t, std::int32_t>> values;  // day, value
    };
    const Case cases[] = {
        {"square from day 1",
         Change::Shape::square,
         1,
         10,
         {{1, 10}, {5, 10}, {6, 50}, {10, 50}, {11, 10}, {16, 50}}},
        {"square of an odd period: the low half is the shorter",
         Change::Shape::square,
         1,
         5,
         {{1, 10}, {2, 10}, {3, 50}, {5, 50}, {6, 10}}},
        {"sine: low at the start, high at the middle",
         Change::Shape::sine,
         101,
         8,
         {{101, 10}, {102, 16}, {103, 30}, {104, 44}, {105, 50}, {107, 30}, {109, 10}}},
    };
    for (const Case& c : cases) {
        Change season;
        season.shape = c.shape;
        season.name = "wet";
        season.day = c.start;
        season.period = c.period;
        season.low = 10;
        season.high = 50;
        for (const auto& [day, value] : c.values)
            EXPECT_EQ(season.valueOn(day), value) << c.name << " day " << day;
    }
    Environment env;
    Change square;
    square.shape = Change::Shape::square;
    square.name = "wet";
    square.day = 10;
    square.period = 4;
    square.low = 1;
    square.high = 2;
    Change step;
    step.name = "famine";
    step.day = 12;
    env.changes = {square, step};
    EXPECT_EQ(environmentLabel(env, 9), "");
    EXPECT_EQ(environmentLabel(env, 10), "wet:low");
    EXPECT_EQ(environmentLabel(env, 12), "wet:high famine");
    env.lastEvent = "plague";
    EXPECT_EQ(environmentLabel(env, 14), "wet:low famine plague");
}

// A schedule's value is in the parameters from its day's start, and not a day before.
TEST(Schedules, AStepTakesItsValueOnItsDay) {
    Config c = smallConfig(10, 10);
    World w(c);
    Environment env;
    Change step;
    step.parameter = fieldIndex(&Config::minPopulation);
    step.day = 4;
    step.low = 7;
    env.changes = {step};
    for (int day = 1; day <= 5; ++day) {
        ASSERT_TRUE(applyEnvironmentDay(*w.sim, w.config, env));
        EXPECT_EQ(w.config.minPopulation, day < 4 ? 0 : 7) << "day " << w.sim->getDate();
        const int added = simulateDay(*w.sim, &w.config);
        EXPECT_EQ(added, day == 4 ? 7 : 0) << "day " << day;
    }
}

// A cull removes floor(fraction x n), chosen in walk order by selection sampling from the
// world's generator; a region's cull touches no one outside it.
TEST(Events, ABottleneckRemovesTheCountDrawnInWalkOrder) {
    struct Case {
        const char* name;
        int numerator;  // the fraction, numerator / denominator
        int denominator;
        bool whole;
        Region region;
    };
    const Case cases[] = {
        {"half of the field", 1, 2, true, {}},
        {"a third, rounded down", 1, 3, true, {}},
        {"nine tenths of the left half", 9, 10, false, {0, 0, 10, 20}},
        {"all of a corner", 1, 1, false, {15, 15, 5, 5}},
        {"none", 0, 1, true, {}},
    };
    for (const Case& c : cases) {
        const double fraction = static_cast<double>(c.numerator) / c.denominator;
        Config config = smallConfig(20, 20);
        config.minPopulation = 157;
        World w(config, 5);
        topUpPopulation(*w.sim, &w.config);
        w.config.minPopulation = 0;
        // The walk goes through the list, newest first.
        std::vector<const Critter*> walk(w.sim->getCritters().begin(), w.sim->getCritters().end());
        std::vector<const Critter*> inside;
        for (const Critter* k : walk)
            if (c.whole || c.region.contains(k->getX(), k->getY())) inside.push_back(k);
        const std::int64_t n = static_cast<std::int64_t>(inside.size());
        const std::int64_t count = n * c.numerator / c.denominator;
        EXPECT_EQ(cullCount(fraction, n), count) << c.name;
        if (c.whole) {
            EXPECT_EQ(n, 157) << c.name;
        }
        // The same choice made by hand on a copy of the generator.
        Random draw = w.random();
        std::set<const Critter*> chosen;
        std::int64_t left = count;
        std::int64_t seen = static_cast<std::int64_t>(inside.size());
        for (const Critter* k : inside) {
            const bool goes =
                left > 0 && (left == seen || draw.randBelow(static_cast<int>(seen)) < left);
            --seen;
            if (goes) {
                chosen.insert(k);
                --left;
            }
        }
        Environment env;
        Event cull;
        cull.kind = Event::Kind::cull;
        cull.name = "plague";
        cull.day = w.sim->getDate();
        cull.fraction = fraction;
        cull.wholeField = c.whole;
        cull.region = c.region;
        env.events = {cull};
        const int before = w.sim->getNumCritters();
        ASSERT_TRUE(applyEnvironmentDay(*w.sim, w.config, env));
        EXPECT_EQ(before - w.sim->getNumCritters(), count) << c.name;
        std::set<const Critter*> left_alive(w.sim->getCritters().begin(),
                                            w.sim->getCritters().end());
        for (const Critter* k : walk)
            EXPECT_EQ(left_alive.count(k) == 0, chosen.count(k) == 1) << c.name;
        EXPECT_EQ(w.random().getRandomState().draws, draw.getRandomState().draws) << c.name;
        EXPECT_EQ(env.lastEvent, "plague") << c.name;
        EXPECT_TRUE(env.events.empty()) << c.name << ": the event is spent";
        EXPECT_EQ(checkInvariants(*w.sim), "") << c.name;
    }
}

// Closing a region kills who stands there and clears its food; opening it gives the cells
// back; food is added to open cells only; genomes join on free cells, or none does.
TEST(Events, RegionsCloseOpenAndTakeFoodAndGenomesJoin) {
    Config config = smallConfig(6, 4);
    World w(config, 3);
    Bacteria* inside = w.place(2, 1, 0, 50, Genome{0x00});
    Bacteria* outside = w.place(5, 3, 0, 50, Genome{0x00});
    w.field().setFood(3, 2, 9);
    Event close;
    close.kind = Event::Kind::close;
    close.name = "wall";
    close.day = 1;
    close.wholeField = false;
    close.region = {2, 0, 2, 4};
    Event food = close;
    food.kind = Event::Kind::food;
    food.name = "rain";
    food.region = {0, 0, 6, 4};
    food.amount = 250;
    Environment env;
    env.events = {close, food};
    ASSERT_TRUE(applyEnvironmentDay(*w.sim, w.config, env));
    EXPECT_EQ(w.sim->getNumCritters(), 1);
    EXPECT_EQ(w.sim->getCritters().front(), outside);
    (void)inside;
    EXPECT_EQ(w.field().getOpenCells(), 16);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(w.field().getFood(x, y), (x == 2 || x == 3) ? 0 : 250) << x << "," << y;
    EXPECT_EQ(checkInvariants(*w.sim), "");
    Event open = close;
    open.kind = Event::Kind::open;
    open.name = "bridge";
    open.day = 2;
    open.region = {2, 1, 2, 1};
    Event genome = open;
    genome.kind = Event::Kind::genome;
    genome.name = "newcomer";
    genome.genome = {0x01, 0x02};
    env.events = {open, genome};
    simulateDay(*w.sim, &w.config);
    ASSERT_TRUE(applyEnvironmentDay(*w.sim, w.config, env));
    EXPECT_EQ(w.field().getOpenCells(), 18);
    EXPECT_FALSE(w.field().isBarrier(3, 1));
    EXPECT_EQ(w.sim->getNumCritters(), 2);
    EXPECT_EQ(w.sim->getCritters().front()->getGenome(), (Genome{0x01, 0x02}));
    EXPECT_EQ(checkInvariants(*w.sim), "");
    // A field with one free cell takes one genome of two: neither joins, nothing changes.
    Config tiny = smallConfig(2, 1);
    World full(tiny);
    full.place(0, 0, 0, 50, Genome{0x00});
    Environment two;
    genome.day = 1;
    two.events = {genome, genome};
    EXPECT_FALSE(applyEnvironmentDay(*full.sim, full.config, two));
    EXPECT_EQ(full.sim->getNumCritters(), 1);
    EXPECT_EQ(two.events.size(), 2u);
}

// Placement by the top-up never picks a barrier, even on a field nearly all barrier.
TEST(Terrain, FreshCrittersNeverLandOnABarrier) {
    Config config = smallConfig(10, 10);
    config.minPopulation = 5;
    World w(config, 11);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            if (x + y * 10 >= 6) w.field().setBarrier(x, y, true);
    EXPECT_EQ(topUpPopulation(*w.sim, &w.config), 5);
    for (const Critter* c : w.sim->getCritters()) EXPECT_LT(c->getX() + c->getY() * 10, 6);
    EXPECT_EQ(checkInvariants(*w.sim), "");
}

}  // namespace
