// The option helpers that every command shares: whole numbers in a range, the world's
// parameters as options, and paths that may not be empty.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <limits>
#include <sstream>

#include "creatures/bacteria.h"
#include "lab/commands.h"
#include "lineage/colorsim.h"
#include "lineage/population.h"
#include "world/configcheck.h"
#include "world/sim.h"

namespace {

// What a world of these parameters takes when it starts: the field's arrays and the first
// population, each critter with its genome, colour point, tree member, list nodes and the
// allocator's headers. The population can grow to one critter a cell later; this counts
// only what the start needs. Measured on a 16384 by 1024 field with 16,777,215 founders of
// 256 bytes: 11.1 GB against 10.3 GB estimated.
std::uint64_t startBytes(const Config& c) {
    const std::uint64_t cells = static_cast<std::uint64_t>(c.width) * c.height;
    // Food, look and occupant of a cell; the looks have a border of one cell.
    const std::uint64_t perCell = 1 + 1 + sizeof(void*);
    const std::uint64_t perCritter = sizeof(Bacteria) + sizeof(Member) + sizeof(Molecule) +
                                     4 * 3 * sizeof(void*) + 5 * 16 +
                                     static_cast<std::uint64_t>(c.genomeLength);
    return cells * perCell + static_cast<std::uint64_t>(c.minPopulation) * perCritter;
}

// The memory of this machine: a world that needs more than all of it cannot run here.
std::uint64_t machineBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
}

std::string gib(std::uint64_t bytes) {
    std::ostringstream text;
    text.precision(1);
    text << std::fixed << static_cast<double>(bytes) / (1 << 30) << " GiB";
    return text.str();
}

}  // namespace

Error worldFitsMachine(const Config& config) {
    const std::uint64_t needed = startBytes(config);
    if (needed <= machineBytes()) return {};
    return Error("these parameters ask for a world of " + gib(needed) +
                 " at its start (its field and first population), more than this machine's " +
                 gib(machineBytes()));
}

Error parametersWithLoad(const std::vector<std::optional<std::string>>& parameters) {
    for (int i = 0; i < kConfigFieldCount; ++i) {
        if (parameters[static_cast<std::size_t>(i)])
            return Error(parameterOption(i) +
                         " cannot be given with --load: the parameters come from the file");
    }
    return {};
}

void addParameterOptions(CLI::App* command, std::vector<std::optional<std::string>>& parameters) {
    const Config defaults = defaultConfig();
    parameters.assign(kConfigFieldCount, std::nullopt);
    for (int i = 0; i < kConfigFieldCount; ++i) {
        const ConfigField& f = configFields()[static_cast<std::size_t>(i)];
        const std::string help = std::string(f.help) + " Default " +
                                 std::to_string(defaults.*f.member) + ", allowed " +
                                 std::to_string(f.min) + " to " + std::to_string(f.max) + ".";
        command->add_option(parameterOption(i), parameters[static_cast<std::size_t>(i)], help)
            ->type_name("N")
            ->group("World parameters");
    }
}

const CLI::Validator& nonEmptyPath() {
    // A script whose variable is unset passes an empty value: that is refused rather than
    // taken as the option's absence.
    static const CLI::Validator check(
        [](std::string& value) {
            return value.empty() ? std::string("an empty value: give a path") : std::string();
        },
        "PATH");
    return check;
}
