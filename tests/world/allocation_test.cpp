// What a day asks of the heap: nothing for turns and deaths, and once the world's pools hold
// blocks of every size a birth needs, only the child's genome for a birth.
#include <gtest/gtest.h>

#include "support/heap_count.h"
#include "support/world_support.h"
#include "world/invariants.h"
#include "world/pool.h"

namespace {

// Heap allocations made by one update of the world.
int allocationsOfADay(Sim& sim) {
    return allocationsOf([&] { sim.update(); });
}

// A divider that faces free cells: a genome that divides at once, no mutation, enough
// energy for one division.
Config dividingConfig() {
    Config c = smallConfig(12, 12);
    c.mutations = 0;
    return c;
}

}  // namespace

// A death used to allocate: when it left a dead member with one child, the child was
// appended to its grandparent's children as a new list node. It now moves with its node.
TEST(DayAllocations, TurnsAndDeathsWithContractionAllocateNothing) {
    World w(smallConfig(12, 12));
    Bacteria* g = w.place(1, 1, 0, 50, {0x08});
    Bacteria* p = new Bacteria(3, 1, 0, 1, Genome{0x08}, &w.config);
    w.sim->add(p, g);
    Bacteria* q = new Bacteria(5, 1, 0, 50, Genome{0x08}, &w.config);
    w.sim->add(q, g);
    Bacteria* c1 = new Bacteria(3, 3, 0, 1, Genome{0x08}, &w.config);
    w.sim->add(c1, p);
    Bacteria* c2 = new Bacteria(5, 3, 0, 50, Genome{0x08}, &w.config);
    w.sim->add(c2, p);
    ASSERT_EQ(checkInvariants(*w.sim), "");
    Member* above = g->getMember();

    // p and c1 run their last turn: both end the day at energy 0.
    EXPECT_EQ(allocationsOfADay(*w.sim), 0) << "a day of turns";
    // Both die on the next walk, c1 first (newer); p's member is left with c2 alone and is
    // replaced by it under g.
    EXPECT_EQ(allocationsOfADay(*w.sim), 0) << "a day with deaths and a contraction";
    EXPECT_EQ(checkInvariants(*w.sim), "");
    EXPECT_EQ(w.sim->getNumCritters(), 3);
    ASSERT_EQ(above->getChildCount(), 2);
    EXPECT_EQ(above->childList().front(), q->getMember()) << "the older child stays first";
    EXPECT_EQ(above->childList().back(), c2->getMember()) << "the grandchild comes after";
    EXPECT_EQ(c2->getMember()->getParent(), above);
}

// A birth used to make seven allocations: the critter, its genome, its list node, its colour
// point and map node, its tree member and its entry among its parent's children. Only the
// genome's copy, a plain vector, is left.
TEST(DayAllocations, ABirthAllocatesOnlyItsGenomeOnceThePoolsHoldBlocks) {
    if (!Pools::inUse()) GTEST_SKIP() << "under AddressSanitizer every block comes from the heap";
    const Config config = dividingConfig();
    World w(config, 5);
    // A first birth and death fill the pools with blocks of every size a birth needs.
    Bacteria* first = w.place(2, 2, 0, 200, {0x0D});
    w.sim->update();
    ASSERT_EQ(w.sim->getNumCritters(), 2);
    for (int day = 0; day < 400 && w.sim->getNumCritters() > 0; ++day) w.sim->update();
    ASSERT_EQ(w.sim->getNumCritters(), 0) << "both starve";
    (void)first;

    w.place(6, 6, 3, 200, {0x0D});
    EXPECT_EQ(allocationsOfADay(*w.sim), 1);
    EXPECT_EQ(w.sim->getNumCritters(), 2) << "the day had its birth";
    EXPECT_EQ(checkInvariants(*w.sim), "");
}
