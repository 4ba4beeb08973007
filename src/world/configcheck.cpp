/*
 * Keeps the table of limits for the parameter record and checks a record against it. Each row ties
 * a pointer to a member of Config to its range, its option and its help text, so one loop can test
 * the fields without naming them. checkConfig runs that loop first and then the bounds that join
 * several fields, whose arithmetic relies on the single ranges having held. It stops at the first
 * failure, so a record with several wrong values gets a message about one of them.
 */
#include "world/configcheck.h"

#include "world/sim.h"

namespace {

// Two sides of kMaxSide would make 2^28 cells, sixteen times this, so the side limits alone don't
// keep it and checkConfig tests the product as well.
constexpr std::int64_t kMaxCells = std::int64_t{1} << 24;
constexpr std::int64_t kMaxSide = 16384;
// Two values at this limit add up to 2,000,000,000, still under the 2,147,483,647 of a signed
// 32-bit integer; a limit above 1,073,741,823 would let such a sum overflow.
constexpr std::int64_t kMaxEnergy = 1000000000;
constexpr std::int64_t kMaxWork = 65536;

// Rows must stay in record order, because a caller's replacement names are matched to them by
// index. A row too few still compiles, but leaves a null member pointer at the end for checkConfig
// to read through.
const std::array<ConfigField, kConfigFieldCount> fields = {{
    {"width", &Config::width, 1, kMaxSide, "width",
     "Columns of the field, in cells; width x height is at most 16,777,216."},
    {"height", &Config::height, 1, kMaxSide, "height", "Rows of the field, in cells."},
    {"initialFood", &Config::initialFood, 0, 1000000000, "initial-food",
     "Food units scattered one at a time on random cells when the world starts (a cell holds "
     "at most 255; a unit that falls on a full cell is lost). Food grows only on cells that "
     "hold some, so with 0 the field stays bare for good."},
    {"foodGrowthStride", &Config::foodGrowthStride, 1, 1000000000, "food-growth-stride",
     "How thinly food grows: each day the field is cut, row after row, into blocks of this "
     "many cells, and one random cell of each block gains a unit if it holds food already. A "
     "smaller stride grows more food a day; 1 tries every cell."},
    {"foodSpreadInterval", &Config::foodSpreadInterval, 0, 1000000000, "food-spread-interval",
     "How rarely food spreads to bare cells: a cell that has grown to 65 units or more seeds "
     "an empty neighbour with one unit only when more than this many cells have grown since "
     "the last seeding. 0 lets nearly every rich cell that grows seed."},
    {"minPopulation", &Config::minPopulation, 0, kMaxCells - 1, "min-population",
     "The top-up: whenever fewer critters live before a day, fresh critters with random "
     "genomes are added on random free cells up to this number; 0 turns it off. Below "
     "width x height, since a fresh critter needs a free cell."},
    {"genomeLength", &Config::genomeLength, 1, kMaxWork, "genome-length",
     "Bytes of a fresh critter's genome, which is its program; a child keeps its parent's "
     "length."},
    // At least 1: a critter of 0 is dead before its first turn, and such a world never
    // holds one for a day.
    {"initialEnergy", &Config::initialEnergy, 1, kMaxEnergy, "initial-energy",
     "Energy of a fresh critter. Every critter spends one unit a day and dies when it has "
     "none left."},
    {"maxEnergy", &Config::maxEnergy, 0, kMaxEnergy, "max-energy",
     "The most energy a critter may hold: it cannot eat when the food would take it above "
     "this."},
    {"thinkSteps", &Config::thinkSteps, 0, kMaxWork, "think-steps",
     "The most instructions a critter runs in a day; a step that succeeds, an eat or a "
     "division ends its turn sooner. With 0 no critter ever acts, and each starves."},
    {"foodEnergy", &Config::foodEnergy, -kMaxEnergy, kMaxEnergy, "food-energy",
     "Energy a critter gains from each unit of food it eats. A negative value makes food a "
     "poison: every bite costs that much energy and eating shortens a life."},
    {"reproduceEnergy", &Config::reproduceEnergy, 2, kMaxEnergy, "reproduce-energy",
     "The least energy with which a critter can divide; at least reproduce-cost + 2, so that "
     "parent and child both keep some."},
    // Two below the energy limit, so that reproduceEnergy can still be cost + 2.
    {"reproduceCost", &Config::reproduceCost, 0, kMaxEnergy - 2, "reproduce-cost",
     "Energy a division uses up; what is left is shared equally between parent and child."},
    {"mutations", &Config::mutations, 0, kMaxWork, "mutations",
     "Random bytes replaced in a child's copy of its parent's genome. With 0 children are "
     "exact copies, and nothing new arises but the top-up's random founders."},
}};

// Both bounds are printed as allowed values. A height of 20000 gives "height 20000 is out of
// range: allowed 1 to 16384"; a reason, when there is one, follows in brackets.
std::string outOfRange(std::string_view name, std::int64_t value, std::int64_t min,
                       std::int64_t max, const std::string& why) {
    std::string line(name);
    line += ' ' + std::to_string(value) + " is out of range: allowed " + std::to_string(min) +
            " to " + std::to_string(max);
    if (!why.empty()) line += " (" + why + ")";
    return line;
}

}  // namespace

// The table has static storage, so the reference stays valid while the program runs.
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
        // Searching by member rather than by a fixed index keeps the joint checks right if rows
        // are moved.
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
    // The message blames the height and takes the width as given. With width 16384 and height 2000
    // the product is 32,768,000, and the height allowed is 16,777,216 / 16384 = 1024. Width is at
    // least 1 here, so the division is defined, and rounding down keeps the printed bound within
    // the limit.
    if (width * height > kMaxCells) {
        return outOfRange(nameOf(&Config::height), height, 1, kMaxCells / width,
                          nameOf(&Config::width) + " x " + nameOf(&Config::height) + " at most " +
                              std::to_string(kMaxCells));
    }
    // A field of 1 x 1 leaves only 0, which turns the top-up off.
    if (config.minPopulation > width * height - 1) {
        return outOfRange(
            nameOf(&Config::minPopulation), config.minPopulation, 0, width * height - 1,
            "one less than " + nameOf(&Config::width) + " x " + nameOf(&Config::height));
    }
    // A cost of 50 makes 52 the least, so 51 is refused. The highest cost, 999,999,998, gives
    // exactly kMaxEnergy, so the printed range is never empty.
    const std::int64_t leastReproduce = std::int64_t{config.reproduceCost} + 2;
    if (config.reproduceEnergy < leastReproduce) {
        return outOfRange(nameOf(&Config::reproduceEnergy), config.reproduceEnergy, leastReproduce,
                          kMaxEnergy, "at least " + nameOf(&Config::reproduceCost) + " + 2");
    }
    return "";
}
