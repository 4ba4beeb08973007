// The world's observer: founders, births with their parent and deaths reported where they
// happen, with the critter still linked, and counts that add up over seeded runs.
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "support/world_support.h"
#include "world/invariants.h"
#include "world/worldhash.h"

namespace {

// Writes one line an event, and checks on each that the critter is linked into the world.
class Recorder : public WorldObserver {
public:
    explicit Recorder(const Sim& world) : sim(world) {}

    void founded(const Critter& founder) override {
        check(founder);
        events.push_back("founded " + where(founder));
    }
    void born(const Critter& child, const Critter& parent) override {
        check(child);
        check(parent);
        EXPECT_EQ(child.getMember()->getParent(), parent.getMember());
        events.push_back("born " + where(child) + " of " + where(parent));
    }
    void died(const Critter& critter) override {
        check(critter);
        events.push_back("died " + where(critter));
    }

    std::vector<std::string> events;

private:
    static std::string where(const Critter& c) {
        return std::to_string(c.getX()) + "," + std::to_string(c.getY());
    }
    void check(const Critter& c) {
        EXPECT_EQ(sim.getField().getCritter(c.getX(), c.getY()), &c);
        EXPECT_NE(c.getMember(), nullptr);
        EXPECT_NE(c.getMolecule(), nullptr);
    }

    const Sim& sim;
};

// Counts only.
struct Counter : WorldObserver {
    void founded(const Critter&) override { ++founders; }
    void born(const Critter&, const Critter&) override { ++births; }
    void died(const Critter&) override { ++deaths; }
    long founders = 0, births = 0, deaths = 0;
};

// The members the tree should hold by what it was told: each founded or born critter's
// member in, each pruned member out. The first wrong call is kept in `fault`.
struct MemberLedger : WorldObserver {
    void founded(const Critter& founder) override { enter(founder); }
    void born(const Critter& child, const Critter&) override { enter(child); }
    void pruned(const Member& member) override {
        if (member.getCritter() != nullptr) note("told of a member whose critter lives");
        if (member.getParent() != nullptr || member.getChildCount() != 0)
            note("told of a member still linked into the tree");
        if (held.erase(&member) != 1) note("told of a member twice, or of one never made");
        ++prunes;
    }
    void enter(const Critter& c) {
        if (!held.insert(c.getMember()).second) note("a new member at a held address");
        ++made;
    }
    void note(const char* what) {
        if (fault.empty()) fault = what;
    }
    std::unordered_set<const Member*> held;
    long made = 0, prunes = 0;
    std::string fault;
};

// Every member in the tree, by a walk.
std::unordered_set<const Member*> treeMembers(const Population& population) {
    std::unordered_set<const Member*> members;
    std::vector<const Member*> pending(population.getFounders().begin(),
                                       population.getFounders().end());
    while (!pending.empty()) {
        const Member* m = pending.back();
        pending.pop_back();
        members.insert(m);
        for (const Member* child : m->childList()) pending.push_back(child);
    }
    return members;
}

}  // namespace

TEST(Observer, ToldOfFoundersBirthsAndDeathsInTheOrderTheyHappen) {
    World w(smallConfig(6, 6));
    Recorder recorder(*w.sim);
    EXPECT_EQ(w.sim->getObserver(), nullptr);
    w.sim->setObserver(&recorder);
    Genome divider(8, 0x08);
    divider[0] = 0x0D;
    w.place(1, 1, 0, 200, divider);  // divides east, leaving its child on (1, 1)
    w.place(4, 4, 0, 0, {0x08});     // dies before it acts
    w.sim->update();
    const std::vector<std::string> expected = {"founded 1,1", "founded 4,4", "died 4,4",
                                               "born 1,1 of 2,1"};
    EXPECT_EQ(recorder.events, expected);

    w.sim->setObserver(nullptr);
    w.place(5, 5, 0, 0, {0x08});
    w.sim->update();
    EXPECT_EQ(recorder.events.size(), expected.size()) << "no calls once unset";
}

TEST(Observer, TheTopUpIsReportedAndCountedAndTheCountsAddUp) {
    const Config config = defaultConfig();
    for (std::uint32_t seed : {1u, 2u}) {
        Sim sim(&config, seed);
        Counter counter;
        sim.setObserver(&counter);
        long addedByTopUp = 0;
        for (int day = 0; day < 600; ++day) {
            const int before = sim.getNumCritters();
            const long births = counter.births, deaths = counter.deaths;
            const int added = simulateDay(sim, &config);
            addedByTopUp += added;
            ASSERT_EQ(sim.getNumCritters() - before,
                      added + (counter.births - births) - (counter.deaths - deaths))
                << "seed " << seed << " day " << sim.getDate();
        }
        EXPECT_EQ(counter.founders, addedByTopUp) << "seed " << seed;
        EXPECT_GT(counter.births, 0) << "seed " << seed;
        EXPECT_GT(counter.deaths, 0) << "seed " << seed;
    }
}

TEST(Observer, ListeningChangesNothingInTheWorld) {
    const Config config = defaultConfig();
    std::uint64_t hashes[2];
    for (int listening = 0; listening < 2; ++listening) {
        Sim sim(&config, 3);
        Counter counter;
        if (listening == 1) sim.setObserver(&counter);
        for (int day = 0; day < 300; ++day) simulateDay(sim, &config);
        hashes[listening] = hashWorld(sim);
    }
    EXPECT_EQ(hashes[0], hashes[1]);
}

// Every member the tree destroys is told once, and only once it is out of the tree: what
// was founded and born less what was pruned is the tree, by count after every day and
// member by member every hundred days. The defaults, and a fertile world whose deep
// lineages die back and contract.
TEST(Observer, ToldOfEveryDestroyedMemberOnceAndOfNoOther) {
    Config fertile = defaultConfig();
    fertile.reproduceEnergy = 40;
    fertile.reproduceCost = 10;
    fertile.foodEnergy = 8;
    for (const Config& config : {defaultConfig(), fertile}) {
        Sim sim(&config, 7);
        MemberLedger ledger;
        sim.setObserver(&ledger);
        for (int day = 1; day <= 3000; ++day) {
            simulateDay(sim, &config);
            ASSERT_EQ(ledger.fault, "") << "day " << day;
            ASSERT_EQ(static_cast<std::size_t>(ledger.made - ledger.prunes),
                      countMembers(sim.getPopulation()))
                << "day " << day;
            if (day % 100 == 0) {
                ASSERT_EQ(ledger.held, treeMembers(sim.getPopulation())) << "day " << day;
            }
        }
        EXPECT_GT(ledger.prunes, 500) << "a run that destroys members";
    }
}
