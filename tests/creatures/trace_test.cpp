// The trace of a turn: the same turn as the world's interpreter takes, step by step, with
// what each instruction saw and changed.
#include "creatures/trace.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/world_support.h"
#include "world/worldhash.h"

namespace {

// A seeded world of random critters with food and energy enough to divide, so that turns
// end in every way.
struct SeededWorld {
    explicit SeededWorld(std::uint32_t seed) : world(config(), seed) {
        Random& random = world.random();
        for (int i = 0; i < 24; ++i) {
            Genome genome(32);
            for (unsigned char& b : genome) b = static_cast<unsigned char>(random.randBelow(256));
            world.sim->add(new Bacteria(-1, -1, random.randBelow(4), 200, genome, &world.config));
        }
    }
    static Config config() {
        Config c = defaultConfig();
        c.width = 16;
        c.height = 12;
        c.initialFood = 40;
        c.minPopulation = 0;
        return c;
    }
    // Every critter alive at the start of the round takes one turn, newest first.
    template <typename TakeTurn>
    void round(TakeTurn&& take) {
        const std::vector<Critter*> now(world.sim->getCritters().begin(),
                                        world.sim->getCritters().end());
        for (Critter* critter : now) take(*critter);
    }
    World world;
};

}  // namespace

TEST(Trace, TakesTheSameTurnsAsTheWorldsInterpreter) {
    int ends[5] = {};
    for (std::uint32_t seed : {1u, 7u, 42u, 1234u, 99991u}) {
        SeededWorld plain(seed);
        std::uint64_t ran = 0;
        for (int r = 0; r < 6; ++r) {
            plain.round([&](Critter& c) { ran += static_cast<std::uint64_t>(c.update()); });
        }
        const std::uint64_t plainHash = hashWorld(*plain.world.sim);

        SeededWorld traced(seed);
        std::uint64_t steps = 0;
        for (int r = 0; r < 6; ++r) {
            traced.round([&](Critter& c) {
                const TurnTrace turn = traceTurn(c);
                steps += turn.steps.size();
                ++ends[static_cast<int>(turn.end)];
                EXPECT_EQ(turn.after.pc, c.getProgramCounter()) << "seed " << seed;
                EXPECT_EQ(turn.after.energy, c.getEnergy()) << "seed " << seed;
                if (!turn.steps.empty()) {
                    EXPECT_EQ(turn.steps.front().before.pc, turn.before.pc) << "seed " << seed;
                }
            });
        }
        EXPECT_EQ(hashWorld(*traced.world.sim), plainHash) << "seed " << seed;
        EXPECT_EQ(steps, ran) << "seed " << seed;
    }
    // The seeds reach every way a turn ends, so each was compared.
    for (int end = 1; end < 5; ++end) EXPECT_GT(ends[end], 0) << "turn end " << end;
}

namespace {

// Each turn of the day traced, or only marked.
struct Tracer : TurnTaker {
    int takeTurn(Critter& critter) override {
        if (marks) {
            std::vector<unsigned char> ran(critter.getGenome().size());
            return markTurn(critter, ran);
        }
        return static_cast<int>(traceTurn(critter).steps.size());
    }
    bool marks = false;
};

}  // namespace

TEST(Trace, DaysOfTracedOrMarkedTurnsAreTheWorldsDays) {
    for (bool marks : {false, true}) {
        for (std::uint32_t seed : {3u, 77u, 2024u}) {
            SeededWorld plain(seed);
            std::vector<std::uint64_t> hashes;
            for (int day = 0; day < 40; ++day) {
                plain.world.sim->update();
                hashes.push_back(hashWorld(*plain.world.sim));
            }
            SeededWorld traced(seed);
            Tracer tracer;
            tracer.marks = marks;
            for (int day = 0; day < 40; ++day) {
                traced.world.sim->update(tracer);
                ASSERT_EQ(hashWorld(*traced.world.sim), hashes[static_cast<std::size_t>(day)])
                    << "seed " << seed << (marks ? " marked" : " traced") << ", day " << day + 1;
            }
            EXPECT_EQ(traced.world.sim->getInstructionsRun(), plain.world.sim->getInstructionsRun())
                << "seed " << seed;
        }
    }
}

TEST(Trace, MarksEveryByteATurnReads) {
    // ld r1, 4; jmp r1; eat, never run; inc; a load in the last byte, whose immediate is
    // byte 0, going on at byte 1 (add r0): a loop of 32 steps without an action.
    World world(smallConfig(5, 5));
    Bacteria* critter = world.place(2, 2, 1, 100, {0x10, 4, 0x1c, 0x0f, 0x08, 0x00});
    std::vector<unsigned char> ran(6);
    EXPECT_EQ(markTurn(*critter, ran), 32);
    EXPECT_EQ(ran, (std::vector<unsigned char>{1, 1, 1, 0, 1, 1}));
}

TEST(Trace, ALoadInTheLastByteMarksByteZeroAsItsValue) {
    // A load at the end once marked nothing for its value, whose byte is round the end.
    // Started at byte 3, ld r0, [0] and then ld r1, 3 at byte 1, round and round: byte 0 is
    // read only as the load's value, never run.
    World world(smallConfig(5, 5));
    Bacteria* critter = world.place(2, 2, 1, 100, {0x0f, 0x10, 0x03, 0x00});
    critter->setProgramCounter(3);
    std::vector<unsigned char> ran(4);
    EXPECT_EQ(markTurn(*critter, ran), 32);
    EXPECT_EQ(ran, (std::vector<unsigned char>{1, 1, 1, 1}));
    EXPECT_EQ(critter->getReg(0), 0x0f);
}

TEST(Trace, OffsetsAreAsWideAsTheGenomesLastOffset) {
    // The width once came from the genome's length, so that a genome of 65,536 bytes, whose
    // offsets end at ffff, had five digits.
    struct Case {
        std::size_t length;
        const char* last;   // the last offset as a line shows it
        const char* first;  // and offset 0
    };
    const Case cases[] = {
        {4, "0003", "0000"},     {4096, "0fff", "0000"},    {4097, "1000", "0000"},
        {65536, "ffff", "0000"}, {65537, "10000", "00000"}, {1048576, "fffff", "00000"},
    };
    for (const Case& c : cases) {
        // inc at the last byte, going on round the end to byte 0.
        TraceStep step{};
        step.offset = static_cast<std::uint32_t>(c.length - 1);
        step.instruction = "inc";
        step.before.pc = step.offset;
        step.after.pc = 0;
        step.ended = TurnEnd::kSteps;
        const std::string line = formatStep(step, c.length);
        EXPECT_EQ(line.substr(0, line.find(" | r0")),
                  std::string(c.last) + "  inc | pc " + c.last + " -> " + c.first)
            << c.length << " bytes";
    }
}

namespace {

struct TurnCase {
    const char* name;
    Genome genome;
    int direction;
    int energy;
    int food;  // on the critter's cell
    TurnEnd end;
    bool succeeded;
    std::size_t steps;
    int jumps;
    int blocked;
    std::uint32_t pc;  // afterwards
};

}  // namespace

TEST(Trace, RecordsHowATurnEnds) {
    const TurnCase cases[] = {
        // ld r1, 3; eat
        {"a meal", {0x10, 3, 0x0f}, 1, 100, 5, TurnEnd::kEat, true, 2, 0, 0, 0},
        {"nothing to eat", {0x10, 3, 0x0f, 0x08}, 1, 100, 0, TurnEnd::kEat, false, 2, 0, 0, 3},
        // move north from the middle of a 3 by 3 field
        {"a move", {0x0e}, 1, 100, 0, TurnEnd::kMove, true, 1, 0, 0, 0},
        // jmp r1 with r1 = 0: every step jumps to 0
        {"a loop of jumps", {0x1c, 0x08}, 1, 100, 0, TurnEnd::kSteps, false, 32, 32, 0, 0},
        // jmp none is a no-op, not a jump
        {"jmp none", {0x6c}, 1, 100, 0, TurnEnd::kSteps, false, 32, 0, 0, 0},
        // div without the energy to divide
        {"a failed division", {0x0d}, 1, 50, 0, TurnEnd::kDivide, false, 1, 0, 0, 0},
        {"a division", {0x0d}, 1, 200, 0, TurnEnd::kDivide, true, 1, 0, 0, 0},
        {"no energy", {0x0f}, 1, 0, 0, TurnEnd::kNoEnergy, false, 0, 0, 0, 0},
    };
    for (const TurnCase& c : cases) {
        World world(smallConfig(3, 3));
        Bacteria* critter = world.place(1, 1, c.direction, c.energy, c.genome);
        world.field().setFood(1, 1, c.food);
        const TurnTrace turn = traceTurn(*critter);
        EXPECT_EQ(turn.end, c.end) << c.name;
        EXPECT_EQ(turn.succeeded, c.succeeded) << c.name;
        EXPECT_EQ(turn.steps.size(), c.steps) << c.name;
        int jumps = 0;
        int blocked = 0;
        for (const TraceStep& step : turn.steps) {
            jumps += step.jumped ? 1 : 0;
            blocked += step.blocked ? 1 : 0;
        }
        EXPECT_EQ(jumps, c.jumps) << c.name;
        EXPECT_EQ(blocked, c.blocked) << c.name;
        EXPECT_EQ(turn.after.pc, c.pc) << c.name;
        const int cost = c.end == TurnEnd::kNoEnergy ? 0 : 1;
        EXPECT_EQ(turn.after.energy, critter->getEnergy()) << c.name;
        if (c.end != TurnEnd::kDivide || !c.succeeded) {
            const int meal = c.end == TurnEnd::kEat && c.succeeded ? world.config.foodEnergy : 0;
            EXPECT_EQ(critter->getEnergy(), c.energy + meal - cost) << c.name;
        }
    }
}

TEST(Trace, ABlockedMoveLetsTheTurnGoOn) {
    World world(smallConfig(3, 3));
    // Facing east from the east edge: move is blocked, then eat ends the turn.
    Bacteria* critter = world.place(2, 1, 0, 100, {0x0e, 0x0f});
    const TurnTrace turn = traceTurn(*critter);
    ASSERT_EQ(turn.steps.size(), 2u);
    EXPECT_TRUE(turn.steps[0].blocked);
    EXPECT_EQ(turn.steps[0].ended, TurnEnd::kSteps);
    EXPECT_EQ(turn.steps[1].ended, TurnEnd::kEat);
    EXPECT_EQ(turn.end, TurnEnd::kEat);
}

TEST(Trace, LinesShowWhatChanged) {
    World world(smallConfig(3, 3));
    world.field().setFood(0, 0, 3);
    // ld r1, 3; jmp r1; move (north)
    Bacteria* critter = world.place(1, 1, 1, 100, {0x10, 3, 0x1c, 0x0e});
    const TurnTrace turn = traceTurn(*critter);
    ASSERT_EQ(turn.steps.size(), 3u);
    const unsigned char nw = turn.steps[0].before.looks[0];
    const std::string looks = "looks " + std::to_string(nw) + " 0 0 0 64 0 0 0 0";
    EXPECT_EQ(formatStep(turn.steps[0], 4),
              "0000  ld r1, 3 | pc 0000 -> 0002 | r0-r3 0 0 0 0 -> 0 3 0 0 | dir 1 | "
              "energy 100 | " +
                  looks);
    EXPECT_EQ(formatStep(turn.steps[1], 4),
              "0002  jmp r1 | pc 0002 -> 0003 | r0-r3 0 3 0 0 | dir 1 | energy 100 | " + looks +
                  " | jump 0003");
    const std::string move = formatStep(turn.steps[2], 4);
    EXPECT_EQ(move.substr(0, 29), "0003  move | pc 0003 -> 0000 ");
    EXPECT_EQ(move.substr(move.find(" | at")), " | at 1,1 -> 1,0 | ends the turn: move, done");
    EXPECT_EQ(formatTurnEnd(turn),
              "turn ended by move (done) after 3 instructions; energy 99 "
              "after the turn's cost");
}
