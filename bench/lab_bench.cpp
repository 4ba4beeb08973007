// What pondmice-lab costs over the world alone: the same seeds and days run once as bare
// simulateDay calls (the floor) and once through `pondmice-lab run --csv --every K`, in the
// same process, alternating so that noise from other work falls on both. Prints figures;
// asserts nothing.
//
//   lab_bench [days] [seeds] [every]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "lab/commands.h"
#include "world/random.h"
#include "world/sim.h"

namespace {

double worldAlone(std::uint32_t seed, int days) {
    const Config config = defaultConfig();
    const auto start = std::chrono::steady_clock::now();
    Sim sim(&config, seed);
    for (int day = 0; day < days; ++day) simulateDay(sim, &config);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double throughTheLab(std::uint32_t seed, int days, int every, const std::string& csv) {
    const auto start = std::chrono::steady_clock::now();
    std::ostringstream err;
    const int status =
        runLab({"pondmice-lab", "run", "--seed", std::to_string(seed), "--days",
                std::to_string(days), "--every", std::to_string(every), "--csv", csv},
               std::cin, std::cout, err);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (status != 0) {
        std::fprintf(stderr, "lab_bench: the lab failed: %s", err.str().c_str());
        std::exit(1);
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--help") {
        std::printf("usage: lab_bench [days=30000] [seeds=3] [every=100]\n");
        return 0;
    }
    const int days = argc > 1 ? std::atoi(argv[1]) : 30000;
    const int seeds = argc > 2 ? std::atoi(argv[2]) : 3;
    const int every = argc > 3 ? std::atoi(argv[3]) : 100;
    const std::string csv = "/tmp/lab_bench-" + std::to_string(getpid()) + ".csv";
    std::printf("%-5s %7s %14s %14s %9s\n", "seed", "days", "world alone s", "lab --csv s",
                "overhead");
    double worldTotal = 0, labTotal = 0;
    for (int seed = 1; seed <= seeds; ++seed) {
        // Twice each, alternating, keeping the faster of each pair.
        double world = 1e30, lab = 1e30;
        for (int round = 0; round < 2; ++round) {
            world = std::min(world, worldAlone(static_cast<std::uint32_t>(seed), days));
            lab = std::min(lab, throughTheLab(static_cast<std::uint32_t>(seed), days, every, csv));
        }
        worldTotal += world;
        labTotal += lab;
        std::printf("%-5d %7d %14.3f %14.3f %8.1f%%\n", seed, days, world, lab,
                    100.0 * (lab / world - 1.0));
    }
    std::printf("%-5s %7d %14.3f %14.3f %8.1f%%\n", "all", days * seeds, worldTotal, labTotal,
                100.0 * (labTotal / worldTotal - 1.0));
    std::remove(csv.c_str());
    return 0;
}
