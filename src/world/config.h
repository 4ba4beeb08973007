// The parameters of a world: every number the rules use.
#pragma once

#include <cstdint>

// Every tunable number of the simulation, filled once at start and read-only afterwards.
// World objects receive it by const pointer.
struct Config {
    std::int32_t width;
    std::int32_t height;
    std::int32_t initialFood;
    std::int32_t foodGrowthStride;
    std::int32_t foodSpreadInterval;
    std::int32_t minPopulation;
    std::int32_t genomeLength;
    std::int32_t initialEnergy;
    std::int32_t maxEnergy;
    std::int32_t thinkSteps;
    std::int32_t foodEnergy;
    std::int32_t reproduceEnergy;
    std::int32_t reproduceCost;
    std::int32_t mutations;
};

// The built-in parameters of the program.
Config defaultConfig();
