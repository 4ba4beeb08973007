// What pondmice-lab costs over the world alone: the same seeds and days run once as bare
// simulateDay calls (the floor) and once through `pondmice-lab run --csv --every K`, in the
// same process, alternating so that noise from other work falls on both. A second table
// splits the lab's share: the world with the lab listening, and the diversity columns
// measured every K days, each against the world alone. A third table times a whole row,
// every column (the standard-test phenotypes of the genomes no row has met, the genotype
// groups, the MODES columns), every K days on the default world and on a 1600x1200 one, per
// living critter, beside the days the world took between the rows, and the row without its
// tests per critter beside its target. The last: `run --csv --every 1` on the default world
// over the world alone, beside its target. Prints figures; asserts nothing.
//
//   lab_bench [days] [seeds] [every] [large-days]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "lab/commands/commands.h"
#include "lab/core/labstate.h"
#include "lab/core/phenotype.h"
#include "lab/core/stats.h"
#include "world/random.h"
#include "world/sim.h"

namespace {

// The most a row of every column may cost a living critter, in microseconds, on the large
// world; and the most a run with a row every day may cost over the world alone.
constexpr double kRowTarget = 0.3;
constexpr double kEveryDayTarget = 3.0;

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

// The world with the lab listening, and the time the diversity columns took every `every`
// days within it.
struct Listened {
    double seconds = 0;    // the days alone, the measurements left out
    double diversity = 0;  // the diversity columns, all rows
    long rows = 0;
    double population = 0;  // mean at the rows
};

Listened withTheLab(std::uint32_t seed, int days, int every) {
    using Clock = std::chrono::steady_clock;
    const Config config = defaultConfig();
    Listened out;
    const auto start = Clock::now();
    Sim sim(&config, seed);
    LabState state;
    LabObserver observer(state);
    sim.setObserver(&observer);
    state.day = sim.getDate();
    double total = 0;
    for (int day = 1; day <= days; ++day) {
        simulateLabDay(sim, &config, state);
        if (day % every != 0) continue;
        const auto before = Clock::now();
        Row row{};
        row.population = sim.getNumCritters();
        measureDiversity(sim, state, row);
        out.diversity += std::chrono::duration<double>(Clock::now() - before).count();
        total += row.population;
        ++out.rows;
    }
    out.seconds = std::chrono::duration<double>(Clock::now() - start).count() - out.diversity;
    out.population = out.rows > 0 ? total / static_cast<double>(out.rows) : 0;
    return out;
}

// Whole rows every `every` days of `days`, after `warmup` days and one row untimed (so that
// the phenotype cache holds what a run's would), against the days between them.
struct Rows {
    double days = 0;   // the days, rows left out
    double rows = 0;   // the rows, tests included
    double tests = 0;  // the standard tests of the genomes no row had met, within rows
    long count = 0;
    double population = 0;  // mean at the rows
    double tested = 0;      // genomes tested a row, on the mean
};

Rows wholeRows(int width, int height, int minPopulation, int warmup, int days, int every) {
    using Clock = std::chrono::steady_clock;
    Config config = defaultConfig();
    config.width = width;
    config.height = height;
    config.minPopulation = minPopulation;
    config.initialFood = 240000 * (width * height / (100 * 75));
    Sim sim(&config, 1);
    LabState state;
    LabObserver observer(state);
    sim.setObserver(&observer);
    state.day = sim.getDate();
    for (int day = 0; day < warmup; ++day) simulateLabDay(sim, &config, state);
    measureRow(sim, state, state.lastRow);
    state.lastRow = markOf(sim, state);
    Rows out;
    const std::uint64_t testedBefore = state.phenotypes.tested();
    for (int day = 1; day <= days; ++day) {
        const auto start = Clock::now();
        simulateLabDay(sim, &config, state);
        const auto simulated = Clock::now();
        out.days += std::chrono::duration<double>(simulated - start).count();
        if (day % every != 0) continue;
        // The genomes' tests first, through the cache the row asks, so that the rest of the
        // row is timed apart: the row then finds every phenotype kept.
        std::vector<const Genome*> genomes;
        std::vector<std::uint64_t> hashes;
        for (const Critter* c : sim.getCritters()) {
            genomes.push_back(&c->getGenome());
            hashes.push_back(genomeHash(c->getGenome()));
        }
        const auto tests = Clock::now();
        state.phenotypes.atRow(sim.getDate());
        state.phenotypes.phenotypes(genomes, hashes);
        const auto tested = Clock::now();
        const Row row = measureRow(sim, state, state.lastRow);
        state.lastRow = markOf(sim, state);
        out.tests += std::chrono::duration<double>(tested - tests).count();
        out.rows += std::chrono::duration<double>(Clock::now() - tests).count();
        out.population += row.population;
        ++out.count;
    }
    if (out.count > 0) {
        out.population /= static_cast<double>(out.count);
        out.tested = static_cast<double>(state.phenotypes.tested() - testedBefore) /
                     static_cast<double>(out.count);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--help") {
        std::printf("usage: lab_bench [days=30000] [seeds=3] [every=100] [large-days=300]\n");
        return 0;
    }
    const int days = argc > 1 ? std::atoi(argv[1]) : 30000;
    const int seeds = argc > 2 ? std::atoi(argv[2]) : 3;
    const int every = argc > 3 ? std::atoi(argv[3]) : 100;
    const int largeDays = argc > 4 ? std::atoi(argv[4]) : 300;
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

    // world alone: the floor again; listening: the same days with the lab's observer and
    // its executed maps; diversity: the diversity columns of a row every K days, their
    // microseconds a row and their share of the world alone's time.
    std::printf("\n%-5s %14s %14s %9s %6s %8s %12s %9s\n", "seed", "world alone s", "listening s",
                "overhead", "rows", "pop", "diversity us", "share");
    for (int seed = 1; seed <= seeds; ++seed) {
        double world = 1e30;
        Listened best;
        best.seconds = 1e30;
        for (int round = 0; round < 2; ++round) {
            world = std::min(world, worldAlone(static_cast<std::uint32_t>(seed), days));
            const Listened l = withTheLab(static_cast<std::uint32_t>(seed), days, every);
            if (l.seconds + l.diversity < best.seconds + best.diversity) best = l;
        }
        std::printf("%-5d %14.3f %14.3f %8.1f%% %6ld %8.1f %12.1f %8.2f%%\n", seed, world,
                    best.seconds, 100.0 * (best.seconds / world - 1.0), best.rows, best.population,
                    best.rows > 0 ? 1e6 * best.diversity / static_cast<double>(best.rows) : 0.0,
                    100.0 * best.diversity / world);
    }

    // days s: the world's own days between the rows (the lab listening), the floor of the
    // row's share; rows: how many, timed; tested: genomes a row ran the standard test on
    // (those no row had met); ms/row and us/critter: a whole row, and the same a living
    // critter; share: the rows' time over the days'. Seed 1; the large world after 600 days,
    // as world_bench takes it.
    std::printf("\nwhole rows every %d days, %u threads for the tests\n", every,
                PhenotypeCache::threadsToUse(std::size_t{1} << 20));
    std::printf("%-9s %7s %9s %10s %6s %9s %10s %11s %8s %10s %11s %8s\n", "field", "days", "pop",
                "days s", "rows", "tested", "ms/row", "us/critter", "share", "us/test", "rest us/c",
                "target");
    struct World {
        int width, height, minPopulation, warmup, days;
    };
    const World worlds[] = {{100, 75, 50, 20000, days}, {1600, 1200, 12800, 600, largeDays}};
    for (const World& f : worlds) {
        if (f.days < every) continue;
        const Rows r = wholeRows(f.width, f.height, f.minPopulation, f.warmup, f.days, every);
        const std::string name = std::to_string(f.width) + "x" + std::to_string(f.height);
        const double perRow = r.count > 0 ? r.rows / static_cast<double>(r.count) : 0;
        const double perTest =
            r.tested > 0 ? 1e6 * r.tests / (r.tested * static_cast<double>(r.count)) : 0.0;
        const double rest =
            r.count > 0 && r.population > 0
                ? 1e6 * (r.rows - r.tests) / static_cast<double>(r.count) / r.population
                : 0.0;
        std::printf("%-9s %7d %9.0f %10.3f %6ld %9.0f %10.2f %11.2f %7.1f%% %10.2f %11.3f %8.1f\n",
                    name.c_str(), f.days, r.population, r.days, r.count, r.tested, 1e3 * perRow,
                    r.population > 0 ? 1e6 * perRow / r.population : 0.0, 100.0 * r.rows / r.days,
                    perTest, rest, kRowTarget);
        std::fflush(stdout);
    }

    // A row every day on the default world: the run through the lab over the world alone,
    // the faster of two each, beside the target.
    std::printf("\n%-5s %7s %14s %18s %7s %7s\n", "seed", "days", "world alone s",
                "lab --every 1 s", "ratio", "target");
    for (int seed = 1; seed <= seeds; ++seed) {
        double world = 1e30, lab = 1e30;
        for (int round = 0; round < 2; ++round) {
            world = std::min(world, worldAlone(static_cast<std::uint32_t>(seed), days));
            lab = std::min(lab, throughTheLab(static_cast<std::uint32_t>(seed), days, 1, csv));
        }
        std::printf("%-5d %7d %14.3f %18.3f %7.2f %7.1f\n", seed, days, world, lab, lab / world,
                    kEveryDayTarget);
    }
    std::remove(csv.c_str());
    return 0;
}
