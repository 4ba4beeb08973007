// The world driver: adding critters into every structure, one day's walk with deaths and
// births, the population top-up, and long seeded runs checked after every day.
#include "world/sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <vector>

#include "base/graphics_error.h"
#include "support/world_support.h"
#include "world/invariants.h"
#include "world/worldhash.h"

TEST(Sim, StartsAtDayOneAndAnEmptyWorldStillGrowsFood) {
    Config config = smallConfig(10, 10);
    config.foodGrowthStride = 1;
    World w(config);
    w.field().setFood(3, 3, 10);
    EXPECT_EQ(w.sim->getDate(), 1);
    EXPECT_EQ(w.sim->getNumCritters(), 0);
    w.sim->update();
    EXPECT_EQ(w.sim->getDate(), 2);
    EXPECT_EQ(w.field().getFood(3, 3), 11);
}

// A changed default (foodGrowthStride 50 to 40) passed every test: the whole record, in its
// fixed order.
TEST(Config, TheDefaultsInTheirOrder) {
    struct Entry {
        const char* name;
        std::int32_t value;
    };
    const Entry fields[] = {
        {"width", 100},
        {"height", 75},
        {"initialFood", 240000},
        {"foodGrowthStride", 50},
        {"foodSpreadInterval", 4},
        {"minPopulation", 50},
        {"genomeLength", 256},
        {"initialEnergy", 64},
        {"maxEnergy", 255},
        {"thinkSteps", 32},
        {"foodEnergy", 4},
        {"reproduceEnergy", 96},
        {"reproduceCost", 32},
        {"mutations", 4},
    };
    static_assert(sizeof(Config) == sizeof(fields) / sizeof(fields[0]) * sizeof(std::int32_t),
                  "fourteen 32-bit fields and nothing else");
    const Config config = defaultConfig();
    std::int32_t stored[std::size(fields)];
    std::memcpy(stored, &config, sizeof stored);
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        EXPECT_EQ(stored[i], fields[i].value) << "field " << i << ", " << fields[i].name;
    }
}

// At tens of thousands of days a second the day passed 2^31 within a day of running, and
// the signed 32-bit count overflowed.
TEST(Sim, TheDateCountsPast32Bits) {
    for (std::int64_t start : {(std::int64_t{1} << 31) - 2, (std::int64_t{1} << 32) - 2}) {
        World w(smallConfig(4, 4));
        w.sim->setDate(start);
        for (int day = 1; day <= 4; ++day) {
            w.sim->update();
            EXPECT_EQ(w.sim->getDate(), start + day) << "from " << start;
        }
    }
}

// A world loaded on the last day its date holds went on to the next: the date overflowed.
// That day is refused, by the day alone and by the day with its top-up, and the world stays
// as it was.
TEST(Sim, TheLastDateHasNoNextDay) {
    Config config = smallConfig(4, 4);
    config.minPopulation = 3;
    World w(config);
    w.sim->setDate(Sim::kLastDate - 1);
    simulateDay(*w.sim, &w.config);
    ASSERT_EQ(w.sim->getDate(), Sim::kLastDate);
    const std::uint64_t hash = hashWorld(*w.sim);
    const std::uint64_t draws = w.random().randomDrawCount();
    const std::function<void()> days[] = {[&] { w.sim->update(); },
                                          [&] { simulateDay(*w.sim, &w.config); }};
    for (const auto& day : days) {
        try {
            day();
            ADD_FAILURE() << "a day after the last date";
        } catch (const GraphicsError& error) {
            EXPECT_EQ(error.getMessage(), "GraphicsError: Reached the last day the world counts.");
        }
        EXPECT_EQ(hashWorld(*w.sim), hash);
        EXPECT_EQ(w.random().randomDrawCount(), draws);
    }
}

TEST(Sim, AddLinksACritterIntoEveryStructureDrawingPlaceBeforeColour) {
    Config config = smallConfig(10, 10);
    World w(config);
    Random predicted(77);
    const int x = predicted.randBelow(10), y = predicted.randBelow(10);
    const float cx = static_cast<float>(predicted.nextRandom()) / 32768.0f;
    w.random().seedRandom(77);
    auto* critter = new Bacteria(-1, -1, 0, 10, {0x08}, &w.config);
    w.sim->add(critter);
    EXPECT_EQ(critter->getSim(), w.sim.get());
    EXPECT_EQ(critter->getX(), x);
    EXPECT_EQ(critter->getY(), y);
    EXPECT_EQ(critter->getMolecule()->getX(), cx) << "the colour draws follow the placement";
    EXPECT_NE(critter->getMember(), nullptr);
    EXPECT_EQ(checkInvariants(*w.sim), "");
}

TEST(Sim, ACritterWithNoEnergyIsRemovedWithoutActing) {
    World w(smallConfig(5, 5));
    Bacteria* dead = w.place(1, 1, 0, 0, {0x0E});  // would move east if it acted
    Bacteria* alive = w.place(3, 3, 0, 5, {0x08});
    w.sim->update();
    EXPECT_EQ(w.sim->getNumCritters(), 1);
    EXPECT_EQ(w.field().getCritter(1, 1), nullptr);
    EXPECT_EQ(w.field().getCritter(2, 1), nullptr);
    EXPECT_EQ(w.sim->getColorSim().getMolecules().size(), 1u);
    EXPECT_EQ(w.sim->getPopulation().getFounders().size(), 1u);
    EXPECT_EQ(w.sim->getCritters().front(), alive);
    EXPECT_EQ(checkInvariants(*w.sim), "");
    (void)dead;
}

// The ring of looks around the field blocks every step off it. A critter in the middle of
// each edge of a 3 by 3 field, facing out, stays put whether it moves or divides (a division
// steps forward first and leaves the child behind); a blocked move lets the turn go on, so
// its turn runs every step. On this field the three cells beside and behind it are free, so
// a heading that read another cell's look would be seen to step or to end the turn.
TEST(Sim, ACritterOnTheEdgeFacingOutStaysPut) {
    struct Case {
        const char* edge;
        int x, y, heading;
    };
    const Case cases[] = {
        {"east", 2, 1, 0}, {"north", 1, 0, 1}, {"west", 0, 1, 2}, {"south", 1, 2, 3}};
    struct Instruction {
        const char* name;
        unsigned char code;
        std::uint64_t steps;  // run in the turn
    };
    const Config config = smallConfig(3, 3);
    const Instruction instructions[] = {
        {"move", 0x0e, static_cast<std::uint64_t>(config.thinkSteps)}, {"divide", 0x0d, 1}};
    for (const Case& c : cases) {
        for (const Instruction& op : instructions) {
            const std::string row = std::string(op.name) + " across the " + c.edge + " edge";
            World w(config);
            // Energy enough to divide, for a division blocked by nothing but the edge.
            ASSERT_GE(200, w.config.reproduceEnergy);
            Bacteria* critter = w.place(c.x, c.y, c.heading, 200, {op.code});
            w.sim->update();
            ASSERT_EQ(w.sim->getNumCritters(), 1) << row;
            EXPECT_EQ(w.sim->getCritters().front(), critter) << row;
            EXPECT_EQ(critter->getX(), c.x) << row;
            EXPECT_EQ(critter->getY(), c.y) << row;
            EXPECT_EQ(critter->getDirection(), c.heading) << row;
            EXPECT_EQ(critter->getReg(0), 0) << row << ": the step failed";
            EXPECT_EQ(w.sim->getInstructionsRun(), op.steps) << row;
            EXPECT_EQ(w.field().getCritter(c.x, c.y), critter) << row;
            EXPECT_EQ(w.field().look(c.x, c.y), critter->getAppearance()) << row;
            EXPECT_EQ(checkInvariants(*w.sim), "") << row;
        }
    }
}

TEST(Sim, ACritterThatRunsOutStaysOnItsCellUntilItsNextTurn) {
    World w(smallConfig(5, 5));
    Bacteria* tired = w.place(1, 1, 0, 1, {0x08});
    w.sim->update();
    EXPECT_EQ(tired->getEnergy(), 0);
    EXPECT_EQ(w.field().getCritter(1, 1), tired) << "seen and blocking for the rest of the day";
    EXPECT_EQ(w.sim->getNumCritters(), 1);
    w.sim->update();
    EXPECT_EQ(w.sim->getNumCritters(), 0);
    EXPECT_EQ(w.field().getCritter(1, 1), nullptr);
    EXPECT_EQ(checkInvariants(*w.sim), "");
}

TEST(Sim, ACritterBelowZeroEnergyDiesLikeOneAtZero) {
    // A negative foodEnergy once made eating push energy below zero, and such a critter was
    // never removed: it lived on, losing one unit a day without end.
    Config config = smallConfig(3, 3);
    config.foodEnergy = -2;
    World w(config);
    w.field().setFood(1, 1, 10);
    Bacteria* starving = w.place(1, 1, 0, 1, {0x0F});
    w.sim->update();
    EXPECT_EQ(starving->getEnergy(), -2);
    starving->update();
    EXPECT_EQ(starving->getEnergy(), -2) << "no turn for a critter without energy";
    w.sim->update();
    EXPECT_EQ(w.sim->getNumCritters(), 0);
    EXPECT_EQ(w.field().getCritter(1, 1), nullptr);
    EXPECT_EQ(checkInvariants(*w.sim), "");
}

TEST(Sim, ChildrenGoToTheFrontInReverseOrderOfBirth) {
    World w(smallConfig(10, 10));
    Genome divider(8, 0x08);
    divider[0] = 0x0D;
    Bacteria* first = w.place(2, 2, 0, 200, divider);
    Bacteria* second = w.place(6, 6, 0, 200, divider);
    // The list is newest first, so `second` acts first and its child is born first.
    w.sim->update();
    ASSERT_EQ(w.sim->getNumCritters(), 4);
    auto it = w.sim->getCritters().begin();
    EXPECT_EQ(*it++, w.field().getCritter(2, 2)) << "first's child, born last, in front";
    EXPECT_EQ(*it++, w.field().getCritter(6, 6));
    EXPECT_EQ(*it++, second);
    EXPECT_EQ(*it++, first);
    EXPECT_EQ(checkInvariants(*w.sim), "");
}

// What a listener finds when it walks the list in the middle of a day: the critters in the
// world, each once, the dead one still in it when told of its death, a child at the front.
class ListWalker : public WorldObserver {
public:
    explicit ListWalker(const Sim& world) : sim(world) {}
    void born(const Critter& child, const Critter&) override {
        check("born");
        EXPECT_EQ(sim.getCritters().front(), &child);
    }
    void died(const Critter& critter) override {
        const std::vector<const Critter*> seen = check("died");
        EXPECT_NE(std::find(seen.begin(), seen.end(), &critter), seen.end());
    }
    void pruned(const Member&) override { check("pruned"); }
    int calls = 0;

private:
    std::vector<const Critter*> check(const char* call) {
        ++calls;
        const std::vector<const Critter*> seen(sim.getCritters().begin(), sim.getCritters().end());
        EXPECT_EQ(seen.size(), sim.getCritters().size()) << call;
        for (const Critter* c : seen) {
            EXPECT_NE(c, nullptr) << call;
            if (c == nullptr) continue;
            EXPECT_EQ(sim.getField().getCritter(c->getX(), c->getY()), c) << call;
            EXPECT_EQ(std::count(seen.begin(), seen.end(), c), 1) << call;
        }
        return seen;
    }
    const Sim& sim;
};

TEST(Sim, AListenerWalkingTheListMidDaySeesExactlyTheCrittersInTheWorld) {
    World w(smallConfig(12, 12));
    Genome divider(8, 0x08);
    divider[0] = 0x0D;
    w.place(1, 1, 0, 0, {0x08});  // oldest, dies last
    w.place(4, 4, 0, 200, divider);
    w.place(7, 7, 0, 0, {0x08});
    w.place(10, 10, 0, 200, divider);
    w.place(1, 10, 0, 0, {0x08});  // newest, dies first
    ListWalker walker(*w.sim);
    w.sim->setObserver(&walker);
    w.sim->update();
    w.sim->setObserver(nullptr);
    EXPECT_EQ(w.sim->getNumCritters(), 4);
    EXPECT_EQ(w.sim->getCritters().size(), 4u);
    EXPECT_GE(walker.calls, 5) << "three deaths, two births";
    EXPECT_EQ(checkInvariants(*w.sim), "");
}

// A turn that throws leaves the list whole: the deaths before it are gone from it, and the
// next day walks it as usual.
TEST(Sim, ADayCutShortByAThrowLeavesTheListWhole) {
    struct ThrowsOnThirdTurn : TurnTaker {
        int turns = 0;
        int takeTurn(Critter& critter) override {
            if (++turns == 3) throw GraphicsError("stopped");
            return critter.update();
        }
    } taker;
    World w(smallConfig(10, 10));
    for (int i = 0; i < 6; ++i) w.place(i, i, 0, i % 2 == 0 ? 0 : 5, {0x08});
    EXPECT_THROW(w.sim->update(taker), GraphicsError);
    EXPECT_EQ(w.sim->getNumCritters(), 4) << "two died before the third turn";
    EXPECT_EQ(std::distance(w.sim->getCritters().begin(), w.sim->getCritters().end()), 4);
    EXPECT_EQ(checkInvariants(*w.sim), "");
    w.sim->update();
    EXPECT_EQ(w.sim->getNumCritters(), 3);
    EXPECT_EQ(checkInvariants(*w.sim), "");
}

TEST(Sim, TopUpAddsExactlyTheShortfall) {
    Config config = defaultConfig();
    config.minPopulation = 12;
    World w(config);
    EXPECT_EQ(topUpPopulation(*w.sim, &w.config), 12);
    EXPECT_EQ(w.sim->getNumCritters(), 12);
    EXPECT_EQ(topUpPopulation(*w.sim, &w.config), 0);
    // Each fresh critter: 257 draws for itself, 2 an attempt for its cell, 2 an attempt for
    // its colour.
    config.minPopulation = 13;
    w.config.minPopulation = 13;
    const auto draws = drawsOf(w.random(), [&] { topUpPopulation(*w.sim, &w.config); });
    EXPECT_GE(draws, 257u + 2u + 2u);
    EXPECT_EQ((draws - 257u) % 2, 0u);
    EXPECT_EQ(checkInvariants(*w.sim), "");
}

TEST(Invariants, CatchABrokenLink) {
    World w(smallConfig(5, 5));
    Bacteria* a = w.place(1, 1, 0, 5, {0x08});
    w.place(2, 2, 0, 5, {0x08});
    ASSERT_EQ(checkInvariants(*w.sim), "");
    a->setPosition(3, 3);  // behind the field's back
    EXPECT_NE(checkInvariants(*w.sim), "");
    a->setPosition(1, 1);
    Molecule* m = a->getMolecule();
    a->setMolecule(nullptr);
    EXPECT_NE(checkInvariants(*w.sim), "");
    a->setMolecule(m);
    Member* member = a->getMember();
    a->setMember(nullptr);
    EXPECT_NE(checkInvariants(*w.sim), "");
    a->setMember(member);
    EXPECT_EQ(checkInvariants(*w.sim), "");
}

// Long runs with the default parameters, as the program runs them: top-up, then the day.
TEST(LongRun, LineagesThatEatAndDivideAppear) {
    const Config config = defaultConfig();
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        Sim sim(&config, seed);
        int peak = 0;
        std::size_t deepest = 0;
        bool sawChildren = false;
        for (int day = 0; day < 4000; ++day) {
            simulateDay(sim, &config);
            const std::string fault = checkInvariants(sim);
            ASSERT_EQ(fault, "") << "seed " << seed << " day " << sim.getDate();
            peak = std::max(peak, sim.getNumCritters());
            for (const Critter* c : sim.getCritters()) {
                if (c->getMember()->getDepth() > 0) sawChildren = true;
                deepest = std::max<std::size_t>(deepest, c->getMember()->getDepth());
            }
        }
        EXPECT_TRUE(sawChildren) << "seed " << seed;
        EXPECT_GT(peak, 50) << "seed " << seed;
        EXPECT_GT(deepest, 5u) << "seed " << seed << ": lineages several generations deep";
        std::cout << "seed " << seed << ": day " << sim.getDate() << ", population "
                  << sim.getNumCritters() << ", peak " << peak << ", deepest generation " << deepest
                  << ", founders " << sim.getPopulation().getFounders().size() << std::endl;
    }
}

TEST(Sim, CountsTheTurnsAndTheInstructionsRunInThem) {
    World w(smallConfig(6, 6));
    w.place(1, 1, 0, 10, {0x08});        // increments all turn long: 32 instructions
    w.place(3, 3, 0, 10, {0x08, 0x0F});  // increments, then eats and ends its turn: 2
    w.place(5, 5, 0, 0, {0x08});         // dies before it acts: none
    w.sim->update();
    EXPECT_EQ(w.sim->getTurnsTaken(), 2u);
    EXPECT_EQ(w.sim->getInstructionsRun(), 34u);
    w.sim->update();
    EXPECT_EQ(w.sim->getTurnsTaken(), 4u);
    EXPECT_EQ(w.sim->getInstructionsRun(), 68u);
}
