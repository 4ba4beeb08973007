// Environment files: their reader, their pictures, a run that has one, its CSV, manifest and
// snapshots.
#include <png.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <set>

#include "lab/core/environment_file.h"
#include "lab/core/labrun.h"
#include "lab/core/labsnapshot.h"
#include "lab/environments.h"
#include "lab_support.h"
#include "world/invariants.h"
#include "world/sim.h"
#include "world/worldhash.h"

namespace {

// The config most tests here start from, 40 by 30 or 1200 cells with a top-up to 40 critters. The
// expected messages depend on these numbers: a region at x = 30 may be at most 10 wide, and
// barriers of 40 by 29 leave just 40 cells open. Change a size and those messages change too.
Config smallWorld() {
    Config c = defaultConfig();
    c.width = 40;
    c.height = 30;
    c.initialFood = 30000;
    c.minPopulation = 40;
    return c;
}

// Takes width * height bytes in grey, row by row from the top, one byte a pixel. The ASSERT ends
// only this helper, so a failed write marks the test as failed but the caller still goes on.
void writeGreyPng(const std::string& path, int width, int height,
                  const std::vector<unsigned char>& grey) {
    // libpng wants the struct zeroed, its opaque pointer null above all, and the version set
    // before the call.
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(width);
    png.height = static_cast<png_uint_32>(height);
    png.format = PNG_FORMAT_GRAY;
    // The first 0 keeps the samples at 8 bits as they are; the second, the row stride, lets libpng
    // take the rows as packed with no gap. The call returns 0 on failure.
    ASSERT_NE(png_image_write_to_file(&png, path.c_str(), 0, grey.data(), 0, nullptr), 0);
}

// No pictures: a file that names one is told so.
const ImageReader kNoPictures = [](const std::string& name, GreyImage&) {
    // The reader puts the file and line in front of this text, so the picture case expects
    // "env.toml:2: cannot open map.png".
    return Error("cannot open " + name);
};

// Reads an environment from a string, so no file is needed. The name "env.toml" is only the label
// that starts each message, and the picture reader refuses every name.
Error readText(const std::string& text, LoadedEnvironment& out,
               const Config& config = smallWorld()) {
    return readEnvironment(text, "env.toml", config, kNoPictures, out);
}

// Each damaged file gets its line, naming the file and the line of the fault.
TEST(EnvironmentFiles, DamagedFilesEachGetTheirLine) {
    // The name is only for the failure output; message is the full text expected, except in the
    // "not TOML" case.
    struct Case {
        const char* name;
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"not TOML", "[food\n", "env.toml:1: "},
        {"an unknown table", "[weather]\n",
         "env.toml:1: unknown key weather in the file (known: food, barriers, set, season, event)"},
        {"an unknown key in food", "[food]\ncolour = 3\n",
         "env.toml:2: unknown key colour in [food] (known: default, image, region, gradient)"},
        {"a weight past 255", "[food]\ndefault = 256\n",
         "env.toml:2: default 256 is out of range: allowed 0 to 255"},
        {"a region outside the field",
         "[[food.region]]\nx = 30\ny = 0\nwidth = 11\nheight = 1\nvalue = 0\n",
         "env.toml:4: width 11 is out of range: allowed 1 to 10"},
        {"a region without its height", "[[barriers.region]]\nx = 0\ny = 0\nwidth = 1\n",
         "env.toml:1: no height given"},
        {"a gradient along z", "[[food.gradient]]\naxis = \"z\"\nfrom = 0\nto = 9\n",
         "env.toml:2: axis \"z\" is neither \"x\" nor \"y\""},
        {"a picture that cannot be read", "[food]\nimage = \"map.png\"\n",
         "env.toml:2: cannot open map.png"},
        {"a parameter that may not change", "[[set]]\nday = 5\nparameter = \"width\"\nvalue = 20\n",
         "env.toml:3: parameter width may not change during a run (food-growth-stride, "
         "food-spread-interval, min-population, think-steps, food-energy, reproduce-energy, "
         "reproduce-cost and mutations may)"},
        {"no such parameter", "[[set]]\nday = 5\nparameter = \"speed\"\nvalue = 20\n",
         "env.toml:3: no parameter speed"},
        {"a value out of the parameter's range",
         "[[set]]\nday = 5\nparameter = \"food-growth-stride\"\nvalue = 0\n",
         "env.toml:4: value 0 is out of range: allowed 1 to 1000000000"},
        {"a value that breaks a rule between parameters",
         "[[set]]\nday = 5\nparameter = \"reproduce-cost\"\nvalue = 95\n",
         "env.toml:1: reproduceEnergy 96 is out of range: allowed 97 to 1000000000 (at least "
         "reproduceCost + 2)"},
        {"a season and a step on one parameter",
         "[[set]]\nday = 5\nparameter = \"mutations\"\nvalue = 2\n"
         "[[season]]\nparameter = \"mutations\"\nlow = 1\nhigh = 8\nperiod = 100\n",
         "env.toml:5: mutations has a season and another schedule; a parameter with a season "
         "has no other"},
        {"two steps on one day",
         "[[set]]\nday = 5\nparameter = \"mutations\"\nvalue = 2\n"
         "[[set]]\nday = 5\nparameter = \"mutations\"\nvalue = 3\n",
         "env.toml:5: mutations is set twice on day 5"},
        {"a season of one day",
         "[[season]]\nparameter = \"mutations\"\nlow = 1\nhigh = 8\nperiod = 1\n",
         "env.toml:5: period 1 is out of range: allowed 2 to 2000000000"},
        {"a shape of its own",
         "[[season]]\nparameter = \"mutations\"\nshape = \"saw\"\nlow = 1\nhigh = 8\nperiod = 9\n",
         "env.toml:3: shape \"saw\" is neither \"square\" nor \"sine\""},
        {"a poisonous food energy",
         "[[season]]\nparameter = \"food-energy\"\nlow = -1\nhigh = 8\nperiod = 9\n",
         "env.toml:1: food-energy may change only between values of 0 or more (a critter's "
         "energy below 0 is kept only while food is a poison)"},
        {"an event of no kind known", "[[event]]\nday = 3\nkind = \"flood\"\n",
         "env.toml:3: kind \"flood\" is none of cull, food, close, open and genome"},
        {"a cull without its fraction", "[[event]]\nday = 3\nkind = \"cull\"\n",
         "env.toml:1: a cull event needs fraction"},
        {"a cull of more than all", "[[event]]\nday = 3\nkind = \"cull\"\nfraction = 1.5\n",
         "env.toml:4: fraction 1.5 is out of range: allowed 0 to 1"},
        {"food with a fraction",
         "[[event]]\nday = 3\nkind = \"food\"\namount = 4\nfraction = 0.5\n",
         "env.toml:5: a food event takes no fraction"},
        {"a genome in a region",
         "[[event]]\nday = 3\nkind = \"genome\"\ngenome = \"0e\"\nregion = { x = 0, y = 0, "
         "width = 1, height = 1 }\n",
         "env.toml:5: a genome event takes no region"},
        {"a genome that is not hex", "[[event]]\nday = 3\nkind = \"genome\"\ngenome = \"0g\"\n",
         "env.toml:4: byte 1: 'g' is not a hex digit"},
        {"an event on day 0", "[[event]]\nday = 0\nkind = \"open\"\n",
         "env.toml:2: day 0 is out of range: allowed 1 to 2000000000"},
        {"a name with a space",
         "[[event]]\nname = \"big rain\"\nday = 3\nkind = \"food\"\namount = 9\n",
         "env.toml:2: name \"big rain\" is not 1 to 32 letters, digits, - or _"},
        {"barriers that leave too few open cells",
         "[[barriers.region]]\nx = 0\ny = 0\nwidth = 40\nheight = 29\n",
         "env.toml:1: the map leaves 40 open cells, and the top-up of 40 critters needs 41 or "
         "more (min-population below the open cells)"},
        {"a closing that leaves too few, later",
         "[[event]]\nday = 50\nkind = \"close\"\nregion = { x = 0, y = 0, width = 40, height = "
         "29 }\n",
         "env.toml:1: the map leaves 40 open cells from day 50, and the top-up of 40 critters "
         "needs 41 or more (min-population below the open cells)"},
        {"a top-up raised past the open cells",
         "[[barriers.region]]\nx = 0\ny = 0\nwidth = 40\nheight = 28\n"
         "[[set]]\nday = 9\nparameter = \"min-population\"\nvalue = 80\n",
         "env.toml:1: the map leaves 80 open cells, and the top-up of 80 critters needs 81 or "
         "more (min-population below the open cells)"},
    };
    // Each case gets a fresh result, so nothing read for one file can carry over to the next.
    for (const Case& c : cases) {
        LoadedEnvironment out;
        const Error e = readText(c.text, out);
        ASSERT_TRUE(e) << c.name;
        // For broken syntax only the file and line are pinned, not the wording after them. rfind
        // with position 0 tests whether the message starts with the given text.
        if (std::string(c.name) == "not TOML")
            EXPECT_EQ(e.message().rfind(c.message, 0), 0u) << c.name << ": " << e.message();
        else
            EXPECT_EQ(e.message(), c.message) << c.name;
    }
}

// The ready environments in data/environments read cleanly for the default world.
TEST(EnvironmentFiles, TheReadyEnvironmentsRead) {
    // Counts the files read, so that an empty folder, or one whose files have another extension,
    // can't pass by checking nothing.
    int read = 0;
    for (const auto& entry :
         fs::directory_iterator(std::string(PONDMICE_SOURCE_DIR) + "/data/environments")) {
        // Pictures and other files may lie in the same folder; only the environments are read
        // here.
        if (entry.path().extension() != ".toml") continue;
        LoadedEnvironment out;
        const Error e = loadEnvironmentFile(entry.path().string(), defaultConfig(), out);
        EXPECT_FALSE(e) << e;
        // A file can be valid and still have no effect, for instance when its tables are all
        // empty. A ready environment must bring at least one schedule, event, weight map or
        // barrier map.
        EXPECT_FALSE(out.environment.changes.empty() && out.environment.events.empty() &&
                     out.weights.empty() && out.barriers.empty())
            << entry.path() << " changes nothing";
        ++read;
    }
    EXPECT_GE(read, 4);
}

// Regions over gradients over the default, in the file's order; barriers from regions.
TEST(EnvironmentFiles, TheMapIsPaintedFromTheFile) {
    // The field shrinks to 10 cells so the whole map can be written out below. The top-up has to
    // shrink with it: one barrier leaves 9 cells open, too few for the usual 40 critters.
    Config c = smallWorld();
    c.width = 5;
    c.height = 2;
    c.minPopulation = 2;
    LoadedEnvironment out;
    const Error e = readText(
        "[food]\ndefault = 7\n[[food.gradient]]\naxis = \"x\"\nfrom = 0\nto = 255\ny = 1\n"
        "x = 0\nwidth = 5\nheight = 1\n[[food.region]]\nx = 4\ny = 0\nwidth = 1\nheight = 2\n"
        "value = 1\n[[barriers.region]]\nx = 2\ny = 0\nwidth = 1\nheight = 1\n",
        out, c);
    ASSERT_FALSE(e) << e;
    // Row 0 keeps the default 7 and row 1 takes the gradient, 255 * x / 4 rounded: 0, 63.75 to 64,
    // 127.5 to 128, 191.25 to 191. Its last cell would be 255, but the region over column 4 puts 1
    // there and in row 0.
    EXPECT_EQ(out.weights, (std::vector<unsigned char>{7, 7, 7, 7, 1, 0, 64, 128, 191, 1}));
    // Cells run row by row, so (2, 0) is index 2. The barrier leaves the food weight of its cell
    // as painted: that one is still 7 above.
    EXPECT_EQ(out.barriers, (std::vector<unsigned char>{0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(out.hash.size(), 16u);
}

class EnvironmentRuns : public ::testing::Test {
protected:
    // The stream is a temporary, closed and flushed at the end of its statement, so the text is on
    // disk before the path is handed back.
    std::string write(const std::string& name, const std::string& text) {
        std::ofstream(folder.file(name)) << text;
        return folder.file(name);
    }
    // Google Test builds a new fixture object for each test, so each one makes its own folder
    // object and shares no member with the others.
    ScratchFolder folder{"pondmice-environment"};
};

// A picture beside the file, scaled to the field by the nearest cell, its dark cells
// barriers; the hash changes with the picture.
TEST_F(EnvironmentRuns, PicturesAreReadBesideTheFileAndScaledByTheNearestCell) {
    // Both pictures differ in size from the 4 by 2 field, one in width and the other in height, so
    // scaling is tested along each axis.
    writeGreyPng(folder.file("food.png"), 2, 2, {0, 100, 200, 255});
    writeGreyPng(folder.file("walls.png"), 4, 1, {255, 0, 255, 255});
    const std::string path = write("env.toml",
                                   "[food]\nimage = \"food.png\"\n[barriers]\nimage = "
                                   "\"walls.png\"\n");
    Config c = smallWorld();
    c.width = 4;
    c.height = 2;
    // Two barrier cells leave 6 of the 8 open, so the top-up must be below 6.
    c.minPopulation = 2;
    LoadedEnvironment out;
    ASSERT_FALSE(loadEnvironmentFile(path, c, out));
    // Each picture column covers two field columns, as x * 2 / 4 gives 0, 0, 1, 1. The nearest
    // cell is copied with no blending, so no value between 0 and 100 turns up.
    EXPECT_EQ(out.weights, (std::vector<unsigned char>{0, 0, 100, 100, 200, 200, 255, 255}));
    // The single picture row is stretched over both field rows, so its one black pixel becomes a
    // barrier at x = 1 in each.
    EXPECT_EQ(out.barriers, (std::vector<unsigned char>{0, 1, 0, 0, 0, 1, 0, 0}));
    const std::string first = out.hash;
    // One pixel goes from 255 to 254 while the text of env.toml stays the same, so a hash of the
    // text alone would not change.
    writeGreyPng(folder.file("food.png"), 2, 2, {0, 100, 200, 254});
    ASSERT_FALSE(loadEnvironmentFile(path, c, out));
    EXPECT_NE(out.hash, first);
    std::ofstream(folder.file("walls.png")) << "not a picture";
    const Error e = loadEnvironmentFile(path, c, out);
    EXPECT_EQ(
        e.message().rfind(path + ":4: " + folder.file("walls.png") + ": not a PNG picture", 0), 0u)
        << e.message();
}

// Splits at each comma and knows no quoting, so a cell with a comma inside would come out as two.
// The header is kept as row 0.
std::vector<std::vector<std::string>> csvRows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> cells;
        std::string cell;
        std::istringstream fields(line);
        while (std::getline(fields, cell, ',')) cells.push_back(cell);
        // getline gives no last cell when a line ends in a comma: "7,3," yields only 7 and 3. The
        // empty cell is put back here, since the environment column comes last and is empty when
        // nothing is in force; without it, row.back() would be the column before.
        if (!line.empty() && line.back() == ',') cells.push_back("");
        rows.push_back(cells);
    }
    return rows;
}

// A step of the top-up on day 6: the row of day 6 (the world's date after day 5) shows
// nothing of it, the row of day 7 its founders and its name; the manifest names the file.
TEST_F(EnvironmentRuns, AStepShowsInTheRowsFromItsDayAndNotBefore) {
    const std::string env =
        write("env.toml",
              "[[set]]\nname = \"crowd\"\nday = 6\nparameter = \"min-population\"\n"
              "value = 300\n");
    const Result r = lab({"run",
                          "--seed",
                          "4",
                          "--days",
                          "8",
                          "--every",
                          "1",
                          "--width",
                          "40",
                          "--height",
                          "30",
                          "--initial-food",
                          "30000",
                          "--min-population",
                          "40",
                          "--environment",
                          env,
                          "--csv",
                          folder.file("run.csv"),
                          "--manifest",
                          folder.file("run.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = csvRows(readFile(folder.file("run.csv")));
    // The header and one row for each of the 8 days.
    ASSERT_EQ(rows.size(), 9u);
    const std::vector<std::string>& header = rows[0];
    // Looks a column up by name, so the checks do not depend on its place. The name must be in the
    // header: a missing one gives header.size(), one past the last cell.
    const auto column = [&header](const std::string& name) {
        return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) -
                                        header.begin());
    };
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const std::string day = rows[i][column("day")];
        // A row carries the date after its day has run, so the step of day 6 first shows in the
        // row dated 7.
        const bool after = std::stoi(day) > 6;
        EXPECT_EQ(rows[i][column("environment")], after ? "crowd" : "") << "day " << day;
        if (std::stoi(day) == 7) {
            // Going from about 40 critters to 300 takes some 260 founders in one day, so 200 is a
            // loose floor that leaves room for a population that has grown.
            EXPECT_GT(std::stoi(rows[i][column("top_ups")]), 200) << "day " << day;
        } else if (std::stoi(day) > 2) {
            // Before the step, and again on day 8 once the gap is filled, the top-up has only
            // losses to make good. The rows of days 1 and 2 are not held to any bound.
            EXPECT_LT(std::stoi(rows[i][column("top_ups")]), 40) << "day " << day;
        }
    }
    const std::string manifest = readFile(folder.file("run.json"));
    // Pins the manifest's layout too: the hash is the first entry of the environment object,
    // indented by four spaces.
    EXPECT_NE(manifest.find("\"environment\": {\n    \"hash\": \""), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("\"file\": \"" + env + "\""), std::string::npos) << manifest;
    // Without an environment the column is there and empty.
    const Result plain = lab(
        {"run", "--seed", "4", "--days", "2", "--every", "1", "--csv", folder.file("plain.csv")});
    ASSERT_EQ(plain.status, 0) << plain.err;
    for (const auto& row : csvRows(readFile(folder.file("plain.csv"))))
        if (row[0] != "day") {
            // Looks at the last cell rather than looking the column up, so it also depends on
            // environment staying the last column.
            EXPECT_EQ(row.back(), "");
        }
}

// watch and assay take the same file: its faults are theirs, and every arena of an assay
// lives in it (a cull of all on day 3 leaves no arena alive).
TEST_F(EnvironmentRuns, WatchAndAssayTakeTheEnvironment) {
    const std::string bad = write("bad.toml", "[[event]]\nday = 3\nkind = \"flood\"\n");
    // The bad file ends the command with status 2, and the whole error line is compared: the
    // command, the option, then the reader's own path, line and text.
    const Result watched = lab({"watch", "--seed", "1", "--environment", bad});
    EXPECT_EQ(watched.status, 2);
    EXPECT_EQ(watched.err,
              "pondmice-lab watch: --environment " + bad +
                  ":3: kind \"flood\" is none of cull, food, close, open and genome\n");
    const std::string genome = write("walker.hex", "21 03 0f 0e 2c\n");
    const std::string cull =
        write("cull.toml", "[[event]]\nday = 3\nkind = \"cull\"\nfraction = 1.0\n");
    // The shared command line of the three assays below. Each copies it and adds its options at
    // the end, so they differ only in the environment and the manifest.
    const std::vector<std::string> assay = {"assay", genome,      "--arenas", "4",         "--days",
                                            "100",   "--fitness", "growth",   "--threads", "1"};
    std::vector<std::string> culled = assay;
    culled.insert(culled.end(), {"--environment", cull, "--manifest", folder.file("a.json")});
    const Result plain = lab(assay);
    const Result inEnvironment = lab(culled);
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(inEnvironment.status, 0) << inEnvironment.err;
    // The control: without the cull, arena 0 is alive at the end, so its "no" below comes from the
    // environment and not from a genome that would die anyway.
    EXPECT_NE(plain.out.find("\n0 1 yes "), std::string::npos) << plain.out;
    // The leading newline ties each pattern to the start of a line, and all four arenas are
    // listed, so an environment given to the first arena alone would fail.
    for (const char* arena : {"\n0 1 no ", "\n1 2 no ", "\n2 3 no ", "\n3 4 no "})
        EXPECT_NE(inEnvironment.out.find(arena), std::string::npos) << inEnvironment.out;
    EXPECT_NE(readFile(folder.file("a.json")).find("\"file\": \"" + cull + "\""),
              std::string::npos);
    // The same bad file as for watch must be refused by assay too, with the same path, line and
    // fault.
    std::vector<std::string> refused = assay;
    refused.insert(refused.end(), {"--environment", bad});
    const Result r = lab(refused);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--environment " + bad + ":3: kind"), std::string::npos) << r.err;
}

// Used by the snapshot tests. A full-height wall at x = 19 and 20 splits the field, two seasons
// run over it, and five events, one of each kind, fall on days 35 to 58. The damaged-section test
// counts bytes through this text: the order of the seasons and events and the lengths of "wet",
// "heat", "plague" and "bridge" are built into its offsets, so change them together.
const char* const kSeasonal =
    "[food]\ndefault = 160\n[[barriers.region]]\nx = 19\ny = 0\nwidth = 2\nheight = 30\n"
    "[[season]]\nname = \"wet\"\nparameter = \"food-growth-stride\"\nlow = 20\nhigh = 90\n"
    "period = 40\n[[season]]\nname = \"heat\"\nparameter = \"mutations\"\nshape = \"sine\"\n"
    "low = 1\nhigh = 9\nperiod = 30\n"
    "[[event]]\nname = \"plague\"\nday = 35\nkind = \"cull\"\nfraction = 0.7\n"
    "[[event]]\nname = \"bridge\"\nday = 45\nkind = \"open\"\nregion = { x = 19, y = 10, "
    "width = 2, height = 10 }\n"
    "[[event]]\nname = \"rain\"\nday = 50\nkind = \"food\"\namount = 30\nregion = { x = 0, "
    "y = 0, width = 10, height = 10 }\n"
    "[[event]]\nname = \"wall\"\nday = 55\nkind = \"close\"\nregion = { x = 0, y = 14, "
    "width = 40, height = 2 }\n"
    "[[event]]\nname = \"newcomer\"\nday = 58\nkind = \"genome\"\ngenome = \"0e0e0d\"\n";

// A snapshot taken mid-season, before the events, goes on to the same world day for day as
// the unbroken run, rows and all; every day's world passes the invariant check.
TEST(EnvironmentSnapshots, AWorldSavedMidSeasonGoesOnAsTheUnbrokenRun) {
    LoadedEnvironment env;
    ASSERT_FALSE(readText(kSeasonal, env));
    LabRun unbroken;
    ASSERT_FALSE(unbroken.start(smallWorld(), 12, {}, false, &env));
    unbroken.setEvery(1);
    // 25 days put the save inside the wet season's period of 40 and the heat season's of 30, and
    // ahead of the first event on day 35.
    for (int d = 0; d < 25; ++d) ASSERT_FALSE(unbroken.day());
    std::vector<unsigned char> bytes;
    ASSERT_FALSE(unbroken.save(0, 0, SnapshotCompression::zstd, bytes));
    LabRun resumed;
    // Only the bytes are handed over, not env: the schedules, events, maps and hash must all come
    // out of the snapshot.
    ASSERT_FALSE(resumed.load(bytes.data(), bytes.size()));
    resumed.setEvery(1);
    ASSERT_TRUE(resumed.hasEnvironment());
    EXPECT_EQ(resumed.environmentHash(), env.hash);
    std::set<std::string> labels;
    // 25 + 50 = 75 days, past the last event on day 58, so all five events happen in both runs
    // after the save. The loop stops at the first day that differs, which is the useful one: later
    // days would only carry the difference on.
    for (int d = 0; d < 50; ++d) {
        ASSERT_FALSE(unbroken.day());
        ASSERT_FALSE(resumed.day());
        ASSERT_EQ(hashWorld(resumed.getSim()), hashWorld(unbroken.getSim())) << "day " << d;
        // The world's hash does not cover the row, so the lines are compared as well. Both runs
        // call row() once a day, which keeps them in step.
        ASSERT_EQ(csvLine(resumed.row()), csvLine(unbroken.row())) << "day " << d;
        ASSERT_EQ(checkInvariants(resumed.getSim()), "") << "day " << d;
        labels.insert(unbroken.peekRow().environment);
    }
    // The label went through the seasons and the events.
    bool sawPlague = false, sawNewcomer = false, sawHigh = false;
    // One label may hold several names at once, so each is searched for as a part of the text.
    // Without this check the two runs could agree simply because no event ever took effect.
    for (const std::string& l : labels) {
        sawPlague |= l.find("plague") != std::string::npos;
        sawNewcomer |= l.find("newcomer") != std::string::npos;
        sawHigh |= l.find("wet:high") != std::string::npos;
    }
    EXPECT_TRUE(sawPlague && sawNewcomer && sawHigh);
    // The opened bridge and the new wall are the loaded world's too.
    EXPECT_FALSE(resumed.getSim().getField().isBarrier(19, 12));
    // (5, 14) lies in the new wall of rows 14 and 15. (19, 12) above is in the bridge's rows 10 to
    // 19 but clear of that wall, and (19, 2) below is a part of the first wall that no event
    // opened.
    EXPECT_TRUE(resumed.getSim().getField().isBarrier(5, 14));
    EXPECT_TRUE(resumed.getSim().getField().isBarrier(19, 2));
}

// A section of version 5, which has no environment, loads as a run without one; the same
// bytes called version 6 lack the environment's flag and are refused where it would be.
TEST(EnvironmentSnapshots, AVersionFiveSectionLoadsWithoutAnEnvironment) {
    LabRun run;
    ASSERT_FALSE(run.start(smallWorld(), 12));
    for (int d = 0; d < 5; ++d) ASSERT_FALSE(run.day());
    run.setEnd(100);
    // Made by the present encoder and then cut back to the older form, so no stored file is
    // needed.
    std::vector<unsigned char> v5 = encodeLabSection(run.getRecord(), run.getSim());
    // The section ends with the CSV's length in 8 bytes and its checksum in 4. For a run without
    // an environment the flag is the one byte before those 12.
    const std::size_t flagAt = v5.size() - 12 - 1;
    ASSERT_EQ(v5[flagAt], 0);
    // The flag is all that sets the two forms apart here, so taking it out and writing 5 into the
    // version byte at index 4 gives a section of version 5.
    v5.erase(v5.begin() + static_cast<std::ptrdiff_t>(flagAt));
    v5[4] = 5;
    LabSnapshot back;
    ASSERT_EQ(decodeLabSection(v5, run.getSim(), back).message(), "");
    EXPECT_FALSE(back.environmental);
    EXPECT_EQ(back.csvBytes, run.getRecord().csvBytes);
    // Read as version 6, the CSV's length gives the flag its first byte, 0, and the rest
    // comes a byte short.
    v5[4] = 6;
    // With the flag taken from the length's first byte, the length is read from flagAt + 1 to
    // flagAt + 8 and uses up one byte of the checksum. The checksum then starts at flagAt + 9 with
    // 3 of its 4 bytes left, and that is the offset reported.
    EXPECT_EQ(decodeLabSection(v5, run.getSim(), back).message(),
              "byte " + std::to_string(flagAt + 9) +
                  " of the lab's section: the section ends inside the CSV's checksum");
}

// The environment's part of the lab's section, damaged field by field.
TEST(EnvironmentSnapshots, DamagedEnvironmentsInTheSectionEachGetTheirLine) {
    LoadedEnvironment env;
    ASSERT_FALSE(readText(kSeasonal, env));
    LabRun run;
    ASSERT_FALSE(run.start(smallWorld(), 12, {}, false, &env));
    for (int d = 0; d < 5; ++d) ASSERT_FALSE(run.day());
    run.setEnd(100);
    const Sim& sim = run.getSim();
    const std::vector<unsigned char> section = encodeLabSection(run.getRecord(), sim);
    // A copy of the same record with the environment switched off encodes to a lone 0 flag in its
    // place. What comes before is the same in both, so the flag's offset found in the short
    // section holds for the full one.
    LabSnapshot plain = run.getRecord();
    plain.environmental = false;
    // The part starts where a section without it has its flag, before the CSV's 12 bytes.
    const std::size_t at = encodeLabSection(plain, sim).size() - 12 - 1;
    const std::size_t cells = 40 * 30;
    // The flag, the hash's length in 8 bytes, its 16 digits and the weights' flag: the weights
    // start 26 bytes after at.
    const std::size_t weightsAt = at + 1 + 8 + 16 + 1;
    // One byte for each of the 1200 weights, then the barriers' own flag.
    const std::size_t barriersAt = weightsAt + cells + 1;
    const std::size_t changesAt = barriersAt + cells;
    // The first change: its shape, name ("wet"), parameter, day, low, high, period.
    const std::size_t parameterAt = changesAt + 4 + 1 + 8 + 3;
    // Over the first change's parameter (4 bytes), day (8), low and high (4 each) and period (8).
    // The next line does the same for the whole second change, its name "heat" taking 8 bytes of
    // length and 4 of text.
    const std::size_t secondChange = parameterAt + 4 + 8 + 4 + 4 + 8;
    const std::size_t eventsAt = secondChange + 1 + 8 + 4 + 4 + 8 + 4 + 4 + 8;
    // The events start with their count in 4 bytes; each event then opens with its kind.
    const std::size_t kindAt = eventsAt + 4;
    const std::size_t eventDayAt = kindAt + 1 + 8 + 6;  // "plague"
    const std::size_t regionFlagAt = eventDayAt + 8;
    // The region's 16 bytes are there even for the plague, which has no region, so the fraction
    // stands at a fixed distance from the region's flag.
    const std::size_t fractionAt = regionFlagAt + 1 + 16;
    // A free cell of the wall, and one under a critter.
    const Critter* someone = sim.getCritters().front();
    // Cells are stored row by row, so (x, y) is at x + y * 40. Writing 1 here puts a barrier under
    // a living critter.
    const std::size_t underfoot =
        barriersAt + static_cast<std::size_t>(someone->getX() + someone->getY() * 40);
    const Field& field = sim.getField();
    // 0 means not found yet: a real offset is at least barriersAt and so never 0. The cell must
    // have food but no critter, or the fault reported could be the critter's instead of the
    // food's.
    std::size_t fed = 0;
    for (std::size_t i = 0; i < cells && fed == 0; ++i)
        if (field.getFood(static_cast<int>(i % 40), static_cast<int>(i / 40)) != 0 &&
            field.getCritter(static_cast<int>(i % 40), static_cast<int>(i / 40)) == nullptr)
            fed = barriersAt + i;
    ASSERT_NE(fed, 0u);
    const std::string x = std::to_string(someone->getX());
    const std::string y = std::to_string(someone->getY());
    const std::string fx = std::to_string((fed - barriersAt) % 40);
    const std::string fy = std::to_string((fed - barriersAt) / 40);
    // Writes the low byte first, the order in which the section keeps its numbers.
    auto put64 = [](std::vector<unsigned char>& b, std::size_t where, std::uint64_t v) {
        for (int i = 0; i < 8; ++i)
            b[where + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
    };
    struct Case {
        std::string name;
        std::function<void(std::vector<unsigned char>&)> edit;
        std::string message;
    };
    auto line = [](std::size_t where, const std::string& what) {
        return "byte " + std::to_string(where) + " of the lab's section: " + what;
    };
    // Each edit breaks one field, and the message must give the offset of the field at fault,
    // which need not be the byte changed. Moving the plague to day 99 is itself allowed; the fault
    // is the bridge's day 45 after it, 56 bytes further on. 0x4000000000000000 is the double 2.0.
    // The cut 7 bytes into the barriers is reported at their start, not at the cut.
    const Case cases[] = {
        {"the flag", [&](auto& b) { b[at] = 2; },
         line(at, "the environment's flag is 2, not 0 or 1")},
        {"a short hash",
         [&](auto& b) {
             // The length drops to 15 and one digit is removed with it, so the fields after the
             // hash still line up and its length is the only thing wrong.
             b[at + 1] = 15;
             b.erase(b.begin() + static_cast<std::ptrdiff_t>(at + 9));
         },
         line(at + 1, "the environment's hash is not 16 hex digits")},
        {"the weights' flag", [&](auto& b) { b[weightsAt - 1] = 5; },
         line(weightsAt - 1, "the food weights' flag is 5, not 0 or 1")},
        {"a barrier of 2", [&](auto& b) { b[barriersAt] = 2; },
         line(barriersAt, "a barrier cell of 2, not 0 or 1")},
        {"a critter on a barrier", [&](auto& b) { b[underfoot] = 1; },
         line(underfoot, "a critter stands on the barrier at (" + x + ", " + y + ")")},
        {"food on a barrier", [&](auto& b) { b[fed] = 1; },
         line(fed, "food lies on the barrier at (" + fx + ", " + fy + ")")},
        {"a schedule of the width", [&](auto& b) { b[parameterAt] = 0; },
         line(parameterAt, "a schedule of parameter 0, which may not change")},
        {"a shape of 3", [&](auto& b) { b[changesAt + 4] = 3; },
         line(changesAt + 4, "a schedule's shape is 3, not 0 to 2")},
        {"an event of kind 9", [&](auto& b) { b[kindAt] = 9; },
         line(kindAt, "an event's kind is 9, not 0 to 4")},
        {"an event on day 0", [&](auto& b) { put64(b, eventDayAt, 0); },
         line(eventDayAt, "an event's day is 0, before the event's before it or day 1")},
        {"events out of order", [&](auto& b) { put64(b, eventDayAt, 99); },
         line(eventDayAt + 8 + 1 + 16 + 8 + 4 + 4 + 1 + 8 + 6,
              "an event's day is 45, before the event's before it or day 1")},
        {"a fraction of 2", [&](auto& b) { put64(b, fractionAt, 0x4000000000000000u); },
         line(fractionAt, "an event's fraction is outside 0 to 1")},
        {"cut in the barriers", [&](auto& b) { b.resize(barriersAt + 7); },
         line(barriersAt, "the section ends inside the barriers")},
    };
    for (const Case& c : cases) {
        // Every edit works on a new copy of the sound section, so the damages do not add up and
        // the offsets stay right.
        std::vector<unsigned char> bad = section;
        c.edit(bad);
        LabSnapshot back;
        EXPECT_EQ(decodeLabSection(bad, sim, back).message(), c.message) << c.name;
    }
    // The untouched section must still decode, which shows that the refusals above come from the
    // edits and not from the section they started with.
    LabSnapshot back;
    ASSERT_FALSE(decodeLabSection(section, sim, back));
    EXPECT_EQ(back.environment.events.size(), 5u);
    EXPECT_EQ(back.loadedBarriers.size(), cells);
}

}  // namespace
