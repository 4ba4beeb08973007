#include "world/snapshot.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>
#include <unordered_map>
#include <utility>

#include "base/bytes.h"
#include "base/files.h"
#include "creatures/bacteria.h"
#include "world/configcheck.h"
#include "world/invariants.h"

namespace {

// The header: magic, version, compression, the parameter record, the three lengths and the
// checksum. The magic starts with a byte no text file starts with and holds a CR LF and a
// ^Z, so that a file mangled by a text transfer is caught at once, as PNG's is.
constexpr unsigned char kMagic[8] = {0x89, 'P', 'M', 'W', '\r', '\n', 0x1a, '\n'};
// Version 2 widened the spread counter to 64 bits; version 1 files still load.
constexpr std::uint32_t kVersion = 2;
constexpr std::uint32_t kOldestVersion = 1;
constexpr std::uint32_t kParameterCount = kConfigFieldCount;
constexpr std::size_t kOffVersion = 8;
constexpr std::size_t kOffCompression = 12;
constexpr std::size_t kOffParameterCount = 16;
constexpr std::size_t kOffParameters = 20;
constexpr std::size_t kOffWorldLength = kOffParameters + 4 * kParameterCount;  // 76
constexpr std::size_t kOffToolLength = kOffWorldLength + 8;                    // 84
constexpr std::size_t kOffStoredLength = kOffToolLength + 8;                   // 92
constexpr std::size_t kOffChecksum = kOffStoredLength + 8;                     // 100
constexpr std::size_t kHeaderSize = kOffChecksum + 4;                          // 104
static_assert(kHeaderSize == kSnapshotHeaderSize);

constexpr std::uint32_t kNone = 0xffffffffu;
constexpr int kKindCritter = 0;
constexpr int kKindBacteria = 1;

// Fixed bytes of one critter record besides its genome, and of one tree member.
constexpr std::size_t kCritterFixed = 1 + 4 + 4 + 1 + 4 + 4 + 4 + 4 + 5 * 4;  // 46
constexpr std::size_t kMemberSize = 12;
// Generator (16), date (8), turns and instructions (16), spread counter (8; 4 in version
// 1), cell count (4), critter count (4), member count (4).
constexpr std::size_t kWorldFixed = 16 + 8 + 16 + 8 + 4 + 4 + 4;

// A decompressed frame's window may not exceed 8 MiB; the writer's level stays below it.
constexpr int kWindowLogMax = 23;
[[maybe_unused]] constexpr int kZstdLevel = 3;  // unused where only the decoder is built
// Content compressed better than this is stored plain instead, so that the loader can
// refuse a small file that claims to unpack to a huge one before it allocates anything.
// Real worlds compress 4 to 30 times; only nearly empty fields do better.
constexpr std::uint64_t kMaxRatio = 256;

std::int32_t parameter(const Config& c, int i) {
    return c.*configFields()[static_cast<std::size_t>(i)].member;
}

// Empty when the record is one the world accepts; otherwise the file offset of the first
// field found wrong and the line that says why.
std::pair<std::uint64_t, std::string> checkParameters(const Config& c) {
    const std::string fault = checkConfig(c);
    if (fault.empty()) return {0, ""};
    // The line starts with the field's name; a fault between fields names the one to change.
    for (int i = 0; i < kConfigFieldCount; ++i) {
        const std::string name = configFields()[static_cast<std::size_t>(i)].name;
        if (fault.compare(0, name.size() + 1, name + " ") == 0)
            return {kOffParameters + 4 * static_cast<std::uint64_t>(i), "parameter " + fault};
    }
    return {kOffParameters, "parameters: " + fault};
}

// The most bytes a world part with these parameters can take: every cell with a critter of
// the longest genome, and the largest tree such a population can have (two members a
// critter, since every dead member joins at least two branches or roots a lineage).
std::uint64_t maxWorldPart(const Config& c) {
    const std::uint64_t cells = static_cast<std::uint64_t>(c.width) * c.height;
    return kWorldFixed + cells +
           cells * (kCritterFixed + static_cast<std::uint64_t>(c.genomeLength)) +
           2 * cells * kMemberSize;
}

// The range of energy a critter between days can hold: eating stops at maxEnergy, a
// division only halves, a founder starts at initialEnergy, and the day's cost is taken only
// from a positive store (a negative foodEnergy can take it down to foodEnergy).
std::int64_t lowestEnergy(const Config& c) {
    return std::min<std::int64_t>({0, c.initialEnergy, c.foodEnergy});
}
std::int64_t highestEnergy(const Config& c) {
    return std::max<std::int64_t>(c.initialEnergy, c.maxEnergy);
}

// --- writing ---

class Writer : public ByteWriter {
public:
    explicit Writer(std::vector<SnapshotField>* fieldLayout, std::uint64_t fieldBase)
        : layout(fieldLayout), base(fieldBase) {}

    // Names the field that starts here, when a layout is wanted.
    template <typename Name>
    Writer& at(Name&& name) {
        if (layout != nullptr) layout->push_back({std::string(name()), base + bytes.size()});
        return *this;
    }

private:
    std::vector<SnapshotField>* layout;
    std::uint64_t base;
};

std::uint32_t crcOf(const unsigned char* header, const unsigned char* content, std::size_t size) {
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, header, static_cast<uInt>(kOffChecksum));
    // zlib takes at most 4 GiB a call.
    while (size > 0) {
        const std::size_t part = std::min<std::size_t>(size, 1u << 30);
        crc = crc32(crc, content, static_cast<uInt>(part));
        content += part;
        size -= part;
    }
    return static_cast<std::uint32_t>(crc);
}

// --- reading ---

[[noreturn]] void fail(std::uint64_t offset, const std::string& what) {
    throw DecodeFault{offset, what};
}

// Fields of the world part, each read checked against the bytes left; offsets count from
// the file's first byte.
class Reader : public ByteReader {
public:
    Reader(const unsigned char* data, std::size_t size, std::uint64_t base)
        : ByteReader(data, size, base, "the world part") {}
};

std::string range(std::int64_t low, std::int64_t high) {
    return "outside " + std::to_string(low) + " to " + std::to_string(high);
}

std::string floatText(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
    return text;
}

// The same test as the colour map's placement: a saved point lies in the closed disc.
bool inDisc(float x, float y) {
    const double dx = static_cast<double>(x) - 0.5;
    const double dy = static_cast<double>(y) - 0.5;
    return dx * dx + dy * dy <= 0.25;
}

using Date = decltype(std::declval<const Sim&>().getDate());

// What is read of one member before the tree is built: its links and where it lay.
struct SavedMember {
    std::uint32_t parent;
    std::uint32_t critter;
    std::uint32_t depth;
    std::uint64_t offset;
    std::uint32_t children;
};

// The counters and the food, and the world built around them.
void readCountersAndFood(Reader& in, std::uint32_t version, LoadedWorld& world) {
    const Config& config = *world.config;
    world.random.state = in.u64("the generator's state");
    world.random.draws = in.u64("the generator's draw count");

    const std::uint64_t dateAt = in.offset();
    const std::int64_t date = static_cast<std::int64_t>(in.u64("the date"));
    if (date < 1 || date > std::numeric_limits<Date>::max())
        fail(dateAt, "the date is " + std::to_string(date) + ", " +
                         range(1, std::numeric_limits<Date>::max()));

    const std::uint64_t turns = in.u64("the turns taken");
    const std::uint64_t instructions = in.u64("the instructions run");
    const std::uint64_t spreadAt = in.offset();
    const std::int64_t spread =
        version == 1 ? in.i32("the spread counter") : in.i64("the spread counter");
    // The field stops its counter at a bound; a count past it is one no world reaches.
    if (spread < 0 || spread > Field::kSpreadCounterBound)
        fail(spreadAt, "the spread counter is " + std::to_string(spread) + ", " +
                           range(0, Field::kSpreadCounterBound));

    const std::uint64_t cells = static_cast<std::uint64_t>(config.width) * config.height;
    const std::uint64_t cellsAt = in.offset();
    const std::uint32_t savedCells = in.u32("the cell count");
    if (savedCells != cells)
        fail(cellsAt, "the cell count is " + std::to_string(savedCells) + ", but the field has " +
                          std::to_string(cells) + " cells");
    // At most 2^24 cells, so the count fits a size_t on every platform.
    const unsigned char* food = in.take(static_cast<std::size_t>(cells), "the food");

    // The field is allocated only now that its food is known to be present, with none of
    // its own: the saved food replaces it.
    world.sim = std::make_unique<Sim>(world.config.get(), Field::Unfilled{});
    Sim& sim = *world.sim;
    sim.getRandom().setRandomState(world.random);
    sim.setDate(static_cast<Date>(date));
    sim.setTotals(turns, instructions);
    Field& field = sim.getField();
    field.setSpreadCounter(spread);
    for (int y = 0; y < config.height; ++y)
        for (int x = 0; x < config.width; ++x)
            field.setFood(x, y, food[static_cast<std::size_t>(y) * config.width + x]);
}

// One critter record, checked against the parameters and the cells taken so far, and
// placed in the world with its colour point.
Critter* readCritter(Reader& in, std::uint32_t i, LoadedWorld& world) {
    const Config& config = *world.config;
    Sim& sim = *world.sim;
    const Field& field = sim.getField();
    const std::int64_t lowEnergy = lowestEnergy(config);
    const std::int64_t highEnergy = highestEnergy(config);
    const std::string who = "critter " + std::to_string(i) + "'s ";
    std::uint64_t at = in.offset();
    const std::uint32_t kind = in.u8(who + "kind");
    if (kind != kKindCritter && kind != kKindBacteria)
        fail(at,
             who + "kind is " + std::to_string(kind) + ", neither 0 (Critter) nor 1 (Bacteria)");
    at = in.offset();
    const std::int32_t x = in.i32(who + "x");
    if (x < 0 || x >= config.width)
        fail(at, who + "x is " + std::to_string(x) + ", " + range(0, config.width - 1));
    at = in.offset();
    const std::int32_t y = in.i32(who + "y");
    if (y < 0 || y >= config.height)
        fail(at, who + "y is " + std::to_string(y) + ", " + range(0, config.height - 1));
    if (field.getCritter(x, y) != nullptr)
        fail(at - 4, who + "cell (" + std::to_string(x) + ", " + std::to_string(y) +
                         ") is taken by an earlier critter");
    at = in.offset();
    const std::uint32_t direction = in.u8(who + "heading");
    if (direction > 3)
        fail(at, who + "heading is " + std::to_string(direction) + ", " + range(0, 3));
    at = in.offset();
    const std::int32_t energy = in.i32(who + "energy");
    if (energy < lowEnergy || energy > highEnergy)
        fail(at, who + "energy is " + std::to_string(energy) + ", " + range(lowEnergy, highEnergy));
    unsigned char registers[4];
    for (int r = 0; r < 4; ++r)
        registers[r] = static_cast<unsigned char>(in.u8(who + "register " + std::to_string(r)));
    const std::uint64_t pcAt = in.offset();
    const std::uint32_t pc = in.u32(who + "program counter");
    at = in.offset();
    const std::uint32_t length = in.u32(who + "genome length");
    if (length < 1 || length > static_cast<std::uint32_t>(config.genomeLength))
        fail(at, who + "genome length is " + std::to_string(length) + ", " +
                     range(1, config.genomeLength));
    if (pc >= length)
        fail(pcAt, who + "program counter is " + std::to_string(pc) + ", " + range(0, length - 1));
    const unsigned char* bytes = in.take(length, who + "genome");
    float point[5];
    const char* const pointNames[5] = {"colour x", "colour y", "red", "green", "blue"};
    std::uint64_t pointAt[5];
    for (int k = 0; k < 5; ++k) {
        pointAt[k] = in.offset();
        point[k] = in.f32(who + pointNames[k]);
        if (!std::isfinite(point[k]) || point[k] < 0.0f || point[k] > 1.0f)
            fail(pointAt[k],
                 who + pointNames[k] + " is " + floatText(point[k]) + ", outside 0 to 1");
    }
    if (!inDisc(point[0], point[1]))
        fail(pointAt[0], who + "colour point (" + floatText(point[0]) + ", " + floatText(point[1]) +
                             ") lies outside the colour disc");

    Genome genome(bytes, bytes + length);
    Pools& pools = world.sim->getPools();
    Critter* critter =
        kind == kKindBacteria
            ? Critter::makeIn<Bacteria>(pools, x, y, static_cast<int>(direction), energy,
                                        std::move(genome), world.config.get())
            : Critter::makeIn<Critter>(pools, x, y, static_cast<int>(direction), energy,
                                       std::move(genome), world.config.get());
    for (int r = 0; r < 4; ++r) critter->setReg(r, registers[r]);
    critter->setProgramCounter(pc);
    sim.append(critter);
    sim.getColorSim().restore(critter, point[0], point[1], point[2], point[3], point[4]);
    return critter;
}

// The tree in preorder: every member's links checked against what came before, then the
// shape rules, then the tree built.
void readTree(Reader& in, const std::vector<Critter*>& critters, Sim& sim) {
    const std::uint32_t count = static_cast<std::uint32_t>(critters.size());
    const std::uint64_t membersAt = in.offset();
    const std::uint32_t memberCount = in.u32("the member count");
    if (memberCount > 2 * static_cast<std::uint64_t>(count))
        fail(membersAt, "the member count is " + std::to_string(memberCount) +
                            ", more than twice the " + std::to_string(count) + " critters");
    std::vector<SavedMember> saved;
    saved.reserve(std::min<std::size_t>(memberCount, in.left() / kMemberSize));
    std::vector<bool> taken(count, false);
    for (std::uint32_t i = 0; i < memberCount; ++i) {
        const std::string who = "member " + std::to_string(i) + "'s ";
        SavedMember m{};
        m.offset = in.offset();
        m.parent = in.u32(who + "parent");
        if (m.parent != kNone && m.parent >= i)
            fail(m.offset, who + "parent is member " + std::to_string(m.parent) +
                               ", which does not come before it");
        std::uint64_t at = in.offset();
        m.critter = in.u32(who + "critter");
        if (m.critter != kNone) {
            if (m.critter >= count)
                fail(at, who + "critter is " + std::to_string(m.critter) + ", but there are " +
                             std::to_string(count) + " critters");
            if (taken[m.critter])
                fail(at, who + "critter " + std::to_string(m.critter) + " has an earlier member");
            taken[m.critter] = true;
        }
        at = in.offset();
        m.depth = in.u32(who + "depth");
        if (m.parent == kNone && m.depth != 0)
            fail(at, who + "depth is " + std::to_string(m.depth) + ", but a founder's is 0");
        if (m.parent != kNone && m.depth <= saved[m.parent].depth)
            fail(at, who + "depth is " + std::to_string(m.depth) + ", not above its parent's " +
                         std::to_string(saved[m.parent].depth));
        if (m.parent != kNone) ++saved[m.parent].children;
        saved.push_back(m);
    }
    for (std::uint32_t i = 0; i < memberCount; ++i) {
        const SavedMember& m = saved[i];
        if (m.critter != kNone) continue;
        const std::string who = "member " + std::to_string(i);
        if (m.children == 0) fail(m.offset, who + " stands for no critter and has no children");
        if (m.parent != kNone && m.children < 2)
            fail(m.offset,
                 who + " stands for no critter and has one child; it would have been contracted");
    }
    for (std::uint32_t c = 0; c < count; ++c)
        if (!taken[c]) fail(membersAt, "critter " + std::to_string(c) + " has no tree member");
    if (in.left() != 0)
        fail(in.offset(),
             std::to_string(in.left()) + " bytes follow the tree inside the world part");

    std::vector<Member*> members;
    members.reserve(memberCount);
    Population& population = sim.getPopulation();
    for (const SavedMember& m : saved)
        members.push_back(population.restore(m.critter == kNone ? nullptr : critters[m.critter],
                                             m.parent == kNone ? nullptr : members[m.parent],
                                             m.depth));
}

// Reads the world part into world (whose config is set) and checks it record by record.
void readWorldPart(Reader& in, std::uint32_t version, LoadedWorld& world) {
    readCountersAndFood(in, version, world);
    const Config& config = *world.config;
    const std::uint64_t cells = static_cast<std::uint64_t>(config.width) * config.height;
    const std::uint64_t countAt = in.offset();
    const std::uint32_t count = in.u32("the critter count");
    if (count > cells)
        fail(countAt, "the critter count is " + std::to_string(count) + ", more than the " +
                          std::to_string(cells) + " cells");
    // Reserved only as far as the bytes left can hold; a count that claims more fails at the
    // record where the bytes run out.
    std::vector<Critter*> critters;
    critters.reserve(std::min<std::size_t>(count, in.left() / kCritterFixed));
    for (std::uint32_t i = 0; i < count; ++i) critters.push_back(readCritter(in, i, world));
    readTree(in, critters, *world.sim);
}

}  // namespace

std::vector<const Member*> snapshotMemberOrder(const Population& population) {
    std::vector<const Member*> order;
    forEachMemberPreorder(population, [&](const Member& m) {
        order.push_back(&m);
        return true;
    });
    return order;
}

std::vector<unsigned char> encodeWorldPart(const Sim& sim, const RandomState& random,
                                           std::vector<SnapshotField>* layout) {
    Writer out(layout, kHeaderSize);
    out.at([] { return "the generator's state"; }).u64(random.state);
    out.at([] { return "the generator's draw count"; }).u64(random.draws);
    out.at([] { return "the date"; })
        .u64(static_cast<std::uint64_t>(static_cast<std::int64_t>(sim.getDate())));
    out.at([] { return "the turns taken"; }).u64(sim.getTurnsTaken());
    out.at([] { return "the instructions run"; }).u64(sim.getInstructionsRun());
    const Field& field = sim.getField();
    out.at([] { return "the spread counter"; }).i64(field.getSpreadCounter());
    const std::size_t cells = static_cast<std::size_t>(field.getWidth()) * field.getHeight();
    out.at([] { return "the cell count"; }).u32(static_cast<std::uint32_t>(cells));
    out.at([] { return "the food"; });
    out.bytes.reserve(out.bytes.size() + cells + sim.getCritters().size() * (kCritterFixed + 256));
    for (int y = 0; y < field.getHeight(); ++y)
        for (int x = 0; x < field.getWidth(); ++x)
            out.u8(static_cast<unsigned>(field.getFood(x, y)));

    std::unordered_map<const Critter*, std::uint32_t> place;
    place.reserve(sim.getCritters().size());
    out.at([] { return "the critter count"; })
        .u32(static_cast<std::uint32_t>(sim.getCritters().size()));
    std::uint32_t index = 0;
    for (const Critter* critter : sim.getCritters()) {
        const std::uint32_t self = index++;
        place[critter] = self;
        auto name = [self](const char* what) {
            return [self, what] { return "critter " + std::to_string(self) + "'s " + what; };
        };
        out.at(name("kind"))
            .u8(dynamic_cast<const Bacteria*>(critter) != nullptr ? kKindBacteria : kKindCritter);
        out.at(name("x")).i32(critter->getX());
        out.at(name("y")).i32(critter->getY());
        out.at(name("heading")).u8(static_cast<unsigned>(critter->getDirection()));
        out.at(name("energy")).i32(critter->getEnergy());
        for (int r = 0; r < 4; ++r)
            out.at([self, r] {
                   return "critter " + std::to_string(self) + "'s register " + std::to_string(r);
               })
                .u8(critter->getReg(r));
        out.at(name("program counter")).u32(critter->getProgramCounter());
        const Genome& genome = critter->getGenome();
        out.at(name("genome length")).u32(static_cast<std::uint32_t>(genome.size()));
        out.at(name("genome")).raw(genome.data(), genome.size());
        const Molecule* molecule = critter->getMolecule();
        out.at(name("colour x")).f32(molecule->getX());
        out.at(name("colour y")).f32(molecule->getY());
        out.at(name("red")).f32(molecule->getRed());
        out.at(name("green")).f32(molecule->getGreen());
        out.at(name("blue")).f32(molecule->getBlue());
    }

    // The tree in preorder, so that every parent comes before its children.
    const std::vector<const Member*> members = snapshotMemberOrder(sim.getPopulation());
    std::unordered_map<const Member*, std::uint32_t> number;
    number.reserve(members.size());
    out.at([] { return "the member count"; }).u32(static_cast<std::uint32_t>(members.size()));
    for (std::uint32_t self = 0; self < members.size(); ++self) {
        const Member* m = members[self];
        number[m] = self;
        auto name = [self](const char* what) {
            return [self, what] { return "member " + std::to_string(self) + "'s " + what; };
        };
        out.at(name("parent")).u32(m->getParent() != nullptr ? number.at(m->getParent()) : kNone);
        out.at(name("critter")).u32(m->getCritter() != nullptr ? place.at(m->getCritter()) : kNone);
        out.at(name("depth")).u32(m->getDepth());
    }
    return std::move(out.bytes);
}

std::vector<unsigned char> sealSnapshot(const Config& config,
                                        const std::vector<unsigned char>& world,
                                        const std::vector<unsigned char>& tool,
                                        SnapshotCompression compression) {
    std::vector<unsigned char> content;
    content.reserve(world.size() + tool.size());
    content.insert(content.end(), world.begin(), world.end());
    content.insert(content.end(), tool.begin(), tool.end());

    std::vector<unsigned char> stored;
#if defined(PONDMICE_SNAPSHOT_DECODER_ONLY)
    // A build with zstd's decoder alone (the browser's) writes its content as it is.
    compression = SnapshotCompression::none;
#else
    if (compression == SnapshotCompression::zstd) {
        stored.resize(ZSTD_compressBound(content.size()));
        ZSTD_CCtx* cctx = ZSTD_createCCtx();
        if (cctx == nullptr) return {};
        ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, kZstdLevel);
        ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, kWindowLogMax);
        const std::size_t size =
            ZSTD_compress2(cctx, stored.data(), stored.size(), content.data(), content.size());
        ZSTD_freeCCtx(cctx);
        if (ZSTD_isError(size)) return {};  // only for want of memory
        stored.resize(size);
        if (content.size() > kMaxRatio * stored.size()) compression = SnapshotCompression::none;
    }
#endif

    Writer head(nullptr, 0);
    head.raw(kMagic, sizeof kMagic);
    head.u32(kVersion);
    head.u32(static_cast<std::uint32_t>(compression));
    head.u32(kParameterCount);
    for (int i = 0; i < static_cast<int>(kParameterCount); ++i) head.i32(parameter(config, i));
    head.u64(world.size());
    head.u64(tool.size());
    const std::vector<unsigned char>& body =
        compression == SnapshotCompression::zstd ? stored : content;
    head.u64(body.size());
    head.u32(0);
    putLe32(head.bytes.data() + kOffChecksum,
            crcOf(head.bytes.data(), content.data(), content.size()));
    head.raw(body.data(), body.size());
    return std::move(head.bytes);
}

std::vector<unsigned char> encodeSnapshot(const Sim& sim, const Config& config,
                                          const RandomState& random,
                                          const std::vector<unsigned char>& tool,
                                          SnapshotCompression compression,
                                          std::vector<SnapshotField>* layout) {
    return sealSnapshot(config, encodeWorldPart(sim, random, layout), tool, compression);
}

namespace {

// What the fixed header says, once every field of it is checked.
struct Header {
    std::uint32_t version;
    std::uint32_t compression;
    Config config;
    std::uint64_t worldLength;
    std::uint64_t toolLength;
    std::uint64_t storedLength;
    std::uint32_t checksum;
};

// The most stored bytes that the header's lengths allow, so that a file's size can be
// checked against its header before the rest of it is read.
std::uint64_t maxStored(const Header& h) {
    const std::uint64_t content = h.worldLength + h.toolLength;
    if (h.compression == static_cast<std::uint32_t>(SnapshotCompression::none)) return content;
    // zstd's bound as its header spells it, which a build with the decoder alone has too.
    return ZSTD_COMPRESSBOUND(content);
}

// Reads and checks the header: the first kHeaderSize bytes of data, of which size were
// there to read.
Header readHeader(const unsigned char* data, std::size_t size) {
    if (size < kHeaderSize) {
        if (size < sizeof kMagic ||
            std::memcmp(data, kMagic, size < sizeof kMagic ? size : sizeof kMagic) != 0)
            fail(0, "not a pondmice snapshot (no magic number)");
        fail(size, "the file ends inside its " + std::to_string(kHeaderSize) + "-byte header");
    }
    if (std::memcmp(data, kMagic, sizeof kMagic) != 0)
        fail(0, "not a pondmice snapshot (no magic number)");
    Header h{};
    ByteReader head(data, kHeaderSize, 0, "the header");
    head.take(sizeof kMagic, "the magic number");
    h.version = head.u32("the version");
    if (h.version < kOldestVersion || h.version > kVersion)
        fail(kOffVersion, "format version " + std::to_string(h.version) +
                              "; this program reads versions " + std::to_string(kOldestVersion) +
                              " to " + std::to_string(kVersion));
    h.compression = head.u32("the compression");
    if (h.compression != static_cast<std::uint32_t>(SnapshotCompression::none) &&
        h.compression != static_cast<std::uint32_t>(SnapshotCompression::zstd))
        fail(kOffCompression, "unknown compression " + std::to_string(h.compression) +
                                  " (0 none and 1 zstd are known)");
    const std::uint32_t parameters = head.u32("the parameter count");
    if (parameters != kParameterCount)
        fail(kOffParameterCount, "the parameter count is " + std::to_string(parameters) + ", not " +
                                     std::to_string(kParameterCount));
    for (int i = 0; i < static_cast<int>(kParameterCount); ++i)
        h.config.*configFields()[static_cast<std::size_t>(i)].member = head.i32("a parameter");
    const auto [badAt, bad] = checkParameters(h.config);
    if (!bad.empty()) fail(badAt, bad);
    h.worldLength = head.u64("the world length");
    h.toolLength = head.u64("the tool length");
    h.storedLength = head.u64("the stored length");
    h.checksum = head.u32("the checksum");
    const std::uint64_t maxWorld = maxWorldPart(h.config);
    if (h.worldLength > maxWorld)
        fail(kOffWorldLength, "the world part's length is " + std::to_string(h.worldLength) +
                                  ", more than these parameters allow (" +
                                  std::to_string(maxWorld) + ")");
    if (h.toolLength > kMaxToolSection)
        fail(kOffToolLength, "the tool section's length is " + std::to_string(h.toolLength) +
                                 ", more than " + std::to_string(kMaxToolSection));
    return h;
}

// Checks the stored length against the bytes the file holds past its header, and then
// against what the header's other lengths allow.
void checkStoredSize(const Header& h, std::uint64_t present) {
    if (h.storedLength != present)
        fail(kOffStoredLength, "the header says " + std::to_string(h.storedLength) +
                                   " bytes follow it, but the file holds " +
                                   std::to_string(present));
    const std::uint64_t contentLength = h.worldLength + h.toolLength;
    if (h.compression == static_cast<std::uint32_t>(SnapshotCompression::none) &&
        h.storedLength != contentLength)
        fail(kOffStoredLength, "the stored length is " + std::to_string(h.storedLength) +
                                   ", but the world part and the tool section make " +
                                   std::to_string(contentLength));
    if (h.storedLength > maxStored(h))
        fail(kOffStoredLength, "the stored length is " + std::to_string(h.storedLength) +
                                   ", more than the world part and the tool section can take (" +
                                   std::to_string(maxStored(h)) + ")");
}

// Unpacks and checks the content that follows a checked header, and builds the world.
void readContent(const Header& h, const unsigned char* data, const unsigned char* stored,
                 LoadedWorld& world) {
    const std::uint64_t contentLength = h.worldLength + h.toolLength;
    std::vector<unsigned char> unpacked;
    const unsigned char* content = stored;
    // The stored bytes are in memory, so their length fits a size_t.
    const std::size_t storedLength = static_cast<std::size_t>(h.storedLength);
    if (h.compression == static_cast<std::uint32_t>(SnapshotCompression::zstd)) {
        const unsigned long long frameSize = ZSTD_getFrameContentSize(stored, storedLength);
        if (frameSize != contentLength)
            fail(kHeaderSize,
                 "the compressed content does not state the length the header gives (" +
                     std::to_string(contentLength) + " bytes)");
        if (contentLength > kMaxRatio * h.storedLength)
            fail(kOffWorldLength, "the content is said to unpack to " +
                                      std::to_string(contentLength) + " bytes, more than " +
                                      std::to_string(kMaxRatio) + " times its " +
                                      std::to_string(h.storedLength) + " stored bytes");
        // Checked against the parameters and the stored size before this allocation; on a
        // 32-bit machine (the browser) it may still be more than memory can hold.
        if (contentLength > std::numeric_limits<std::size_t>::max())
            fail(kOffWorldLength, "the content is said to unpack to " +
                                      std::to_string(contentLength) +
                                      " bytes, more than this machine can hold");
        unpacked.resize(static_cast<std::size_t>(contentLength));
        ZSTD_DCtx* dctx = ZSTD_createDCtx();
        if (dctx == nullptr) throw std::bad_alloc();
        ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, kWindowLogMax);
        const std::size_t got =
            ZSTD_decompressDCtx(dctx, unpacked.data(), unpacked.size(), stored, storedLength);
        ZSTD_freeDCtx(dctx);
        if (ZSTD_isError(got))
            fail(kHeaderSize,
                 std::string("the compressed content is damaged: ") + ZSTD_getErrorName(got));
        if (got != contentLength)
            fail(kHeaderSize, "the compressed content unpacks to " + std::to_string(got) +
                                  " bytes, not " + std::to_string(contentLength));
        content = unpacked.data();
    }
    // In memory by now, stored or unpacked, so the lengths fit a size_t.
    const std::size_t length = static_cast<std::size_t>(contentLength);
    const std::size_t worldLength = static_cast<std::size_t>(h.worldLength);
    if (crcOf(data, content, length) != h.checksum)
        fail(kOffChecksum, "the checksum does not match: the file is damaged");

    world.config = std::make_unique<Config>(h.config);
    Reader in(content, worldLength, kHeaderSize);
    readWorldPart(in, h.version, world);
    world.tool.assign(content + worldLength, content + length);
    const std::string fault = checkInvariants(*world.sim);
    if (!fault.empty()) fail(kHeaderSize, "the loaded world is inconsistent: " + fault);
}

// Empties a loaded world, the Sim before the parameters it points at.
void clear(LoadedWorld& world) {
    world.sim.reset();
    world.config.reset();
    world.random = {};
    world.tool.clear();
}

Error faultLine(const DecodeFault& fault) {
    return Error("byte " + std::to_string(fault.offset) + ": " + fault.what, fault.offset);
}

}  // namespace

Error decodeSnapshot(const unsigned char* data, std::size_t size, LoadedWorld& world) {
    clear(world);
    try {
        const Header h = readHeader(data, size);
        checkStoredSize(h, size - kHeaderSize);
        readContent(h, data, data + kHeaderSize, world);
    } catch (const DecodeFault& fault) {
        clear(world);
        return faultLine(fault);
    }
    return {};
}

Error saveSnapshot(const std::string& path, const Sim& sim, const Config& config,
                   const RandomState& random, const std::vector<unsigned char>& tool,
                   SnapshotCompression compression) {
    OutputTarget target;
    if (Error e = findOutput(path, target)) return e.within(path);
    return saveSnapshot(target, sim, config, random, tool, compression);
}

Error saveSnapshot(const OutputTarget& target, const Sim& sim, const Config& config,
                   const RandomState& random, const std::vector<unsigned char>& tool,
                   SnapshotCompression compression) {
    const std::string& path = target.path;
    if (tool.size() > kMaxToolSection)
        return Error(path + ": the tool section is larger than a snapshot holds");
    // The output is opened first, so that a place that cannot be written is found before
    // the world is encoded.
    OutputFile out;
    if (Error e = out.open(target)) return e;
    const std::vector<unsigned char> bytes = encodeSnapshot(sim, config, random, tool, compression);
    if (bytes.empty()) return Error(path + ": out of memory while compressing the snapshot");
    out.write(bytes.data(), bytes.size());
    return out.commit();
}

Error loadSnapshot(const std::string& path, LoadedWorld& world) {
    clear(world);
    InputFile in;
    if (Error e = in.open(path)) return e.within("cannot open " + path);
    std::vector<unsigned char> bytes;
    try {
        // The header first: the file's size must be what its lengths say before the rest
        // is read, so that a huge or endless file is refused at once.
        if (Error e = in.read(kHeaderSize, bytes)) return e.within("cannot read " + path);
        const Header h = readHeader(bytes.data(), bytes.size());
        checkStoredSize(h, *in.size() - std::min<std::uint64_t>(*in.size(), kHeaderSize));
        bytes.reserve(kHeaderSize + static_cast<std::size_t>(h.storedLength));
        if (Error e = in.read(static_cast<std::size_t>(h.storedLength), bytes))
            return e.within("cannot read " + path);
        checkStoredSize(h, bytes.size() - kHeaderSize);
        readContent(h, bytes.data(), bytes.data() + kHeaderSize, world);
    } catch (const DecodeFault& fault) {
        clear(world);
        return faultLine(fault);
    }
    return {};
}
