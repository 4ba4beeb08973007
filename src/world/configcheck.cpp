#include "world/configcheck.h"

#include "world/sim.h"

namespace {

constexpr std::int64_t kMaxCells = std::int64_t{1} << 24;
constexpr std::int64_t kMaxSide = 16384;
constexpr std::int64_t kMaxEnergy = 1000000000;
constexpr std::int64_t kMaxWork = 65536;

const std::array<ConfigField, kConfigFieldCount> fields = {{
    {"width", &Config::width, 1, kMaxSide},
    {"height", &Config::height, 1, kMaxSide},
    {"initialFood", &Config::initialFood, 0, 1000000000},
    {"foodGrowthStride", &Config::foodGrowthStride, 1, 1000000000},
    {"foodSpreadInterval", &Config::foodSpreadInterval, 0, 1000000000},
    {"minPopulation", &Config::minPopulation, 0, kMaxCells - 1},
    {"genomeLength", &Config::genomeLength, 1, kMaxWork},
    {"initialEnergy", &Config::initialEnergy, 0, kMaxEnergy},
    {"maxEnergy", &Config::maxEnergy, 0, kMaxEnergy},
    {"thinkSteps", &Config::thinkSteps, 0, kMaxWork},
    {"foodEnergy", &Config::foodEnergy, -kMaxEnergy, kMaxEnergy},
    {"reproduceEnergy", &Config::reproduceEnergy, 2, kMaxEnergy},
    // Two below the energy limit, so that reproduceEnergy can still be cost + 2.
    {"reproduceCost", &Config::reproduceCost, 0, kMaxEnergy - 2},
    {"mutations", &Config::mutations, 0, kMaxWork},
}};

std::string outOfRange(std::string_view name, std::int64_t value, std::int64_t min,
                       std::int64_t max, const std::string& why) {
    std::string line(name);
    line += ' ' + std::to_string(value) + " is out of range: allowed " + std::to_string(min) +
            " to " + std::to_string(max);
    if (!why.empty()) line += " (" + why + ")";
    return line;
}

}  // namespace

const std::array<ConfigField, kConfigFieldCount>& configFields() {
    return fields;
}

std::string checkConfig(const Config& config,
                        const std::array<std::string_view, kConfigFieldCount>* names) {
    auto nameAt = [&](std::size_t at) -> std::string {
        return std::string(names != nullptr ? (*names)[at] : std::string_view(fields[at].name));
    };
    // A field's name as the caller names it, found by the field itself.
    auto nameOf = [&](std::int32_t Config::*member) -> std::string {
        for (std::size_t at = 0; at < fields.size(); ++at)
            if (fields[at].member == member) return nameAt(at);
        return "";
    };
    for (int i = 0; i < kConfigFieldCount; ++i) {
        const ConfigField& f = fields[static_cast<std::size_t>(i)];
        const std::int64_t value = config.*f.member;
        if (value < f.min || value > f.max)
            return outOfRange(nameAt(static_cast<std::size_t>(i)), value, f.min, f.max, "");
    }
    // Every field now lies in its own range, so these products and sums fit in 64 bits.
    const std::int64_t width = config.width;
    const std::int64_t height = config.height;
    if (width * height > kMaxCells) {
        return outOfRange(nameOf(&Config::height), height, 1, kMaxCells / width,
                          nameOf(&Config::width) + " x " + nameOf(&Config::height) + " at most " +
                              std::to_string(kMaxCells));
    }
    if (config.minPopulation > width * height - 1) {
        return outOfRange(
            nameOf(&Config::minPopulation), config.minPopulation, 0, width * height - 1,
            "one less than " + nameOf(&Config::width) + " x " + nameOf(&Config::height));
    }
    const std::int64_t leastReproduce = std::int64_t{config.reproduceCost} + 2;
    if (config.reproduceEnergy < leastReproduce) {
        return outOfRange(nameOf(&Config::reproduceEnergy), config.reproduceEnergy, leastReproduce,
                          kMaxEnergy, "at least " + nameOf(&Config::reproduceCost) + " + 2");
    }
    return "";
}
