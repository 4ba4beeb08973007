// The option helpers that every command shares: whole numbers in a range, the world's
// parameters as options, paths that may not be empty, the memory a command may take, a
// lone genome's length and a picture's name.
#include <sys/resource.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

#include "creatures/bacteria.h"
#include "lab/commands/commands.h"
#include "lab/core/labrun.h"
#include "lab/core/labstate.h"
#include "lineage/colorsim.h"
#include "lineage/population.h"
#include "world/configcheck.h"
#include "world/sim.h"

namespace {

// What the lab keeps beside each critter in run and watch: its record in a hash table (the
// node, the record and a bucket) and its map of executed bytes, one a byte of its genome.
constexpr std::uint64_t kLabRecordBytes = 16 + sizeof(void*) * 2 + sizeof(MemberRecord) + 16;

std::string gib(std::uint64_t bytes) {
    std::ostringstream text;
    text.precision(1);
    if (bytes < (std::uint64_t{1} << 30)) {
        // Below a GiB, tenths of one say too little.
        text << bytes / (1 << 20) << " MiB";
    } else {
        text << std::fixed << static_cast<double>(bytes) / (1 << 30) << " GiB";
    }
    return text.str();
}

// The value of a "Name:   123 kB" line of a file like /proc/meminfo, in bytes.
std::optional<std::uint64_t> kilobytesLine(const char* path, const std::string& name) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, name.size() + 1, name + ":") != 0) continue;
        std::istringstream value(line.substr(name.size() + 1));
        std::uint64_t kilobytes = 0;
        if (value >> kilobytes) return kilobytes * 1024;
    }
    return std::nullopt;
}

}  // namespace

std::uint64_t worldStartBytes(const Config& c, std::uint64_t critters, bool withLab) {
    const std::uint64_t cells = static_cast<std::uint64_t>(c.width) * c.height;
    // Food, look and occupant of a cell; the looks have a border of one cell.
    const std::uint64_t perCell = 1 + 1 + sizeof(void*);
    const std::uint64_t genome = static_cast<std::uint64_t>(c.genomeLength);
    // A critter with its genome, colour point, tree member, list nodes and the allocator's
    // headers; the lab adds its record and a map as long as the genome. The population can
    // grow to a critter a cell later; this counts only what the start needs. Measured on a
    // 4096 by 4096 field with 2,000,000 founders, a run's peak against this: 1.96 GiB
    // against 2.0 with genomes of 256 bytes, 4.82 against 4.9 with 1024, 16.27 against
    // 16.4 with 4096.
    const std::uint64_t perCritter = sizeof(Bacteria) + sizeof(Member) + sizeof(Molecule) +
                                     4 * 3 * sizeof(void*) + 5 * 16 + genome +
                                     (withLab ? kLabRecordBytes + genome : 0);
    return cells * perCell + critters * perCritter;
}

std::uint64_t availableBytes() {
    std::uint64_t available = std::numeric_limits<std::uint64_t>::max();
    if (const auto free = kilobytesLine("/proc/meminfo", "MemAvailable")) {
        available = *free;
    } else {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long size = sysconf(_SC_PAGESIZE);
        if (pages > 0 && size > 0)
            available = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
    }
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        // The limit counts every mapping of the process, its code and libraries included.
        const std::uint64_t used = kilobytesLine("/proc/self/status", "VmSize").value_or(0);
        const std::uint64_t left = limit.rlim_cur > used ? limit.rlim_cur - used : 0;
        available = std::min(available, left);
    }
    return available;
}

Error memoryRefusal(const std::string& asks, std::uint64_t needed, const std::string& forWhat,
                    std::uint64_t available) {
    if (needed <= available) return {};
    return Error(asks + " " + gib(needed) + forWhat + ", more than the " + gib(available) +
                 " of memory this process can have");
}

Error worldFitsIn(const Config& config, std::uint64_t available) {
    const std::uint64_t critters = static_cast<std::uint64_t>(config.minPopulation);
    return memoryRefusal("these parameters ask for a world of",
                         worldStartBytes(config, critters, true),
                         " at its start (its field and first population)", available);
}

Error worldFitsMachine(const Config& config) {
    return worldFitsIn(config, availableBytes());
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

Error loneGenomeFits(const std::string& path, std::size_t length) {
    // The world's own cap: no world's --genome-length is longer.
    std::int64_t longest = 0;
    for (const ConfigField& f : configFields())
        if (f.member == &Config::genomeLength) longest = f.max;
    if (static_cast<std::int64_t>(length) <= longest) return {};
    return Error((path == "-" ? std::string("standard input") : path) + ": a genome of " +
                 std::to_string(length) + " bytes, longer than the " + std::to_string(longest) +
                 " bytes a world's genomes may have");
}

bool notPngName(const std::string& path) {
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* other : {"jpg", "jpeg", "gif", "bmp", "tif", "tiff", "webp", "ppm", "pnm",
                              "pgm", "svg", "pdf", "eps", "tga", "xpm"})
        if (ext == other) return true;
    return false;
}

const NamedOutput& outputOf(const std::vector<NamedOutput>& outputs, const std::string& option) {
    for (const NamedOutput& o : outputs)
        if (o.option == option) return o;
    static const NamedOutput none;
    return none;
}

void addWorldThreadsOption(CLI::App* command, std::string& threads) {
    command
        ->add_option("--threads", threads,
                     "Threads for the world's days, 1 to " + std::to_string(kMaxWorldThreads) +
                         ", or auto: one on every field below " +
                         std::to_string(kAutoThreadedCells) + " cells or on fewer than " +
                         std::to_string(kAutoLeastCores) + " cores, else up to " +
                         std::to_string(kAutoThreads) + ". The outputs are the same on any number")
        ->capture_default_str()
        ->type_name("N|auto");
}
