// Snapshots: a saved world goes on day for day as if it had never stopped, and a damaged
// file gets one line naming the byte and the field, quickly and without a large allocation.
#include "world/snapshot.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>
#include <zstd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>

#include "base/files.h"
#include "creatures/bacteria.h"
#include "support/hash_runs.h"
#include "support/heap_count.h"
#include "support/scratch_folder.h"
#include "support/world_support.h"
#include "world/invariants.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Turns the decoder's result into text, so a test can compare it directly: an empty string means
// the load succeeded, and a failure gives the one line that names the byte and the field.
std::string decode(const Bytes& file, LoadedWorld& world) {
    return decodeSnapshot(file.data(), file.size(), world).message();
}

// Takes the generator state from the world's own generator, so a plain call saves the world
// exactly as it stands between two days. The defaults give an empty tool section and stored
// content.
Bytes encode(const Sim& sim, const Config& config, const Bytes& tool = {},
             SnapshotCompression compression = SnapshotCompression::none) {
    return encodeSnapshot(sim, config, sim.getRandom().getRandomState(), tool, compression);
}

// --- continuing a saved world ---

struct ContinueCase {
    std::string name;
    Config config;
    std::uint32_t seed;
    int firstDays;  // days before the save
    int moreDays;   // days after the load
};

// The large case multiplies the default 100 x 75 field by four, to 30000 cells, and its food by
// four as well, so each cell's share stays 240000 / 7500 = 32. It runs fewer days than the other
// two cases because each day costs more. The short genome case changes the length of every critter
// record in the file.
std::vector<ContinueCase> continueCases() {
    std::vector<ContinueCase> cases;
    cases.push_back({"default", defaultConfig(), 2, 1500, 500});
    Config shortGenome = defaultConfig();
    shortGenome.genomeLength = 16;
    cases.push_back({"short genome", shortGenome, 1, 1500, 500});
    Config large = defaultConfig();
    large.width = 200;
    large.height = 150;
    large.initialFood = 240000 * 4;
    large.minPopulation = 300;
    cases.push_back({"large field", large, 5, 120, 40});
    return cases;
}

// A run of firstDays + moreDays days and a run saved after firstDays, loaded and run on
// give the same world on every day, with either compression.
TEST(Snapshot, ALoadedWorldGoesOnDayForDayAsTheUnbrokenRun) {
    for (const ContinueCase& c : continueCases()) {
        Sim whole(&c.config, c.seed);
        // Holds moreDays + 1 hashes: entry 0 is the world at the moment of the save and entry n
        // the world n days later. For the default case that is days 1500 to 2000, 501 entries.
        std::vector<std::uint64_t> expected;
        for (int day = 1; day <= c.firstDays + c.moreDays; ++day) {
            simulateDay(whole, &c.config);
            // The hash of day firstDays itself is kept too, because the freshly loaded world is
            // compared with it before it runs a single day.
            if (day >= c.firstDays) expected.push_back(hashWorld(whole));
        }
        for (SnapshotCompression compression :
             {SnapshotCompression::none, SnapshotCompression::zstd}) {
            const std::string name =
                c.name + (compression == SnapshotCompression::zstd ? ", zstd" : ", stored");
            Bytes file;
            {
                // The saved world lives only inside this block. It is gone before the load, so the
                // loaded world has just the bytes in `file` to go on from.
                Sim first(&c.config, c.seed);
                for (int day = 1; day <= c.firstDays; ++day) simulateDay(first, &c.config);
                file = encode(first, c.config, {}, compression);
            }
            // The loaded world goes on from its own generator, set from the file.
            LoadedWorld loaded;
            // These checks stop the test at once, since days run from a failed load or from a
            // world that already differs would only repeat the first difference. The hash shows
            // that the state came back; the comparison of bytes below adds that the order of the
            // records did too.
            ASSERT_EQ(decode(file, loaded), "") << name;
            ASSERT_EQ(hashWorld(*loaded.sim), expected[0]) << name << ": the loaded world";
            EXPECT_EQ(encode(*loaded.sim, *loaded.config, {}, compression), file)
                << name << ": saving the loaded world again gives the same file";
            for (int day = 1; day <= c.moreDays; ++day) {
                // The loaded world runs on the parameters that came out of the file, not on the
                // case's own, so a parameter lost in the file would show up as a different day.
                simulateDay(*loaded.sim, loaded.config.get());
                ASSERT_EQ(hashWorld(*loaded.sim), expected[static_cast<std::size_t>(day)])
                    << name << ": day " << c.firstDays + day;
            }
        }
    }
}

// The kept file was saved by the sanitizer build after day 10000 of a recorded run; every
// build loads it and goes on with the recorded days.
TEST(Snapshot, AKeptFileFromTheSanitizerBuildGoesOnWithTheRecordedRun) {
    // Entry i is the hash after day i + 1, so day 10000 is entry 9999 and the loop below reads
    // entry day - 1. The size check comes first because those entries are read without a bounds
    // check.
    const std::vector<std::uint64_t> recorded = recordedHashes("default-seed1");
    ASSERT_EQ(recorded.size(), 20000u);
    LoadedWorld loaded;
    ASSERT_EQ(loadSnapshot(
                  std::string(PONDMICE_SOURCE_DIR) + "/tests/world/data/default-seed1-day10000.pmw",
                  loaded)
                  .message(),
              "");
    // A world starts at date 1 and each day adds one, so after 10000 days the date is 10001, the
    // day about to be run.
    ASSERT_EQ(loaded.sim->getDate(), 10001);
    ASSERT_EQ(hashWorld(*loaded.sim), recorded[9999]);
    for (int day = 10001; day <= 10400; ++day) {
        simulateDay(*loaded.sim, loaded.config.get());
        ASSERT_EQ(hashWorld(*loaded.sim), recorded[static_cast<std::size_t>(day - 1)])
            << "day " << day;
    }
}

TEST(Snapshot, TheToolSectionComesBackAsItWasGiven) {
    World world(smallConfig(5, 4));
    world.place(1, 1, 0, 50, {0x08, 0x0e});
    Bytes tool;
    // Multiplying by 7 and keeping the low byte passes through all 256 byte values before it
    // repeats, zero included. A section that was cut at a zero or treated as text would come back
    // different.
    for (int i = 0; i < 5000; ++i) tool.push_back(static_cast<unsigned char>(i * 7));
    for (SnapshotCompression compression : {SnapshotCompression::none, SnapshotCompression::zstd}) {
        LoadedWorld loaded;
        ASSERT_EQ(decode(encode(*world.sim, world.config, tool, compression), loaded), "");
        EXPECT_EQ(loaded.tool, tool);
    }
}

// Every cell taken is the most critters a field holds, and a base Critter keeps its kind.
TEST(Snapshot, AFullFieldAndBothKindsOfCritterLoad) {
    World world(smallConfig(2, 2));
    world.place(0, 0, 0, 5, {0x08});
    world.place(1, 0, 1, 5, {0x08});
    world.place(0, 1, 2, 5, {0x08});
    // The plain Critter is added last and the list is newest first, so it must be at the front
    // after the load and the first Bacteria at the back. The two casts below therefore check the
    // kind and the order together.
    auto* plain = new Critter(1, 1, 3, 5, Genome{0x0d}, &world.config);
    world.sim->add(plain);
    LoadedWorld loaded;
    ASSERT_EQ(decode(encode(*world.sim, world.config), loaded), "");
    ASSERT_EQ(loaded.sim->getNumCritters(), 4);
    const Critter* back = loaded.sim->getCritters().front();
    EXPECT_EQ(dynamic_cast<const Bacteria*>(back), nullptr);
    EXPECT_NE(dynamic_cast<const Bacteria*>(loaded.sim->getCritters().back()), nullptr);
    EXPECT_EQ(hashWorld(*loaded.sim), hashWorld(*world.sim));
}

// --- saving to a file ---

class SnapshotFiles : public testing::Test {
protected:
    // Two hundred days give the tests a lived-in world to save. Seeding before the first day makes
    // it the same world in each test, whatever the generator held before.
    void SetUp() override {
        world.random().seedRandom(4);
        for (int day = 0; day < 200; ++day) simulateDay(*world.sim, &world.config);
    }

    std::string path(const std::string& name) const { return scratch.file(name); }

    ScratchFolder scratch{"pondmice-snapshot"};
    World world{defaultConfig()};
};

TEST_F(SnapshotFiles, ASaveReplacesTheFileWholeAndLeavesNoTemporary) {
    const std::string file = path("world.pmw");
    ASSERT_EQ(
        saveSnapshot(file, *world.sim, world.config, world.random().getRandomState(), {1, 2, 3})
            .message(),
        "");
    // One more day and a different tool section make the second snapshot differ from the first in
    // both parts, so the load below can tell which of the two it read.
    simulateDay(*world.sim, &world.config);
    ASSERT_EQ(saveSnapshot(file, *world.sim, world.config, world.random().getRandomState(), {4})
                  .message(),
              "");
    EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
    LoadedWorld loaded;
    ASSERT_EQ(loadSnapshot(file, loaded).message(), "");
    EXPECT_EQ(hashWorld(*loaded.sim), hashWorld(*world.sim));
    EXPECT_EQ(loaded.tool, Bytes{4});
}

// A save killed half-way leaves a partial temporary beside the file; the file itself is the
// last complete snapshot, and the next save goes through.
TEST_F(SnapshotFiles, AnInterruptedSaveLeavesThePreviousSnapshotIntact) {
    const std::string file = path("world.pmw");
    ASSERT_EQ(
        saveSnapshot(file, *world.sim, world.config, world.random().getRandomState(), {}).message(),
        "");
    const std::uint64_t saved = hashWorld(*world.sim);
    // The bytes serve only as material for the broken temporary: the first half of a real
    // snapshot, which is what a save stopped during its write could leave.
    const Bytes whole = encode(*world.sim, world.config, {}, SnapshotCompression::zstd);
    std::ofstream(file + ".tmp", std::ios::binary)
        .write(reinterpret_cast<const char*>(whole.data()),
               static_cast<std::streamsize>(whole.size() / 2));
    LoadedWorld loaded;
    ASSERT_EQ(loadSnapshot(file, loaded).message(), "");
    EXPECT_EQ(hashWorld(*loaded.sim), saved);
    // The world moves on a day before the next save, so the last load proves that the new snapshot
    // took the old one's place although a partial temporary was already lying there.
    simulateDay(*world.sim, &world.config);
    ASSERT_EQ(
        saveSnapshot(file, *world.sim, world.config, world.random().getRandomState(), {}).message(),
        "");
    ASSERT_EQ(loadSnapshot(file, loaded).message(), "");
    EXPECT_EQ(hashWorld(*loaded.sim), hashWorld(*world.sim));
}

// A save that renamed its file into place before syncing it could leave an empty snapshot
// after a crash, and no test noticed.
TEST_F(SnapshotFiles, ASaveSyncsItsFileBeforeTheRenameAndItsFolderAfter) {
    const std::string file = path("world.pmw");
    std::vector<std::string> trace;
    // Keeps just the first word of each traced line, the name of the operation, and drops whatever
    // follows the space. The expected list can then leave out the scratch folder's path, which is
    // not fixed.
    setFileTrace([&](const std::string& line) { trace.push_back(line.substr(0, line.find(' '))); });
    const Error saved =
        saveSnapshot(file, *world.sim, world.config, world.random().getRandomState(), {});
    // The trace function holds a reference to the local `trace`, so it is taken away before the
    // first check that can leave the test.
    setFileTrace(nullptr);
    ASSERT_FALSE(saved) << saved;
    // The order is the point. The first sync comes after the write and before the rename, so the
    // name never points at content that is not yet on disk. The second sync comes after the rename
    // and makes the new folder entry last.
    const std::vector<std::string> expected = {"create", "write", "sync",
                                               "rename", "sync",  "close"};
    EXPECT_EQ(trace, expected);
}

TEST_F(SnapshotFiles, FilesThatCannotBeWrittenOrReadGetOneLine) {
    // The save looks at the folder and names it, while the load passes on the system's own reason
    // for the failed open. After a failed load `sim` is still null, which tells the caller there
    // is no world to use.
    const std::string missing = path("no-such-directory/world.pmw");
    EXPECT_EQ(saveSnapshot(missing, *world.sim, world.config, world.random().getRandomState(), {})
                  .message(),
              missing + ": the folder " + path("no-such-directory") + " does not exist");
    LoadedWorld loaded;
    EXPECT_EQ(loadSnapshot(missing, loaded).message(),
              "cannot open " + missing + ": No such file or directory");
    EXPECT_EQ(loaded.sim, nullptr);
}

// --- damaged files ---

// The smallest world with every kind of record: a dead founder that joins two living
// children, food on a few cells, and registers and a program counter away from 0.
struct Tiny {
    // The founder has energy 0, so its turn on the first day is its death, but its tree member
    // stays because two children hang from it. Children are added after the founder, since add()
    // links them to it. The list is newest first, so `second` is critter 0 and `first` is critter
    // 1 in the file, while the tree has three members: the founder as member 0 and the two
    // children.
    Tiny() : world(tinyConfig()) {
        world.random().seedRandom(3);
        Sim& sim = *world.sim;
        Bacteria* founder = world.place(0, 0, 0, 0, {0x08, 0x08, 0x08, 0x08});
        auto* first = new Bacteria(1, 0, 2, 9, Genome{0x08, 0x18, 0x28, 0x38}, &world.config);
        sim.add(first, founder);
        auto* second = new Bacteria(2, 1, 3, 7, Genome{0x08, 0x08, 0x0e, 0x08}, &world.config);
        sim.add(second, founder);
        world.field().setFood(3, 2, 200);
        world.field().setFood(0, 1, 1);
        sim.update();  // the founder dies; the children run their genomes
    }
    static Config tinyConfig() {
        // Genomes are at most four instructions long and the genomes above are exactly that long.
        // This keeps the file short, and puts the limits the damage tests quote at 4 for a genome
        // length and 3 for a program counter.
        Config c = smallConfig(4, 3);
        c.genomeLength = 4;
        return c;
    }

    // The world part and the field layout of the file it makes.
    Bytes part() { return encodeWorldPart(*world.sim, world.random().getRandomState(), &layout); }
    // Builds a complete file around a world part that may have been edited. Lengths and checksum
    // are worked out from the bytes given, so an edit is not caught by them and reaches the check
    // of the field itself.
    Bytes seal(const Bytes& worldPart, const Bytes& tool = {}) {
        return sealSnapshot(world.config, worldPart, tool, SnapshotCompression::none);
    }
    Bytes file() { return seal(part()); }
    // Looks a field up by the exact name the encoder gave it, the same name that appears in the
    // error messages. The offset counts from the start of the file, header included; to index the
    // world part, take kSnapshotHeaderSize off. An unknown name fails the test and gives 0.
    std::uint64_t offsetOf(const std::string& name) {
        // The layout is filled by part(), which runs here if nobody has called it yet. The world
        // must not change afterwards, or the offsets would no longer fit it.
        if (layout.empty()) part();
        for (const SnapshotField& f : layout)
            if (f.name == name) return f.offset;
        ADD_FAILURE() << "no field " << name;
        return 0;
    }

    // The world part's fixed fields: all before the food, and the two counts.
    std::uint64_t fixedBytes() { return offsetOf("the food") - kSnapshotHeaderSize + 4 + 4; }

    World world;
    // Where each field of the world part lies, in file order. A field ends where the next one
    // begins, and the flipping test relies on that.
    std::vector<SnapshotField> layout;
};

// Writes the low byte first, the byte order of the file, so 4 becomes 04 00 00 00. `at` is an
// index into the buffer passed in: a world part in some tests and a whole file, header included,
// in others. The bytes must already exist, as nothing is extended.
void put32(Bytes& bytes, std::uint64_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::uint64_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
}
void put64(Bytes& bytes, std::uint64_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        bytes[at + static_cast<std::uint64_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
}

// Decodes a damaged file and checks that it fails with the message, within a second and
// without holding more than a small multiple of the file's size.
void expectRejected(const Bytes& file, const std::string& message, const std::string& name) {
    LoadedWorld loaded;
    // The bytes held beforehand are read and the peak is reset right before the decode, so the
    // difference below counts what the decode added and not the file or the test's own data.
    const std::size_t before = heldBytes();
    resetPeakBytes();
    const auto start = std::chrono::steady_clock::now();
    const std::string got = decode(file, loaded);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(got, message) << name;
    EXPECT_EQ(loaded.sim, nullptr) << name;
    EXPECT_LT(seconds, 1.0) << name;
    // The allowance is 1 MiB plus 16 times the file's size. For a file of a few hundred bytes that
    // is little more than 1 MiB, so a buffer sized by a false count or length in the file would go
    // past it if it were large.
    EXPECT_LT(peakBytes() - before, (1u << 20) + 16 * file.size())
        << name << ": bytes held while loading";
}

// Cutting the world part at the start of any field, with the header's lengths and checksum
// made to match, names that field at its offset.
TEST(SnapshotDamage, AWorldPartCutAtAnyFieldNamesThatField) {
    Tiny tiny;
    const Bytes part = tiny.part();
    // Guards the loop against checking nothing: an empty or nearly empty layout would let it pass
    // without a single cut.
    ASSERT_GT(tiny.layout.size(), 40u);
    for (const SnapshotField& f : tiny.layout) {
        // The cut keeps everything before the field and none of it, so the decoder has read all
        // the earlier fields with success when it runs out of bytes.
        const Bytes cut(part.begin(),
                        part.begin() + static_cast<std::ptrdiff_t>(f.offset - kSnapshotHeaderSize));
        expectRejected(
            tiny.seal(cut),
            "byte " + std::to_string(f.offset) + ": the world part ends inside " + f.name,
            "cut at " + f.name);
    }
}

// A file cut anywhere, header included, no longer matches its header.
TEST(SnapshotDamage, AFileCutAtAnyFieldIsShorterThanItsHeaderSays) {
    Tiny tiny;
    const Bytes file = tiny.file();
    // The number of bytes after the header in the whole file. The header of each cut file still
    // states it, and the length is compared before the checksum, so the message gives both
    // numbers.
    const std::string held = std::to_string(file.size() - kSnapshotHeaderSize);
    for (const SnapshotField& f : tiny.layout) {
        const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(f.offset));
        expectRejected(cut,
                       "byte 92: the header says " + held +
                           " bytes follow it, but the file holds " +
                           std::to_string(f.offset - kSnapshotHeaderSize),
                       "cut at " + f.name);
    }
    // The cuts 0 and 4 leave too little for the eight magic bytes. The others fall on field
    // starts: version at 8, compression at 12, parameter count at 16, fourteen parameters of four
    // bytes from 20 to 76, three eight-byte lengths at 76, 84 and 92, and the checksum at 100.
    const std::size_t headerCuts[] = {0, 4, 8, 12, 16, 20, 76, 84, 92, 100};
    for (std::size_t at : headerCuts) {
        const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at));
        expectRejected(
            cut,
            at < 8 ? "byte 0: not a pondmice snapshot (no magic number)"
                   : "byte " + std::to_string(at) + ": the file ends inside its 104-byte header",
            "header cut at " + std::to_string(at));
    }
}

// Damage to the header is named; damage anywhere past it is caught by the checksum.
TEST(SnapshotDamage, AFlippedByteInAnyFieldIsCaught) {
    Tiny tiny;
    const Bytes file = tiny.file();
    struct HeaderCase {
        std::size_t at;
        std::string message;
    };
    const std::string held = std::to_string(file.size() - kSnapshotHeaderSize);
    // Each message follows from the byte that is flipped. Version 2 with its low byte inverted is
    // 253, and the count 14 becomes 241. Byte 55 is the top byte of maxEnergy, which starts at 52
    // as the ninth parameter; setting its sign bit turns 255 into -2147483648 + 255 = -2147483393.
    const HeaderCase header[] = {
        {0, "byte 0: not a pondmice snapshot (no magic number)"},
        {7, "byte 0: not a pondmice snapshot (no magic number)"},
        {8, "byte 8: format version 253; this program reads versions 1 to 2"},
        {12, "byte 12: unknown compression 255 (0 none and 1 zstd are known)"},
        {16, "byte 16: the parameter count is 241, not 14"},
        // width 4 becomes 251, in range, and the checksum finds it
        {20, "byte 100: the checksum does not match: the file is damaged"},
        {23, "byte 20: parameter width -2147483644 is out of range: allowed 1 to 16384"},
        {55, "byte 52: parameter maxEnergy -2147483393 is out of range: allowed 0 to 1000000000"},
        {79, "byte 76: the world part's length is " +
                 std::to_string((file.size() - kSnapshotHeaderSize) ^ 0x80000000u) +
                 ", more than these parameters allow (" +
                 std::to_string(tiny.fixedBytes() + 12 + 12 * 50 + 24 * 12) + ")"},
        {84, "byte 92: the stored length is " + held +
                 ", but the world part and the tool section make " +
                 std::to_string(std::stoul(held) + 255)},
        {92, "byte 92: the header says " + std::to_string(std::stoul(held) ^ 0xff) +
                 " bytes follow it, but the file holds " + held},
        {100, "byte 100: the checksum does not match: the file is damaged"},
    };
    for (const HeaderCase& c : header) {
        Bytes bad = file;
        // Inverting all bits suits a low byte. The three listed offsets are the top byte of a
        // 32-bit number, where flipping the highest bit alone gives the sign change or the
        // 0x80000000 that the expected messages are worked out from.
        bad[c.at] ^= (c.at == 23 || c.at == 55 || c.at == 79) ? 0x80 : 0xff;
        expectRejected(bad, c.message, "header byte " + std::to_string(c.at));
    }
    for (const SnapshotField& f : tiny.layout) {
        Bytes bad = file;
        bad[f.offset] ^= 0xff;
        expectRejected(bad, "byte 100: the checksum does not match: the file is damaged",
                       "flipped " + f.name);
    }
}

// With the checksum made to match, a flipped field is either a value the world can hold,
// taken as it is, or a fault reported at that very field.
TEST(SnapshotDamage, AFlippedFieldIsTakenAsItIsOrReportedWhereItLies) {
    Tiny tiny;
    const Bytes part = tiny.part();
    const std::vector<SnapshotField> layout = tiny.layout;
    int reported = 0;
    for (std::size_t i = 0; i < layout.size(); ++i) {
        const SnapshotField& f = layout[i];
        // The field's end is the start of the next field, or the end of the world part for the
        // last one. Numbers are stored low byte first, so the byte before the end is the top one.
        const std::uint64_t end =
            i + 1 < layout.size() ? layout[i + 1].offset : kSnapshotHeaderSize + part.size();
        Bytes bad = part;
        bad[end - 1 - kSnapshotHeaderSize] ^=
            0x80;  // the top byte of a number, the sign of a float
        const Bytes file = tiny.seal(bad);
        LoadedWorld loaded;
        const std::string got = decode(file, loaded);
        if (got.empty()) {
            // A flipped value that loads must be kept exactly. Saving the loaded world again has
            // to give the flipped file byte for byte, so a value that was quietly clamped or
            // replaced would be noticed. The generator state comes from the load as well.
            EXPECT_EQ(encodeSnapshot(*loaded.sim, *loaded.config, loaded.random, {},
                                     SnapshotCompression::none),
                      file)
                << f.name << ": the flipped value is taken as it is";
        } else {
            ++reported;
            // rfind() with start 0 looks only at the beginning of the text, so this asks whether
            // the message starts with this field's own offset.
            EXPECT_EQ(got.rfind("byte " + std::to_string(f.offset) + ": ", 0), 0u)
                << f.name << ": " << got;
        }
    }
    // Accepting every flip would also satisfy the loop, so a minimum of refusals is required.
    EXPECT_GT(reported, 20);
}

// The hand-made files: limits, links and shapes that no written world has.
TEST(SnapshotDamage, HandMadeFilesEachGetTheirLine) {
    Tiny tiny;
    const Bytes part = tiny.part();
    // `at` gives an index into the world part, for the edits; `o` gives the offset in the whole
    // file as text, for the messages. For one field they differ by the header's size.
    auto at = [&tiny](const std::string& name) {
        return tiny.offsetOf(name) - kSnapshotHeaderSize;
    };
    auto o = [&tiny](const std::string& name) { return std::to_string(tiny.offsetOf(name)); };
    using Edit = std::function<void(Bytes&)>;
    // Each edit changes a fresh copy of the intact world part, and the result is sealed again. The
    // cases are therefore independent, and the message must come from the rule that the edit
    // breaks.
    struct PartCase {
        std::string name;
        Edit edit;
        std::string message;
    };
    // All bits set. In the tree it is the mark for no parent and for no living critter; in a
    // signed field such as y it reads as -1.
    const std::uint32_t none = 0xffffffffu;
    const PartCase cases[] = {
        {"date 0", [&](Bytes& b) { put64(b, at("the date"), 0); },
         "byte " + o("the date") + ": the date is 0, outside 1 to 9223372036854775807"},
        {"date negative as a 64-bit number",
         [&](Bytes& b) { put64(b, at("the date"), std::uint64_t{1} << 63); },
         "byte " + o("the date") +
             ": the date is -9223372036854775808, outside 1 to 9223372036854775807"},
        {"negative spread counter",
         [&](Bytes& b) { put64(b, at("the spread counter"), ~std::uint64_t{0}); },
         "byte " + o("the spread counter") + ": the spread counter is -1, outside 0 to " +
             std::to_string(std::int64_t{1} << 62)},
        // The counter's type holds far more than the field ever counts to.
        {"spread counter past the field's bound",
         [&](Bytes& b) { put64(b, at("the spread counter"), (std::uint64_t{1} << 62) + 1); },
         "byte " + o("the spread counter") + ": the spread counter is " +
             std::to_string((std::int64_t{1} << 62) + 1) + ", outside 0 to " +
             std::to_string(std::int64_t{1} << 62)},
        {"spread counter at its type's end",
         [&](Bytes& b) { put64(b, at("the spread counter"), 0x7fffffffffffffff); },
         "byte " + o("the spread counter") +
             ": the spread counter is 9223372036854775807, "
             "outside 0 to " +
             std::to_string(std::int64_t{1} << 62)},
        {"cell count", [&](Bytes& b) { put32(b, at("the cell count"), 11); },
         "byte " + o("the cell count") + ": the cell count is 11, but the field has 12 cells"},
        {"critter count past the cells", [&](Bytes& b) { put32(b, at("the critter count"), 13); },
         "byte " + o("the critter count") + ": the critter count is 13, more than the 12 cells"},
        {"critter count at the cells, records missing",
         [&](Bytes& b) {
             // Twelve critters are as many as the field has cells, so the count itself passes.
             // Only the records of critters 0 and 1 are left after the cut, and reading stops at
             // the first field of critter 2.
             put32(b, at("the critter count"), 12);
             b.resize(at("the member count"));
         },
         "byte " + std::to_string(tiny.offsetOf("the member count")) +
             ": the world part ends inside critter 2's kind"},
        {"kind", [&](Bytes& b) { b[at("critter 0's kind")] = 2; },
         "byte " + o("critter 0's kind") +
             ": critter 0's kind is 2, neither 0 (Critter) nor 1 (Bacteria)"},
        {"x past the field", [&](Bytes& b) { put32(b, at("critter 0's x"), 4); },
         "byte " + o("critter 0's x") + ": critter 0's x is 4, outside 0 to 3"},
        {"negative y", [&](Bytes& b) { put32(b, at("critter 1's y"), none); },
         "byte " + std::to_string(tiny.offsetOf("critter 1's y")) +
             ": critter 1's y is -1, outside 0 to 2"},
        {"two critters on one cell",
         [&](Bytes& b) {
             // Puts critter 1 on the cell of critter 0, the front of the list. Both coordinates
             // are in range on their own, so this can be found only by remembering which cells are
             // taken.
             put32(b, at("critter 1's x"),
                   static_cast<std::uint32_t>(tiny.world.sim->getCritters().front()->getX()));
             put32(b, at("critter 1's y"),
                   static_cast<std::uint32_t>(tiny.world.sim->getCritters().front()->getY()));
         },
         "byte " + std::to_string(tiny.offsetOf("critter 1's x")) + ": critter 1's cell (" +
             std::to_string(tiny.world.sim->getCritters().front()->getX()) + ", " +
             std::to_string(tiny.world.sim->getCritters().front()->getY()) +
             ") is taken by an earlier critter"},
        {"heading", [&](Bytes& b) { b[at("critter 0's heading")] = 4; },
         "byte " + o("critter 0's heading") + ": critter 0's heading is 4, outside 0 to 3"},
        {"energy above the most a critter can hold",
         [&](Bytes& b) { put32(b, at("critter 0's energy"), 256); },
         "byte " + o("critter 0's energy") + ": critter 0's energy is 256, outside 0 to 255"},
        {"program counter at the genome's end",
         [&](Bytes& b) { put32(b, at("critter 0's program counter"), 4); },
         "byte " + o("critter 0's program counter") +
             ": critter 0's program counter is 4, outside 0 to 3"},
        {"genome length at genomeLength plus one",
         [&](Bytes& b) { put32(b, at("critter 0's genome length"), 5); },
         "byte " + o("critter 0's genome length") +
             ": critter 0's genome length is 5, outside 1 to 4"},
        {"empty genome", [&](Bytes& b) { put32(b, at("critter 0's genome length"), 0); },
         "byte " + o("critter 0's genome length") +
             ": critter 0's genome length is 0, outside 1 to 4"},
        {"colour point outside the disc",
         [&](Bytes& b) {
             // Each coordinate is below 1, but together they are about 1.27 from the origin (0.81
             // + 0.81 = 1.62, squared). The bits are copied into an integer so that put32 can
             // write the float, and the message prints 0.9f with nine digits as 0.899999976.
             const float corner = 0.9f;
             std::uint32_t bits;
             std::memcpy(&bits, &corner, 4);
             put32(b, at("critter 0's colour x"), bits);
             put32(b, at("critter 0's colour y"), bits);
         },
         "byte " + o("critter 0's colour x") +
             ": critter 0's colour point (0.899999976, 0.899999976) lies outside the colour disc"},
        {"not a number", [&](Bytes& b) { put32(b, at("critter 0's red"), 0x7fc00000u); },
         "byte " + o("critter 0's red") + ": critter 0's red is nan, outside 0 to 1"},
        {"member count past twice the critters",
         [&](Bytes& b) { put32(b, at("the member count"), 5); },
         "byte " + std::to_string(tiny.offsetOf("the member count")) +
             ": the member count is 5, more than twice the 2 critters"},
        {"member count at twice the critters, records missing",
         [&](Bytes& b) { put32(b, at("the member count"), 4); },
         "byte " + std::to_string(kSnapshotHeaderSize + part.size()) +
             ": the world part ends inside member 3's parent"},
        {"a tree with a cycle", [&](Bytes& b) { put32(b, at("member 1's parent"), 2); },
         "byte " + std::to_string(tiny.offsetOf("member 1's parent")) +
             ": member 1's parent is member 2, which does not come before it"},
        {"a member its own parent", [&](Bytes& b) { put32(b, at("member 0's parent"), 0); },
         "byte " + std::to_string(tiny.offsetOf("member 0's parent")) +
             ": member 0's parent is member 0, which does not come before it"},
        {"member standing for a critter that is not there",
         [&](Bytes& b) { put32(b, at("member 1's critter"), 2); },
         "byte " + std::to_string(tiny.offsetOf("member 1's critter")) +
             ": member 1's critter is 2, but there are 2 critters"},
        {"two members for one critter",
         [&](Bytes& b) { put32(b, at("member 2's critter"), b[at("member 1's critter")]); },
         "byte " + std::to_string(tiny.offsetOf("member 2's critter")) + ": member 2's critter " +
             std::to_string(part[at("member 1's critter")]) + " has an earlier member"},
        {"founder below the top", [&](Bytes& b) { put32(b, at("member 0's depth"), 1); },
         "byte " + std::to_string(tiny.offsetOf("member 0's depth")) +
             ": member 0's depth is 1, but a founder's is 0"},
        {"child not below its parent", [&](Bytes& b) { put32(b, at("member 1's depth"), 0); },
         "byte " + std::to_string(tiny.offsetOf("member 1's depth")) +
             ": member 1's depth is 0, not above its parent's 0"},
        {"dead leaf",
         [&](Bytes& b) {
             // Member 2 becomes a founder, with no parent and depth 0, so that it breaks neither
             // the depth rule nor the order of parents. The critter of member 1 loses its member
             // too, and the expected line shows that the shape of the tree is checked before that.
             put32(b, at("member 1's critter"), none);
             put32(b, at("member 2's parent"), none);
             put32(b, at("member 2's depth"), 0);
         },
         "byte " + std::to_string(tiny.offsetOf("member 1's parent")) +
             ": member 1 stands for no critter and has no children"},
        {"dead member with a parent and one child",
         [&](Bytes& b) {
             // Moves member 2 under member 1 and raises its depth to 2, because a child must lie
             // deeper than its parent. What remains is a dead member between its parent and one
             // child.
             put32(b, at("member 1's critter"), none);
             put32(b, at("member 2's parent"), 1);
             put32(b, at("member 2's depth"), 2);
         },
         "byte " + std::to_string(tiny.offsetOf("member 1's parent")) +
             ": member 1 stands for no critter and has one child; it would have been contracted"},
        {"critter without a member",
         [&](Bytes& b) {
             // The count and the bytes are cut together; with the count alone, the third record
             // would be reported as bytes after the tree. Member 0 is now a dead founder with one
             // child, which is accepted, and the complaint is about the critter that lost its
             // member.
             put32(b, at("the member count"), 2);
             b.resize(at("member 2's parent"));
         },
         "byte " + std::to_string(tiny.offsetOf("the member count")) + ": critter " +
             std::to_string(part[at("member 2's critter")]) + " has no tree member"},
        {"bytes after the tree", [&](Bytes& b) { b.push_back(0); },
         "byte " + std::to_string(kSnapshotHeaderSize + part.size()) +
             ": 1 bytes follow the tree inside the world part"},
    };
    for (const PartCase& c : cases) {
        Bytes bad = part;
        c.edit(bad);
        expectRejected(tiny.seal(bad), c.message, c.name);
    }
}

// Lengths in the header that no file of these parameters can have are refused before
// anything is allocated.
TEST(SnapshotDamage, HeaderLengthsAtAndPastTheirLimits) {
    Tiny tiny;
    const Bytes part = tiny.part();
    const std::string held = std::to_string(part.size());
    // generator, date, counters; food; a critter of the longest genome on every cell; the tree
    const std::uint64_t maxWorld = tiny.fixedBytes() + 12 + 12 * 50 + 24 * 12;
    struct HeaderCase {
        std::string name;
        std::function<void(Bytes&)> edit;
        std::string message;
    };
    // These edits are made in the finished file and the checksum is not renewed, so the expected
    // messages also show that lengths, version and parameters are checked before the checksum. A
    // length exactly at its limit passes its own check and is then refused at byte 92, because the
    // parts no longer add up to the stored length.
    const HeaderCase cases[] = {
        {"world length past the parameters' limit", [&](Bytes& b) { put64(b, 76, maxWorld + 1); },
         "byte 76: the world part's length is " + std::to_string(maxWorld + 1) +
             ", more than these parameters allow (" + std::to_string(maxWorld) + ")"},
        {"world length at the parameters' limit", [&](Bytes& b) { put64(b, 76, maxWorld); },
         "byte 92: the stored length is " + held +
             ", but the world part and the tool section make " + std::to_string(maxWorld)},
        {"tool section past its limit", [&](Bytes& b) { put64(b, 84, kMaxToolSection + 1); },
         "byte 84: the tool section's length is 1073741825, more than 1073741824"},
        {"tool section at its limit", [&](Bytes& b) { put64(b, 84, kMaxToolSection); },
         "byte 92: the stored length is " + held +
             ", but the world part and the tool section make " +
             std::to_string(part.size() + kMaxToolSection)},
        {"stored length past the file", [&](Bytes& b) { put64(b, 92, std::uint64_t{1} << 62); },
         "byte 92: the header says 4611686018427387904 bytes follow it, but the file holds " +
             held},
        {"version 3", [&](Bytes& b) { put32(b, 8, 3); },
         "byte 8: format version 3; this program reads versions 1 to 2"},
        {"version 0", [&](Bytes& b) { put32(b, 8, 0); },
         "byte 8: format version 0; this program reads versions 1 to 2"},
        {"width 0", [&](Bytes& b) { put32(b, 20, 0); },
         "byte 20: parameter width 0 is out of range: allowed 1 to 16384"},
        {"minPopulation at the cell count", [&](Bytes& b) { put32(b, 40, 12); },
         "byte 40: parameter minPopulation 12 is out of range: allowed 0 to 11 (one less than "
         "width x height)"},
        {"reproduceEnergy below the cost + 2", [&](Bytes& b) { put32(b, 64, 33); },
         "byte 64: parameter reproduceEnergy 33 is out of range: allowed 34 to 1000000000 (at "
         "least "
         "reproduceCost + 2)"},
    };
    for (const HeaderCase& c : cases) {
        Bytes bad = tiny.seal(part);
        c.edit(bad);
        expectRejected(bad, c.message, c.name);
    }
    // Eight bytes, as long as the magic number, so the file is refused for what it contains and
    // not for being too short to compare.
    const Bytes text = {'d', 'a', 'y', ',', 'p', 'o', 'p', '\n'};
    expectRejected(text, "byte 0: not a pondmice snapshot (no magic number)", "a text file");
    expectRejected({}, "byte 0: not a pondmice snapshot (no magic number)", "an empty file");
}

// The compressed content is checked against the header before it is unpacked.
TEST(SnapshotDamage, CompressedContentThatLiesAboutItsLength) {
    World world(defaultConfig(), 8);
    for (int day = 0; day < 100; ++day) simulateDay(*world.sim, &world.config);
    const Bytes file = encode(*world.sim, world.config, {}, SnapshotCompression::zstd);
    // The rest of the test needs a real compressed frame. Byte 12 is the low byte of the
    // compression field, and the writer may choose 0 there even when zstd is asked for, as it does
    // for the empty world below.
    ASSERT_EQ(file[12], 1) << "this world compresses";
    const std::uint64_t worldLength =
        encodeWorldPart(*world.sim, world.random().getRandomState()).size();
    const std::uint64_t stored = file.size() - kSnapshotHeaderSize;

    Bytes bigger = file;
    // The tool length was 0, so the header now promises worldLength + 100 bytes while the frame
    // still states worldLength. The two are compared before anything is unpacked.
    put64(bigger, 84, 100);  // a tool section the frame does not hold
    expectRejected(bigger,
                   "byte 104: the compressed content does not state the length the header gives (" +
                       std::to_string(worldLength + 100) + " bytes)",
                   "tool length not in the frame");

    Bytes damaged = file;
    // Damages two neighbouring bytes in the middle of the frame. Either zstd or the checksum may
    // notice first, so both messages are accepted.
    damaged[kSnapshotHeaderSize + stored / 2] ^= 0xff;
    damaged[kSnapshotHeaderSize + stored / 2 + 1] ^= 0xff;
    LoadedWorld loaded;
    const std::string got = decode(damaged, loaded);
    EXPECT_TRUE(got.rfind("byte 104: the compressed content is damaged: ", 0) == 0 ||
                got == "byte 100: the checksum does not match: the file is damaged")
        << got;

    // A small frame that unpacks to far more than the file: zeros compress without limit.
    World empty(smallConfig(2000, 2000));
    // The writer refuses to compress this far, so the test has to build the file by hand. This
    // save supplies a true header for the forged one, with the right parameters and world length.
    const Bytes bomb = encode(*empty.sim, empty.config, {}, SnapshotCompression::zstd);
    EXPECT_EQ(bomb[12], 0) << "a file that would unpack over 256 times its size is stored plain";
    const Bytes plain = encodeWorldPart(*empty.sim, empty.random().getRandomState());
    // ZSTD_compressBound() is the largest size the input can need, so the buffer is always big
    // enough; it is then cut to the size really used.
    std::vector<unsigned char> frame(ZSTD_compressBound(plain.size()));
    frame.resize(ZSTD_compress(frame.data(), frame.size(), plain.data(), plain.size(), 3));
    Bytes forged(bomb.begin(), bomb.begin() + static_cast<std::ptrdiff_t>(kSnapshotHeaderSize));
    // Only the compression and the stored length are changed, and the frame is put after the
    // header. The 4000000 cells take a byte of food each, so a frame small enough to pass the
    // 256-fold limit is under about 16000 bytes. Unpacking it would also exceed the 1 MiB plus 16
    // times the file size that expectRejected allows.
    put32(forged, 12, 1);
    put64(forged, 92, frame.size());
    forged.insert(forged.end(), frame.begin(), frame.end());
    expectRejected(forged,
                   "byte 76: the content is said to unpack to " + std::to_string(plain.size()) +
                       " bytes, more than 256 times its " + std::to_string(frame.size()) +
                       " stored bytes",
                   "a compression bomb");
}

}  // namespace
