// The lab's diversity measures: the machine's executed map, phenotypes, the two indices,
// and the tree's measures with the common ancestor of the living on a tree built by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <tuple>

#include "lab/commands/commands.h"
#include "lab/core/labsnapshot.h"
#include "lab/core/labstate.h"
#include "lab/core/modes.h"
#include "lab/core/phenotype.h"
#include "lab/core/stats.h"
#include "lab/descent.h"
#include "lineage/population.h"
#include "support/scratch_folder.h"
#include "support/world_support.h"
#include "world/invariants.h"
#include "world/snapshot.h"
#include "world/worldhash.h"

namespace {

// Genomes that do nothing but load: a critter that lives on without moving, eating or
// dividing.
Genome idle() {
    return Genome(8, 0x00);
}

std::set<std::size_t> marked(const std::vector<unsigned char>& map) {
    std::set<std::size_t> out;
    for (std::size_t i = 0; i < map.size(); ++i)
        if (map[i] != 0) out.insert(i);
    return out;
}

}  // namespace

TEST(ExecutedMap, MarksEveryByteTheMachineReadsAsCodeAndNoOther) {
    struct Case {
        const char* name;
        Genome genome;
        int days;
        std::set<std::size_t> executed;
        std::uint32_t start = 0;  // the program counter on the first day
    };
    const Case cases[] = {
        // ld r1, 4; jmp r1; (3 never runs) inc; jmp r1 back to 4; 6 and 7 never run
        {"a loop skips what it jumps over",
         {0x10, 0x04, 0x1c, 0xaa, 0x08, 0x1c, 0xbb, 0xcc},
         1,
         {0, 1, 2, 4, 5}},
        {"a jump to itself runs one byte", {0x1c, 0x0f, 0x0d}, 3, {0}},
        {"an eat ends the turn", {0x0f, 0x1c, 0x0d}, 1, {0}},
        {"the next turn goes on after it", {0x0f, 0x1c, 0x0d}, 2, {0, 1}},
        // From byte 1: inc; ld r1 in the last byte takes byte 0 as its value; inc ...
        {"a load in the last byte reads byte 0", {0x55, 0x08, 0x10}, 1, {0, 1, 2}, 1},
        {"the byte a load takes counts", {0x10, 0xff, 0x2c}, 1, {0, 1, 2}},
        {"a blocked move lets the turn go on", {0x0e, 0x1c}, 1, {0, 1}},
    };
    for (const Case& c : cases) {
        World marking(smallConfig(1, 1)), plain(smallConfig(1, 1));
        Critter* watched = marking.place(0, 0, 0, 100, c.genome);
        Critter* alone = plain.place(0, 0, 0, 100, c.genome);
        watched->setProgramCounter(c.start);
        alone->setProgramCounter(c.start);
        std::vector<unsigned char> map(c.genome.size(), 0);
        watched->setExecutedMap(map.data());
        for (int day = 0; day < c.days; ++day) {
            marking.sim->update();
            plain.sim->update();
        }
        EXPECT_EQ(marked(map), c.executed) << c.name;
        // Marking changes nothing the critter does.
        auto state = [](const Critter* k) {
            return std::vector<int>{
                k->getX(),      k->getY(),    k->getDirection(),
                k->getEnergy(), k->getReg(0), k->getReg(1),
                k->getReg(2),   k->getReg(3), static_cast<int>(k->getProgramCounter())};
        };
        EXPECT_EQ(state(watched), state(alone)) << c.name;
        EXPECT_EQ(hashWorld(*marking.sim), hashWorld(*plain.sim)) << c.name;
    }
}

// The lab listening must leave the world exactly as it goes alone, and keeps no executed
// map on any critter: a critter with one takes its turns on the world's thread alone.
TEST(ExecutedMap, TheLabListeningLeavesTheWorldAsItIsAndMapsNoCritter) {
    const Config config = defaultConfig();
    std::vector<std::uint64_t> hashes[2];
    for (int listening = 0; listening < 2; ++listening) {
        Sim sim(&config, 21);
        LabState state;
        LabObserver observer(state);
        if (listening == 1) sim.setObserver(&observer);
        for (int day = 0; day < 1500; ++day) {
            simulateLabDay(sim, &config, state);
            hashes[listening].push_back(hashWorld(sim));
        }
        if (listening == 1) {
            ASSERT_GT(sim.getNumCritters(), 0);
            for (const Critter* c : sim.getCritters()) {
                EXPECT_EQ(c->getExecutedMap(), nullptr);
                EXPECT_TRUE(state.recordOf(c->getMember()).executed.empty());
            }
        }
    }
    EXPECT_EQ(hashes[0], hashes[1]);
}

TEST(Phenotype, GroupsGenomesThatDifferOnlyWhereNothingRan) {
    const Genome base = {0x10, 0x04, 0x1c, 0xaa};
    const std::vector<unsigned char> ran = {1, 1, 1, 0};
    struct Case {
        const char* name;
        Genome genome;
        std::vector<unsigned char> executed;
        bool same;
    };
    const Case cases[] = {
        {"another byte where nothing ran", {0x10, 0x04, 0x1c, 0x55}, ran, true},
        {"another byte where it ran", {0x10, 0x05, 0x1c, 0xaa}, ran, false},
        {"the same genome, one byte more run", base, {1, 1, 1, 1}, false},
        {"a zero that ran against one that did not", {0x10, 0x04, 0x1c, 0x00}, {1, 1, 1, 1}, false},
        {"nothing run at all", {0x00, 0x00, 0x00, 0x00}, {0, 0, 0, 0}, false},
    };
    const std::uint64_t reference = phenotypeHash(base, ran);
    for (const Case& c : cases)
        EXPECT_EQ(phenotypeHash(c.genome, c.executed) == reference, c.same) << c.name;
    EXPECT_EQ(phenotypeHash({1, 2, 3, 4}, {0, 0, 0, 0}), phenotypeHash({5, 6, 7, 8}, {0, 0, 0, 0}))
        << "nothing run is one phenotype";
}

TEST(DiversityIndices, ShannonAndSimpsonOfGroupSizes) {
    struct Case {
        std::vector<std::size_t> groups;
        double shannon, simpson;
    };
    const Case cases[] = {
        {{}, 0, 0},
        {{7}, 0, 0},
        {{1, 1, 1, 1}, std::log(4.0), 0.75},
        {{2, 1, 1}, -(0.5 * std::log(0.5) + 0.5 * std::log(0.25)), 1 - (0.25 + 2 * 0.0625)},
        {{1, 1, 2}, -(0.5 * std::log(0.5) + 0.5 * std::log(0.25)), 0.625},
        {{9, 1}, -(0.9 * std::log(0.9) + 0.1 * std::log(0.1)), 1 - (0.81 + 0.01)},
    };
    for (const Case& c : cases) {
        const std::string name = ::testing::PrintToString(c.groups);
        EXPECT_NEAR(shannonIndex(c.groups), c.shannon, 1e-12) << name;
        EXPECT_NEAR(simpsonIndex(c.groups), c.simpson, 1e-12) << name;
    }
}

// The row's genome, phenotype and group columns each group the living their own way:
// critters that do the same things in the standard test share a phenotype, one genome is
// one phenotype however its carriers have run (the bytes run in a critter's own life once
// made two), and genomes a few bytes apart are one group.
TEST(DiversityIndices, GenomesPhenotypesAndGroupsAreGroupedApart) {
    struct Placed {
        Genome genome;
        std::uint32_t start;  // the program counter on the first day
    };
    struct Case {
        const char* name;
        std::vector<Placed> critters;
        unsigned distance;
        std::vector<std::size_t> byGenome, byPhenotype, byGroup;
    };
    // jmp r1 with r1 at 0: the test's critter stands still; move, then jmp, walks east.
    const Case cases[] = {
        {"two genomes, one phenotype, one group",
         {{{0x1c, 0xaa}, 0}, {{0x1c, 0xbb}, 0}},
         1,
         {1, 1},
         {2},
         {2}},
        {"two genomes a byte apart at distance 0",
         {{{0x1c, 0xaa}, 0}, {{0x1c, 0xbb}, 0}},
         0,
         {1, 1},
         {2},
         {1, 1}},
        {"one genome run from two places, one phenotype",
         {{{0x1c, 0x1c}, 0}, {{0x1c, 0x1c}, 1}},
         0,
         {2},
         {2},
         {2}},
        {"three genomes, two phenotypes, two groups",
         {{{0x1c, 0xaa}, 0}, {{0x1c, 0xbb}, 0}, {{0x0e, 0x1c}, 1}},
         1,
         {1, 1, 1},
         {2, 1},
         {2, 1}},
        {"the third genome two bytes from each other one",
         {{{0x1c, 0xaa}, 0}, {{0x1c, 0xbb}, 0}, {{0x0e, 0x1c}, 1}},
         2,
         {1, 1, 1},
         {2, 1},
         {3}},
        // Both stand still in the test: one phenotype, whatever the lengths.
        {"genomes of two lengths are never one group",
         {{{0x1c, 0xaa}, 0}, {{0x1c, 0xaa, 0xaa}, 0}},
         2,
         {1, 1},
         {2},
         {1, 1}},
    };
    for (const Case& c : cases) {
        World w(smallConfig(4, 1));
        LabState state;
        state.groupDistance = c.distance;
        LabObserver observer(state);
        w.sim->setObserver(&observer);
        state.day = w.sim->getDate();
        for (std::size_t i = 0; i < c.critters.size(); ++i)
            w.place(static_cast<int>(i), 0, 0, 100, c.critters[i].genome)
                ->setProgramCounter(c.critters[i].start);
        simulateLabDay(*w.sim, &w.config, state);
        Row row{};
        measureDiversity(*w.sim, state, row);
        const double most = std::log(static_cast<double>(c.critters.size()));
        EXPECT_NEAR(row.genomeShannon, shannonIndex(c.byGenome), 1e-12) << c.name;
        EXPECT_NEAR(row.genomeSimpson, simpsonIndex(c.byGenome), 1e-12) << c.name;
        EXPECT_EQ(row.distinctPhenotypes, c.byPhenotype.size()) << c.name;
        EXPECT_NEAR(row.phenotypeShannon, shannonIndex(c.byPhenotype), 1e-12) << c.name;
        EXPECT_NEAR(row.phenotypeSimpson, simpsonIndex(c.byPhenotype), 1e-12) << c.name;
        EXPECT_NEAR(row.phenotypeEvenness, shannonIndex(c.byPhenotype) / most, 1e-12) << c.name;
        EXPECT_EQ(row.genotypeGroups, c.byGroup.size()) << c.name;
        EXPECT_NEAR(row.groupShannon, shannonIndex(c.byGroup), 1e-12) << c.name;
        EXPECT_NEAR(row.groupEvenness, shannonIndex(c.byGroup) / most, 1e-12) << c.name;
    }
}

// The CSV's last columns by name, before the environment's: evenness is empty with fewer
// than two critters, the MODES columns while the row has no persistent set.
TEST(DiversityIndices, TheNewColumnsAreLastAndEmptyWhereUnknown) {
    const std::string header = csvHeader();
    const std::string tail =
        ",distinct_phenotypes,phenotype_shannon,phenotype_simpson,genotype_groups,"
        "group_shannon,group_evenness,phenotype_evenness,persistent,modes_change,"
        "modes_novelty,modes_ecology,modes_complexity,environment\n";
    ASSERT_GE(header.size(), tail.size());
    EXPECT_EQ(header.substr(header.size() - tail.size()), tail);
    auto lastColumns = [](const Row& r) {
        std::string line = csvLine(r);
        line.pop_back();
        std::vector<std::string> cells;
        std::string cell;
        std::istringstream in(line);
        while (std::getline(in, cell, ',')) cells.push_back(cell);
        if (line.back() == ',') cells.push_back("");
        // The environment's column, empty in a row of a run without one.
        EXPECT_EQ(cells.back(), "");
        return std::vector<std::string>(cells.end() - 10, cells.end() - 1);
    };
    Row r{};
    r.population = 1;
    r.genotypeGroups = 1;
    EXPECT_EQ(lastColumns(r),
              (std::vector<std::string>{"1", "0.000000", "", "", "", "", "", "", ""}));
    r.population = 3;
    r.genotypeGroups = 2;
    r.groupShannon = 0.5;
    r.groupEvenness = 0.25;
    r.phenotypeEvenness = 0.75;
    r.modes = ModesRow{true, 4, 2, 1, 1, 0.125, 17};
    EXPECT_EQ(lastColumns(r), (std::vector<std::string>{"2", "0.500000", "0.250000", "0.750000",
                                                        "4", "1", "1", "0.125000", "17"}));
}

// The MODES columns from a run's rows: a type is a standard-test phenotype, and a member
// counts once it has lived through the filter's days since a row.
TEST(DiversityIndices, TheModesColumnsTakeTheStandardTestsPhenotypes) {
    World w(smallConfig(8, 1));
    LabState state;
    state.persistence = 2;
    LabObserver observer(state);
    w.sim->setObserver(&observer);
    state.day = w.sim->getDate();
    state.firstDay = w.sim->getDate();
    // A heading loaded, then a move: a phenotype a direction the critter walks in.
    auto loads = [](unsigned char value) { return Genome{0x40, value, 0x0e, 0x1c}; };
    Critter* a = w.place(0, 0, 0, 100, loads(1));
    w.place(1, 0, 0, 100, loads(1));
    w.place(2, 0, 0, 100, loads(2));
    auto row = [&] {
        simulateLabDay(*w.sim, &w.config, state);
        const Row r = measureRow(*w.sim, state, state.lastRow);
        state.lastRow = markOf(*w.sim, state);
        return r.modes;
    };
    const Phenotype one = standardPhenotype(loads(1)), two = standardPhenotype(loads(2));
    ASSERT_NE(one.hash, two.hash);
    const std::uint32_t complexity = std::max(one.complexity, two.complexity);
    const double ecology = -(2.0 / 3 * std::log(2.0 / 3) + 1.0 / 3 * std::log(1.0 / 3));
    // The filter counts from the first row it took, day 2: days 2 and 3 are not known.
    EXPECT_EQ(row(), ModesRow{});
    EXPECT_EQ(row(), ModesRow{});
    // A child of a third type comes after day 3's row: it counts from day 6, two days after
    // the first row that holds it.
    auto* child = new Bacteria(3, 0, 0, 100, loads(3), &w.config);
    w.sim->add(child, a);
    // Day 4: the three of day 2's row, two types, both new.
    EXPECT_EQ(row(), (ModesRow{true, 3, 2, 2, 2, ecology, complexity}));
    EXPECT_EQ(row(), (ModesRow{true, 3, 2, 0, 0, ecology, complexity}));
    const ModesRow day6 = row();
    EXPECT_EQ(day6.persistent, 4u);
    EXPECT_EQ(day6.types, 3u);
    EXPECT_EQ(day6.change, 1u);
    EXPECT_EQ(day6.novelty, 1u);
}

// A critter that dies over its one child, whom the tree then drops, still counts in the
// CSV's persistent column while that child lives.
TEST(DiversityIndices, TheModesColumnsCountADeadCritterWithOneLivingLine) {
    World w(smallConfig(8, 1));
    LabState state;
    state.persistence = 4;
    LabObserver observer(state);
    w.sim->setObserver(&observer);
    state.day = w.sim->getDate();
    state.firstDay = w.sim->getDate();
    auto loads = [](unsigned char value) { return Genome{0x40, value, 0x0e, 0x1c}; };
    Critter* a = w.place(0, 0, 0, 100, loads(1));
    auto row = [&] {
        simulateLabDay(*w.sim, &w.config, state);
        const Row r = measureRow(*w.sim, state, state.lastRow);
        state.lastRow = markOf(*w.sim, state);
        return r;
    };
    EXPECT_FALSE(row().modes.known);  // the first row, day 2
    // m, of a second type and with little energy, and its child of a third.
    auto* m = new Bacteria(1, 0, 0, 2, loads(2), &w.config);
    w.sim->add(m, a);
    w.sim->add(new Bacteria(2, 0, 0, 100, loads(3), &w.config), m);
    Row last;
    for (int day = 3; day <= 7; ++day) last = row();
    ASSERT_EQ(w.sim->getDate(), 7);
    std::size_t living = 0;
    for (const Critter* c : w.sim->getCritters()) {
        EXPECT_NE(c->getGenome(), loads(2)) << "m should have died";
        ++living;
    }
    ASSERT_EQ(living, 2u);
    ASSERT_EQ(countMembers(w.sim->getPopulation()), 2u) << "the tree dropped m";
    // Day 7's set is day 3's row: a, m and m's child, three types.
    ASSERT_TRUE(last.modes.known);
    EXPECT_EQ(last.modes.persistent, 3u);
    EXPECT_EQ(last.modes.types, 3u);
    const std::string line = csvLine(last);
    std::vector<std::string> cells;
    std::istringstream in(line);
    for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
    ASSERT_GE(cells.size(), 6u);
    EXPECT_EQ(cells[cells.size() - 6], "3") << line;
}

namespace {

// A world with the lab listening, on a field where nothing grows or moves, so that the
// tree is what the test builds: births by hand, and deaths by the energy each critter was
// given.
class LabTree : public ::testing::Test {
protected:
    LabTree() : world(smallConfig(8, 1)), observer(state) {
        world.sim->setObserver(&observer);
        state.day = world.sim->getDate();
    }

    // A founder, or a child of parent, at the next cell, living `days` more turns.
    Critter* add(int days, Critter* parent = nullptr) {
        auto* c = new Bacteria(next++, 0, 0, days, idle(), &world.config);
        if (parent == nullptr)
            world.sim->add(c);
        else
            world.sim->add(c, parent);
        return c;
    }
    Row measure() {
        simulateLabDay(*world.sim, &world.config, state);
        Row row{};
        row.population = world.sim->getNumCritters();
        measureDiversity(*world.sim, state, row);
        return row;
    }

    World world;
    LabState state;
    LabObserver observer;
    int next = 0;
};

}  // namespace

TEST_F(LabTree, TheCommonAncestorAndTheBranchesAsCrittersDie) {
    // f (serial 0) over a and b; a over c, two divisions deep (a grandchild's depth is
    // its parent's plus one, so c sits at depth 2).
    Critter* f = add(1);
    Critter* a = add(100, f);
    add(2, f);
    add(100, a);
    // Day 1: all four live. Pairs f-a 1, f-b 1, f-c 2, a-b 2, a-c 1, b-c 3.
    Row row = measure();
    EXPECT_EQ(row.population, 4);
    EXPECT_EQ(row.phylogeneticDiversity, 3u);
    EXPECT_DOUBLE_EQ(row.meanPairwiseDistance, 10.0 / 6);
    EXPECT_TRUE(row.hasAncestor);
    EXPECT_EQ(row.ancestorSerial, 0u);
    EXPECT_EQ(row.ancestorDepth, 0u);
    EXPECT_EQ(row.ancestorChanges, 0u);
    // Day 2: f has died, a dead root over a and b, still their common ancestor.
    row = measure();
    EXPECT_EQ(row.population, 3);
    EXPECT_EQ(row.ancestorSerial, 0u);
    EXPECT_EQ(row.ancestorAge, 2);
    EXPECT_EQ(row.phylogeneticDiversity, 3u);
    EXPECT_DOUBLE_EQ(row.meanPairwiseDistance, (2 + 1 + 3) / 3.0);
    // Day 3: b has died too: a and c remain, and a is their ancestor, the first change.
    row = measure();
    EXPECT_EQ(row.population, 2);
    EXPECT_EQ(row.ancestorSerial, 1u);
    EXPECT_EQ(row.ancestorDepth, 1u);
    EXPECT_EQ(row.ancestorChanges, 1u);
    EXPECT_EQ(row.phylogeneticDiversity, 2u) << "the dead root's branch to a stays in the tree";
    EXPECT_DOUBLE_EQ(row.meanPairwiseDistance, 1.0);
    // A second founder: two lineages, no common ancestor, and the count stays.
    add(100);
    row = measure();
    EXPECT_FALSE(row.hasAncestor);
    EXPECT_EQ(row.ancestorChanges, 1u);
    EXPECT_DOUBLE_EQ(row.meanPairwiseDistance, (1 + 1 + 2) / 3.0)
        << "lineages meet at the root, at depth 0";
}

// The walk from a dead founder to its only child is taken whether that child lives or has
// died with two lines below it: the founder is never the ancestor of a single line.
TEST_F(LabTree, ADeadFoundersOnlyChildIsTheAncestorLivingOrDead) {
    // f (serial 0) over a (1) alone; a over b (2) and c (3). f dies first, then a.
    Critter* a = add(2, add(1));
    add(100, a);
    add(100, a);
    struct Day {
        int population;
        std::uint64_t serial;
        std::uint32_t depth;
        std::uint64_t changes;
    };
    const Day days[] = {
        {4, 0, 0, 0},  // day 1: f lives, the root of all
        {3, 1, 1, 1},  // day 2: f dead over a living a
        {2, 1, 1, 1},  // day 3: f dead over a dead a that joins b and c
    };
    for (std::size_t day = 0; day < std::size(days); ++day) {
        const Row row = measure();
        const Day& want = days[day];
        ASSERT_EQ(row.population, want.population) << "day " << day + 1;
        EXPECT_TRUE(row.hasAncestor) << "day " << day + 1;
        EXPECT_EQ(row.ancestorSerial, want.serial) << "day " << day + 1;
        EXPECT_EQ(row.ancestorDepth, want.depth) << "day " << day + 1;
        EXPECT_EQ(row.ancestorChanges, want.changes) << "day " << day + 1;
    }
    // The shape the last day shows: a dead root with one child, dead over two.
    const MemberList& founders = world.sim->getPopulation().getFounders();
    ASSERT_EQ(founders.size(), 1u);
    const Member* root = founders.front();
    ASSERT_EQ(root->getCritter(), nullptr);
    ASSERT_EQ(root->getChildCount(), 1);
    EXPECT_EQ(root->childList().front()->getCritter(), nullptr);
    EXPECT_EQ(root->childList().front()->getChildCount(), 2);
}

TEST_F(LabTree, DeadMembersKeepTheirGenome) {
    Critter* f = add(1);
    Critter* a = add(100, f);
    add(100, f);
    const Genome genome = f->getGenome();
    measure();
    measure();
    const MemberRecord& dead = state.recordOf(a->getMember()->getParent());
    EXPECT_EQ(dead.died, world.sim->getDate());
    EXPECT_EQ(dead.genome, genome);
    EXPECT_TRUE(state.recordOf(a->getMember()).genome.empty()) << "a living critter's is its own";
    EXPECT_EQ(a->getExecutedMap(), nullptr);
}

namespace {

// A saved run's lab section, with the offsets of its parts.
struct SavedSection {
    LoadedWorld world;
    std::vector<unsigned char> bytes;
    LabSnapshot lab;
    std::size_t ancestorAt = 0;  // the common ancestor's fields
    std::size_t countAt = 0;     // the record count
    // Where each record starts and where its version 3 tail starts, in member order.
    std::vector<std::pair<std::size_t, std::size_t>> records;
    std::size_t ancestryAt = 0;  // the ancestry's kind, 0 for a run without --lod
    std::size_t csvAt = 0;       // the CSV's length
};

void saveAndRead(const std::vector<std::string>& world, SavedSection& saved) {
    const ScratchFolder scratch{"pondmice-diversity"};
    const std::string path = scratch.file("saved.pmw");
    std::vector<std::string> args = {"pondmice-lab", "run", "--days", "200", "--save", path};
    args.insert(args.end(), world.begin(), world.end());
    std::istringstream in;
    std::ostringstream out, err;
    ASSERT_EQ(runLab(args, in, out, err), kDone) << err.str();
    const Error loaded = loadSnapshot(path, saved.world);
    ASSERT_FALSE(loaded) << loaded;
    saved.bytes = saved.world.tool;
    ASSERT_FALSE(decodeLabSection(saved.bytes, *saved.world.sim, saved.lab));
    std::size_t at = 4 + 4 + 8 + 4 + 4;
    for (const std::string& arg : saved.lab.command) at += 8 + arg.size();
    saved.ancestorAt = at + 8 * 2 + 8 * 5 + 32 + 8;
    saved.countAt = saved.ancestorAt + 20;
    at = saved.countAt + 8;
    for (const Member* m : snapshotMemberOrder(saved.world.sim->getPopulation())) {
        saved.records.emplace_back(at, at + 24);
        at += 24;
        if (const Critter* c = m->getCritter())
            at += (c->getGenome().size() + 7) / 8;
        else
            at += 8 + saved.lab.state.recordOf(m).genome.size();
    }
    saved.ancestryAt = at;
    // Then the group distance, the persistence filter and the MODES columns' memory, two
    // counts of hashes, which a run shorter than its filter leaves empty, and the filter's
    // bytes, which a run without a CSV leaves off: no row, no nodes, living or births; then
    // the environment's flag, 0 for a run without one.
    saved.csvAt = at + 4 + 4 + 8 + 8 + 8 + (1 + 8 + 8 + 8 + 8 + 8) + 1;
    ASSERT_EQ(saved.lab.state.modes, ModesTracker{});
    ASSERT_FALSE(saved.lab.state.filter.enabled());
    ASSERT_EQ(saved.csvAt + 12, saved.bytes.size());
}

}  // namespace

TEST(LabSectionVersions, AVersionTwoSectionStillLoads) {
    struct Case {
        const char* name;
        std::vector<std::string> world;
        bool hasAncestor;
    };
    const Case cases[] = {
        {"lineages side by side", {"--seed", "9"}, false},
        // One lineage left, under the top-up's second founder (serial 1), which has been the
        // common ancestor since the first one's line died out.
        {"one lineage",
         {"--seed", "21", "--min-population", "1", "--width", "20", "--height", "10"},
         true},
    };
    for (const Case& c : cases) {
        SavedSection saved;
        ASSERT_NO_FATAL_FAILURE(saveAndRead(c.world, saved)) << c.name;
        if (c.hasAncestor) {
            ASSERT_NE(saved.lab.state.ancestorChanges, 0u)
                << c.name << ": the version 3 section's count differs from a fresh one";
        }
        // The same section as version 2 wrote it: no common ancestor, records without tails.
        const std::vector<unsigned char>& v3 = saved.bytes;
        std::vector<unsigned char> v2(v3.begin(), v3.begin() + saved.ancestorAt);
        v2.insert(v2.end(), v3.begin() + saved.countAt, v3.begin() + saved.countAt + 8);
        for (const auto& [start, tail] : saved.records)
            v2.insert(v2.end(), v3.begin() + start, v3.begin() + tail);
        v2.insert(v2.end(), v3.begin() + saved.csvAt, v3.end());
        v2[4] = 2;

        const Sim& sim = *saved.world.sim;
        LabSnapshot back;
        ASSERT_EQ(decodeLabSection(v2, sim, back).message(), "");
        EXPECT_EQ(back.state.nextSerial, saved.lab.state.nextSerial);
        // The common ancestor is started from the world loaded with it, its changes from 0.
        const Member* ancestor = commonAncestorOf(sim.getPopulation());
        ASSERT_EQ(ancestor != nullptr, c.hasAncestor) << c.name;
        EXPECT_EQ(back.state.hasCommonAncestor, c.hasAncestor) << c.name;
        EXPECT_EQ(back.state.commonAncestor,
                  c.hasAncestor ? saved.lab.state.recordOf(ancestor).serial : 0u)
            << c.name;
        EXPECT_EQ(back.state.ancestorChanges, 0u) << c.name;
        for (const auto& [member, r] : saved.lab.state.members) {
            const MemberRecord& old = back.state.recordOf(member);
            EXPECT_EQ(std::make_tuple(old.serial, old.born, old.died),
                      std::make_tuple(r.serial, r.born, r.died));
            EXPECT_TRUE(old.executed.empty() && old.genome.empty()) << c.name << " " << old.serial;
        }
    }
}

// Damaged version 3 parts that the section table's world cannot show: a genome length
// that leaves unused bits in the last byte of a map.
TEST(LabSectionVersions, AMapMarkingPastItsGenomesEndIsRefused) {
    SavedSection saved;
    ASSERT_NO_FATAL_FAILURE(saveAndRead({"--seed", "3", "--genome-length", "250"}, saved));
    const std::vector<const Member*> order = snapshotMemberOrder(saved.world.sim->getPopulation());
    std::size_t mapAt = 0;
    for (std::size_t i = 0; i < order.size() && mapAt == 0; ++i)
        if (order[i]->getCritter() != nullptr) mapAt = saved.records[i].second;
    ASSERT_NE(mapAt, 0u);
    std::vector<unsigned char> bad = saved.bytes;
    bad[mapAt + 250 / 8] |= 1u << (250 % 8);
    LabSnapshot back;
    EXPECT_EQ(decodeLabSection(bad, *saved.world.sim, back).message(),
              "byte " + std::to_string(mapAt + 250 / 8) +
                  " of the lab's section: an executed map marks offsets past its genome's end");
    bad[mapAt + 250 / 8] &= static_cast<unsigned char>(~(1u << (250 % 8)));
    bad[mapAt + 250 / 8] |= 1u << (249 % 8);
    EXPECT_EQ(decodeLabSection(bad, *saved.world.sim, back).message(), "")
        << "the genome's last offset is its own";
}

// A serial for --lod is known to name a living critter only at the end: it is refused then,
// after the other outputs, and a line of descent is never written for another critter.
TEST(LineOfDescent, ABadCritterGetsOneLineAndStatusTwo) {
    ScratchFolder scratch{"pondmice-lod"};
    const std::string lod = scratch.file("lod.csv"), tree = scratch.file("tree.nwk");
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string line;
        bool treeWritten;
    };
    const Case cases[] = {
        {"without --lod",
         {"--lod-critter", "3"},
         "pondmice-lab run: --lod-critter needs --lod FILE, the line of descent it chooses\n",
         false},
        {"the tree's line without --lod",
         {"--lod-tree"},
         "pondmice-lab run: --lod-tree needs --lod FILE, the line of descent it shortens\n",
         false},
        {"not a number",
         {"--lod", lod, "--lod-critter", "x"},
         "pondmice-lab run: --lod-critter x is not a serial number, as in c12\n",
         false},
        {"a c with no number",
         {"--lod", lod, "--lod-critter", "c"},
         "pondmice-lab run: --lod-critter c is not a serial number, as in c12\n",
         false},
        {"no one living has it",
         {"--lod", lod, "--lod-critter", "999"},
         "pondmice-lab run: --lod-critter 999: no living critter has that serial on day 11\n",
         true},
        {"no one living has it, named as the lab names it",
         {"--lod", lod, "--lod-critter", "c999"},
         "pondmice-lab run: --lod-critter 999: no living critter has that serial on day 11\n",
         true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"pondmice-lab", "run", "--seed", "1",
                                         "--days",       "10",  "--tree", tree};
        args.insert(args.end(), c.options.begin(), c.options.end());
        std::istringstream in;
        std::ostringstream out, err;
        EXPECT_EQ(runLab(args, in, out, err), kBadUsage) << c.name;
        // The refusal is the last line; a run that started says its seed first.
        const std::string said = err.str();
        ASSERT_GE(said.size(), c.line.size()) << c.name;
        EXPECT_EQ(said.substr(said.size() - c.line.size()), c.line) << c.name << ": " << said;
        EXPECT_FALSE(std::filesystem::exists(lod)) << c.name;
        EXPECT_EQ(std::filesystem::exists(tree), c.treeWritten) << c.name;
        std::filesystem::remove(tree);
    }
}

// A substitution's offset is four hex digits, which every offset of the longest genome
// needs, and a byte two: a founder and a child that differs from it at the offsets given.
TEST(LineOfDescent, EachChangeIsItsOffsetInFourDigitsAndItsBytesInTwo) {
    struct Case {
        const char* name;
        std::vector<std::size_t> offsets;  // where the child's byte is the founder's plus 1
        std::string substitutions;
    };
    const Case cases[] = {
        {"no change", {}, ""},
        {"the first byte", {0x0000}, "0000:10>11"},
        {"the README's example's offset", {0x001b}, "001b:10>11"},
        {"either side of three digits", {0x0fff, 0x1000}, "0fff:10>11 1000:10>11"},
        {"the last byte of the longest genome", {0xffff}, "ffff:10>11"},
    };
    for (const Case& c : cases) {
        Config config = smallConfig(2, 1);
        config.genomeLength = 65536;
        World w(config);
        LabState state;
        LabObserver observer(state);
        w.sim->setObserver(&observer);
        state.day = w.sim->getDate();
        const Genome founderGenome(65536, 0x10);
        Genome childGenome = founderGenome;
        for (std::size_t at : c.offsets) childGenome[at] = 0x11;
        Critter* founder = w.place(0, 0, 0, 100, founderGenome);
        auto* born = new Bacteria(1, 0, 0, 100, childGenome, &w.config);
        w.sim->add(born, founder);
        const std::uint64_t child = state.recordOf(born->getMember()).serial;
        std::string out;
        ASSERT_FALSE(lineOfDescent(*w.sim, state, child, out)) << c.name;
        std::istringstream lines(out);
        std::string header, first, last, rest;
        std::getline(lines, header);
        std::getline(lines, first);
        std::getline(lines, last);
        EXPECT_FALSE(std::getline(lines, rest)) << c.name << ": two rows";
        EXPECT_EQ(first.substr(first.size() - 1), ",") << c.name << ": the founder lists none";
        EXPECT_EQ(last.substr(0, last.find(',')), std::to_string(child)) << c.name;
        EXPECT_EQ(last.substr(last.rfind(',') + 1), c.substitutions) << c.name;
    }
}

// A world saved without the ancestry goes on with one started from its tree, and says so:
// the line then holds every division after the load, and before it the tree's members
// alone, which may stand several divisions apart. Saved with it, the line is whole.
TEST(LineOfDescent, AWorldSavedWithoutTheAncestryGoesOnFromItsTree) {
    ScratchFolder scratch{"pondmice-lod"};
    const std::vector<std::string> world = {"--seed",           "3",  "--reproduce-energy", "40",
                                            "--reproduce-cost", "10", "--food-energy",      "8"};
    struct Case {
        const char* name;
        bool savedWithLod;
    };
    for (const Case c : {Case{"saved without --lod", false}, Case{"saved with --lod", true}}) {
        const std::string saved = scratch.file("saved.pmw"), lod = scratch.file("lod.csv");
        std::vector<std::string> first = {"pondmice-lab", "run", "--days", "1000", "--save", saved};
        first.insert(first.end(), world.begin(), world.end());
        if (c.savedWithLod) first.insert(first.end(), {"--lod", scratch.file("first.csv")});
        std::istringstream in;
        std::ostringstream out, err, err2;
        ASSERT_EQ(runLab(first, in, out, err), kDone) << err.str();
        const std::vector<std::string> second = {"pondmice-lab", "run", "--load", saved,
                                                 "--days",       "100", "--lod",  lod};
        ASSERT_EQ(runLab(second, in, out, err2), kDone) << err2.str();
        EXPECT_EQ(err2.str().find("--lod: " + saved + " began its ancestry from a tree") !=
                      std::string::npos,
                  !c.savedWithLod)
            << c.name << ": " << err2.str();
        std::ifstream rows(lod);
        std::string row;
        std::getline(rows, row);
        std::int64_t lastDepth = -1, lastBorn = 0, count = 0;
        bool skipped = false;
        while (std::getline(rows, row)) {
            std::istringstream fields(row);
            std::string serial, parent, born, died, depth;
            std::getline(fields, serial, ',');
            std::getline(fields, parent, ',');
            std::getline(fields, born, ',');
            std::getline(fields, died, ',');
            std::getline(fields, depth, ',');
            const std::int64_t d = std::stoll(depth), b = std::stoll(born);
            ASSERT_GT(d, lastDepth) << c.name << ": " << row;
            // A row born after the load follows the one before by one division.
            if (b > 1001) {
                EXPECT_EQ(d, lastDepth + 1) << c.name << ": " << row;
            }
            skipped = skipped || d > lastDepth + 1;
            lastDepth = d;
            lastBorn = b;
            ++count;
        }
        EXPECT_GT(lastBorn, 1001) << c.name << ": the line ends in a critter born after the load";
        EXPECT_EQ(skipped, !c.savedWithLod) << c.name;
        if (c.savedWithLod) {
            EXPECT_EQ(count, lastDepth + 1) << c.name;
        }
        std::filesystem::remove(saved);
    }
}

namespace {

class NoTurn : public TurnTaker {
public:
    int takeTurn(Critter&) override { return 0; }
};

}  // namespace

// A founder, its child that changes the first byte and a grandchild that changes it back;
// the founder and the child die, and the tree prunes the child. The ancestry shows both
// divisions and their changes; the tree's members alone show one row after the founder,
// with no change.
TEST(LineOfDescent, AReversionUnderAPrunedAncestorShowsInBothRows) {
    struct Case {
        const char* name;
        bool keepsAncestry;
        std::vector<std::string> substitutions;  // row by row
        std::vector<std::string> depths;
    };
    const Case cases[] = {
        {"the ancestry", true, {"", "0000:10>11", "0000:11>10"}, {"0", "1", "2"}},
        {"the tree's members alone", false, {"", ""}, {"0", "2"}},
    };
    for (const Case& c : cases) {
        Config config = smallConfig(3, 1);
        config.genomeLength = 8;
        World w(config);
        LabState state;
        if (c.keepsAncestry) keepAncestry(*w.sim, state);
        LabObserver observer(state);
        w.sim->setObserver(&observer);
        state.day = w.sim->getDate();
        const Genome genome(8, 0x10);
        Genome changed = genome;
        changed[0] = 0x11;
        // Dead at the next day's start, both; the grandchild lives on.
        Critter* founder = w.place(0, 0, 0, 0, genome);
        auto* child = new Bacteria(1, 0, 0, 0, changed, &w.config);
        w.sim->add(child, founder);
        auto* grandchild = new Bacteria(2, 0, 0, 100, genome, &w.config);
        w.sim->add(grandchild, child);
        state.day = w.sim->getDate() + 1;
        NoTurn none;
        w.sim->update(none);
        ASSERT_EQ(w.sim->getNumCritters(), 1) << c.name;
        ASSERT_EQ(countMembers(w.sim->getPopulation()), 2u) << c.name << ": the child pruned";
        std::string out;
        ASSERT_FALSE(lineOfDescent(*w.sim, state, std::nullopt, out)) << c.name;
        std::istringstream lines(out);
        std::string row;
        std::getline(lines, row);
        std::vector<std::string> substitutions, depths;
        while (std::getline(lines, row)) {
            substitutions.push_back(row.substr(row.rfind(',') + 1));
            std::istringstream fields(row);
            std::string field;
            for (int i = 0; i < 5; ++i) std::getline(fields, field, ',');
            depths.push_back(field);
        }
        EXPECT_EQ(substitutions, c.substitutions) << c.name << "\n" << out;
        EXPECT_EQ(depths, c.depths) << c.name << "\n" << out;
    }
}
