// Division: when it happens, where parent and child end up, the energy split, the mutated
// genome and the draws it makes.
#include "creatures/bacteria.h"

#include <gtest/gtest.h>

#include "support/world_support.h"

namespace {

// A genome that divides at once and then increments.
Genome divider(int length = 16) {
    Genome g(length, 0x08);
    g[0] = 0x0D;
    return g;
}

// Runs one think() of the critter, which must end its turn.
void divide(Critter* critter) {
    EXPECT_THROW(critter->think(), ActionPerformed);
}

}  // namespace

TEST(Division, RefusedWithoutEnergyOrRoomAndMakesNoDraw) {
    struct Case {
        const char* name;
        int x, y, direction, energy;
        bool blockAhead;
    };
    const Case cases[] = {
        {"energy 95 is too little", 10, 10, 0, 95, false},
        {"facing the east edge", 19, 10, 0, 96, false},
        {"facing the north edge", 10, 0, 1, 200, false},
        {"facing an occupied cell", 10, 10, 3, 96, true},
    };
    for (const Case& c : cases) {
        World w(smallConfig(20, 20));
        Bacteria* parent = w.place(c.x, c.y, c.direction, c.energy, divider());
        if (c.blockAhead) w.place(c.x, c.y + 1, 0, 10, {0x08});
        parent->setReg(0, 7);
        const int before = w.sim->getNumCritters();
        EXPECT_EQ(drawsOf(w.random(), [&] { divide(parent); }), 0u) << c.name;
        EXPECT_EQ(parent->getReg(0), 0) << c.name;
        EXPECT_EQ(parent->getEnergy(), c.energy) << c.name;
        EXPECT_EQ(parent->getX(), c.x) << c.name;
        EXPECT_EQ(parent->getY(), c.y) << c.name;
        EXPECT_EQ(w.sim->getNumCritters(), before) << c.name;
    }
}

TEST(Division, TheParentStepsAheadAndTheChildFacesAwayInTheCellLeft) {
    struct Case {
        int direction, energy;
        int parentX, parentY;
        int childDirection, share;
    };
    const Case cases[] = {
        {0, 96, 11, 10, 2, 32},
        {1, 97, 10, 9, 3, 32},
        {2, 255, 9, 10, 0, 111},
        {3, 100, 10, 11, 1, 34},
    };
    for (const Case& c : cases) {
        World w(smallConfig(20, 20));
        Bacteria* parent = w.place(10, 10, c.direction, c.energy, divider());
        parent->update();
        ASSERT_EQ(w.sim->getNumCritters(), 2) << "direction " << c.direction;
        auto* child = dynamic_cast<Bacteria*>(w.sim->getCritters().front());
        ASSERT_NE(child, nullptr) << "the child is a Bacteria";
        EXPECT_EQ(parent->getX(), c.parentX);
        EXPECT_EQ(parent->getY(), c.parentY);
        EXPECT_EQ(parent->getReg(0), 1);
        EXPECT_EQ(parent->getEnergy(), c.share - 1) << "the day's cost comes after the split";
        EXPECT_EQ(child->getX(), 10);
        EXPECT_EQ(child->getY(), 10);
        EXPECT_EQ(w.field().getCritter(10, 10), child);
        EXPECT_EQ(child->getDirection(), c.childDirection);
        EXPECT_EQ(child->getEnergy(), c.share);
        EXPECT_EQ(child->getProgramCounter(), 0u);
        EXPECT_EQ(child->getGenome().size(), parent->getGenome().size());
        EXPECT_EQ(child->getSim(), w.sim.get());
        EXPECT_EQ(parent->getGenome(), divider()) << "the parent's own genome never changes";
    }
}

TEST(Division, MutatesTheChildsCopyPositionThenValue) {
    Config config = smallConfig(20, 20);
    config.mutations = 3;
    World w(config);
    Bacteria* parent = w.place(10, 10, 0, 150, divider(64));
    // Predict the copy from the draws in their order: position, value, position, value...
    Random predicted(21);
    Genome expected = divider(64);
    for (int i = 0; i < 3; ++i) {
        const int position = predicted.randBelow(64);
        expected[position] = static_cast<unsigned char>(predicted.randBelow(256));
    }
    w.random().seedRandom(21);
    // The colour map draws one angle for a parent at the centre of the disc, which it is not
    // guaranteed to be, so count its draws separately.
    const auto mutationDraws = drawsOf(w.random(), [&] { divide(parent); });
    Critter* child = w.sim->getCritters().front();
    EXPECT_EQ(child->getGenome(), expected);
    EXPECT_GE(mutationDraws, 6u + 1u) << "2 x mutations, then at least one colour draw";

    Config exact = smallConfig(20, 20);
    exact.mutations = 0;
    World v(exact);
    Bacteria* twin = v.place(10, 10, 0, 150, divider(64));
    divide(twin);
    EXPECT_EQ(v.sim->getCritters().front()->getGenome(), twin->getGenome());
}

TEST(Division, DrawsExactlyTwicePerMutationPlusTheColourMap) {
    // A parent whose colour point sits at the centre: every child angle stays in the disc,
    // so the colour map draws once.
    World w(smallConfig(20, 20));
    Bacteria* parent = w.place(10, 10, 0, 150, divider());
    parent->getMolecule()->setPos(0.5f, 0.5f);
    EXPECT_EQ(drawsOf(w.random(), [&] { divide(parent); }), 2u * 4u + 1u);
}

TEST(Division, TheChildActsFromTheNextDayAndCanDivideInTurn) {
    World w(smallConfig(20, 20));
    Bacteria* parent = w.place(5, 10, 0, 255, divider());
    w.sim->update();
    ASSERT_EQ(w.sim->getNumCritters(), 2);
    Critter* child = w.sim->getCritters().front();
    EXPECT_EQ(child->getProgramCounter(), 0u) << "no instruction on its birth day";
    EXPECT_EQ(child->getEnergy(), 111);
    // Day two: the child, facing west, divides; the parent is blocked by a newcomer.
    w.place(7, 10, 0, 50, {0x08});
    w.sim->update();
    EXPECT_EQ(w.sim->getNumCritters(), 4);
    EXPECT_EQ(child->getX(), 4);
    Critter* grandchild = w.field().getCritter(5, 10);
    ASSERT_NE(grandchild, nullptr);
    EXPECT_EQ(grandchild->getDirection(), 0);
    EXPECT_EQ(grandchild->getEnergy(), 39);
    EXPECT_EQ(parent->getX(), 6);
    EXPECT_EQ(parent->getEnergy(), 109);
}
