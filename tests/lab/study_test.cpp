// Studies: the description's faults, the layout of conditions and seeds into array indices,
// where a run stands from its folder, and the merge of the runs' rows.
#include "lab/study.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/files.h"
#include "lab/commands/commands.h"
#include "lab/core/labsnapshot.h"
#include "lab_support.h"
#include "support/scratch_folder.h"
#include "world/configcheck.h"
#include "world/snapshot.h"

namespace fs = std::filesystem;

namespace {

// The test's scratch folder, and files written in it.
struct Folder {
    ScratchFolder scratch{"pondmice-study-test"};
    const std::string path = scratch.path().string();

    std::string file(const std::string& name) const { return scratch.file(name); }
    std::string write(const std::string& name, const std::string& text) const {
        fs::create_directories(fs::path(file(name)).parent_path());
        std::ofstream(file(name), std::ios::binary) << text;
        return file(name);
    }
};

TEST(StudyTest, FaultsInADescriptionNameTheLine) {
    struct Case {
        const char* name;
        const char* text;
        std::string message;  // after "FILE"
    };
    const std::string kConditionName =
        ":3: condition 1 needs a name = \"...\" of letters, digits, '.', '_' and '-', not "
        "starting with '.' or '-' (it names the folder of its runs)";
    const std::string kRunsPath =
        ":3: runs is not a plain path: names of letters, digits, '.', '_' and '-', not starting "
        "with '.' or '-', between '/', going up with '..' only at its start";
    const std::string kStudyName =
        ":1: name is not a plain name: letters, digits, '.', '_' and '-', not starting with '.' "
        "or '-'";
    const Case cases[] = {
        {"no days", "replicates = 2\n", ": days = N is missing: how long each run lasts"},
        {"days not a number", "days = \"ten\"\nreplicates = 2\n", ":1: days is not a whole number"},
        {"days negative", "days = -1\nreplicates = 2\n",
         ":1: days -1 is out of range: allowed 0 to 2000000000"},
        {"every zero", "days = 10\nevery = 0\nreplicates = 2\n",
         ":2: every 0 is out of range: allowed 1 to 2000000000"},
        {"neither seeds nor replicates", "days = 10\n",
         ": give either replicates = N (seeds first_seed to first_seed + N - 1) or seeds = [...]"},
        {"both seeds and replicates", "days = 10\nreplicates = 2\nseeds = [1]\n",
         ": give either replicates = N (seeds first_seed to first_seed + N - 1) or seeds = [...]"},
        {"a seed twice", "days = 10\nseeds = [4, 5, 4]\n", ":2: seed 4 is listed twice"},
        {"a seed past 32 bits", "days = 10\nseeds = [4294967296]\n",
         ":2: a seed 4294967296 is out of range: allowed 0 to 4294967295"},
        {"replicates past the last seed", "days = 10\nreplicates = 3\nfirst_seed = 4294967294\n",
         ":3: first_seed 4294967294 is out of range: allowed 0 to 4294967293"},
        {"an unknown key", "days = 10\nreplicates = 1\nrepeats = 3\n",
         ":3: 'repeats' is not a key of a study: they are name, days, every, save_every, "
         "group_distance, persistence, runs, replicates, first_seed, seeds, outputs, "
         "[parameters], [grid] and [[conditions]]"},
        {"a negative group distance", "days = 10\nreplicates = 1\ngroup_distance = -1\n",
         ":3: group_distance -1 is out of range: allowed 0 to 65536"},
        {"a persistence filter past any run",
         "days = 10\nreplicates = 1\npersistence = 2000000001\n",
         ":3: persistence 2000000001 is out of range: allowed 0 to 2000000000"},
        {"an unknown output", "days = 10\nreplicates = 1\noutputs = [\"tree\", \"movie\"]\n",
         ":3: outputs: 'movie' is not one of genomes, tree, phylogeny, picture (every run "
         "writes its CSV, manifest and snapshot)"},
        {"an unknown parameter", "days = 10\nreplicates = 1\n[grid]\nmutation = [1, 2]\n",
         ":4: grid: 'mutation' is not a parameter; they are width, height, initial-food, "
         "food-growth-stride, food-spread-interval, min-population, genome-length, "
         "initial-energy, max-energy, think-steps, food-energy, reproduce-energy, "
         "reproduce-cost, mutations"},
        {"a grid value out of range", "days = 10\nreplicates = 1\n[grid]\nmutations = [1, 70000]\n",
         ":4: grid mutations: a value 70000 is out of range: allowed 0 to 65536"},
        {"a grid value twice", "days = 10\nreplicates = 1\n[grid]\nmutations = [2, 2]\n",
         ":4: grid mutations: 2 is listed twice"},
        {"an empty grid list", "days = 10\nreplicates = 1\n[grid]\nmutations = []\n",
         ":4: grid mutations is not a list of values, as in mutations = [1, 2, 4]"},
        {"a parameter set twice",
         "days = 10\nreplicates = 1\n[parameters]\nmutations = 3\n"
         "[grid]\nmutations = [1, 2]\n",
         ":5: grid mutations is also set in [parameters]"},
        {"a record that does not hold together",
         "days = 10\nreplicates = 1\n[parameters]\nwidth = 2\nheight = 2\nmin-population = 4\n",
         ": condition default: --min-population 4 is out of range: allowed 0 to 3 (one less "
         "than --width x --height)"},
        {"a condition without a name", "days = 10\nreplicates = 1\n[[conditions]]\nwidth = 50\n",
         kConditionName},
        {"a name that is not a folder's",
         "days = 10\nreplicates = 1\n[[conditions]]\n"
         "name = \"../up\"\n",
         kConditionName},
        // Names that become folders and words of commands: nothing a shell reads, nothing
        // that leaves the runs' folder.
        {"a condition named ..", "days = 10\nreplicates = 1\n[[conditions]]\nname = \"..\"\n",
         kConditionName},
        {"a condition that runs a command",
         "days = 10\nreplicates = 1\n[[conditions]]\nname = \"a$(touch X)\"\n", kConditionName},
        {"a condition of two lines",
         "days = 10\nreplicates = 1\n[[conditions]]\nname = \"a\\nb\"\n", kConditionName},
        {"a condition that is an option",
         "days = 10\nreplicates = 1\n[[conditions]]\nname = \"-rf\"\n", kConditionName},
        {"runs that run a command", "days = 10\nreplicates = 1\nruns = \"r$(touch X)\"\n",
         kRunsPath},
        {"runs in backticks", "days = 10\nreplicates = 1\nruns = \"r`touch X`\"\n", kRunsPath},
        {"runs with a ;", "days = 10\nreplicates = 1\nruns = \"r;touch X\"\n", kRunsPath},
        {"runs of two lines", "days = 10\nreplicates = 1\nruns = \"r\\ntouch X\"\n", kRunsPath},
        {"runs with a space", "days = 10\nreplicates = 1\nruns = \"my runs\"\n", kRunsPath},
        {"runs going up past a name", "days = 10\nreplicates = 1\nruns = \"out/../../etc\"\n",
         kRunsPath},
        {"runs absolute, going up", "days = 10\nreplicates = 1\nruns = \"/out/../etc\"\n",
         kRunsPath},
        {"runs the folder above", "days = 10\nreplicates = 1\nruns = \"..\"\n", kRunsPath},
        {"runs ending in a slash", "days = 10\nreplicates = 1\nruns = \"out/\"\n", kRunsPath},
        {"runs empty", "days = 10\nreplicates = 1\nruns = \"\"\n", kRunsPath},
        {"runs not a string", "days = 10\nreplicates = 1\nruns = 3\n", kRunsPath},
        {"a name that runs a command", "name = \"s$(touch X)\"\ndays = 10\nreplicates = 1\n",
         kStudyName},
        {"a name that colours the terminal", "name = \"\\u001b[31ms\"\ndays = 10\nreplicates = 1\n",
         kStudyName},
        {"a name of ..", "name = \"..\"\ndays = 10\nreplicates = 1\n", kStudyName},
        {"a name not a string", "name = 3\ndays = 10\nreplicates = 1\n", kStudyName},
        {"a condition setting what the grid varies",
         "days = 10\nreplicates = 1\n[grid]\nmutations = [1, 2]\n[[conditions]]\n"
         "name = \"a\"\nmutations = 4\n",
         ":5: condition a sets mutations, which the grid varies"},
        {"two conditions of one name",
         "days = 10\nreplicates = 1\n[[conditions]]\nname = \"a\"\n[[conditions]]\nname = \"a\"\n",
         ": two conditions are named a"},
        {"not TOML", "days = = 3\n", ":1: "},
    };
    Folder folder;
    for (const Case& c : cases) {
        const std::string path = folder.write("study.toml", c.text);
        Study study;
        const Error e = loadStudy(path, study);
        ASSERT_TRUE(e) << c.name;
        if (std::string(c.name) == "not TOML")
            EXPECT_EQ(e.message().rfind(path + c.message, 0), 0u) << c.name << ": " << e.message();
        else
            EXPECT_EQ(e.message(), path + c.message) << c.name;
    }
}

TEST(StudyTest, ConditionsTimesSeedsInArrayOrder) {
    Folder folder;
    // The grid's keys in the file's order, not the record's: the last varies fastest.
    const std::string path = folder.write("grid.toml",
                                          "days = 500\nevery = 50\nsave_every = 100\n"
                                          "seeds = [7, 3]\noutputs = [\"picture\", \"tree\"]\n"
                                          "[parameters]\ninitial-food = 1000\n"
                                          "[grid]\nthink-steps = [16, 32]\nmutations = [1, 8]\n"
                                          "[[conditions]]\nname = \"small\"\nwidth = 40\n"
                                          "[[conditions]]\nname = \"big\"\nwidth = 200\n");
    Study study;
    ASSERT_FALSE(loadStudy(path, study));
    EXPECT_EQ(study.name, "grid");
    EXPECT_EQ(study.runsDir, folder.path + "/grid-runs");
    ASSERT_EQ(study.runCount(), 16u);
    const char* const names[] = {
        "small_think-steps-16_mutations-1", "small_think-steps-16_mutations-8",
        "small_think-steps-32_mutations-1", "small_think-steps-32_mutations-8",
        "big_think-steps-16_mutations-1",   "big_think-steps-16_mutations-8",
        "big_think-steps-32_mutations-1",   "big_think-steps-32_mutations-8"};
    for (std::size_t i = 1; i <= 16; ++i) {
        const StudyRun run = studyRun(study, i);
        EXPECT_EQ(run.condition->name, names[(i - 1) / 2]) << "run " << i;
        EXPECT_EQ(run.seed, i % 2 == 1 ? 7u : 3u) << "run " << i;
        EXPECT_EQ(run.condition->config.width, i <= 8 ? 40 : 200) << "run " << i;
        EXPECT_EQ(run.condition->config.initialFood, 1000) << "run " << i;
    }
    EXPECT_EQ(
        studyCommandLine(study, studyRun(study, 6)),
        "pondmice-lab run --seed 3 --days 500 --every 50 --width 40 --initial-food 1000 "
        "--think-steps 32 --mutations 1 --csv small_think-steps-32_mutations-1/seed-3/run.csv "
        "--manifest small_think-steps-32_mutations-1/seed-3/run.json --tree "
        "small_think-steps-32_mutations-1/seed-3/tree.nwk --picture "
        "small_think-steps-32_mutations-1/seed-3/end.png --save "
        "small_think-steps-32_mutations-1/seed-3/run.pmw --save-every 100 --resume");
    // The merged CSV's columns: every parameter some condition sets, in the record's order.
    std::vector<std::string> set;
    for (int f : study.setFields) set.push_back(parameterOption(f));
    EXPECT_EQ(set, (std::vector<std::string>{"--width", "--initial-food", "--think-steps",
                                             "--mutations"}));
    const std::string plan = studyPlan(study);
    EXPECT_EQ(plan.substr(0, plan.find('\n', plan.find('\n') + 1) + 1),
              "index\tcondition\tseed\tfolder\tcommand\n1\tsmall_think-steps-16_mutations-1\t7\t"
              "small_think-steps-16_mutations-1/seed-7\t" +
                  studyCommandLine(study, studyRun(study, 1)) + "\n");
    EXPECT_EQ(std::count(plan.begin(), plan.end(), '\n'), 17);
}

// The CSV's settings are every run's options, after --every; without them a run has its own.
TEST(StudyTest, TheCsvsGroupDistanceAndPersistencePassToEveryRun) {
    Folder folder;
    const std::string with = folder.write(
        "with.toml", "days = 500\nseeds = [2]\ngroup_distance = 0\npersistence = 250\n");
    const std::string without = folder.write("without.toml", "days = 500\nseeds = [2]\n");
    Study study;
    ASSERT_FALSE(loadStudy(with, study));
    const std::string line = studyCommandLine(study, studyRun(study, 1));
    EXPECT_EQ(line.substr(0, line.find(" --csv")),
              "pondmice-lab run --seed 2 --days 500 --every 100 --group-distance 0 "
              "--persistence 250");
    ASSERT_FALSE(loadStudy(without, study));
    const std::string plain = studyCommandLine(study, studyRun(study, 1));
    EXPECT_EQ(plain.substr(0, plain.find(" --csv")),
              "pondmice-lab run --seed 2 --days 500 --every 100");
}

TEST(StudyTest, WithoutAGridOneConditionOfDefaults) {
    Folder folder;
    const std::string path = folder.write("plain.toml",
                                          "name = \"p\"\ndays = 10\nreplicates = 3\n"
                                          "first_seed = 10\nruns = \"elsewhere/r\"\n");
    Study study;
    ASSERT_FALSE(loadStudy(path, study));
    ASSERT_EQ(study.conditions.size(), 1u);
    EXPECT_EQ(study.conditions[0].name, "default");
    EXPECT_EQ(study.seeds, (std::vector<std::uint32_t>{10, 11, 12}));
    EXPECT_EQ(study.runsDir, folder.path + "/elsewhere/r");
    EXPECT_TRUE(study.setFields.empty());
}

// The runs' folder is the description's folder's, or absolute as given: an absolute path
// was once taken from the description's folder too.
TEST(StudyTest, TheRunsFolderFromTheDescriptionsOrAbsolute) {
    Folder folder;
    const std::string parent = fs::path(folder.path).parent_path().string();
    struct Case {
        const char* name;
        std::string runs;  // the key's line, empty for none
        std::string folder;
    };
    const Case cases[] = {
        {"by default, beside the description", "", folder.path + "/s-runs"},
        {"a folder in the description's", "runs = \"elsewhere/r\"\n", folder.path + "/elsewhere/r"},
        {"up from the description's", "runs = \"../up/r\"\n", parent + "/up/r"},
        {"absolute", "runs = \"" + folder.path + "/abs/r\"\n", folder.path + "/abs/r"},
    };
    for (const Case& c : cases) {
        const std::string path = folder.write("s.toml", "days = 10\nreplicates = 1\n" + c.runs);
        Study study;
        ASSERT_FALSE(loadStudy(path, study)) << c.name;
        EXPECT_EQ(study.runsDir, c.folder) << c.name;
        // From the description's folder as the working folder, the description named
        // plainly: an absolute folder still as given.
        WorkingFolder here(folder.path);
        ASSERT_FALSE(loadStudy("s.toml", study)) << c.name;
        if (c.runs.find("abs") != std::string::npos)
            EXPECT_EQ(study.runsDir, c.folder) << c.name;
        else
            EXPECT_EQ(fs::absolute(study.runsDir).lexically_normal().string(), c.folder) << c.name;
    }
}

// The name a study has by default is its file's, which must be plain as a name given is; a
// file's name with a control character is written escaped.
TEST(StudyTest, AFilesNameThatIsNoStudysName) {
    Folder folder;
    for (const char* file : {"my study.toml", "s$(touch X).toml", "s\x1b[31m.toml"}) {
        const std::string path = folder.write(file, "days = 10\nreplicates = 1\n");
        Study study;
        const Error e = loadStudy(path, study);
        ASSERT_TRUE(e) << file;
        EXPECT_EQ(e.message(), shownPath(path) +
                                   ": its file's name is not a study's: give the study a name "
                                   "= \"...\" of letters, digits, '.', '_' and '-', not "
                                   "starting with '.' or '-'")
            << file;
        EXPECT_EQ(e.message().find('\x1b'), std::string::npos) << file;
        folder.write(file, "name = \"s\"\ndays = 10\nreplicates = 1\n");
        EXPECT_FALSE(loadStudy(path, study)) << file;
    }
    EXPECT_EQ(shownPath(folder.file("s\x1b[31m.toml")), "$'" + folder.path + "/s\\x1b[31m.toml'");
}

// A word printed for a reader's shell reads back as itself.
TEST(StudyTest, WordsQuotedForAShell) {
    struct Case {
        const char* word;
        const char* quoted;
    };
    const Case cases[] = {
        {"out/mutation-rate/plan.tsv", "out/mutation-rate/plan.tsv"},
        {"", "''"},
        {"my runs", "'my runs'"},
        {"r$(touch X)", "'r$(touch X)'"},
        {"r`touch X`;x", "'r`touch X`;x'"},
        {"it's", "'it'\\''s'"},
        {"~/s", "'~/s'"},
        {"{1..3}", "'{1..3}'"},
        {"a\nb", "$'a\\x0ab'"},
        {"it's\t\\", "$'it\\'s\\x09\\\\'"},
    };
    for (const Case& c : cases) EXPECT_EQ(shellWord(c.word), c.quoted) << c.word;
}

// Eight lists of 256 values are 2^64 conditions, which a product in 64 bits made 0 runs
// and a plan of `--array=1-0`: the size is counted so that no product passes the limit.
TEST(StudyTest, AStudysSizeIsCountedWithoutWrappingAndHeldToItsLimit) {
    auto values = [](int count) {
        std::string list = "[";
        for (int v = 1; v <= count; ++v) list += (v == 1 ? "" : ", ") + std::to_string(v);
        return list + "]";
    };
    std::string eight;
    for (const char* key :
         {"initial-food", "food-growth-stride", "food-spread-interval", "initial-energy",
          "max-energy", "think-steps", "mutations", "reproduce-cost"})
        eight += std::string(key) + " = " + values(256) + "\n";
    struct Case {
        const char* name;
        std::string text;
        std::size_t runs;  // 0: refused
    };
    const Case cases[] = {
        {"a million seeds, at the limit", "replicates = 1000000\n", 1000000},
        {"two conditions of half a million seeds",
         "replicates = 500000\n[grid]\nmutations = [1, 2]\n", 1000000},
        {"one run past the limit (101 x 9901)",
         "replicates = 9901\n[grid]\nmutations = " + values(101) + "\n", 0},
        {"two runs past the limit", "replicates = 500001\n[grid]\nmutations = [1, 2]\n", 0},
        {"1000 x 1001 conditions",
         "replicates = 1\n[grid]\nmutations = " + values(1000) + "\nthink-steps = " + values(1001) +
             "\n",
         0},
        {"2^64 conditions", "replicates = 1\n[grid]\n" + eight, 0},
        {"2^64 conditions of 3 seeds", "replicates = 3\n[grid]\n" + eight, 0},
    };
    Folder folder;
    for (const Case& c : cases) {
        const std::string path = folder.write("s.toml", "days = 10\n" + c.text);
        Study study;
        const Error e = loadStudy(path, study);
        if (c.runs == 0) {
            EXPECT_EQ(e.message(), path +
                                       ": the study has more than 1000000 runs (its conditions "
                                       "times its seeds), the most a study may have")
                << c.name;
        } else {
            ASSERT_FALSE(e) << c.name << ": " << e.message();
            EXPECT_EQ(study.runCount(), c.runs) << c.name;
        }
    }
}

TEST(StudyTest, WhereARunStandsFromItsFolder) {
    Folder folder;
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        RunState state;
        const char* detail;
    };
    const Case cases[] = {
        {"nothing yet", {}, RunState::missing, ""},
        {"stopped with a snapshot",
         {{"run.pmw", "x"}, {"run.csv", "day\n"}},
         RunState::missing,
         "stopped: resumes from its snapshot"},
        // A lock file left by a run killed outright is not a run under way.
        {"killed, its lock file left",
         {{"run.pmw", "x"}, {"run.pmw.lock", ""}},
         RunState::missing,
         "stopped: resumes from its snapshot"},
        {"failed",
         {{"failed", "status 2: pondmice-lab run: --csv x: no\n"}},
         RunState::failed,
         "status 2: pondmice-lab run: --csv x: no"},
        // A line that would colour the terminal, shown escaped.
        {"failed, its line with a control character",
         {{"failed", "status 2: pondmice-lab run: \x1b[31mred\n"}},
         RunState::failed,
         "status 2: pondmice-lab run: \\x1b[31mred"},
        {"done, even with an old failure",
         {{"failed", "status 1\n"}, {"run.json", "{}"}},
         RunState::done,
         ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string run = "run-" + std::to_string(n++);
        fs::create_directories(folder.file(run));
        for (const auto& [name, text] : c.files) folder.write(run + "/" + name, text);
        const RunCheck check = checkRun(folder.file(run));
        EXPECT_EQ(check.state, c.state) << c.name;
        EXPECT_EQ(check.detail, c.detail) << c.name;
    }
    // A run holding its snapshot's lock is under way, whatever else its folder holds.
    fs::create_directories(folder.file("held"));
    folder.write("held/failed", "status 1\n");
    FileLock lock;
    ASSERT_FALSE(lock.acquire(folder.file("held/run.pmw")));
    EXPECT_EQ(checkRun(folder.file("held")).state, RunState::running);
}

// The snapshot a run leaves, counting csv as the CSV it wrote: a small world's, since
// merging reads only that count from it.
void fakeSnapshot(const std::string& path, const std::string& csv) {
    ASSERT_EQ(lab({"run", "--days", "0", "--width", "20", "--height", "20", "--save", path}).status,
              kDone);
    LoadedRun saved;
    ASSERT_EQ(loadLabRun(path, saved).message(), "");
    saved.lab.csvBytes = csv.size();
    saved.lab.csvChecksum = csvChecksum(0, csv);
    ASSERT_EQ(saveSnapshot(path, *saved.sim, *saved.config, saved.sim->getRandom().getRandomState(),
                           encodeLabSection(saved.lab, *saved.sim))
                  .message(),
              "");
}

// A run's files as pondmice-lab run leaves them, written by hand: a manifest of its seed and
// parameters, a CSV, and a snapshot counting that CSV (or counted, when it is another).
void fakeRun(const Folder& folder, const std::string& run, std::uint32_t seed, const Config& config,
             const std::string& csv, double seconds = 1.5,
             const std::optional<std::string>& counted = std::nullopt) {
    std::string manifest = "{\"seed\": " + std::to_string(seed) + ", \"parameters\": {";
    for (const ConfigField& f : configFields())
        manifest += std::string(manifest.back() == '{' ? "" : ", ") + "\"" + f.name +
                    "\": " + std::to_string(config.*f.member);
    manifest += "}, \"wall_time_s\": " + std::to_string(seconds) + ", \"outputs\": {\"csv\": \"" +
                run + "/run.csv\"}}\n";
    folder.write("s-runs/" + run + "/run.csv", csv);
    folder.write("s-runs/" + run + "/run.json", manifest);
    fakeSnapshot(folder.file("s-runs/" + run + "/run.pmw"), counted.value_or(csv));
}

TEST(StudyTest, MergeJoinsTheRunsRowsAfterTheirConditions) {
    Folder folder;
    const std::string path =
        folder.write("s.toml", "days = 10\nreplicates = 2\n[grid]\nmutations = [1, 3]\n");
    ASSERT_EQ(lab({"study", "plan", path}).status, kDone);
    Study study;
    ASSERT_FALSE(loadStudy(path, study));

    // Not done: status counts and lists, merge refuses.
    Result status = lab({"study", "status", path});
    EXPECT_EQ(status.status, kDone);
    EXPECT_EQ(status.out.substr(0, status.out.find('\n')),
              "study s: 4 runs, 0 done, 0 running, 0 failed, 4 missing");
    Result merge = lab({"study", "merge", path});
    EXPECT_EQ(merge.status, kFailed);
    EXPECT_EQ(merge.err,
              "pondmice-lab study merge: 4 of 4 runs are not done (the first is run 1, "
              "mutations-1 seed 1): see pondmice-lab study status " +
                  path + "\n");

    const std::string header = "day,population\n";
    fakeRun(folder, "mutations-1/seed-1", 1, study.conditions[0].config, header + "2,50\n3,51\n");
    fakeRun(folder, "mutations-1/seed-2", 2, study.conditions[0].config, header + "2,49\n");
    fakeRun(folder, "mutations-3/seed-1", 1, study.conditions[1].config, header + "2,60\n");
    merge = lab({"study", "merge", path});
    EXPECT_EQ(merge.status, kFailed);
    EXPECT_NE(merge.err.find("1 of 4 runs are not done (the first is run 4, mutations-3 seed 2)"),
              std::string::npos)
        << merge.err;
    EXPECT_EQ(lab({"study", "merge", path, "--partial"}).status, kDone);
    EXPECT_EQ(
        readFile(folder.file("s-runs/merged.csv")),
        "condition,mutations,seed,day,population\nmutations-1,1,1,2,50\nmutations-1,1,1,3,51\n"
        "mutations-1,1,2,2,49\nmutations-3,3,1,2,60\n");

    // A folder holding a run of other parameters is another study's.
    Config other = study.conditions[1].config;
    other.thinkSteps = 7;
    fakeRun(folder, "mutations-3/seed-2", 2, other, header + "2,61\n");
    merge = lab({"study", "merge", path});
    EXPECT_EQ(merge.status, kFailed);
    EXPECT_EQ(merge.err, "pondmice-lab study merge: run 4 (mutations-3, seed 2): " +
                             folder.file("s-runs/mutations-3/seed-2") +
                             "/run.json has thinkSteps 7, the condition mutations-3 has 32: the "
                             "folder holds a run of another study; run it again\n");
    // So is a CSV of other columns.
    fakeRun(folder, "mutations-3/seed-2", 2, study.conditions[1].config, "day,food\n2,61\n");
    merge = lab({"study", "merge", path});
    EXPECT_EQ(merge.err, "pondmice-lab study merge: run 4 (mutations-3, seed 2): " +
                             folder.file("s-runs/mutations-3/seed-2") +
                             "/run.csv: its columns are not those of the study's first run\n");
    fakeRun(folder, "mutations-3/seed-2", 2, study.conditions[1].config, header + "2,61\n");
    merge = lab({"study", "merge", path});
    ASSERT_EQ(merge.status, kDone) << merge.err;
    EXPECT_EQ(
        readFile(folder.file("s-runs/merged.csv")),
        "condition,mutations,seed,day,population\nmutations-1,1,1,2,50\nmutations-1,1,1,3,51\n"
        "mutations-1,1,2,2,49\nmutations-3,3,1,2,60\nmutations-3,3,2,2,61\n");
    const std::string manifest = readFile(folder.file("s-runs/study.json"));
    EXPECT_NE(manifest.find("\"run_wall_time_s\": 6.0"), std::string::npos) << manifest;
}

// The study's cost in core-hours is its runs' seconds over 3600; runs of an hour and a half
// each make a study of four runs six core-hours.
TEST(StudyTest, CoreHoursAreTheRunsSecondsOver3600) {
    Folder folder;
    const std::string path =
        folder.write("s.toml", "days = 10\nreplicates = 2\n[grid]\nmutations = [1, 3]\n");
    ASSERT_EQ(lab({"study", "plan", path}).status, kDone);
    Study study;
    ASSERT_FALSE(loadStudy(path, study));
    for (std::size_t i = 1; i <= 4; ++i) {
        const StudyRun run = studyRun(study, i);
        fakeRun(folder, run.folder, run.seed, run.condition->config, "day,population\n2,50\n",
                5400);
    }
    const Result merge = lab({"study", "merge", path});
    ASSERT_EQ(merge.status, kDone) << merge.err;
    const std::string manifest = readFile(folder.file("s-runs/study.json"));
    EXPECT_NE(manifest.find("\"run_wall_time_s\": 21600.0,\n  \"core_hours\": 6.0,"),
              std::string::npos)
        << manifest;
}

// Merging writes over nothing it reads nor any run's file: a merged CSV named as a run's
// CSV once replaced the run it merged.
TEST(StudyTest, MergeRefusesOutputsOnItsInputsOrAnyRunsFiles) {
    Folder folder;
    const std::string path =
        folder.write("s.toml", "days = 10\nreplicates = 2\n[grid]\nmutations = [1, 3]\n");
    ASSERT_EQ(lab({"study", "plan", path}).status, kDone);
    Study study;
    ASSERT_FALSE(loadStudy(path, study));
    // Runs 1 to 3 done; run 4 not, its folder there with nothing in it.
    for (std::size_t i = 1; i <= 3; ++i) {
        const StudyRun run = studyRun(study, i);
        fakeRun(folder, run.folder, run.seed, run.condition->config,
                "day,population\n2,5" + std::to_string(i) + "\n");
    }
    fs::create_directories(folder.file("s-runs/mutations-3/seed-2"));
    const std::string run1 = folder.file("s-runs/mutations-1/seed-1");
    fs::create_hard_link(run1 + "/run.csv", folder.file("linked.csv"));
    fs::create_symlink(run1 + "/run.json", folder.file("symlink.json"));
    const std::string plan = folder.file("s-runs/plan.tsv");
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string message;
    };
    const std::string ofRun1 = " of run 1 (mutations-1, seed 1)";
    const Case cases[] = {
        {"the CSV on a run's CSV",
         {"--csv", run1 + "/run.csv"},
         "--csv " + run1 + "/run.csv is the file " + run1 + "/run.csv" + ofRun1},
        {"the manifest on a run's manifest",
         {"--manifest", run1 + "/run.json"},
         "--manifest " + run1 + "/run.json is the file " + run1 + "/run.json" + ofRun1},
        {"the CSV on a run's snapshot",
         {"--csv", run1 + "/run.pmw"},
         "--csv " + run1 + "/run.pmw is the file " + run1 + "/run.pmw" + ofRun1},
        {"the CSV on a link of a run's CSV",
         {"--csv", folder.file("linked.csv")},
         "--csv " + folder.file("linked.csv") + " is the file " + run1 + "/run.csv" + ofRun1},
        {"the manifest through a symbolic link to a run's",
         {"--manifest", folder.file("symlink.json")},
         "--manifest " + folder.file("symlink.json") + " is the file " + run1 + "/run.json" +
             ofRun1},
        // Run 4's manifest, not there yet, would make it look done.
        {"the manifest where a run not done puts its own",
         {"--partial", "--manifest", folder.file("s-runs/mutations-3/seed-2/run.json")},
         "--manifest " + folder.file("s-runs/mutations-3/seed-2/run.json") + " is the file " +
             folder.file("s-runs/mutations-3/seed-2/run.json") + " of run 4 (mutations-3, seed 2)"},
        {"both on one file",
         {"--csv", folder.file("m"), "--manifest", folder.file("m")},
         "--csv " + folder.file("m") + " and --manifest " + folder.file("m") +
             " name the same file"},
        {"the CSV on the description",
         {"--csv", path},
         "--csv " + path + " is the file study merge reads"},
        {"the manifest on the plan",
         {"--manifest", plan},
         "--manifest " + plan + " is the file study merge reads"},
    };
    const std::string before = folderListing(folder.path);
    std::vector<std::string> kept;
    for (const std::string& file : {run1 + "/run.csv", run1 + "/run.json", path, plan})
        kept.push_back(readFile(file));
    for (const Case& c : cases) {
        std::vector<std::string> args = {"study", "merge", path};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result r = lab(args);
        EXPECT_EQ(r.status, kBadUsage) << c.name;
        EXPECT_EQ(r.err, "pondmice-lab study merge: " + c.message + "\n") << c.name;
        EXPECT_EQ(folderListing(folder.path), before) << c.name;
    }
    std::size_t k = 0;
    for (const std::string& file : {run1 + "/run.csv", run1 + "/run.json", path, plan})
        EXPECT_EQ(readFile(file), kept[k++]) << file;
    // Elsewhere, and with the null device named twice, it merges.
    EXPECT_EQ(
        lab({"study", "merge", path, "--partial", "--csv", "/dev/null", "--manifest", "/dev/null"})
            .status,
        kDone);
    EXPECT_EQ(lab({"study", "merge", path, "--partial", "--csv", folder.file("m.csv")}).status,
              kDone);
}

// A run's CSV must be what its run wrote, as its snapshot counts it: one cut short (a row
// less, or its last row's end) or changed was merged without a word, its lost rows dropped.
TEST(StudyTest, MergeRefusesACsvThatIsNotWhatItsRunWrote) {
    Folder folder;
    const std::string path = folder.write("s.toml", "days = 10\nseeds = [5]\n");
    ASSERT_EQ(lab({"study", "plan", path}).status, kDone);
    Study study;
    ASSERT_FALSE(loadStudy(path, study));
    const Config& config = study.conditions[0].config;
    const std::string csv = folder.file("s-runs/default/seed-5/run.csv");
    const std::string written = "day,population\n2,50\n3,51\n";
    struct Case {
        const char* name;
        std::string csv;      // on disk
        std::string counted;  // by the snapshot
        std::string message;  // after the run
    };
    const std::string other = csv + " is not the CSV its run wrote: ";
    const Case cases[] = {
        {"a row less", "day,population\n2,50\n", written,
         other + "it holds 20 bytes, the run's snapshot counts 25"},
        {"its last row cut short", "day,population\n2,50\n3,", written,
         other + "it holds 22 bytes, the run's snapshot counts 25"},
        {"its last row cut short, with its line's end", "day,population\n2,50\n3\n", written,
         other + "it holds 22 bytes, the run's snapshot counts 25"},
        {"a row more", written + "4,52\n", written,
         other + "it holds 30 bytes, the run's snapshot counts 25"},
        {"a byte changed", "day,population\n2,50\n3,52\n", written,
         other + "its 25 bytes are not those the run's snapshot counts"},
        // Rows a run never writes, counted as they are: each still must hold the header's
        // fields and end its line.
        {"a row of fewer fields", "day,population\n2\n3,51\n", "day,population\n2\n3,51\n",
         csv + ": its line 2 has 1 fields, its header 2"},
        {"a row of more fields", "day,population\n2,50,1\n", "day,population\n2,50,1\n",
         csv + ": its line 2 has 3 fields, its header 2"},
        {"a last row without its line's end", "day,population\n2,50", "day,population\n2,50",
         csv + ": its last row is cut short"},
    };
    for (const Case& c : cases) {
        fakeRun(folder, "default/seed-5", 5, config, c.csv, 1.5, c.counted);
        const Result r = lab({"study", "merge", path});
        EXPECT_EQ(r.status, kFailed) << c.name;
        EXPECT_EQ(r.err, "pondmice-lab study merge: run 1 (default, seed 5): " + c.message + "\n")
            << c.name;
        EXPECT_FALSE(fs::exists(folder.file("s-runs/merged.csv"))) << c.name;
    }
    // Without its snapshot, a run is not known to be whole.
    fakeRun(folder, "default/seed-5", 5, config, written);
    fs::remove(folder.file("s-runs/default/seed-5/run.pmw"));
    const std::string snapshot = folder.file("s-runs/default/seed-5/run.pmw");
    Result r = lab({"study", "merge", path});
    EXPECT_EQ(r.err, "pondmice-lab study merge: run 1 (default, seed 5): " + snapshot +
                         ": cannot open " + snapshot + ": No such file or directory\n");
    fakeRun(folder, "default/seed-5", 5, config, written);
    r = lab({"study", "merge", path});
    ASSERT_EQ(r.status, kDone) << r.err;
    EXPECT_EQ(readFile(folder.file("s-runs/merged.csv")),
              "condition,seed,day,population\ndefault,5,2,50\ndefault,5,3,51\n");
}

// The plan written elsewhere may not be written over the description it is read from.
TEST(StudyTest, ThePlanIsNotWrittenOverItsDescription) {
    Folder folder;
    const std::string text = "days = 10\nreplicates = 2\n";
    const std::string path = folder.write("s.toml", text);
    fs::create_symlink(path, folder.file("link.toml"));
    for (const std::string& out : {path, folder.file("link.toml")}) {
        const Result r = lab({"study", "plan", path, "--out", out});
        EXPECT_EQ(r.status, kBadUsage) << out;
        EXPECT_EQ(r.err,
                  "pondmice-lab study plan: --out " + out + " is the file study plan reads\n")
            << out;
        EXPECT_EQ(readFile(path), text) << out;
    }
    EXPECT_EQ(lab({"study", "plan", path, "--out", folder.file("plan.tsv")}).status, kDone);
}

TEST(StudyTest, StatusAndMergeRefuseAPlanOfAnotherDescription) {
    Folder folder;
    const std::string path = folder.write("s.toml", "days = 10\nreplicates = 2\n");
    for (const char* action : {"status", "merge"}) {
        const Result r = lab({"study", action, path});
        EXPECT_EQ(r.status, kBadUsage) << action;
        EXPECT_EQ(r.err, "pondmice-lab study " + std::string(action) + ": " +
                             folder.file("s-runs/plan.tsv") +
                             " is missing: run pondmice-lab study "
                             "plan " +
                             path + " first\n")
            << action;
    }
    ASSERT_EQ(lab({"study", "plan", path}).status, kDone);
    // Three seeds now: the indices of the array would mean other runs.
    folder.write("s.toml", "days = 10\nreplicates = 3\n");
    for (const char* action : {"status", "merge"}) {
        const Result r = lab({"study", action, path});
        EXPECT_EQ(r.status, kBadUsage) << action;
        EXPECT_EQ(r.err, "pondmice-lab study " + std::string(action) + ": " +
                             folder.file("s-runs/plan.tsv") + " is not the plan of " + path +
                             " as it reads now: run pondmice-lab study plan again (when no run "
                             "is under way), or undo the change\n")
            << action;
    }
}

}  // namespace

namespace {

TEST(StudyTest, MergeRefusesAManifestThatIsNotThePlannedRuns) {
    Folder folder;
    const std::string path = folder.write("s.toml", "days = 10\nseeds = [5]\n");
    ASSERT_EQ(lab({"study", "plan", path}).status, kDone);
    Study study;
    ASSERT_FALSE(loadStudy(path, study));
    const std::string run = folder.file("s-runs/default/seed-5/run.json");
    std::string parameters;
    for (const ConfigField& f : configFields())
        if (std::string(f.name) != "mutations")
            parameters += "\"" + std::string(f.name) +
                          "\": " + std::to_string(study.conditions[0].config.*f.member) + ", ";
    struct Case {
        const char* name;
        std::string manifest;
        std::string message;  // after the manifest's path
    };
    const std::string other = ": the folder holds a run of another study; run it again";
    const Case cases[] = {
        {"not JSON", "{\"seed\": 5,", " is not a manifest of pondmice-lab run"},
        {"no parameters", "{\"seed\": 5}", " is not a manifest of pondmice-lab run"},
        {"parameters not an object", "{\"seed\": 5, \"parameters\": 3}",
         " is not a manifest of pondmice-lab run"},
        {"another seed", "{\"seed\": 6, \"parameters\": {}}",
         " is of seed 6, the plan's is 5" + other},
        {"a parameter missing", "{\"seed\": 5, \"parameters\": {" + parameters + "\"x\": 1}}",
         " has mutations missing, the condition default has 4" + other},
        {"a parameter of another value",
         "{\"seed\": 5, \"parameters\": {" + parameters + "\"mutations\": 2}}",
         " has mutations 2, the condition default has 4" + other},
    };
    folder.write("s-runs/default/seed-5/run.csv", "day,population\n2,50\n");
    for (const Case& c : cases) {
        folder.write("s-runs/default/seed-5/run.json", c.manifest);
        const Result r = lab({"study", "merge", path});
        EXPECT_EQ(r.status, kFailed) << c.name;
        EXPECT_EQ(r.err,
                  "pondmice-lab study merge: run 1 (default, seed 5): " + run + c.message + "\n")
            << c.name;
    }
    // Nothing of a refused merge is left behind.
    EXPECT_FALSE(fs::exists(folder.file("s-runs/merged.csv")));
    EXPECT_FALSE(fs::exists(folder.file("s-runs/merged.csv.tmp")));
}

}  // namespace

namespace {

// The environment is a parameter of a condition, or of the grid with "none" beside a file:
// each run's command takes it from the runs' folder, and a fault in the file shows at load.
TEST(StudyTest, AnEnvironmentIsAConditionOfTheGrid) {
    Folder folder;
    folder.write("maps/islands.toml",
                 "[[barriers.region]]\nx = 19\ny = 0\nwidth = 2\nheight = 30\n");
    const std::string path =
        folder.write("env.toml",
                     "days = 50\nseeds = [4]\n[parameters]\nwidth = 40\nheight = 30\n"
                     "[grid]\nenvironment = [\"maps/islands.toml\", \"none\"]\n");
    Study study;
    ASSERT_FALSE(loadStudy(path, study));
    ASSERT_EQ(study.runCount(), 2u);
    EXPECT_EQ(study.conditions[0].name, "environment-islands");
    EXPECT_EQ(study.conditions[1].name, "environment-none");
    const std::string line = studyCommandLine(study, studyRun(study, 1));
    EXPECT_EQ(line.substr(0, line.find(" --csv")),
              "pondmice-lab run --seed 4 --days 50 --every 100 --environment "
              "../maps/islands.toml --width 40 --height 30");
    const std::string none = studyCommandLine(study, studyRun(study, 2));
    EXPECT_EQ(none.find("--environment"), std::string::npos) << none;
    // The file is read for the condition's own parameters: a wall past a narrower field.
    const std::string narrow =
        folder.write("narrow.toml",
                     "days = 50\nseeds = [4]\n[[conditions]]\nname = \"narrow\"\nwidth = 10\n"
                     "environment = \"maps/islands.toml\"\n");
    const Error e = loadStudy(narrow, study);
    EXPECT_EQ(e.message(), narrow + ":3: condition narrow: environment " + folder.path +
                               "/maps/islands.toml:2: x 19 is out of range: allowed 0 to 9");
    const std::string twice =
        folder.write("twice.toml",
                     "days = 50\nseeds = [4]\n[parameters]\nenvironment = \"none\"\n"
                     "[grid]\nenvironment = [\"none\", \"maps/islands.toml\"]\n");
    EXPECT_EQ(loadStudy(twice, study).message(),
              twice + ":6: [parameters] sets environment, which the grid varies");
    const std::string quoted = folder.write(
        "quoted.toml", "days = 50\nseeds = [4]\n[parameters]\nenvironment = \"a map.toml\"\n");
    EXPECT_EQ(loadStudy(quoted, study).message(),
              quoted +
                  ":4: [parameters] environment is not \"none\" or a plain path to an "
                  "environment file: names of letters, digits, '.', '_' and '-', between "
                  "'/'");
}

}  // namespace
