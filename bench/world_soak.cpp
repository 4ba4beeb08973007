// Soak runner for the headless world: many seeds, many days each, with a full consistency
// check of the world every few days. Prints one line per seed and stops at the first fault.
//
//   world_soak [--seeds A-B] [--days N] [--check-every K] [--config default|random]
//              [--signed-energies]
//
// With --config random every seed gets its own parameters, drawn from a generator of its own
// so that the world's random sequence is the same as with the seed alone. The draws keep to
// what the world requires of its parameters (a field of at least one cell, a stride and a
// genome of at least one, a free cell beyond minPopulation, a division that leaves both
// halves with energy) and roam freely elsewhere. --signed-energies also lets initialEnergy
// and foodEnergy go below zero.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <random>
#include <string>
#include <vector>

#include "base/graphics_error.h"
#include "lineage/population.h"
#include "world/invariants.h"
#include "world/random.h"
#include "world/sim.h"

namespace {

struct Options {
    std::uint32_t firstSeed = 1;
    std::uint32_t lastSeed = 10;
    long long days = 2000;
    long long checkEvery = 100;
    bool randomConfig = false;
    bool signedEnergies = false;
};

[[noreturn]] void usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [--seeds A-B] [--days N] [--check-every K] "
                 "[--config default|random] [--signed-energies]\n",
                 program);
    std::exit(2);
}

bool parseNumber(const char* text, long long& value) {
    char* end = nullptr;
    value = std::strtoll(text, &end, 10);
    return end != text && *end == '\0';
}

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const char* flag = argv[i];
        if (std::strcmp(flag, "--signed-energies") == 0) {
            options.signedEnergies = true;
            continue;
        }
        if (i + 1 >= argc) usage(argv[0]);
        const char* value = argv[++i];
        long long number = 0;
        if (std::strcmp(flag, "--seeds") == 0) {
            // "A-B", or a single seed "A".
            std::string text(value);
            const std::size_t dash = text.find('-');
            long long first = 0;
            long long last = 0;
            if (dash == std::string::npos) {
                if (!parseNumber(value, first)) usage(argv[0]);
                last = first;
            } else if (!parseNumber(text.substr(0, dash).c_str(), first) ||
                       !parseNumber(text.substr(dash + 1).c_str(), last)) {
                usage(argv[0]);
            }
            if (first < 0 || last < first || last > 0xffffffffLL) usage(argv[0]);
            options.firstSeed = static_cast<std::uint32_t>(first);
            options.lastSeed = static_cast<std::uint32_t>(last);
        } else if (std::strcmp(flag, "--days") == 0) {
            if (!parseNumber(value, number) || number < 0) usage(argv[0]);
            options.days = number;
        } else if (std::strcmp(flag, "--check-every") == 0) {
            if (!parseNumber(value, number) || number < 1) usage(argv[0]);
            options.checkEvery = number;
        } else if (std::strcmp(flag, "--config") == 0) {
            if (std::strcmp(value, "default") == 0) {
                options.randomConfig = false;
            } else if (std::strcmp(value, "random") == 0) {
                options.randomConfig = true;
            } else {
                usage(argv[0]);
            }
        } else {
            usage(argv[0]);
        }
    }
    return options;
}

// Uniform in [low, high].
int uniform(std::mt19937& rng, int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(rng);
}

// Mostly small values, now and then up to high: small worlds show edge faults soonest.
int skewed(std::mt19937& rng, int low, int high) {
    const int span = high - low;
    switch (uniform(rng, 0, 3)) {
        case 0:
            return low + uniform(rng, 0, std::min(span, 3));
        case 1:
            return low + uniform(rng, 0, std::min(span, 16));
        case 2:
            return low + uniform(rng, 0, std::min(span, span / 8 + 1));
        default:
            return uniform(rng, low, high);
    }
}

Config randomConfig(std::uint32_t seed, bool signedEnergies) {
    std::mt19937 rng(seed);
    Config config = defaultConfig();

    // Mostly small fields, where edges, crowding and the row wrap of the food spread come up
    // every day; a large field now and then, since a full one costs thousands of turns a day.
    static const int shapes[][2] = {{1, 1}, {1, 2}, {2, 1},  {3, 3},  {7, 1},
                                    {1, 7}, {2, 2}, {1, 50}, {50, 1}, {5, 4}};
    const int shapeCount = static_cast<int>(sizeof shapes / sizeof shapes[0]);
    const int size = uniform(rng, 0, 99);
    if (size < 20) {
        const int s = uniform(rng, 0, shapeCount - 1);
        config.width = shapes[s][0];
        config.height = shapes[s][1];
    } else if (size < 75) {
        config.width = skewed(rng, 1, 16);
        config.height = skewed(rng, 1, 16);
    } else if (size < 98) {
        config.width = uniform(rng, 1, 40);
        config.height = uniform(rng, 1, 40);
    } else if (size == 98) {
        config.width = uniform(rng, 0, 1) == 0 ? 100 : 200;
        config.height = config.width == 100 ? 75 : 150;
    } else {
        config.width = uniform(rng, 41, 200);
        config.height = uniform(rng, 1, 150);
    }
    const int cells = config.width * config.height;

    switch (uniform(rng, 0, 3)) {
        case 0:
            config.initialFood = uniform(rng, -5, 0);
            break;
        case 1:
            config.initialFood = uniform(rng, 1, 4 * cells);
            break;
        case 2:
            config.initialFood = uniform(rng, 0, std::min(64 * cells, 500000));
            break;
        default:
            config.initialFood = uniform(rng, 0, 500000);
            break;
    }
    config.foodGrowthStride = skewed(rng, 1, 200);
    config.foodSpreadInterval = uniform(rng, -2, 40);
    // An empty world is dull: minPopulation is 0 only now and then.
    switch (uniform(rng, 0, 15)) {
        case 0:
            config.minPopulation = 0;
            break;
        case 1:
        case 2:
        case 3:
            config.minPopulation = cells - 1;
            break;
        default:
            config.minPopulation = std::min(cells - 1, skewed(rng, 1, cells));
            break;
    }
    config.genomeLength = skewed(rng, 1, 600);
    config.maxEnergy = uniform(rng, 0, 2) == 0 ? 255 : uniform(rng, 0, 1000);
    config.initialEnergy = uniform(rng, signedEnergies ? -5 : 0, 1000);
    config.thinkSteps = uniform(rng, -2, 100);
    config.foodEnergy = uniform(rng, signedEnergies ? -8 : 0, 64);
    config.reproduceCost = uniform(rng, -20, 200);
    config.reproduceEnergy = config.reproduceCost + 2 + skewed(rng, 0, 500);
    config.mutations = uniform(rng, -1, 64);
    return config;
}

std::string describe(const Config& c) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "%dx%d food %d stride %d spread %d minPop %d genome %d energy %d/%d think %d "
                  "eat %d repro %d-%d mut %d",
                  c.width, c.height, c.initialFood, c.foodGrowthStride, c.foodSpreadInterval,
                  c.minPopulation, c.genomeLength, c.initialEnergy, c.maxEnergy, c.thinkSteps,
                  c.foodEnergy, c.reproduceEnergy, c.reproduceCost, c.mutations);
    return text;
}

// Runs one seed; prints its line and returns true when every check passed.
bool runSeed(std::uint32_t seed, const Options& options) {
    const Config config =
        options.randomConfig ? randomConfig(seed, options.signedEnergies) : defaultConfig();
    Sim sim(&config, seed);
    int peak = 0;
    long long day = 0;
    std::string fault = checkInvariants(sim);
    const auto start = std::chrono::steady_clock::now();
    try {
        while (fault.empty() && day < options.days) {
            simulateDay(sim, &config);
            ++day;
            peak = std::max(peak, sim.getNumCritters());
            if (day % options.checkEvery == 0 || day == options.days) fault = checkInvariants(sim);
        }
    } catch (const GraphicsError& error) {
        fault = "raised " + error.getMessage();
    } catch (const std::exception& error) {
        fault = std::string("raised ") + error.what();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!fault.empty()) {
        std::printf("FAIL seed %u day %lld (date %lld): %s\n  config: %s\n", seed, day,
                    static_cast<long long>(sim.getDate()), fault.c_str(), describe(config).c_str());
        std::fflush(stdout);
        return false;
    }
    std::printf("seed %u [%s] days %lld pop %d peak %d tree %zu %.0f days/s\n", seed,
                describe(config).c_str(), day, sim.getNumCritters(), peak,
                countMembers(sim.getPopulation()),
                seconds > 0 ? static_cast<double>(day) / seconds : 0.0);
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    long long passed = 0;
    long long failed = 0;
    for (std::uint64_t seed = options.firstSeed; seed <= options.lastSeed; ++seed) {
        if (runSeed(static_cast<std::uint32_t>(seed), options)) {
            ++passed;
        } else {
            ++failed;
            break;
        }
    }
    std::printf("%lld passed, %lld failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
