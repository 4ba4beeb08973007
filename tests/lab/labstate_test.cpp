// The lab's counts against the world they observe: births, deaths, the top-up and the
// tree's members, every day.
#include "lab/core/labstate.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/graphics_error.h"
#include "lab/core/stats.h"
#include "lab/tree.h"
#include "lab_support.h"
#include "lineage/population.h"
#include "support/world_support.h"
#include "world/invariants.h"
#include "world/snapshot.h"

// The counts agree with the world on every day: births minus deaths plus the top-up is the
// change in population, the records are exactly those of the tree's members, and the tree
// written out has the living critters as its leaves.
TEST(LabCounts, AgreeWithTheWorldEveryDay) {
    // The defaults, and a world quick to divide whose tree grows deep within the run.
    Config fertile = defaultConfig();
    fertile.reproduceEnergy = 40;
    fertile.reproduceCost = 10;
    fertile.foodEnergy = 8;
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        const Config config = seed == 1 ? defaultConfig() : fertile;
        Sim sim(&config, seed);
        LabState state;
        LabObserver observer(state);
        sim.setObserver(&observer);
        RowMark mark = markOf(sim, state);
        int population = 0;
        for (int day = 1; day <= 400; ++day) {
            simulateLabDay(sim, &config, state);
            const Row row = measureRow(sim, state, mark);
            mark = markOf(sim, state);
            ASSERT_EQ(row.population - population, row.births - row.deaths + row.topUps)
                << "seed " << seed << " day " << row.day;
            ASSERT_EQ(row.treeMembers, countMembers(sim.getPopulation()));
            // As many records as members, and one for each member: the same set.
            ASSERT_EQ(state.members.size(), row.treeMembers)
                << "seed " << seed << " day " << row.day;
            for (const Member* m : snapshotMemberOrder(sim.getPopulation()))
                ASSERT_TRUE(state.members.count(m)) << "seed " << seed << " day " << row.day;
            population = row.population;
            if (day % 50 != 0) continue;

            std::multiset<std::string> living;
            for (const Critter* c : sim.getCritters()) {
                living.insert("c" + std::to_string(state.recordOf(c->getMember()).serial));
            }
            // Leaves are the names right before ':' that follow '(' or ','.
            const std::string newick = newickTree(sim, state);
            std::multiset<std::string> leaves;
            for (std::size_t i = 0; i < newick.size(); ++i) {
                if (newick[i] != 'c' || (newick[i - 1] != '(' && newick[i - 1] != ',')) continue;
                const std::size_t colon = newick.find(':', i);
                leaves.insert(newick.substr(i, colon - i));
            }
            ASSERT_EQ(leaves, living) << "seed " << seed << " day " << row.day;

            const std::string csv = phylogenyCsv(sim, state);
            const auto rows = static_cast<std::size_t>(std::count(csv.begin(), csv.end(), '\n'));
            EXPECT_EQ(rows - 1, row.treeMembers) << "seed " << seed << " day " << row.day;
            EXPECT_EQ(static_cast<int>(std::count(csv.begin(), csv.end(), 'T')), row.population)
                << "one True a living critter";
        }
    }
}

// A lab day on a world at its last date stamped the day after it, past what the date holds.
// The day is refused before the stamp and the top-up.
TEST(LabCounts, TheWorldsLastDateIsRefusedBeforeAnythingIsCounted) {
    const Config config = defaultConfig();
    Sim sim(&config, 1);
    sim.setDate(Sim::kLastDate);
    LabState state;
    state.day = Sim::kLastDate;
    LabObserver observer(state);
    sim.setObserver(&observer);
    EXPECT_THROW(simulateLabDay(sim, &config, state), GraphicsError);
    EXPECT_EQ(state.day, Sim::kLastDate);
    EXPECT_EQ(state.topUps, 0);
    EXPECT_TRUE(state.members.empty());
    EXPECT_EQ(sim.getNumCritters(), 0);
}

namespace {

// Hears the world's events first-hand and keeps every critter's parent and genome for good,
// then passes the events on to the lab.
class HistoryObserver : public WorldObserver {
public:
    struct Entry {
        std::uint64_t parent;  // the serial of its parent; itself for a founder
        Genome genome;
    };
    explicit HistoryObserver(LabState& labState) : lab(labState), state(labState) {}
    void founded(const Critter& founder) override {
        lab.founded(founder);
        const std::uint64_t serial = serialOf(founder);
        history[serial] = {serial, founder.getGenome()};
    }
    void born(const Critter& child, const Critter& parent) override {
        lab.born(child, parent);
        history[serialOf(child)] = {serialOf(parent), child.getGenome()};
    }
    void died(const Critter& critter) override { lab.died(critter); }
    void pruned(const Member& member) override { lab.pruned(member); }

    std::uint64_t serialOf(const Critter& c) const { return state.recordOf(c.getMember()).serial; }

    std::map<std::uint64_t, Entry> history;

private:
    LabObserver lab;
    const LabState& state;
};

}  // namespace

// The ancestry holds the living and every critter they descend from, and nothing else,
// whatever the tree has pruned: each record's parent is the critter's own, and the changes
// replayed from the founder give each genome. A copy of the state goes on as the first.
TEST(LabAncestry, HoldsEveryAncestorOfTheLivingAndNoOther) {
    Config config = defaultConfig();
    config.reproduceEnergy = 40;
    config.reproduceCost = 10;
    config.foodEnergy = 8;
    Sim sim(&config, 3);
    LabState state;
    keepAncestry(sim, state);
    ASSERT_EQ(state.keeps, Ancestry::complete);
    HistoryObserver observer(state);
    sim.setObserver(&observer);
    bool pruned = false;
    for (int day = 1; day <= 600; ++day) {
        simulateLabDay(sim, &config, state);
        if (day == 250) {
            // A copy of the state stands on its own: the run goes on with one, the first gone.
            LabState copy = state;
            state = LabState{};
            state = copy;
            copy = LabState{};
        }
        if (day % 100 != 0) continue;
        std::set<std::uint64_t> expected;
        for (const Critter* c : sim.getCritters()) {
            std::uint64_t s = observer.serialOf(*c);
            while (expected.insert(s).second && observer.history.at(s).parent != s)
                s = observer.history.at(s).parent;
        }
        std::set<std::uint64_t> kept;
        for (const auto& [serial, record] : state.ancestry) kept.insert(serial);
        ASSERT_EQ(kept, expected) << "day " << day;
        pruned = pruned || kept.size() > countMembers(sim.getPopulation());
        for (const std::uint64_t serial : kept) {
            // The line from its founder, replayed.
            std::vector<const AncestorRecord*> line;
            for (const AncestorRecord* a = &state.ancestry.at(serial); a; a = state.above(*a))
                line.push_back(a);
            const HistoryObserver::Entry& own = observer.history.at(serial);
            ASSERT_EQ(line.size() > 1 ? line.front()->parent : serial, own.parent);
            ASSERT_EQ(line.back()->depth, 0u);
            ASSERT_EQ(line.front()->depth, line.size() - 1) << "day " << day << " c" << serial;
            Genome genome = line.back()->genome;
            for (auto it = line.rbegin() + 1; it != line.rend(); ++it)
                for (const ByteChange& change : (*it)->changes) {
                    ASSERT_EQ(genome.at(change.offset), change.old);
                    genome[change.offset] = change.now;
                }
            ASSERT_EQ(genome, own.genome) << "day " << day << " c" << serial;
        }
    }
    EXPECT_TRUE(pruned) << "the tree never pruned an ancestor of the living";
}
