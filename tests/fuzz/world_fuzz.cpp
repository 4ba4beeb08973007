// Fuzz target for the headless world: the input chooses a small parameter set, the seed and a
// handful of critters built from parts; the world then runs some days and must stay
// consistent after every one. Built with clang's libFuzzer.
//
//   world_fuzz [libFuzzer options] [corpus directory]
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/graphics_error.h"
#include "creatures/bacteria.h"
#include "world/invariants.h"
#include "world/random.h"
#include "world/sim.h"

namespace {

// Keeps to what the world requires of its parameters (at least one cell, a stride and a
// genome of at least one, a free cell beyond minPopulation, a division that leaves both
// halves with energy); everything else may be odd.
Config fuzzedConfig(FuzzedDataProvider& input) {
    Config config = defaultConfig();
    config.width = input.ConsumeIntegralInRange<int>(1, 12);
    config.height = input.ConsumeIntegralInRange<int>(1, 12);
    const int cells = config.width * config.height;
    config.initialFood = input.ConsumeIntegralInRange<int>(-5, 80 * cells);
    config.foodGrowthStride = input.ConsumeIntegralInRange<int>(1, 200);
    config.foodSpreadInterval = input.ConsumeIntegralInRange<int>(-2, 40);
    config.minPopulation = input.ConsumeIntegralInRange<int>(0, cells - 1);
    config.genomeLength = input.ConsumeIntegralInRange<int>(1, 64);
    config.initialEnergy = input.ConsumeIntegralInRange<int>(0, 1000);
    config.maxEnergy = input.ConsumeIntegralInRange<int>(0, 1000);
    config.thinkSteps = input.ConsumeIntegralInRange<int>(-2, 100);
    config.foodEnergy = input.ConsumeIntegralInRange<int>(0, 64);
    config.reproduceCost = input.ConsumeIntegralInRange<int>(-20, 200);
    config.reproduceEnergy = config.reproduceCost + 2 + input.ConsumeIntegralInRange<int>(0, 300);
    config.mutations = input.ConsumeIntegralInRange<int>(-1, 64);
    return config;
}

[[noreturn]] void fail(long long day, const std::string& fault) {
    std::fprintf(stderr, "world fault after day %lld: %s\n", day, fault.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const Config config = fuzzedConfig(input);
    const std::uint32_t seed = input.ConsumeIntegral<std::uint32_t>();
    const int days = input.ConsumeIntegralInRange<int>(1, 300);
    Sim sim(&config, seed);

    // Critters from parts on chosen free cells, with genomes taken from the input.
    const int critters = input.ConsumeIntegralInRange<int>(0, 8);
    for (int i = 0; i < critters; ++i) {
        const int x = input.ConsumeIntegralInRange<int>(0, config.width - 1);
        const int y = input.ConsumeIntegralInRange<int>(0, config.height - 1);
        const int direction = input.ConsumeIntegralInRange<int>(0, 3);
        const int energy = input.ConsumeIntegralInRange<int>(0, 1000);
        const std::size_t length = input.ConsumeIntegralInRange<std::size_t>(1, 48);
        Genome genome = input.ConsumeBytes<unsigned char>(length);
        genome.resize(length, 0);  // a short input pads with zeros
        if (sim.getField().getCritter(x, y) != nullptr) continue;
        sim.add(new Bacteria(x, y, direction, energy, std::move(genome), &config));
    }

    std::string fault = checkInvariants(sim);
    if (!fault.empty()) fail(0, fault);
    try {
        for (int day = 1; day <= days; ++day) {
            simulateDay(sim, &config);
            fault = checkInvariants(sim);
            if (!fault.empty()) fail(day, fault);
        }
    } catch (const GraphicsError& error) {
        fail(sim.getDate(), "raised " + error.getMessage());
    }
    return 0;
}
