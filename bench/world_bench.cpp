// How fast the world runs headless with the built-in parameters: days per second, the
// population it carries, and the size of the genealogy tree. Prints figures; asserts nothing.
//
//   world_bench [days] [seeds]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "world/invariants.h"
#include "world/random.h"
#include "world/sim.h"

int main(int argc, char** argv) {
    const int days = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int seeds = argc > 2 ? std::atoi(argv[2]) : 3;
    const Config config = defaultConfig();
    std::printf("%-6s %8s %12s %10s %8s %10s %10s\n", "seed", "days", "days/second", "mean pop",
                "peak", "tree", "draws/day");
    for (int seed = 1; seed <= seeds; ++seed) {
        seedRandom(static_cast<std::uint32_t>(seed));
        Sim sim(&config);
        long long populationSum = 0;
        int peak = 0;
        const auto drawsBefore = randomDrawCount();
        const auto start = std::chrono::steady_clock::now();
        for (int day = 0; day < days; ++day) {
            simulateDay(sim, &config);
            populationSum += sim.getNumCritters();
            if (sim.getNumCritters() > peak) peak = sim.getNumCritters();
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%-6d %8d %12.0f %10.1f %8d %10zu %10.0f\n", seed, days, days / seconds,
                    static_cast<double>(populationSum) / days, peak,
                    countMembers(sim.getPopulation()),
                    static_cast<double>(randomDrawCount() - drawsBefore) / days);
    }
    return 0;
}
