// The measures of open-ended evolution: the four measures over rows of persistent sets
// worked by hand, the persistence filter on a tree whose lives the test sets and on real
// runs against the living seen on the day itself, and the tracker's saved bytes.
#include "lab/core/modes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "lab/core/labstate.h"
#include "lineage/population.h"
#include "support/world_support.h"
#include "world/snapshot.h"

namespace {

constexpr std::uint64_t A = 0x0a0a0a0a0a0a0a0a, B = 0xb0000000000000bb, C = 0x0c, D = 0xdd00;
// Hash 0 is a type like any other.
constexpr std::uint64_t E = 0;

}  // namespace

TEST(Modes, EachRowsMeasuresFromItsPersistentSetAndTheRowsBefore) {
    const double ln2 = std::log(2.0), ln3 = std::log(3.0);
    struct Case {
        const char* name;
        std::vector<ModesType> persistent;
        ModesRow want;
    };
    // A's complexity is 3, B's 5, C's 9, D's 2, E's 0.
    const Case rows[] = {
        // The first row: everything is new. Shares 2/3 and 1/3.
        {"the first row", {{A, 3}, {A, 3}, {B, 5}}, {true, 3, 2, 2, 2, ln3 - 2.0 / 3 * ln2, 5}},
        {"the same types, no change", {{B, 5}, {A, 3}}, {true, 2, 2, 0, 0, ln2, 5}},
        // B leaves; C is new. Shares 1/4 and 3/4.
        {"one type leaves and one arrives",
         {{C, 9}, {A, 3}, {C, 9}, {C, 9}},
         {true, 4, 2, 1, 1, 2 * ln2 - 0.75 * ln3, 9}},
        // B back: a change, but it persisted before, so nothing novel. A leaves.
        {"a type comes back", {{C, 9}, {B, 5}}, {true, 2, 2, 1, 0, ln2, 9}},
        {"an empty set", {}, {true, 0, 0, 0, 0, 0, 0}},
        // After the empty row every type is a change; only D is new to the archive.
        {"types after an empty row",
         {{D, 2}, {A, 3}, {D, 2}},
         {true, 3, 2, 2, 1, ln3 - 2.0 / 3 * ln2, 3}},
        {"one type alone", {{E, 0}, {E, 0}}, {true, 2, 1, 1, 1, 0, 0}},
        // Shares 1/8 twice and 1/4 three times: 2/8 ln 8 + 3/4 ln 4.
        {"four types back at once",
         {{A, 3}, {B, 5}, {D, 2}, {D, 2}, {E, 0}, {E, 0}, {C, 9}, {C, 9}},
         {true, 8, 5, 4, 0, 2.25 * ln2, 9}},
    };
    ModesTracker tracker;
    for (const Case& c : rows) {
        const ModesRow got = tracker.next(c.persistent);
        EXPECT_TRUE(got.known) << c.name;
        EXPECT_EQ(got.persistent, c.want.persistent) << c.name;
        EXPECT_EQ(got.types, c.want.types) << c.name;
        EXPECT_EQ(got.change, c.want.change) << c.name;
        EXPECT_EQ(got.novelty, c.want.novelty) << c.name;
        EXPECT_NEAR(got.ecology, c.want.ecology, 1e-12) << c.name;
        EXPECT_EQ(got.complexity, c.want.complexity) << c.name;
    }
}

namespace {

// Genomes that do nothing but load: a critter that lives on without moving, eating or
// dividing, for as many turns as it has energy.
Genome idle() {
    return Genome(8, 0x00);
}

// A world with the lab listening where nothing grows or moves, so that the tree is what the
// test builds: births by hand, and deaths by the energy each critter is given.
class ModesTree : public ::testing::Test {
protected:
    ModesTree() : world(smallConfig(10, 1)), observer(state) {
        world.sim->setObserver(&observer);
        state.day = world.sim->getDate();
    }

    // A founder, or a child of parent, born today at the next cell, with energy for `turns`
    // turns; its serial is remembered under name.
    Critter* add(const std::string& name, int turns, Critter* parent = nullptr) {
        auto* c = new Bacteria(next++, 0, 0, turns, idle(), &world.config);
        if (parent == nullptr)
            world.sim->add(c);
        else
            world.sim->add(c, parent);
        names[state.recordOf(c->getMember()).serial] = name;
        return c;
    }
    // The record of the member named, or null when the tree no longer holds it.
    const MemberRecord* record(const std::string& name) const {
        for (const auto& [member, r] : state.members)
            if (names.at(r.serial) == name) return &r;
        return nullptr;
    }

    World world;
    LabState state;
    LabObserver observer;
    std::map<std::uint64_t, std::string> names;
    int next = 0;
};

}  // namespace

namespace {

// A tracker that has seen rows: the last row's types C and D, the archive A to E.
ModesTracker seasoned() {
    ModesTracker t;
    t.next({{A, 3}, {B, 5}});
    t.next({{E, 0}, {C, 9}, {A, 3}});
    t.next({{D, 2}, {C, 9}, {D, 2}});
    return t;
}

std::vector<unsigned char> bytesOf(const ModesTracker& t) {
    ByteWriter out;
    t.write(out);
    return out.bytes;
}

// Reads bytes that stand at byte 100 of a larger file, as a snapshot section does.
Error readAt100(const std::vector<unsigned char>& bytes, ModesTracker& into,
                std::size_t* used = nullptr) {
    ByteReader in(bytes.data(), bytes.size(), 100, "the section");
    Error e = into.read(in);
    if (used != nullptr) *used = bytes.size() - in.left();
    return e;
}

void putU64(std::vector<unsigned char>& bytes, std::size_t at, std::uint64_t v) {
    putLe64(bytes.data() + at, v);
}

}  // namespace

TEST(ModesBytes, ATrackerReadBackGoesOnAsTheOneThatWroteIt) {
    const ModesTracker saved = seasoned();
    const std::vector<unsigned char> bytes = bytesOf(saved);
    // Two counts and their hashes: the last row's 2, the archive's 5.
    ASSERT_EQ(bytes.size(), 8u + 2 * 8 + 8 + 5 * 8);
    ModesTracker loaded;
    std::size_t used = 0;
    ASSERT_FALSE(readAt100(bytes, loaded, &used));
    EXPECT_EQ(used, bytes.size());
    EXPECT_EQ(loaded, saved);
    EXPECT_EQ(bytesOf(loaded), bytes);
    // The same rows with their members in other orders write the same bytes.
    ModesTracker shuffled;
    shuffled.next({{B, 5}, {A, 3}});
    shuffled.next({{A, 3}, {C, 9}, {E, 0}});
    shuffled.next({{D, 2}, {D, 2}, {C, 9}});
    EXPECT_EQ(bytesOf(shuffled), bytes);
    // The loaded one goes on from the saved rows: after C and D, B is a change but not new,
    // and F, never seen, is both.
    struct Next {
        std::vector<ModesType> persistent;
        std::size_t change, novelty;
    };
    const Next rows[] = {{{{B, 5}, {C, 9}}, 1, 0}, {{{0xf, 1}, {B, 5}}, 1, 1}, {{{D, 2}}, 1, 0}};
    for (const Next& n : rows) {
        const ModesRow got = loaded.next(n.persistent);
        EXPECT_EQ(got.change, n.change) << n.persistent.front().type;
        EXPECT_EQ(got.novelty, n.novelty) << n.persistent.front().type;
    }
    // A fresh tracker round-trips too.
    ModesTracker empty, read = saved;
    ASSERT_FALSE(readAt100(bytesOf(empty), read));
    EXPECT_EQ(read, empty);
}

TEST(ModesBytes, DamagedBytesAreRefusedWithALineAndLeaveTheTrackerAsItWas) {
    const std::vector<unsigned char> good = bytesOf(seasoned());
    const ModesTracker before = [] {
        ModesTracker t;
        t.next({{0x77, 1}});
        return t;
    }();
    const std::string last = "the last row's persistent types";
    const std::string archive = "the archive of persistent types";
    // Cut at every length: the error names the list the bytes end in.
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        const std::vector<unsigned char> bytes(good.begin(), good.begin() + cut);
        ModesTracker t = before;
        const Error e = readAt100(bytes, t);
        ASSERT_TRUE(e) << "cut at " << cut;
        EXPECT_EQ(e.message(), "the section ends inside " + (cut < 24 ? last : archive))
            << "cut at " << cut;
        ASSERT_TRUE(e.offset().has_value()) << "cut at " << cut;
        EXPECT_GE(*e.offset(), 100u) << "cut at " << cut;
        EXPECT_LE(*e.offset(), 100u + cut) << "cut at " << cut;
        EXPECT_EQ(t, before) << "cut at " << cut;
    }

    struct Case {
        const char* name;
        std::size_t at;  // the u64 replaced
        std::uint64_t value;
        std::string message;
        std::uint64_t offset;
    };
    // The layout: the last row's count at 0, its hashes C, D at 8 and 16; the archive's
    // count at 24, its hashes E, C, D, A, B at 32 to 64.
    const Case cases[] = {
        {"a huge count for the last row", 0, std::uint64_t{1} << 61,
         "the section ends inside " + last, 108},
        {"the largest count for the last row", 0, ~std::uint64_t{0},
         "the section ends inside " + last, 108},
        {"a huge count for the archive", 24, std::uint64_t{1} << 62,
         "the section ends inside " + archive, 132},
        {"one hash too many in the archive", 24, 6, "the section ends inside " + archive, 132},
        {"the last row's types out of order", 16, C - 1,
         "a hash out of order or repeated in " + last, 116},
        {"a type repeated in the archive", 48, C, "a hash out of order or repeated in " + archive,
         148},
        {"a last row's type missing from the archive", 16, 0xde00,
         "a last row's persistent type missing from the archive", 100},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> bytes = good;
        putU64(bytes, c.at, c.value);
        ModesTracker t = before;
        const Error e = readAt100(bytes, t);
        ASSERT_TRUE(e) << c.name;
        EXPECT_EQ(e.message(), c.message) << c.name;
        EXPECT_EQ(e.offset(), std::optional<std::uint64_t>(c.offset)) << c.name;
        EXPECT_EQ(t, before) << c.name;
    }
}

namespace {

// Tells the lab's observer and every filter of the test of the world's events.
class FilterFeed : public WorldObserver {
public:
    explicit FilterFeed(WorldObserver& labObserver) : lab(labObserver) {}

    void founded(const Critter& founder) override { lab.founded(founder); }
    void born(const Critter& child, const Critter& parent) override {
        lab.born(child, parent);
        for (PersistenceFilter* f : filters) f->born(child.getMember(), parent.getMember());
    }
    void died(const Critter& critter) override {
        for (PersistenceFilter* f : filters) f->died(critter.getMember());
        lab.died(critter);
    }
    void pruned(const Member& member) override { lab.pruned(member); }

    std::vector<PersistenceFilter*> filters;

private:
    WorldObserver& lab;
};

// Each living critter, its type its serial, so that a persistent set names its members.
std::vector<std::pair<const Member*, ModesType>> livingOf(const Sim& sim, const LabState& state) {
    std::vector<std::pair<const Member*, ModesType>> out;
    for (const Critter* c : sim.getCritters())
        out.push_back({c->getMember(), {state.recordOf(c->getMember()).serial, 0}});
    return out;
}

// The hand-built world of ModesTree with a filter of each length from 0 to 6 days, taking a
// row at the end of every day.
class ModesFiltered : public ModesTree {
protected:
    ModesFiltered() : feed(observer) {
        for (std::int64_t f = 0; f <= 6; ++f) {
            filters.emplace(f, std::make_unique<PersistenceFilter>());
            filters.at(f)->enable();
            feed.filters.push_back(filters.at(f).get());
        }
        world.sim->setObserver(&feed);
    }

    // Takes today's row in every filter, then runs the next day.
    void endDay() {
        row();
        simulateLabDay(*world.sim, &world.config, state);
    }
    void row() {
        const auto living = livingOf(*world.sim, state);
        for (auto& [f, filter] : filters) {
            const auto set = filter->takeRow(world.sim->getDate(), living, f);
            if (!set) {
                last[f] = std::nullopt;
                continue;
            }
            std::multiset<std::string> members;
            for (const ModesType& t : *set) members.insert(names.at(t.type));
            last[f] = std::set<std::string>(members.begin(), members.end());
            EXPECT_EQ(members.size(), set->size()) << "a member twice with a filter of " << f;
        }
    }

    FilterFeed feed;
    std::map<std::int64_t, std::unique_ptr<PersistenceFilter>> filters;
    std::map<std::int64_t, std::optional<std::set<std::string>>> last;
};

}  // namespace

// The tree drops a dead member with one line below it; the filter still counts such an
// ancestor, which lived then and whose line lives now.
TEST_F(ModesFiltered, ADeadMemberWithOneLivingLineCounts) {
    // r lives on; m, its child of day 2, dies on day 5 over its one child m1 of day 3.
    Critter* r = add("r", 100);
    endDay();
    Critter* m = add("m", 2, r);
    endDay();
    add("m1", 100, m);
    endDay();
    endDay();
    endDay();
    row();
    ASSERT_EQ(world.sim->getDate(), 6);
    ASSERT_NE(record("m1"), nullptr);
    EXPECT_EQ(record("m"), nullptr);  // contracted away by the tree

    const std::pair<std::int64_t, std::set<std::string>> want[] = {
        {1, {"r", "m1"}}, {2, {"r", "m", "m1"}}, {3, {"r", "m", "m1"}}, {4, {"r", "m"}}, {5, {"r"}},
    };
    for (const auto& [f, members] : want) EXPECT_EQ(last.at(f), members) << "filter " << f;
}

TEST_F(ModesFiltered, TheSetIsTheMembersLivingAtThatRowWithALivingLineNow) {
    // The lives of ModesTree's case: p dies on day 4 over two children, q on day 5 over
    // one, g and its child both on day 5; c4 is born on day 4, c5 on day 5.
    Critter* p = add("p", 2);
    Critter* p1 = add("p1", 100, p);
    Critter* q = add("q", 3);
    Critter* g = add("g", 3);
    endDay();
    add("p2", 100, p);
    add("g1", 2, g);
    endDay();
    add("q1", 100, q);
    endDay();
    add("c4", 100, p1);
    endDay();
    add("c5", 100, p1);
    endDay();
    row();
    ASSERT_EQ(world.sim->getDate(), 6);
    struct Case {
        const char* name;
        std::int64_t filter;
        std::optional<std::set<std::string>> members;
    };
    const Case cases[] = {
        {"no filter: the living", 0, {{"p1", "p2", "c4", "c5", "q1"}}},
        {"one day", 1, {{"p1", "p2", "c4", "c5", "q1"}}},
        // p died on day 4 and does not count; c4, born that day, does; c5 is too young; q,
        // dead, counts beside its living child; g and g1 lived then, but their line is gone.
        {"two days", 2, {{"p1", "p2", "c4", "q", "q1"}}},
        {"three days", 3, {{"p", "p1", "p2", "q", "q1"}}},
        {"four days", 4, {{"p", "p1", "p2", "q"}}},
        {"the first row", 5, {{"p", "p1", "q"}}},
        {"before the first row: not known", 6, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(last.at(c.filter), c.members) << c.name;
}

namespace {

// What a run's own records say, apart from the filter: each critter's parent and the
// critters living at each row.
class Lineage : public FilterFeed {
public:
    Lineage(WorldObserver& labObserver, const LabState& kept)
        : FilterFeed(labObserver), state(kept) {}

    void born(const Critter& child, const Critter& parent) override {
        FilterFeed::born(child, parent);
        parentOf[serial(child)] = serial(parent);
    }
    std::uint64_t serial(const Critter& c) const { return state.recordOf(c.getMember()).serial; }

    std::map<std::uint64_t, std::uint64_t> parentOf;  // founders have none

private:
    const LabState& state;
};

// The critters of `then` that live at `now` or have a descendant living there, found by
// walking every living critter's parents.
std::vector<std::uint64_t> bruteForce(const std::map<std::uint64_t, std::uint64_t>& parentOf,
                                      const std::set<std::uint64_t>& then,
                                      const std::set<std::uint64_t>& now) {
    std::set<std::uint64_t> seen, out;
    for (std::uint64_t s : now) {
        for (std::uint64_t a = s;;) {
            if (!seen.insert(a).second) break;
            if (then.count(a)) out.insert(a);
            const auto p = parentOf.find(a);
            if (p == parentOf.end()) break;
            a = p->second;
        }
    }
    return {out.begin(), out.end()};
}

std::vector<std::uint64_t> sortedSerials(const std::vector<ModesType>& set) {
    std::vector<std::uint64_t> out;
    for (const ModesType& t : set) out.push_back(t.type);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// On runs with births, deaths and top-ups every day, rows every ten days: the filter's set
// is the one every critter's parents give, and its nodes are exactly the members of the
// sets of the rows it keeps.
TEST(ModesFilter, EqualsTheSetTheParentsGiveOnRealRuns) {
    Config fertile = defaultConfig();
    fertile.reproduceEnergy = 40;
    fertile.reproduceCost = 10;
    fertile.foodEnergy = 8;
    const std::int64_t lengths[] = {0, 10, 40, 150, 155};
    for (std::uint32_t seed : {4u, 5u}) {
        const Config config = seed == 4 ? defaultConfig() : fertile;
        Sim sim(&config, seed);
        LabState state;
        LabObserver labObserver(state);
        Lineage lineage(labObserver, state);
        std::map<std::int64_t, std::unique_ptr<PersistenceFilter>> filters;
        for (std::int64_t f : lengths) {
            filters.emplace(f, std::make_unique<PersistenceFilter>());
            filters.at(f)->enable();
            lineage.filters.push_back(filters.at(f).get());
        }
        sim.setObserver(&lineage);
        state.day = sim.getDate();
        std::map<std::int64_t, std::set<std::uint64_t>> livingAt;  // by row
        // Sets holding a critter dead by the row, and one beside a nearer member of its line.
        std::size_t withDead = 0, withElder = 0;
        for (int n = 0; n < 300; ++n) {
            simulateLabDay(sim, &config, state);
            const std::int64_t today = sim.getDate();
            if (today % 10 != 0) continue;
            const auto living = livingOf(sim, state);
            for (const auto& [m, type] : living) livingAt[today].insert(type.type);
            for (std::int64_t f : lengths) {
                PersistenceFilter& filter = *filters.at(f);
                const auto got = filter.takeRow(today, living, f);
                const std::string where = "seed " + std::to_string(seed) + " day " +
                                          std::to_string(today) + " filter " + std::to_string(f);
                const auto from = livingAt.upper_bound(today - f);
                if (from == livingAt.begin()) {
                    EXPECT_FALSE(got.has_value()) << where;
                    continue;
                }
                ASSERT_TRUE(got.has_value()) << where;
                const std::int64_t then = std::prev(from)->first;
                const auto want = bruteForce(lineage.parentOf, livingAt[then], livingAt[today]);
                ASSERT_EQ(sortedSerials(*got), want) << where;
                ASSERT_EQ(got->size(), want.size()) << where;
                for (std::uint64_t s : want)
                    if (!livingAt[today].count(s)) {
                        ++withDead;
                        break;
                    }
                for (std::uint64_t s : want) {
                    bool elder = false;
                    for (auto p = lineage.parentOf.find(s); p != lineage.parentOf.end();
                         p = lineage.parentOf.find(p->second))
                        if (std::binary_search(want.begin(), want.end(), p->second)) elder = true;
                    if (elder) {
                        ++withElder;
                        break;
                    }
                }
                // Memory: a node for each member of the set of each row from `then` on.
                std::size_t kept = 0;
                for (auto r = std::prev(from); r != livingAt.end(); ++r)
                    kept += bruteForce(lineage.parentOf, r->second, livingAt[today]).size();
                EXPECT_EQ(filter.liveNodes(), kept) << where;
            }
        }
        EXPECT_GT(withDead, 0u) << "seed " << seed;
        EXPECT_GT(withElder, 0u) << "seed " << seed;
    }
}

// A long run of a small world: the nodes stay within the rows of the filter's span times
// the critters a row can hold, however many rows pass.
TEST(ModesFilter, ALongRunKeepsOnlyTheRowsWithinTheFilter) {
    Config config = defaultConfig();
    config.width = 12;
    config.height = 12;
    Sim sim(&config, 7);
    LabState state;
    LabObserver labObserver(state);
    FilterFeed feed(labObserver);
    PersistenceFilter filter;
    feed.filters.push_back(&filter);
    sim.setObserver(&feed);
    state.day = sim.getDate();
    constexpr std::int64_t kEvery = 10, kFilter = 100;
    const std::size_t cells = 12 * 12;
    std::size_t most = 0;
    for (int n = 0; n < 4000; ++n) {
        simulateLabDay(sim, &config, state);
        if (sim.getDate() % kEvery != 0) continue;
        const auto living = livingOf(sim, state);
        (void)filter.takeRow(sim.getDate(), living, kFilter);
        most = std::max(most, filter.liveNodes());
        // A node for every living critter at least, and the ancestors of the rows before.
        ASSERT_GE(filter.liveNodes(), living.size()) << "day " << sim.getDate();
        ASSERT_LE(filter.liveNodes(), (kFilter / kEvery + 1) * cells) << "day " << sim.getDate();
    }
    EXPECT_GT(most, cells);  // more than a row's worth: the span is kept
}

namespace {

// A set's types in its order, to compare.
std::optional<std::vector<std::uint64_t>> typesIn(
    const std::optional<std::vector<ModesType>>& set) {
    if (!set) return std::nullopt;
    std::vector<std::uint64_t> out;
    for (const ModesType& t : *set) out.push_back(t.type);
    return out;
}

// Lineage with the day each critter came, born or joined.
class Comings : public Lineage {
public:
    Comings(WorldObserver& labObserver, const LabState& kept)
        : Lineage(labObserver, kept), state(kept) {}

    void founded(const Critter& founder) override {
        Lineage::founded(founder);
        came[serial(founder)] = state.day;
    }
    void born(const Critter& child, const Critter& parent) override {
        Lineage::born(child, parent);
        came[serial(child)] = state.day;
        parents.insert(serial(parent));
    }

    // The critters that came after `lastRow` and live or have a living descendant, less
    // the founders among them that have had no child: the births a filter must keep.
    std::size_t needed(const std::set<std::uint64_t>& living, std::int64_t lastRow) const {
        std::set<std::uint64_t> kept;
        for (std::uint64_t s : living) {
            bool below = false;  // a child of this one is on the way up
            for (std::uint64_t a = s;;) {
                const auto when = came.find(a);  // the world's first founders: day 0
                if ((when == came.end() ? 0 : when->second) <= lastRow) break;
                const auto p = parentOf.find(a);
                if (p != parentOf.end() || below || parents.count(a)) kept.insert(a);
                if (p == parentOf.end()) break;
                a = p->second;
                below = true;
            }
        }
        return kept.size();
    }

    std::map<std::uint64_t, std::int64_t> came;
    std::set<std::uint64_t> parents;

private:
    const LabState& state;
};

// A world whose critters divide often and cheaply: many births between two rows.
Config fertileConfig() {
    Config config = defaultConfig();
    config.reproduceEnergy = 40;
    config.reproduceCost = 10;
    config.foodEnergy = 8;
    return config;
}

}  // namespace

// Rows far apart on a fertile world: a filter that is on keeps a birth record only for what
// came since the last row with a living line; one never switched on keeps nothing at all.
TEST(ModesFilter, BirthsBetweenRowsKeepOnlyTheAncestryOfTheLiving) {
    Config config = fertileConfig();
    Sim sim(&config, 5);
    LabState state;
    LabObserver labObserver(state);
    Comings comings(labObserver, state);
    PersistenceFilter on, off;
    on.enable();
    comings.filters = {&on, &off};
    sim.setObserver(&comings);
    state.day = sim.getDate();
    constexpr std::int64_t kEvery = 100;
    std::int64_t lastRow = -1;
    std::size_t most = 0;
    std::int64_t birthsAtRow = 0, freed = 0;  // most births since a row no longer kept
    for (int n = 0; n < 400; ++n) {
        simulateLabDay(sim, &config, state);
        const auto living = livingOf(sim, state);
        std::set<std::uint64_t> serials;
        for (const auto& [m, type] : living) serials.insert(type.type);
        ASSERT_EQ(on.birthRecords(), comings.needed(serials, lastRow)) << "day " << sim.getDate();
        most = std::max(most, on.birthRecords());
        freed = std::max(freed,
                         state.births - birthsAtRow - static_cast<std::int64_t>(on.birthRecords()));
        if (sim.getDate() % kEvery != 0) continue;
        (void)on.takeRow(sim.getDate(), living, 100);
        lastRow = sim.getDate();
        birthsAtRow = state.births;
        EXPECT_EQ(on.birthRecords(), 0u);
    }
    EXPECT_GT(most, 0u);
    EXPECT_GT(freed, 0);
    EXPECT_FALSE(off.enabled());
    EXPECT_EQ(off.birthRecords(), 0u);
    EXPECT_EQ(off.liveNodes(), 0u);
}

// A copy taken between rows, with births since the last one, goes on with the same sets and
// bytes as the filter it was copied from; rows taken on copies (as a peek at the next row
// takes) leave the original going on as one that was never copied.
TEST(ModesFilter, ACopyGoesOnAsTheOriginalAndLeavesItAlone) {
    Config config = fertileConfig();
    Sim sim(&config, 5);
    LabState state;
    LabObserver labObserver(state);
    FilterFeed feed(labObserver);
    PersistenceFilter never, copied;
    never.enable();
    copied.enable();
    feed.filters = {&never, &copied};
    sim.setObserver(&feed);
    state.day = sim.getDate();
    const auto serialOf = [&](const Member* m) { return state.recordOf(m).serial; };
    const auto bytesOf = [&](const PersistenceFilter& f) {
        ByteWriter out;
        f.write(out, serialOf);
        return out.bytes;
    };
    std::unique_ptr<PersistenceFilter> copy;
    std::size_t peeks = 0;
    for (int n = 0; n < 200; ++n) {
        simulateLabDay(sim, &config, state);
        const std::int64_t today = sim.getDate();
        const auto living = livingOf(sim, state);
        if (today == 55) {
            copy = std::make_unique<PersistenceFilter>(copied);
            feed.filters.push_back(copy.get());
            ASSERT_EQ(bytesOf(*copy), bytesOf(copied));
        }
        if (today % 10 != 0) {
            PersistenceFilter peek(copied);
            const auto peeked = peek.takeRow(today, living, 20);
            PersistenceFilter assigned;
            assigned = copied;
            EXPECT_EQ(typesIn(assigned.takeRow(today, living, 20)), typesIn(peeked))
                << "day " << today;
            if (peeked) ++peeks;
            continue;
        }
        const auto want = typesIn(never.takeRow(today, living, 20));
        EXPECT_EQ(typesIn(copied.takeRow(today, living, 20)), want) << "day " << today;
        if (copy) EXPECT_EQ(typesIn(copy->takeRow(today, living, 20)), want) << "day " << today;
        ASSERT_EQ(bytesOf(copied), bytesOf(never)) << "day " << today;
        if (copy) ASSERT_EQ(bytesOf(*copy), bytesOf(never)) << "day " << today;
    }
    EXPECT_GT(peeks, 0u);
    EXPECT_GT(never.liveNodes(), 0u);
}

// Saved between rows, with critters born since the last one, and read back into a second
// filter beside the first: both go on with the same sets and write the same bytes.
TEST(ModesFilterBytes, AFilterReadBackGoesOnAsTheOneThatWroteIt) {
    Config config = fertileConfig();
    Sim sim(&config, 5);
    LabState state;
    LabObserver labObserver(state);
    FilterFeed feed(labObserver);
    PersistenceFilter saved;
    feed.filters.push_back(&saved);
    sim.setObserver(&feed);
    state.day = sim.getDate();
    constexpr std::int64_t kFilter = 40;
    const auto serialOf = [&](const Member* m) { return state.recordOf(m).serial; };
    const auto memberOfSerial = [&](std::uint64_t serial) -> const Member* {
        for (const auto& [m, r] : state.members)
            if (r.serial == serial && m->getCritter() != nullptr) return m;
        return nullptr;
    };
    const auto bytesOf = [&](const PersistenceFilter& f) {
        ByteWriter out;
        f.write(out, serialOf);
        return out.bytes;
    };
    for (int n = 0; n < 125; ++n) {
        simulateLabDay(sim, &config, state);
        if (sim.getDate() % 10 == 0)
            (void)saved.takeRow(sim.getDate(), livingOf(sim, state), kFilter);
    }
    const std::vector<unsigned char> bytes = bytesOf(saved);
    PersistenceFilter loaded;
    ByteReader in(bytes.data(), bytes.size(), 0, "the section");
    ASSERT_FALSE(loaded.read(in, memberOfSerial));
    EXPECT_TRUE(in.done());
    EXPECT_EQ(loaded.liveNodes(), saved.liveNodes());
    EXPECT_EQ(bytesOf(loaded), bytes);
    feed.filters.push_back(&loaded);
    std::size_t known = 0;
    for (int n = 0; n < 100; ++n) {
        simulateLabDay(sim, &config, state);
        if (sim.getDate() % 10 != 0) continue;
        const auto living = livingOf(sim, state);
        const auto a = saved.takeRow(sim.getDate(), living, kFilter);
        const auto b = loaded.takeRow(sim.getDate(), living, kFilter);
        ASSERT_TRUE(a && b) << "day " << sim.getDate();
        EXPECT_EQ(sortedSerials(*a), sortedSerials(*b)) << "day " << sim.getDate();
        known += !a->empty();
    }
    EXPECT_GT(known, 0u);
    EXPECT_EQ(bytesOf(loaded), bytesOf(saved));
}

namespace {

// Members that are only addresses: the filter keeps them as keys and never looks inside.
struct Standins {
    int at[8] = {};
    const Member* operator()(int i) const { return reinterpret_cast<const Member*>(&at[i]); }
    std::uint64_t serialOf(const Member* m) const {
        return static_cast<std::uint64_t>(reinterpret_cast<const int*>(m) - at);
    }
};

// a and b found the world; c is born of a; a row on day 10 and on day 20 (filter 10); then
// b dies and d is born of c. Left: a10, a20 and c20 (up a10, side a20), held by a, c and d;
// d's birth from c20.
void seasonedFilter(PersistenceFilter& f, const Standins& m) {
    (void)f.takeRow(10, {{m(0), {0xa, 1}}, {m(1), {0xb, 2}}}, 10);
    f.born(m(2), m(0));
    (void)f.takeRow(20, {{m(0), {0xa, 1}}, {m(1), {0xb, 2}}, {m(2), {0xc, 3}}}, 10);
    f.died(m(1));
    f.born(m(3), m(2));
}

}  // namespace

TEST(ModesFilterBytes, DamagedBytesAreRefusedWithALineAndLeaveTheFilterAsItWas) {
    Standins m;
    const auto serialOf = [&](const Member* p) { return m.serialOf(p); };
    const auto memberOfSerial = [&](std::uint64_t s) -> const Member* {
        return s == 0 || s == 2 || s == 3 ? m(static_cast<int>(s)) : nullptr;
    };
    const auto bytesOf = [&](const PersistenceFilter& f) {
        ByteWriter out;
        f.write(out, serialOf);
        return out.bytes;
    };
    PersistenceFilter source;
    seasonedFilter(source, m);
    ASSERT_EQ(source.liveNodes(), 3u);
    const std::vector<unsigned char> good = bytesOf(source);
    // The rows' 17 bytes; 3 nodes of 36 from 25; 3 critters of 16 from 141; 1 birth of 24 from
    // 197.
    ASSERT_EQ(good.size(), 17u + 8 + 3 * 36 + 8 + 3 * 16 + 8 + 24);
    PersistenceFilter before;
    (void)before.takeRow(3, {{m(5), {0x55, 1}}}, 0);
    const std::vector<unsigned char> beforeBytes = bytesOf(before);
    {
        PersistenceFilter read;
        ByteReader in(good.data(), good.size(), 100, "the section");
        ASSERT_FALSE(read.read(in, memberOfSerial));
        EXPECT_EQ(bytesOf(read), good);
    }
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        ByteReader in(good.data(), cut, 100, "the section");
        const Error e = before.read(in, memberOfSerial);
        ASSERT_TRUE(e) << "cut at " << cut;
        EXPECT_EQ(e.message().rfind("the section ends inside the persistence filter's ", 0), 0u)
            << "cut at " << cut << ": " << e.message();
        EXPECT_EQ(bytesOf(before), beforeBytes) << "cut at " << cut;
    }

    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, std::uint64_t>> put;  // u64s replaced
        std::string message;
        std::uint64_t offset;  // a count too large is found past it
    };
    const std::string ends = "the section ends inside the persistence filter's ";
    const Case cases[] = {
        {"the first row after the last",
         {{1, 30}},
         "the persistence filter's rows out of order",
         100},
        {"a huge count of nodes", {{17, std::uint64_t{1} << 60}}, ends + "nodes", 125},
        {"a node after the last row",
         {{61, 30}},
         "a node outside the persistence filter's rows",
         161},
        {"a node before the one ahead of it",
         {{97, 15}},
         "a node out of day order in the persistence filter",
         197},
        {"an up to a later node",
         {{45, 2}},
         "a node's up that is not a node of an earlier day",
         145},
        {"an up to a node of the same day",
         {{117, 2}},
         "a node's up that is not a node of an earlier day",
         217},
        {"a side to another day",
         {{125, 1}},
         "a node's side that is not another node of its day",
         225},
        {"a side to itself", {{125, 3}}, "a node's side that is not another node of its day", 225},
        {"a side to no node", {{125, 4}}, "a node's side that is not another node of its day", 225},
        {"sides that come round", {{89, 3}}, "a node's side that comes round again", 225},
        {"a huge count of critters", {{133, ~std::uint64_t{0}}}, ends + "living", 241},
        {"a serial twice",
         {{157, 0}},
         "a serial twice or out of order in the persistence filter",
         257},
        {"a serial of no living critter",
         {{173, 9}},
         "a serial of no living critter in the persistence filter",
         273},
        {"a critter's node of an earlier row",
         {{149, 0}},
         "a critter's node that is not a node of the last row",
         249},
        {"a critter's node past the nodes",
         {{149, 3}},
         "a critter's node that is not a node of the last row",
         249},
        {"a node nothing holds",
         {{81, 0}, {117, 0}},
         "a node nothing holds in the persistence filter",
         125},
        {"a huge count of births", {{189, std::uint64_t{1} << 59}}, ends + "births", 297},
        {"a birth of a dead critter's serial",
         {{197, 10}},
         "a serial of no living critter in the persistence filter",
         297},
        {"a birth of a later birth",
         {{205, 1}},
         "a birth of a later one in the persistence filter",
         305},
        {"a birth from a node of an earlier row",
         {{213, 1}},
         "a birth's parent's node that is not a node of the last row",
         313},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> bytes = good;
        for (const auto& [at, value] : c.put) putU64(bytes, at, value);
        ByteReader in(bytes.data(), bytes.size(), 100, "the section");
        const Error e = before.read(in, memberOfSerial);
        ASSERT_TRUE(e) << c.name;
        EXPECT_EQ(e.message(), c.message) << c.name;
        EXPECT_EQ(e.offset(), std::optional<std::uint64_t>(c.offset)) << c.name;
        EXPECT_EQ(bytesOf(before), beforeBytes) << c.name;
    }
}
