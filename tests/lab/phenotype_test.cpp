// The standard test: a genome's phenotype, what its critter does in one fixed arena, the
// same whatever world or age its carrier has, and the cache that keeps it between rows.
#include "lab/core/phenotype.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "creatures/bacteria.h"
#include "lab/core/labstate.h"
#include "lab/core/stats.h"
#include "support/world_support.h"
#include "world/random.h"
#include "world/sim.h"
#include "world/worldhash.h"

namespace {

// eat; div; move; ld r1, 0; jmp r1 - and two bytes the loop never reaches. It eats, moves
// and divides, so the test's food, free cells and generator all matter to it.
Genome grazer() {
    return {0x0f, 0x0d, 0x0e, 0x10, 0x00, 0x1c, 0xaa, 0xbb};
}

// A critter that evolved in a default world: the genome of the oldest critter on day 3000.
Genome evolved(std::uint32_t seed) {
    const Config config = defaultConfig();
    Sim sim(&config, seed);
    for (int day = 0; day < 3000; ++day) simulateDay(sim, &config);
    return sim.getCritters().back()->getGenome();
}

// Genomes whose maps follow the food they see: the offsets they run are the food levels
// (in sixteenths, 0 to 16) of the cells east of them, since they jump to 16 or 8 past them.
// The walker steps east, and north once it meets the east side (a blocked or bare cell
// sends it to turn); the divider eats twice, divides (stepping east) and looks.
Genome walker() {
    Genome g(64, 0xaa);  // lt, never reached
    const Genome start = {
        0x20, 40,  // ld r2, 40
        0x0e,      // move
        0x00, 16,  // ld r0, 16
        0xc4,      // add look-e
        0x0c,      // jmp r0
    };
    std::copy(start.begin(), start.end(), g.begin());
    g[16] = 0x2c;                                     // jmp r2: to the turn
    std::fill(g.begin() + 17, g.begin() + 33, 0x1c);  // jmp r1, which holds 0
    const Genome turn = {0x40, 0x01, 0x1c};           // ld dir, north; jmp r1
    std::copy(turn.begin(), turn.end(), g.begin() + 40);
    return g;
}

Genome divider() {
    Genome g(32, 0x1c);
    const Genome start = {0x0f, 0x0f, 0x0d, 0x00, 0x08, 0xc4, 0x0c, 0xaa};
    std::copy(start.begin(), start.end(), g.begin());
    return g;
}

std::set<std::size_t> marked(const std::vector<unsigned char>& map) {
    std::set<std::size_t> out;
    for (std::size_t i = 0; i < map.size(); ++i)
        if (map[i] != 0) out.insert(i);
    return out;
}

// The test done again by hand on a world made afresh from the arena's parameters and seed,
// where the arena copies one it made once; the founder's turns are read from the world's
// count of critters and the founder itself.
class FounderAlone : public TurnTaker {
public:
    FounderAlone(Critter* critter, const Sim& world) : founder(critter), sim(world) {}
    int takeTurn(Critter& critter) override {
        if (&critter != founder) return 0;
        const int before = sim.getNumCritters();
        const int ran = critter.update();
        turns.push_back({critter.getX(), critter.getY(), critter.getDirection(),
                         critter.getEnergy(), sim.getNumCritters() - before});
        dead = critter.getEnergy() <= 0;
        return ran;
    }
    Critter* founder;
    const Sim& sim;
    std::vector<TestTurn> turns;
    bool dead = false;
};

TestRun testedAfresh(const Genome& genome) {
    const Config config = standardTestConfig();
    Sim sim(&config, kTestSeed);
    TestRun out;
    out.executed.assign(genome.size(), 0);
    auto* founder = new Bacteria(-1, -1, 0, config.initialEnergy, genome, &config);
    sim.add(founder);
    founder->setExecutedMap(out.executed.data());
    FounderAlone taker(founder, sim);
    for (int day = 0; day < kTestDays && !taker.dead; ++day) sim.update(taker);
    out.turns = taker.turns;
    return out;
}

}  // namespace

TEST(StandardTest, TheArenaIsTheDefaultWorldSmallAndWithoutTopUp) {
    const Config config = standardTestConfig();
    Config expected = defaultConfig();
    expected.width = expected.height = kTestSide;
    expected.initialFood = 240000 * kTestSide * kTestSide / (100 * 75);
    expected.minPopulation = 0;
    EXPECT_EQ(std::memcmp(&config, &expected, sizeof config), 0);
}

// The arena's food, its generator and the founder's cell must be a fresh world's: genomes
// whose maps follow the food they meet, and an evolved world's.
TEST(StandardTest, TheCopiedArenaRunsAsAFreshOne) {
    const TestArena arena;
    const Config config = defaultConfig();
    Sim sim(&config, 1);
    for (int day = 0; day < 3000; ++day) simulateDay(sim, &config);
    std::vector<Genome> genomes = {grazer(), walker(), divider()};
    for (const Critter* c : sim.getCritters()) genomes.push_back(c->getGenome());
    for (std::size_t i = 0; i < genomes.size(); ++i) {
        const TestRun copied = arena.run(genomes[i], kTestDays), fresh = testedAfresh(genomes[i]);
        EXPECT_EQ(copied.executed, fresh.executed) << i;
        EXPECT_EQ(copied.turns, fresh.turns) << i;
    }
}

// Each turn as the founder ends it, for programs whose turns are known: one that only
// turns north, one that walks east until the edge stops it (both live on their initial
// energy, one unit a day), and one that eats and divides.
TEST(StandardTest, RecordsWhatTheFounderDoesEachTurn) {
    const TestArena arena;
    const Config config = standardTestConfig();
    // ld dir, north; jmp r1
    const TestRun turner = arena.run({0x40, 0x01, 0x1c}, kTestDays);
    ASSERT_EQ(turner.turns.size(), static_cast<std::size_t>(config.initialEnergy));
    const int x0 = turner.turns[0].x, y0 = turner.turns[0].y;
    // move; jmp r1
    const TestRun walker = arena.run({0x0e, 0x1c}, kTestDays);
    ASSERT_EQ(walker.turns.size(), turner.turns.size());
    for (int k = 0; k < config.initialEnergy; ++k) {
        const TestTurn still{x0, y0, 1, config.initialEnergy - 1 - k, 0};
        EXPECT_EQ(turner.turns[k], still) << "turn " << k;
        const TestTurn east{std::min(x0 + 1 + k, kTestSide - 1), y0, 0,
                            config.initialEnergy - 1 - k, 0};
        EXPECT_EQ(walker.turns[k], east) << "turn " << k;
    }
    // eat; div; jmp r1: a meal's energy, or a child for half of what is left after its cost.
    const TestRun divider = arena.run({0x0f, 0x0d, 0x1c}, kTestDays);
    int children = 0, before = config.initialEnergy;
    for (std::size_t k = 0; k < divider.turns.size(); ++k) {
        const TestTurn& t = divider.turns[k];
        if (t.children == 1) {
            ++children;
            EXPECT_GE(before, config.reproduceEnergy) << "turn " << k;
            EXPECT_EQ(t.energy, (before - config.reproduceCost) / 2 - 1) << "turn " << k;
        } else {
            EXPECT_EQ(t.children, 0) << "turn " << k;
            EXPECT_TRUE(t.energy == before - 1 || t.energy == before + config.foodEnergy - 1)
                << "turn " << k;
        }
        before = t.energy;
    }
    EXPECT_GE(children, 1);
}

TEST(StandardTest, MarksWhatTheFounderRan) {
    const TestArena arena;
    EXPECT_EQ(marked(arena.executedIn(grazer(), kTestDays)),
              (std::set<std::size_t>{0, 1, 2, 3, 4, 5}));
    // ld r1, 4; jmp r1; (3 never runs) inc; jmp r1 back to 4; 6 and 7 never run
    EXPECT_EQ(marked(arena.executedIn({0x10, 0x04, 0x1c, 0xaa, 0x08, 0x1c, 0xbb, 0xcc}, 1)),
              (std::set<std::size_t>{0, 1, 2, 4, 5}));
    const Phenotype p = arena.test(grazer());
    EXPECT_EQ(p.complexity, 6u);
    EXPECT_EQ(p.hash, behaviourHash(arena.run(grazer(), kTestDays).turns));
}

// Genomes whose critters do the same things in the test share a phenotype, however their
// programs differ; a change in what the critter does is another phenotype.
TEST(StandardTest, DependsOnWhatTheFounderDoes) {
    struct Case {
        const char* name;
        std::size_t offset;
        unsigned char now;
        bool same;
    };
    const Case cases[] = {
        {"a byte the loop never reaches", 6, 0x77, true},
        {"the last byte", 7, 0x00, true},
        // ld r2, 0 for ld r1, 0: r1 holds 0 all the same, and the jump goes where it went
        {"a byte that ran, to the same effect", 3, 0x20, true},
        // ld r1, 6: the loop runs a comparison of each, which it never acts on, on its way
        {"a byte that takes the loop through two more", 4, 0x06, true},
        // inc for div: the turn goes on to the move, so that the critter moves every other day
        {"a byte that ran, which changes what it does", 1, 0x08, false},
        {"move for eat", 0, 0x0e, false},
        // jmp r2 for jmp r1, with r2 at 0 too: the same loop
        {"another register of the same value", 5, 0x2c, true},
    };
    const Phenotype reference = standardPhenotype(grazer());
    for (const Case& c : cases) {
        Genome g = grazer();
        g[c.offset] = c.now;
        EXPECT_EQ(standardPhenotype(g).hash == reference.hash, c.same) << c.name;
    }
    // Complexity counts the bytes run, not what they do: the longer loop's is greater.
    Genome loopsFurther = grazer();
    loopsFurther[4] = 0x06;
    EXPECT_GT(standardPhenotype(loopsFurther).complexity, reference.complexity);
    // A genome alone: one evolved elsewhere is another phenotype.
    EXPECT_NE(standardPhenotype(evolved(1)).hash, reference.hash);
}

// Every part of every turn counts, and so does the number of turns (the day of the death).
TEST(StandardTest, TheBehaviourHashTakesEveryPartOfEveryTurn) {
    const std::vector<TestTurn> turns = {{9, 6, 0, 67, 0}, {10, 6, 0, 31, 1}, {10, 6, 1, 30, 0}};
    const std::uint64_t reference = behaviourHash(turns);
    EXPECT_EQ(behaviourHash(std::vector<TestTurn>(turns)), reference);
    struct Change {
        const char* name;
        void (*apply)(TestTurn&);
    };
    const Change changes[] = {
        {"x", [](TestTurn& t) { ++t.x; }},
        {"y", [](TestTurn& t) { ++t.y; }},
        {"heading", [](TestTurn& t) { t.direction ^= 2; }},
        {"energy", [](TestTurn& t) { --t.energy; }},
        {"children", [](TestTurn& t) { t.children ^= 1; }},
    };
    for (const Change& c : changes)
        for (std::size_t k = 0; k < turns.size(); ++k) {
            std::vector<TestTurn> changed = turns;
            c.apply(changed[k]);
            EXPECT_NE(behaviourHash(changed), reference) << c.name << " of turn " << k;
        }
    EXPECT_NE(behaviourHash({turns[0], turns[1]}), reference) << "a death a day sooner";
    EXPECT_NE(behaviourHash({turns[1], turns[0], turns[2]}), reference) << "two turns swapped";
}

// A carrier's world and age used to decide its phenotype (the bytes run so far in its own
// life): now two worlds, a newborn and an old critter of one genome give one.
TEST(StandardTest, OneGenomeFromTwoWorldsAndTwoAgesIsOnePhenotype) {
    const Genome g = evolved(3);
    std::vector<Phenotype> seen;
    for (std::uint32_t seed : {5u, 6u}) {
        Config config = defaultConfig();
        config.mutations = 0;
        World w(config, seed);
        LabState state;
        LabObserver observer(state);
        w.sim->setObserver(&observer);
        state.day = w.sim->getDate();
        joinGenome(*w.sim, &w.config, g);
        for (int day = 0; day < 200 * static_cast<int>(seed - 4); ++day)
            simulateLabDay(*w.sim, &w.config, state);
        PhenotypeCache cache;
        std::vector<const Genome*> genomes;
        std::vector<std::uint64_t> hashes;
        for (const Critter* c : w.sim->getCritters()) {
            if (c->getGenome() != g) continue;
            genomes.push_back(&c->getGenome());
            hashes.push_back(genomeHash(c->getGenome()));
        }
        ASSERT_GE(genomes.size(), 2u) << "seed " << seed;
        for (const Phenotype& p : cache.phenotypes(genomes, hashes)) seen.push_back(p);
    }
    for (const Phenotype& p : seen) EXPECT_EQ(p, standardPhenotype(g));
}

TEST(StandardTest, LeavesTheWorldItMeasuresAsItIs) {
    const Config config = defaultConfig();
    Sim sim(&config, 8);
    for (int day = 0; day < 300; ++day) simulateDay(sim, &config);
    const std::uint64_t hash = hashWorld(sim);
    const std::uint64_t draws = sim.getRandom().randomDrawCount();
    PhenotypeCache cache;
    std::vector<const Genome*> genomes;
    std::vector<std::uint64_t> hashes;
    for (const Critter* c : sim.getCritters()) {
        genomes.push_back(&c->getGenome());
        hashes.push_back(genomeHash(c->getGenome()));
    }
    cache.phenotypes(genomes, hashes);
    EXPECT_EQ(hashWorld(sim), hash);
    EXPECT_EQ(sim.getRandom().randomDrawCount(), draws);
}

// Rows that meet old and new genomes, many at once (so that the native build tests them on
// several threads): each phenotype is the uncached one, each genome is tested once while
// rows keep meeting it, and the cache keeps only the last row's.
TEST(PhenotypeCache, GivesWhatTheTestGivesAndKeepsOnlyTheLastRow) {
    Random random(4);
    std::vector<Genome> pool;
    for (int i = 0; i < 700; ++i) {
        Genome g(static_cast<std::size_t>(8 + random.randBelow(40)));
        for (unsigned char& b : g) b = static_cast<unsigned char>(random.randBelow(256));
        pool.push_back(g);
    }
    pool.push_back(grazer());
    pool.push_back(grazer());  // carried twice in one row
    // Rows of the pool's genomes from..to.
    const std::pair<std::size_t, std::size_t> rows[] = {{0, 400}, {200, 702}, {650, 702}};
    PhenotypeCache cache;
    std::uint64_t tested = 0;
    std::set<std::uint64_t> last;
    for (const auto& [from, to] : rows) {
        std::vector<const Genome*> genomes;
        std::vector<std::uint64_t> hashes;
        std::set<std::uint64_t> row;
        for (std::size_t i = from; i < to; ++i) {
            genomes.push_back(&pool[i]);
            hashes.push_back(genomeHash(pool[i]));
            row.insert(hashes.back());
        }
        const std::vector<Phenotype> got = cache.phenotypes(genomes, hashes);
        ASSERT_EQ(got.size(), genomes.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], standardPhenotype(*genomes[i])) << "genome " << from + i;
        std::size_t fresh = 0;
        for (std::uint64_t h : row) fresh += last.count(h) == 0 ? 1 : 0;
        tested += fresh;
        EXPECT_EQ(cache.tested(), tested) << "row from " << from;
        cache.endRow();
        EXPECT_EQ(cache.size(), row.size()) << "row from " << from;
        last = row;
    }
    // A copy of the cache gives what a fresh one does.
    PhenotypeCache copy = cache;
    const std::vector<const Genome*> one = {&pool[0]};
    EXPECT_EQ(copy.phenotypes(one, {genomeHash(pool[0])}),
              PhenotypeCache().phenotypes(one, {genomeHash(pool[0])}));
}
