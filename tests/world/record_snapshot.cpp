// Writes the kept snapshots that the suite loads.
//
//   record_snapshot FILE        the recorded run default-seed1 after day 10000; the kept
//                               file is made by the sanitizer build, so that the optimised
//                               build shows it reads what the other build wrote
//   record_snapshot --seeds DIR small stored files to start the loader's fuzz corpus from
#include <cstdio>
#include <cstring>
#include <fstream>

#include "creatures/bacteria.h"
#include "support/hash_runs.h"
#include "support/world_support.h"
#include "world/snapshot.h"

namespace {

bool write(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Worlds small enough for the fuzzer to change byte by byte: a few cells, short genomes, a
// tree with dead members.
int writeSeeds(const std::string& directory) {
    int written = 0;
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        Config config = smallConfig(3 + static_cast<int>(seed % 3), 2 + static_cast<int>(seed % 2));
        config.genomeLength = 3 + static_cast<int>(seed);
        config.minPopulation = 2 + static_cast<int>(seed % 3);
        config.initialFood = 40 * static_cast<int>(seed);
        config.reproduceEnergy = 40;
        config.reproduceCost = 8;
        config.initialEnergy = 60;
        World world(config, seed);
        for (int day = 0; day < 10 * static_cast<int>(seed); ++day)
            simulateDay(*world.sim, &world.config);
        std::vector<unsigned char> tool;
        if (seed % 2 == 0) tool = {'d', 'a', 'y', '\n', '1', '\n'};
        const auto bytes =
            encodeSnapshot(*world.sim, world.config, world.random().getRandomState(), tool,
                           seed == 6 ? SnapshotCompression::zstd : SnapshotCompression::none);
        if (!write(directory + "/seed-" + std::to_string(seed), bytes)) return 1;
        ++written;
    }
    std::printf("%d seeds\n", written);
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc == 3 && std::strcmp(argv[1], "--seeds") == 0) return writeSeeds(argv[2]);
    if (argc != 2) {
        std::fprintf(stderr, "usage: record_snapshot FILE | --seeds DIR\n");
        return 2;
    }
    const HashRun run = hashRuns().front();
    Sim sim(&run.config, run.seed);
    for (int day = 1; day <= 10000; ++day) simulateDay(sim, &run.config);
    const std::string error =
        saveSnapshot(argv[1], sim, run.config, sim.getRandom().getRandomState(), {}).message();
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}
