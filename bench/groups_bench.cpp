// What genotype groups cost on evolved worlds: default worlds after 20,000 days and a
// 1600x1200 world after 3,000 (its population steady from about day 1,000), genotypeGroups timed on
// their living critters' genomes at several distances, beside a floor from the same genomes:
// hashing each genome whole and sorting the hashes, the least a count of distinct genomes costs.
// With --sweep, the groups of the default world as a share of the population at every distance from
// 1 to 16, a row every --every days, for each number of mutations a division given. Prints figures;
// asserts nothing. Run it pinned: taskset -c 2 groups_bench.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "bench_cli.h"
#include "creatures/critter.h"
#include "lab/core/groups.h"
#include "world/sim.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<const Genome*> livingGenomes(const Sim& sim) {
    std::vector<const Genome*> out;
    for (const Critter* c : sim.getCritters()) out.push_back(&c->getGenome());
    return out;
}

std::size_t countOf(const std::vector<std::uint32_t>& groups) {
    std::uint32_t top = 0;
    for (std::uint32_t g : groups) top = std::max(top, g + 1);
    return top;
}

// The floor: every genome hashed whole, the hashes sorted and counted. Returns the count of
// distinct hashes, so that the work is not optimised away.
std::size_t hashAndSort(const std::vector<const Genome*>& genomes) {
    std::vector<std::uint64_t> hashes;
    hashes.reserve(genomes.size());
    for (const Genome* g : genomes) hashes.push_back(XXH3_64bits(g->data(), g->size()));
    std::sort(hashes.begin(), hashes.end());
    return static_cast<std::size_t>(std::unique(hashes.begin(), hashes.end()) - hashes.begin());
}

// The fastest of `rounds` runs of f, in seconds.
template <typename F>
double fastest(int rounds, F&& f) {
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        f();
        best = std::min(best, secondsSince(start));
    }
    return best;
}

struct WorldSize {
    const char* name;
    int width, height, days;
};

Config configFor(int width, int height, int mutations) {
    Config config = defaultConfig();
    // The defaults' density of food and of the population's floor, over the larger field.
    const double area = static_cast<double>(width) * height / (100.0 * 75.0);
    config.width = width;
    config.height = height;
    config.minPopulation = static_cast<std::int32_t>(config.minPopulation * area);
    config.initialFood = static_cast<std::int32_t>(config.initialFood * area);
    config.mutations = mutations;
    return config;
}

void timeWorld(const WorldSize& size, std::uint32_t seed, int rounds) {
    const Config config = configFor(size.width, size.height, defaultConfig().mutations);
    Sim sim(&config, seed);
    const auto start = Clock::now();
    for (int day = 0; day < size.days; ++day) simulateDay(sim, &config);
    const double worldSeconds = secondsSince(start);
    const std::vector<const Genome*> genomes = livingGenomes(sim);
    const double n = static_cast<double>(genomes.size());
    std::size_t distinct = 0;
    const double floor = fastest(rounds, [&] { distinct = hashAndSort(genomes); });
    std::printf("\n%s %dx%d, seed %u, %d days (%.0f s): %zu critters, %zu distinct genomes\n",
                size.name, size.width, size.height, seed, size.days, worldSeconds, genomes.size(),
                distinct);
    std::printf("%4s %9s %7s %11s %11s %13s %7s\n", "k", "groups", "/pop", "groups ms",
                "ns/critter", "floor ns/crit", "ratio");
    for (const unsigned k : {1u, 2u, 4u, 8u, 16u}) {
        std::vector<std::uint32_t> groups;
        const double seconds = fastest(rounds, [&] { groups = genotypeGroups(genomes, k); });
        const std::size_t count = countOf(groups);
        std::printf("%4u %9zu %7.3f %11.2f %11.1f %13.1f %7.1f\n", k, count,
                    static_cast<double>(count) / n, 1e3 * seconds, 1e9 * seconds / n,
                    1e9 * floor / n, seconds / floor);
        std::fflush(stdout);
    }
}

// Groups as a share of the population at every distance, a row every `every` days.
void sweep(const std::vector<int>& mutations, std::uint32_t seed, int days, int every) {
    for (const int m : mutations) {
        const Config config = configFor(100, 75, m);
        Sim sim(&config, seed);
        std::printf("\nmutations %d, seed %u: groups / population at distance k\n", m, seed);
        std::printf("%7s %6s %8s", "day", "pop", "distinct");
        for (unsigned k = 1; k <= 16; ++k) std::printf(" %5u", k);
        std::printf("\n");
        for (int day = 1; day <= days; ++day) {
            simulateDay(sim, &config);
            if (day % every != 0) continue;
            const std::vector<const Genome*> genomes = livingGenomes(sim);
            const double n = static_cast<double>(genomes.size());
            std::printf("%7d %6zu %8zu", day, genomes.size(), countOf(genotypeGroups(genomes, 0)));
            for (unsigned k = 1; k <= 16; ++k) {
                std::printf(" %5.3f", static_cast<double>(countOf(genotypeGroups(genomes, k))) / n);
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Genotype groups on evolved worlds, timed beside hashing and sorting their genomes."};
    std::uint32_t seed = 1;
    int seeds = 3;
    int days = 20000;
    int bigDays = 3000;
    int width = 1600, height = 1200;
    int rounds = 3;
    std::vector<int> sweepMutations;
    int sweepDays = 100000;
    int every = 1000;
    app.add_option("--seed", seed, "The worlds' seed (the first of the default world's)");
    app.add_option("--seeds", seeds, "Default worlds, of seeds from --seed on")
        ->check(CLI::PositiveNumber);
    app.add_option("--days", days, "Days of the default world")->check(CLI::PositiveNumber);
    app.add_option("--big-days", bigDays, "Days of the large world (0 leaves it out)")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--width", width, "The large world's width")->check(CLI::PositiveNumber);
    app.add_option("--height", height, "The large world's height")->check(CLI::PositiveNumber);
    app.add_option("--rounds", rounds, "Timed runs of each, the fastest kept")
        ->check(CLI::PositiveNumber);
    app.add_option("--sweep", sweepMutations,
                   "Instead: the default world's groups/population at k = 1..16 for each of "
                   "these mutations a division");
    app.add_option("--sweep-days", sweepDays, "Days of each sweep")->check(CLI::PositiveNumber);
    app.add_option("--every", every, "Days between the sweep's rows")->check(CLI::PositiveNumber);
    if (const int status = bench::parse(app, argc, argv); status >= 0) return status;

    if (!sweepMutations.empty()) {
        sweep(sweepMutations, seed, sweepDays, every);
        return 0;
    }
    std::printf(
        "genotypeGroups on the living critters' genomes of evolved worlds.\n"
        "  k              the distance: genomes within k substitutions are joined\n"
        "  groups, /pop   the groups, and as a share of the critters\n"
        "  groups ms      genotypeGroups, the fastest of %d runs\n"
        "  ns/critter     the same a critter\n"
        "  floor ns/crit  the floor a critter: each genome hashed whole, the hashes sorted\n"
        "  ratio          groups ms over the floor's\n",
        rounds);
    for (int s = 0; s < seeds; ++s) {
        timeWorld({"default world", 100, 75, days}, seed + static_cast<std::uint32_t>(s), rounds);
    }
    if (bigDays > 0) timeWorld({"large world", width, height, bigDays}, seed, rounds);
    return 0;
}
