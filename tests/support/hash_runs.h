// The seeded runs whose per-day world hashes are kept as test data: whatever is changed
// inside the world, a seed must still give the very same world.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <fstream>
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
    Sim sim(&run.config, run.seed);
    for (int day = 1; day <= run.days; ++day) {
        simulateDay(sim, &run.config);
        if (!f(day, hashWorld(sim))) return;
    }
}

#if defined(PONDMICE_SOURCE_DIR)
// The hashes recorded for a run, day 1 first; empty when the data file is missing or a line
// is out of order.
inline std::vector<std::uint64_t> recordedHashes(const std::string& name) {
    std::ifstream in(std::string(PONDMICE_SOURCE_DIR) + "/tests/world/data/" + name + ".txt");
    std::vector<std::uint64_t> hashes;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        int day = 0;
        std::uint64_t hash = 0;
        if (std::sscanf(line.c_str(), "%d %" SCNx64, &day, &hash) != 2 ||
            day != static_cast<int>(hashes.size()) + 1)
            return {};
        hashes.push_back(hash);
    }
    return hashes;
}
#endif
