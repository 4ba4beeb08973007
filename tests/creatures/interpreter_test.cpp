// The register machine: every opcode, the register map, the circular program counter, how a
// turn ends and what it costs.
#include <gtest/gtest.h>

#include <string>

#include "support/world_support.h"

namespace {

// A row may stop after pc: the heading then defaults to 1, north, where the critter starts, and r1
// to r3 to 0, so a row names only the registers it changes.
struct Case {
    const char* name;
    Genome genome;
    int thinks;         // calls of think()
    bool ended;         // the last call raised ActionPerformed
    unsigned char acc;  // register 0 afterwards
    std::uint32_t pc;   // program counter afterwards
    int direction = 1;  // heading afterwards (starts north)
    unsigned char r1 = 0, r2 = 0, r3 = 0;
};

// A critter at (2, 2) of an empty 5 by 5 field, facing north, energy 100.
struct Machine {
    explicit Machine(Genome genome, int energy = 100, int direction = 1)
        : world(smallConfig(5, 5)),
          critter(world.place(2, 2, direction, energy, std::move(genome))) {}

    // Runs think() n times; true when the last one ended the turn.
    bool think(int n) {
        for (int i = 0; i < n; ++i) {
            try {
                // Only ActionPerformed counts as the end of a turn. Any other exception, such as
                // an IgnoreInstruction that think() failed to absorb, leaves this helper and fails
                // the test.
                critter->think();
            } catch (const ActionPerformed&) {
                if (i != n - 1) ADD_FAILURE() << "the turn ended at think " << i;
                return true;
            }
        }
        return false;
    }

    // Members are initialised in the order they are declared, so world must stay above critter,
    // whose initialiser calls world.place().
    World world;
    Bacteria* critter;
};

// Needs a length of at least 3 for the writes below. With length 150 the accumulator holds 200 and
// the jump lands on 200 % 150 = 50; the increments that fill the rest are not reached in two
// thinks.
Genome withJumpTarget(int length) {
    Genome g(length, 0x08);
    g[0] = 0x00;  // load 200 into the accumulator
    g[1] = 200;
    g[2] = 0x0C;  // jump through the accumulator
    return g;
}

}  // namespace

TEST(Interpreter, Instructions) {
    // Arithmetic is on single bytes: 200 + 100 = 300 leaves 44, 10 - 20 leaves 246, 16 x 16 = 256
    // leaves 0. An ignored instruction still moves the program counter on, and a load moves it by
    // two even when its target cannot be written. A row may give pc before it wraps, since the
    // loop takes it modulo the length: {0x00, 200} says 2 and ends at 0.
    const Case cases[] = {
        {"load 200 into r0", {0x00, 200}, 1, false, 200, 2},
        {"load into r1 leaves r0", {0x10, 7}, 1, false, 0, 2, 1, 7},
        {"load 7 into the heading keeps the low bits", {0x40, 7}, 1, false, 0, 2, 3},
        {"load 255 into the heading", {0x40, 255}, 1, false, 0, 2, 3},
        {"load 4 into the heading", {0x40, 4, 0x08}, 1, false, 0, 2, 0},
        {"load into energy consumes two bytes, changes nothing", {0x50, 9, 0x08}, 1, false, 0, 2},
        {"load into a sense consumes two bytes", {0xF0, 9, 0x08}, 1, false, 0, 2},
        {"load in the last byte takes byte 0", {0x08, 0x00}, 2, false, 0x08, 1},
        {"a one-byte load is its own immediate", {0x40}, 1, false, 0, 0, 0},
        {"add wraps", {0x00, 200, 0x10, 100, 0x14}, 3, false, 44, 5, 1, 100},
        {"subtract wraps", {0x00, 10, 0x10, 20, 0x15}, 3, false, 246, 5, 1, 20},
        {"multiply wraps", {0x00, 16, 0x10, 16, 0x16}, 3, false, 0, 5, 1, 16},
        {"divide truncates", {0x00, 255, 0x10, 2, 0x17}, 3, false, 127, 5, 1, 2},
        {"divide by zero gives 255", {0x00, 9, 0x17}, 2, false, 255, 3},
        {"increment wraps", {0x00, 255, 0x08}, 2, false, 0, 3},
        {"increment does not read register 6", {0x68}, 1, false, 1, 0},
        {"add register 6 is ignored", {0x00, 5, 0x64}, 2, false, 5, 0},
        {"equal", {0x00, 7, 0x10, 7, 0x19}, 3, false, 1, 5, 1, 7},
        {"not equal", {0x00, 7, 0x10, 8, 0x19}, 3, false, 0, 5, 1, 8},
        {"less", {0x00, 3, 0x10, 7, 0x1A}, 3, false, 1, 5, 1, 7},
        {"less is unsigned", {0x00, 200, 0x10, 7, 0x1A}, 3, false, 0, 5, 1, 7},
        {"greater is unsigned", {0x00, 200, 0x10, 7, 0x1B}, 3, false, 1, 5, 1, 7},
        {"greater, equal values", {0x00, 7, 0x10, 7, 0x1B}, 3, false, 0, 5, 1, 7},
        {"copies through the registers",
         {0x00, 42, 0x01, 0x12, 0x23},
         4,
         false,
         42,
         5,
         1,
         42,
         42,
         42},
        {"copy the heading", {0x40, 2, 0x41}, 2, false, 0, 3, 2, 2},
        {"copy the energy", {0x51}, 1, false, 0, 0, 1, 100},
        {"copy register 6 is ignored", {0x00, 9, 0x01, 0x61}, 3, false, 9, 0, 1, 9},
        {"copy a sense: own cell", {0xB1}, 1, false, 0, 0, 1, 64},
        {"jump through the accumulator", {0x00, 3, 0x0C, 0x08, 0x08}, 2, false, 3, 3},
        {"jump wraps modulo the length", withJumpTarget(150), 2, false, 200, 50},
        {"jump through register 6 is ignored", {0x6C, 0x08}, 1, false, 0, 1},
        {"eat on bare ground ends the turn", {0xFF, 0x08}, 1, true, 0, 1},
    };
    for (const Case& c : cases) {
        Machine m(c.genome);
        const bool ended = m.think(c.thinks);
        EXPECT_EQ(ended, c.ended) << c.name;
        EXPECT_EQ(m.critter->getReg(0), c.acc) << c.name;
        EXPECT_EQ(m.critter->getProgramCounter(), c.pc % c.genome.size()) << c.name;
        EXPECT_EQ(m.critter->getDirection(), c.direction) << c.name;
        EXPECT_EQ(m.critter->getReg(1), c.r1) << c.name;
        EXPECT_EQ(m.critter->getReg(2), c.r2) << c.name;
        EXPECT_EQ(m.critter->getReg(3), c.r3) << c.name;
        EXPECT_EQ(m.critter->getEnergy(), 100) << c.name << ": think() takes no energy";
    }
}

TEST(Interpreter, ABlockedMoveLeavesZeroAndMovingLeavesOne) {
    // Facing east into a neighbour: blocked, the accumulator is 0 and the turn goes on.
    Machine m({0x08, 0x0E, 0x0E}, 100, 0);
    m.world.place(3, 2, 0, 50, {0x08});
    // The increment makes register 0 equal 1, so the 0 read after the blocked move must come from
    // the move itself.
    m.think(1);
    EXPECT_FALSE(m.think(1)) << "blocked by the neighbour to the east";
    EXPECT_EQ(m.critter->getReg(0), 0);
    m.world.field().moveCritter(m.world.field().getCritter(3, 2), 4, 4);
    EXPECT_TRUE(m.think(1)) << "a move that succeeds ends the turn";
    EXPECT_EQ(m.critter->getReg(0), 1);
    EXPECT_EQ(m.critter->getX(), 3);
    EXPECT_EQ(m.world.field().getCritter(3, 2), m.critter);
    EXPECT_EQ(m.world.field().getCritter(2, 2), nullptr);
}

// In every heading the cell straight ahead decides, whatever lies beside it: a neighbour or
// the edge blocks the move, food does not, not even at its highest look.
TEST(Interpreter, AMoveIsBlockedByANeighbourOrTheEdgeAheadButNotByFood) {
    // Indexed by heading: 0 east, 1 north, 2 west, 3 south. North is -1 because y grows towards
    // the south.
    const int aheadX[4] = {1, 0, -1, 0};
    const int aheadY[4] = {0, -1, 0, 1};
    enum class Ahead { FullFood, Neighbour, NeighbourBeside, Edge };
    struct Case {
        const char* name;
        Ahead ahead;
        bool moves;
    };
    const Case cases[] = {
        {"full food ahead", Ahead::FullFood, true},
        {"a neighbour ahead", Ahead::Neighbour, false},
        {"a neighbour to the left of the heading", Ahead::NeighbourBeside, true},
        {"the edge ahead", Ahead::Edge, false},
    };
    for (const Case& c : cases) {
        for (int heading = 0; heading < 4; ++heading) {
            SCOPED_TRACE(std::string(c.name) + ", heading " + std::to_string(heading));
            World w(smallConfig(5, 5));
            const int dx = aheadX[heading], dy = aheadY[heading];
            // From the centre (2, 2), two steps along the heading reach the last cell before the
            // edge: heading 1 gives (2, 0).
            const int x = c.ahead == Ahead::Edge ? 2 + 2 * dx : 2;
            const int y = c.ahead == Ahead::Edge ? 2 + 2 * dy : 2;
            if (c.ahead == Ahead::FullFood) w.field().setFood(x + dx, y + dy, 255);
            if (c.ahead == Ahead::Neighbour) w.place(x + dx, y + dy, 0, 50, {0x08});
            // The cell to the left of the heading: one turn anticlockwise.
            const int left = (heading + 1) % 4;
            if (c.ahead == Ahead::NeighbourBeside)
                w.place(x + aheadX[left], y + aheadY[left], 0, 50, {0x08});
            Bacteria* mover = w.place(x, y, heading, 50, {0x0E});
            bool ended = false;
            // Caught by hand because only half the rows end the turn; a blocked move returns
            // normally.
            try {
                mover->think();
            } catch (const ActionPerformed&) {
                ended = true;
            }
            EXPECT_EQ(ended, c.moves);
            EXPECT_EQ(mover->getReg(0), c.moves ? 1 : 0);
            EXPECT_EQ(mover->getX(), c.moves ? x + dx : x);
            EXPECT_EQ(mover->getY(), c.moves ? y + dy : y);
        }
    }
}

// A bite takes 1 food and gives 4 energy, and the total may reach but not pass 255: 251 + 4 = 255
// is allowed, 252 + 4 = 256 is refused with the food left in place.
TEST(Interpreter, EatChecksTheRoomForEnergyBeforeTheFood) {
    struct EatCase {
        const char* name;
        int energy;
        int food;
        unsigned char acc;
        int energyAfter;
        int foodAfter;
    };
    const EatCase cases[] = {
        {"eats", 100, 10, 1, 104, 9},
        {"251 can still eat up to 255", 251, 10, 1, 255, 9},
        {"252 is refused and takes no food", 252, 10, 0, 252, 10},
        {"no food", 100, 0, 0, 100, 0},
    };
    for (const EatCase& c : cases) {
        Machine m({0x0F}, c.energy);
        m.world.field().setFood(2, 2, c.food);
        // A 9 cannot be mistaken for the 1 of a bite or the 0 of a refusal, so either must have
        // been written by the eat.
        m.critter->setReg(0, 9);
        EXPECT_TRUE(m.think(1)) << c.name << ": every attempt to eat ends the turn";
        EXPECT_EQ(m.critter->getReg(0), c.acc) << c.name;
        EXPECT_EQ(m.critter->getEnergy(), c.energyAfter) << c.name;
        EXPECT_EQ(m.world.field().getFood(2, 2), c.foodAfter) << c.name;
    }
}

TEST(Interpreter, ABaseCritterThatReproducesOnlyEndsItsTurn) {
    World w(smallConfig(5, 5));
    // Built directly because place() gives a Bacteria, which with energy 200 and a free cell ahead
    // would divide here and write 1 to register 0. The base class keeps the 77 and adds no
    // critter.
    auto* critter = new Critter(2, 2, 0, 200, {0x00, 77, 0x0D}, &w.config);
    w.sim->add(critter);
    critter->think();
    EXPECT_THROW(critter->think(), ActionPerformed);
    EXPECT_EQ(critter->getReg(0), 77);
    EXPECT_EQ(w.sim->getNumCritters(), 1);
}

TEST(Registers, MapOfReadsAndWrites) {
    World w(smallConfig(4, 4));
    // Energy 300 is more than a register holds, so register 5 reads 300 - 256 = 44.
    Bacteria* corner = w.place(0, 0, 1, 300, {0x08});
    w.place(1, 0, 0, 10, {0x08});  // a neighbour to the east
    w.field().setFood(0, 1, 20);   // food to the south
    struct Read {
        int number;
        unsigned char value;
    };
    // Registers 7 to 15 look at the cells around and under the critter, row by row from north-west
    // to south-east. In this corner five of them lie outside the field and read 128. The critter's
    // own cell (11) and its neighbour's (12) read 64, the 20 food to the south (14) reads 2, and
    // the empty south-east cell (15) reads 0.
    const Read reads[] = {{4, 1},   {5, 44},   {7, 128}, {8, 128}, {9, 128}, {10, 128}, {11, 64},
                          {12, 64}, {13, 128}, {14, 2},  {15, 0},  {16, 0},  {-1, 0},   {99, 0}};
    for (const Read& r : reads) EXPECT_EQ(corner->getReg(r.number), r.value) << "reg " << r.number;
    EXPECT_THROW(corner->getReg(6), IgnoreInstruction);
    // Reading a number outside the map gives 0, but writing one throws, as does a write to energy
    // or a look.
    for (int number : {5, 6, 7, 11, 15, 16, -1})
        EXPECT_THROW(corner->setReg(number, 1), IgnoreInstruction) << "reg " << number;
    corner->setReg(0, 9);
    corner->setReg(2, 8);
    EXPECT_EQ(corner->getReg(0), 9);
    EXPECT_EQ(corner->getReg(1), 0);
    EXPECT_EQ(corner->getReg(2), 8);
    EXPECT_EQ(corner->getReg(3), 0);
    // The heading keeps the low two bits of what is written: 4 and above name no direction.
    const Read headings[] = {{0, 0}, {3, 3}, {4, 0}, {6, 2}, {0x81, 1}, {0xff, 3}};
    // Here number is the value written, not a register: 6 is binary 110 and leaves 2.
    for (const Read& h : headings) {
        corner->setReg(4, static_cast<unsigned char>(h.number));
        EXPECT_EQ(corner->getReg(4), h.value) << "heading written " << h.number;
        EXPECT_EQ(corner->getDirection(), h.value) << "heading written " << h.number;
    }
}

TEST(RandomCritter, TakesOneDrawForTheHeadingAndOneAByte) {
    Config config = defaultConfig();
    Random random(3);
    std::unique_ptr<Bacteria> a;
    // One draw for the heading and 256 for the bytes of the default genome make 257.
    EXPECT_EQ(drawsOf(random, [&] { a = std::make_unique<Bacteria>(&config, random); }), 257u);
    Random again(3);
    Bacteria b(&config, again);
    EXPECT_EQ(a->getGenome(), b.getGenome());
    EXPECT_EQ(a->getDirection(), b.getDirection());
    EXPECT_EQ(a->getGenome().size(), 256u);
    EXPECT_EQ(a->getEnergy(), 64);
    EXPECT_EQ(a->getX(), -1);
    EXPECT_EQ(a->getY(), -1);
    Random predicted(3);
    // Each prediction advances the generator, so the heading must be checked before the first
    // byte.
    EXPECT_EQ(a->getDirection(), predicted.randBelow(4)) << "the heading is the first draw";
    EXPECT_EQ(a->getGenome()[0], predicted.randBelow(256));
}

// Whole turns: Critter::update as the world calls it.
TEST(Turn, RunsUpToThinkStepsAndAlwaysCostsOne) {
    struct TurnCase {
        const char* name;
        Genome genome;
        int direction;
        int energy;
        int thinkSteps;
        unsigned char acc;
        std::uint32_t pc;
        int energyAfter;
    };
    // The counter wraps with the genome: 32 increments over 10 bytes end at 32 % 10 = 2. With
    // energy 1 all 32 steps still run, because the cost does not cut the turn short.
    const TurnCase cases[] = {
        {"32 increments", Genome(100, 0x08), 0, 50, 32, 32, 32, 49},
        {"no steps still costs one", Genome(10, 0x08), 0, 50, 0, 0, 0, 49},
        {"negative steps still costs one", Genome(10, 0x08), 0, 50, -3, 0, 0, 49},
        {"a move ends the turn", {0x08, 0x0E, 0x08, 0x08}, 0, 50, 32, 1, 2, 49},
        {"energy 1 ends the day at 0", Genome(10, 0x08), 0, 1, 32, 32, 2, 0},
        {"energy 0 does nothing", Genome(10, 0x08), 0, 0, 32, 0, 0, 0},
        {"a failed eat ends the turn and costs one", {0x08, 0x0F, 0x08}, 0, 20, 32, 0, 2, 19},
    };
    for (const TurnCase& c : cases) {
        Config config = smallConfig(5, 5);
        config.thinkSteps = c.thinkSteps;
        World w(config);
        Bacteria* critter = w.place(2, 2, c.direction, c.energy, c.genome);
        critter->update();
        EXPECT_EQ(critter->getReg(0), c.acc) << c.name;
        EXPECT_EQ(critter->getProgramCounter(), c.pc) << c.name;
        EXPECT_EQ(critter->getEnergy(), c.energyAfter) << c.name;
    }
}

TEST(Turn, AtTheEdgeMovesAreBlockedAllDayAndTheMachineCarriesOver) {
    World w(smallConfig(5, 5));
    // Seven bytes make the step count visible: 32 blocked moves end at 32 % 7 = 4, while in a
    // genome of 8 they would end at 0, the same as no step at all.
    Bacteria* critter = w.place(4, 0, 0, 10, Genome(7, 0x0E));  // facing east at the edge
    critter->update();
    EXPECT_EQ(critter->getX(), 4);
    EXPECT_EQ(critter->getEnergy(), 9);
    EXPECT_EQ(critter->getProgramCounter(), 32u % 7) << "32 blocked moves were run";
    // The next day starts where the last one stopped: after the successful move's byte.
    World v(smallConfig(5, 5));
    // Day one runs the move at byte 0 and stops with the counter at 1. Day two runs the increments
    // at 1, 2 and 3, wraps to byte 0 and moves again, which overwrites the 4 they left in register
    // 0 with 1.
    Bacteria* mover = v.place(0, 0, 0, 10, {0x0E, 0x08, 0x08, 0x08});
    mover->update();
    EXPECT_EQ(mover->getX(), 1);
    EXPECT_EQ(mover->getProgramCounter(), 1u);
    mover->update();
    EXPECT_EQ(mover->getX(), 2) << "three increments, then the move again ends the turn";
    EXPECT_EQ(mover->getProgramCounter(), 1u);
    EXPECT_EQ(mover->getReg(0), 1);
}

// A critter not yet added to a world used to read its looks through a null world.
TEST(Interpreter, ACritterOutsideAnyWorldSeesTheOutsideAndCannotMove) {
    const Config config = defaultConfig();
    // Add the north look to the accumulator, then move north.
    Bacteria loose(3, 3, 1, 50, Genome{0x84, 0x0E, 0x08}, &config);
    // Both looks give 128, the value for outside the field, even register 11, the critter's own
    // cell, which reads 64 inside a world.
    EXPECT_EQ(loose.getReg(8), 128);
    EXPECT_EQ(loose.getReg(11), 128);
    EXPECT_NO_THROW(loose.think());
    EXPECT_EQ(loose.getReg(0), 128);
    EXPECT_NO_THROW(loose.think()) << "the move is blocked, so the turn goes on";
    EXPECT_EQ(loose.getReg(0), 0);
    EXPECT_EQ(loose.getY(), 3);
    // The return value is the number of thinks run. Without a world no move in this genome can
    // succeed and end the turn, so all 32 steps are used, and the turn still costs 1 energy.
    EXPECT_EQ(loose.update(), 32) << "a whole turn of blocked moves and increments";
    EXPECT_EQ(loose.getEnergy(), 49);
}
