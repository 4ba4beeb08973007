#include "lab/dish/dish_memory.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "creatures/bacteria.h"
#include "lab/core/labstate.h"
#include "lineage/colorsim.h"
#include "lineage/population.h"
#include "world/configcheck.h"
#include "world/sim.h"
#include "world/snapshot.h"

namespace {

// The snapshot's layout (docs/snapshot-format.md): its magic number, where the header keeps
// the compression, the parameters and the lengths, and the world part's fixed fields, a
// critter's fixed fields and a member's.
constexpr unsigned char kMagic[8] = {0x89, 'P', 'M', 'W', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::size_t kOffCompression = 12;
constexpr std::size_t kOffParameterCount = 16;
constexpr std::size_t kOffParameters = 20;
constexpr std::size_t kOffWorldLength = 76;
constexpr std::uint64_t kWorldFixed = 60;
constexpr std::uint64_t kCritterFixed = 46;
constexpr std::uint64_t kMemberSize = 12;
// A lab record in the section: serial, birth and death; and the length before a dead
// member's genome.
constexpr std::uint64_t kRecordSize = 24;

// Food, look and occupant of a cell (the looks have a border of one cell).
constexpr std::uint64_t kPerCell = 1 + 1 + sizeof(void*);

// A living critter with its genome of `genome` bytes: the critter, its tree member and
// colour point, their list nodes, the lab's record with its executed map (a byte an offset)
// and the record's node in the lab's map, each block with the allocator's header.
std::uint64_t critterBytes(std::uint64_t genome) {
    return sizeof(Bacteria) + sizeof(Member) + sizeof(Molecule) + sizeof(MemberRecord) +
           4 * 3 * sizeof(void*) + 4 * sizeof(void*) + 7 * 16 + 2 * genome;
}

std::uint64_t le(const unsigned char* at, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(at[i]) << (8 * i);
    return v;
}

}  // namespace

std::uint64_t worldStartBytes(const Config& c) {
    const std::uint64_t cells = static_cast<std::uint64_t>(c.width) * c.height;
    return cells * kPerCell + static_cast<std::uint64_t>(c.minPopulation) *
                                  critterBytes(static_cast<std::uint64_t>(c.genomeLength));
}

bool readSnapshotSizes(const unsigned char* header, std::size_t size, std::uint64_t fileSize,
                       SnapshotSizes& sizes) {
    if (size < kSnapshotHeaderSize || fileSize < kSnapshotHeaderSize) return false;
    if (std::memcmp(header, kMagic, sizeof kMagic) != 0) return false;
    const std::uint64_t compression = le(header + kOffCompression, 4);
    if (compression > 1 || le(header + kOffParameterCount, 4) != kConfigFieldCount) return false;
    for (int i = 0; i < kConfigFieldCount; ++i)
        sizes.config.*configFields()[static_cast<std::size_t>(i)].member =
            static_cast<std::int32_t>(
                le(header + kOffParameters + 4 * static_cast<std::size_t>(i), 4));
    if (!checkConfig(sizes.config).empty()) return false;
    sizes.compressed = compression == 1;
    sizes.world = le(header + kOffWorldLength, 8);
    sizes.tool = le(header + kOffWorldLength + 8, 8);
    const std::uint64_t stored = le(header + kOffWorldLength + 16, 8);
    sizes.file = fileSize;
    const Config& c = sizes.config;
    const std::uint64_t cells = static_cast<std::uint64_t>(c.width) * c.height;
    const std::uint64_t mostWorld =
        kWorldFixed + cells + cells * (kCritterFixed + static_cast<std::uint64_t>(c.genomeLength)) +
        2 * cells * kMemberSize;
    // The loader's own checks on these lengths: past them it refuses the file at once.
    if (stored != fileSize - kSnapshotHeaderSize || sizes.world > mostWorld ||
        sizes.tool > kMaxToolSection)
        return false;
    if (!sizes.compressed && stored != sizes.world + sizes.tool) return false;
    return true;
}

std::uint64_t openBytes(const SnapshotSizes& s) {
    const Config& c = s.config;
    const std::uint64_t cells = static_cast<std::uint64_t>(c.width) * c.height;
    const std::uint64_t genome = static_cast<std::uint64_t>(c.genomeLength);
    // Every critter with a member of its own and a genome of the parameters' length: as
    // many as the world part holds room for, and no more than a critter a cell.
    const std::uint64_t records = s.world > kWorldFixed + cells ? s.world - kWorldFixed - cells : 0;
    const std::uint64_t critters =
        std::min(cells, (records + kCritterFixed + genome + kMemberSize - 1) /
                            (kCritterFixed + genome + kMemberSize));
    const std::uint64_t unpacked = s.compressed ? s.world + s.tool : 0;
    // The section's copy, and in the lab's records again: its dead members' genomes and
    // records, at the size they have in the file, with their own headers and nodes.
    const std::uint64_t section = s.tool + 2 * s.tool;
    return s.file + unpacked + section + cells * kPerCell + critters * critterBytes(genome);
}

std::uint64_t snapshotContentBytes(const Sim& sim, const Config& c, const LabState& state) {
    const std::uint64_t cells = static_cast<std::uint64_t>(c.width) * c.height;
    std::uint64_t world = kWorldFixed + cells + kMemberSize * state.members.size();
    for (const Critter* critter : sim.getCritters())
        world += kCritterFixed + critter->getGenome().size();
    // The section's counters and command come to a few hundred bytes.
    std::uint64_t tool = 512;
    for (const auto& [member, record] : state.members)
        tool += kRecordSize + 8 + record.executed.size() / 8 + 1 + record.genome.size();
    return world + tool;
}

std::string memoryText(std::uint64_t bytes) {
    std::ostringstream text;
    text.precision(1);
    if (bytes < (std::uint64_t{1} << 30))
        text << std::fixed << static_cast<double>(bytes) / (1 << 20) << " MiB";
    else
        text << std::fixed << static_cast<double>(bytes) / (1 << 30) << " GiB";
    return text.str();
}
