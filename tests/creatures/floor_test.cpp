// The world benchmark's floor is a second copy of the interpreter; nothing else would notice
// if it stopped meaning the same. Every critter of a few evolved worlds takes one turn twice:
// once on each floor, from a snapshot taken just before, and once in the world.
#include "floor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "world/sim.h"

namespace {

struct Compared {
    int turns = 0;
    int actions[16] = {};  // turns ended by each opcode, 13 to 15
};

// The opcode of the instruction a turn ended on, when an action ended it.
int endingOpcode(const Critter& c, int ran, int steps) {
    if (ran >= steps) return -1;
    const Genome& g = c.getGenome();
    const std::uint32_t pc = c.getProgramCounter();
    return g[(pc == 0 ? g.size() : pc) - 1] & 15;
}

void compareOneDay(Sim& sim, const Config& config, const std::string& name, Compared& seen) {
    const std::vector<Critter*> walk(sim.getCritters().begin(), sim.getCritters().end());
    const bench::FloorRules rules = bench::rulesOf(config);
    for (Critter* c : walk) {
        if (c->getEnergy() <= 0) continue;
        bench::Snapshots bare;
        bench::addSnapshot(*c, sim.getField(), bare);
        bench::Snapshots kept = bare;
        const std::uint64_t bareRan = bench::floorTurns<false>(bare, 1, config.thinkSteps, rules);
        const std::uint64_t keptRan = bench::floorTurns<true>(kept, 1, config.thinkSteps, rules);
        const int ran = c->update();
        const std::string where = name + ", critter at (" + std::to_string(c->getX()) + ", " +
                                  std::to_string(c->getY()) + ")";
        const int ending = endingOpcode(*c, ran, config.thinkSteps);
        if (ending >= 13) ++seen.actions[ending];
        ++seen.turns;
        for (const bench::Snapshot* snap : {&bare.critters[0], &kept.critters[0]}) {
            const bool withRules = snap == &kept.critters[0];
            const std::string which = where + (withRules ? ", floor with rules" : ", bare floor");
            ASSERT_EQ(withRules ? keptRan : bareRan, static_cast<std::uint64_t>(ran)) << which;
            ASSERT_EQ(snap->pc, c->getProgramCounter()) << which;
            for (int r = 1; r < 4; ++r) ASSERT_EQ(snap->v[r], c->getReg(r)) << which << ", r" << r;
            ASSERT_EQ(snap->v[4], c->getDirection()) << which;
            // The bare floor leaves 0 for every eat and division; the world says whether
            // they succeeded.
            if (withRules || (ending != 13 && ending != 15)) {
                ASSERT_EQ(snap->v[0], c->getReg(0)) << which << ", r0 after opcode " << ending;
            }
        }
        ASSERT_EQ(kept.critters[0].energy, c->getEnergy()) << where << ", floor with rules";
    }
}

TEST(FloorCopy, BothFloorsTakeTheWorldsTurnsFromTheSameSnapshots) {
    struct Case {
        const char* name;
        std::uint32_t seed;
        int warmup;
        int genomeLength;
    };
    const Case cases[] = {
        {"default world, seed 1", 1, 3000, 256},
        {"default world, seed 3", 3, 3000, 256},
        {"short genomes, seed 1", 1, 3000, 16},
        {"fresh founders", 5, 1, 256},
    };
    Compared seen;
    for (const Case& c : cases) {
        Config config = defaultConfig();
        config.genomeLength = c.genomeLength;
        Sim sim(&config, c.seed);
        for (int day = 0; day < c.warmup; ++day) simulateDay(sim, &config);
        for (int day = 0; day < 20; ++day) {
            topUpPopulation(sim, &config);
            compareOneDay(sim, config, c.name + std::string(", day ") + std::to_string(day), seen);
            if (HasFatalFailure()) return;
        }
    }
    // The comparison means something only if the turns ended every way.
    EXPECT_GT(seen.turns, 1000);
    for (int opcode = 13; opcode <= 15; ++opcode)
        EXPECT_GT(seen.actions[opcode], 0) << "no turn ended on opcode " << opcode;
}

}  // namespace
