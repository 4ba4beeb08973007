// Writes the kept snapshot that the suite loads: the recorded run default-seed1 after day
// 10000. The kept file is made by the sanitizer build, so that the optimised build shows it
// reads what the other build wrote.
//
//   record_snapshot tests/world/data/default-seed1-day10000.pmw
#include <cstdio>

#include "support/hash_runs.h"
#include "world/snapshot.h"

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: record_snapshot FILE\n");
        return 2;
    }
    const HashRun run = hashRuns().front();
    seedRandom(run.seed);
    Sim sim(&run.config);
    for (int day = 1; day <= 10000; ++day) simulateDay(sim, &run.config);
    const std::string error = saveSnapshot(argv[1], sim, run.config, getRandomState(), {});
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}
