// LabRun, the one run core: its days, rows and snapshots are pondmice-lab run's.
#include "lab/core/labrun.h"

#include <fstream>

#include "lab/core/parameters.h"
#include "lab_support.h"
#include "world/configcheck.h"
#include "world/sim.h"
#include "world/worldhash.h"

namespace {

struct Option {
    std::string name;  // as run takes it, with its dashes
    std::string value;
};

// The parameters these options give, as run reads them.
Config configOf(const std::vector<Option>& options) {
    std::vector<std::optional<std::string>> values(kConfigFieldCount);
    for (const Option& o : options)
        for (int i = 0; i < kConfigFieldCount; ++i)
            if (parameterOption(i) == o.name) values[static_cast<std::size_t>(i)] = o.value;
    Config config{};
    const Error refused = parametersFromOptions(values, config);
    EXPECT_FALSE(refused) << refused;
    return config;
}

// The CSV a LabRun writes in `days` days, a row whenever one is due.
std::string runRows(LabRun& run, std::int64_t days) {
    std::string csv;
    for (std::int64_t d = 0; d < days; ++d) {
        const Error e = run.day();
        EXPECT_FALSE(e) << e;
        if (run.rowDue()) csv += csvLine(run.row());
    }
    return csv;
}

std::vector<unsigned char> saved(LabRun& run) {
    std::vector<unsigned char> bytes;
    const Error e = run.save(0, 0, SnapshotCompression::none, bytes);
    EXPECT_FALSE(e) << e;
    return bytes;
}

class RunCore : public ::testing::Test {
protected:
    RunCore() { std::ofstream(folder.file("walker.hex")) << "21 03 0f 0e 2c\n"; }
    ScratchFolder folder{"pondmice-labrun"};
};

// The same seed and parameters, founder and late genome as run's make the same CSV, byte for
// byte, and the world run saves at the end hashes as the LabRun's does.
TEST_F(RunCore, RowsAndWorldAreThoseOfRun) {
    const Genome walker = {0x21, 0x03, 0x0f, 0x0e, 0x2c};
    struct Case {
        const char* name;
        std::uint32_t seed;
        std::int64_t days;
        std::int64_t every;
        std::vector<Option> parameters;
        bool founder;          // --add-genome walker.hex
        std::int64_t lateDay;  // --add-genome-at-day DAY walker.hex; 0 for none
    };
    const std::vector<Option> small = {{"--width", "40"}, {"--height", "30"}};
    const Case cases[] = {
        {"the default world", 1, 2500, 7, {}, false, 0},
        {"a small world, a row a day", 2, 1500, 1, small, false, 0},
        {"other parameters",
         3,
         2000,
         10,
         {{"--width", "50"},
          {"--height", "20"},
          {"--food-growth-stride", "3"},
          {"--mutations", "4"},
          {"--min-population", "30"}},
         false,
         0},
        {"with a founder", 4, 200, 5, small, true, 0},
        {"with a late genome", 5, 200, 5, small, false, 37},
    };
    for (const Case& c : cases) {
        const std::string csvPath = folder.file("run.csv");
        const std::string savePath = folder.file("run.pmw");
        std::vector<std::string> args = {"run",
                                         "--seed",
                                         std::to_string(c.seed),
                                         "--days",
                                         std::to_string(c.days),
                                         "--every",
                                         std::to_string(c.every),
                                         "--csv",
                                         csvPath,
                                         "--save",
                                         savePath};
        for (const Option& o : c.parameters) args.insert(args.end(), {o.name, o.value});
        if (c.founder) args.insert(args.end(), {"--add-genome", folder.file("walker.hex")});
        if (c.lateDay > 0)
            args.insert(args.end(), {"--add-genome-at-day", std::to_string(c.lateDay),
                                     folder.file("walker.hex")});
        const Result r = lab(args);
        ASSERT_EQ(r.status, kDone) << c.name << ": " << r.err;
        LoadedRun ran;
        ASSERT_FALSE(loadLabRun(savePath, ran)) << c.name;

        LabRun run;
        ASSERT_FALSE(run.start(configOf(c.parameters), c.seed, c.founder ? walker : Genome{}))
            << c.name;
        run.setEvery(c.every);
        if (c.lateDay > 0) {
            ASSERT_FALSE(run.setLateGenome(c.lateDay, walker)) << c.name;
        }
        const std::string csv = LabRun::header() + runRows(run, c.days);
        EXPECT_EQ(csv, readFile(csvPath)) << c.name;
        EXPECT_EQ(hashWorld(run.getSim()), hashWorld(*ran.sim)) << c.name;
        EXPECT_EQ(run.getDone(), ran.lab.done) << c.name;
        EXPECT_EQ(run.getState().nextSerial, ran.lab.state.nextSerial) << c.name;
    }
}

// A world saved and loaded goes on as the one never saved: the same rows, hashes and, at the
// end, the same snapshot to the byte. A row looked at in between changes nothing.
TEST_F(RunCore, SavedAndLoadedGoesOnBitForBit) {
    const Config config = configOf({{"--width", "40"}, {"--height", "30"}});
    LabRun whole;
    ASSERT_FALSE(whole.start(config, 9));
    whole.setEvery(3);
    const std::string first = runRows(whole, 120);
    const std::vector<unsigned char> half = saved(whole);

    LabRun loaded;
    const Error loading = loaded.load(half.data(), half.size());
    ASSERT_FALSE(loading) << loading;
    loaded.setEvery(3);
    EXPECT_EQ(hashWorld(loaded.getSim()), hashWorld(whole.getSim()));
    EXPECT_EQ(loaded.getDone(), 120);
    for (int d = 0; d < 150; ++d) {
        ASSERT_FALSE(whole.day());
        ASSERT_FALSE(loaded.day());
        (void)loaded.peekRow();
        if (whole.rowDue()) {
            ASSERT_TRUE(loaded.rowDue()) << "day " << d;
            EXPECT_EQ(csvLine(loaded.row()), csvLine(whole.row())) << "day " << d;
        }
        ASSERT_EQ(hashWorld(loaded.getSim()), hashWorld(whole.getSim())) << "day " << d;
    }
    EXPECT_EQ(saved(loaded), saved(whole));

    // And a fresh run of the same seed, never saved, agrees with both.
    LabRun fresh;
    ASSERT_FALSE(fresh.start(config, 9));
    fresh.setEvery(3);
    const std::string all = runRows(fresh, 270);
    EXPECT_EQ(saved(fresh), saved(whole));
    EXPECT_EQ(all.substr(0, first.size()), first);
}

// peekRow measures on a copy: the rows of a run whose rows were peeked at every day are the
// rows of one never peeked at, and a peek is the row that would be taken then.
TEST_F(RunCore, PeekingAtARowLeavesTheRowsAlone) {
    const Config config = configOf({{"--width", "30"}, {"--height", "30"}});
    LabRun plain, peeked;
    ASSERT_FALSE(plain.start(config, 11));
    ASSERT_FALSE(peeked.start(config, 11));
    // A short persistence filter, so that the MODES columns, which remember from row to row,
    // are known for most rows.
    for (LabRun* run : {&plain, &peeked}) {
        run->setEvery(10);
        run->setPersistence(30);
    }
    for (int d = 0; d < 400; ++d) {
        ASSERT_FALSE(plain.day());
        ASSERT_FALSE(peeked.day());
        const std::string peek = csvLine(peeked.peekRow());
        if (plain.rowDue()) {
            const std::string line = csvLine(plain.row());
            EXPECT_EQ(csvLine(peeked.row()), line) << "day " << d;
            EXPECT_EQ(peek, line) << "day " << d;
        }
    }
    EXPECT_EQ(saved(peeked), saved(plain));
}

// Refusals are Error values with one line, and leave the run empty.
TEST_F(RunCore, RefusalsAreErrors) {
    Config wide = defaultConfig();
    wide.width = 0;
    Config tiny = defaultConfig();
    tiny.genomeLength = 4;
    LabRun run;
    EXPECT_EQ(run.start(wide, 1).message(), checkConfig(wide));
    EXPECT_TRUE(run.empty());
    EXPECT_EQ(run.start(tiny, 1, Genome(5, 0x0f)).message(),
              "a genome of 5 bytes is longer than the world's genome length 4");
    EXPECT_TRUE(run.empty());

    ASSERT_FALSE(run.start(configOf({{"--width", "20"}, {"--height", "20"}}), 1));
    std::vector<unsigned char> bytes = saved(run);
    bytes[bytes.size() / 2] ^= 0x40;
    LabRun damaged;
    const Error e = damaged.load(bytes.data(), bytes.size());
    EXPECT_TRUE(e);
    EXPECT_EQ(e.message().rfind("byte ", 0), 0u) << e;
    EXPECT_TRUE(damaged.empty());
    EXPECT_TRUE(damaged.load(bytes.data(), 10));
}

// A late genome with no free cell on its day is the day's error, and the world is left
// as it was.
TEST_F(RunCore, ALateGenomeWithNoRoomFailsItsDay) {
    const Config one = configOf({{"--width", "1"}, {"--height", "1"}, {"--min-population", "0"}});
    LabRun run;
    // The founder takes the one cell before day 1, on which the late genome asks for one.
    ASSERT_FALSE(run.start(one, 1, {0x0f}));
    ASSERT_FALSE(run.setLateGenome(1, {0x0f}));
    const std::uint64_t before = hashWorld(run.getSim());
    EXPECT_EQ(run.day().message(), "no free cell on day 1");
    EXPECT_TRUE(run.lateGenomeDue()) << "the failed day is the late genome's";
    EXPECT_EQ(hashWorld(run.getSim()), before);
    EXPECT_EQ(run.getDone(), 0);
    // And a genome joining now is refused alike, with the others join refuses.
    EXPECT_EQ(run.join({0x0f}).message(), "the field has no free cell");
    EXPECT_EQ(run.join({}).message(), "a genome has one byte or more");
    EXPECT_EQ(run.join(Genome(257, 0x0f)).message(),
              "a genome of 257 bytes is longer than the world's genome length 256");
    EXPECT_EQ(hashWorld(run.getSim()), before);
}

// A late genome that joined is no longer due, even on the day it joined; a run without one
// never has one due.
TEST_F(RunCore, ALateGenomeIsDueUntilItJoins) {
    const Config config = configOf({{"--width", "20"}, {"--height", "20"}});
    LabRun run;
    ASSERT_FALSE(run.start(config, 4));
    EXPECT_FALSE(run.lateGenomeDue());
    ASSERT_FALSE(run.setLateGenome(3, {0x0f}));
    ASSERT_FALSE(run.day());
    EXPECT_FALSE(run.lateGenomeDue());
    ASSERT_FALSE(run.day());
    EXPECT_TRUE(run.lateGenomeDue()) << "the world shows day 3";
    ASSERT_FALSE(run.day());
    EXPECT_FALSE(run.lateGenomeDue());
}

// A copy is the same world and record, going on as the original does, and leaves the
// original as it was: its next rows and saved bytes are those of a run never copied.
TEST_F(RunCore, ACopyGoesOnAsTheOriginalAndLeavesItAlone) {
    const Config config = configOf({{"--width", "30"}, {"--height", "30"}});
    LabRun run;
    LabRun untouched;
    for (LabRun* r : {&run, &untouched}) {
        ASSERT_FALSE(r->start(config, 12));
        r->setEvery(5);
        (void)runRows(*r, 60);
    }
    LabRun copy;
    const Error e = run.copyTo(copy);
    ASSERT_FALSE(e) << e;
    copy.setEvery(5);
    EXPECT_EQ(copy.getDone(), run.getDone());
    EXPECT_EQ(hashWorld(copy.getSim()), hashWorld(run.getSim()));
    EXPECT_EQ(runRows(copy, 40), runRows(run, 40));
    EXPECT_EQ(hashWorld(copy.getSim()), hashWorld(run.getSim()));
    (void)runRows(untouched, 40);
    EXPECT_EQ(saved(run), saved(untouched));
}

// The founders brought before the first day are the first day's top-up: the day then adds
// none, and a copy taken before it (whose founders are born on the copy's day) holds them.
TEST_F(RunCore, FoundersBeforeTheFirstDayAreItsTopUp) {
    const Config config = configOf({{"--width", "30"}, {"--height", "30"}});
    LabRun early;
    ASSERT_FALSE(early.start(config, 6));
    const int founders = early.foundersNow();
    ASSERT_GT(founders, 0);
    EXPECT_EQ(early.getSim().getNumCritters(), founders);
    EXPECT_EQ(early.getState().topUps, founders);
    LabRun copy;
    const Error e = early.copyTo(copy);
    ASSERT_FALSE(e) << e;
    EXPECT_EQ(copy.getSim().getNumCritters(), founders);
    ASSERT_FALSE(early.day());
    EXPECT_EQ(early.getState().topUps, founders) << "the first day's top-up found them there";
}

// With ancestry from the start, the line of descent is whole from the first critter, the
// founder included; without, none is kept.
TEST_F(RunCore, AncestryFromTheStartKeepsTheFounder) {
    const Config config = configOf({{"--width", "20"}, {"--height", "20"}});
    LabRun kept;
    ASSERT_FALSE(kept.start(config, 2, {0x21, 0x03, 0x0f}, true));
    EXPECT_EQ(kept.getState().keeps, Ancestry::complete);
    EXPECT_EQ(kept.getState().ancestry.size(), 1U);
    LabRun none;
    ASSERT_FALSE(none.start(config, 2, {0x21, 0x03, 0x0f}));
    EXPECT_EQ(none.getState().keeps, Ancestry::none);
    EXPECT_TRUE(none.getState().ancestry.empty());
}

}  // namespace
