// The seeded runs whose per-day world hashes are kept as test data: whatever is changed
// inside the world, a seed must still give the very same world.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "world/random.h"
#include "world/sim.h"
#include "world/worldhash.h"

struct HashRun {
    std::string name;  // also the data file's name, without ".txt"
    Config config;
    std::uint32_t seed;
    int days;
};

inline std::vector<HashRun> hashRuns() {
    std::vector<HashRun> runs;
    for (std::uint32_t seed = 1; seed <= 4; ++seed)
        runs.push_back({"default-seed" + std::to_string(seed), defaultConfig(), seed, 20000});
    Config large = defaultConfig();
    large.width = 400;
    large.height = 300;
    large.initialFood = 240000 * 16;
    large.minPopulation = 800;
    runs.push_back({"large-field-seed1", large, 1, 1500});
    Config shortGenome = defaultConfig();
    shortGenome.genomeLength = 16;
    runs.push_back({"short-genome-seed1", shortGenome, 1, 20000});
    return runs;
}

// Runs the world as the program does, seeded as the program seeds it, and hands the hash
// after each day to f(day, hash); stops early when f returns false.
template <typename F>
void runHashed(const HashRun& run, F&& f) {
    seedRandom(run.seed);
    Sim sim(&run.config);
    for (int day = 1; day <= run.days; ++day) {
        simulateDay(sim, &run.config);
        if (!f(day, hashWorld(sim))) return;
    }
}
