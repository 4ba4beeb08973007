// A study: conditions (sets of world parameters) times replicate seeds, each run one
// `pondmice-lab run` in a folder of its own, read from a description in TOML. The runs are
// numbered from 1 in the order conditions x seeds, the seed varying fastest, as a job
// array's indices.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "world/sim.h"

struct StudyCondition {
    std::string name;  // also the folder of its runs, inside the runs' folder
    // The record's values by field as the command line gives them; unset ones keep their
    // default.
    std::vector<std::optional<std::string>> parameters;
    Config config{};
    // The environment file of its runs (run's --environment), from the runs' folder; empty
    // for none.
    std::string environment;
};

struct Study {
    std::string file;     // the description, as given
    std::string name;     // for the manifest and plots; the file's stem when not given
    std::string runsDir;  // where the plan and the runs' folders go, from the working folder
    std::int64_t days = 0;
    std::int64_t every = 100;
    std::int64_t saveEvery = 10000;
    // The CSV's genotype groups' distance and MODES persistence filter; absent: run's own.
    std::optional<std::int64_t> groupDistance;
    std::optional<std::int64_t> persistence;
    std::vector<std::uint32_t> seeds;
    // The outputs asked for besides the CSV, the manifest and the snapshot that every run
    // writes: any of "genomes", "tree", "phylogeny", "picture".
    std::vector<std::string> outputs;
    // The fields some condition sets, in the record's order: the merged CSV's columns.
    std::vector<int> setFields;
    std::vector<StudyCondition> conditions;

    std::size_t runCount() const { return conditions.size() * seeds.size(); }
};

// One run of a study.
struct StudyRun {
    std::size_t index = 0;  // from 1
    const StudyCondition* condition = nullptr;
    std::uint32_t seed = 0;
    std::string folder;  // inside the runs' folder: CONDITION/seed-N
};

// The most runs a study may plan, its conditions times its seeds: a million, whose plan is
// some 350 MB. Slurm's largest array is smaller (1001 tasks by default, MaxArraySize at
// most 4,000,001), so a study of this size goes to it in slices (STUDY_OFFSET).
constexpr std::size_t kMaxStudyRuns = 1000000;

// Reads and checks the description at path. Errors name the file and, for a fault in its
// contents, the line: "study.toml:4: grid mutations: 70000 is out of range ...". The name,
// the runs' folder and the conditions' names are plain (letters, digits, '.', '_', '-'),
// since they become folders and words of commands; the runs' folder may be absolute.
Error loadStudy(const std::string& path, Study& study);

// word as a shell reads it back as one word, for a command printed for a reader to paste:
// itself when it is plain, else in single quotes; with a control character, in the $'...'
// form with escapes, so that nothing unprintable reaches a terminal.
std::string shellWord(std::string_view word);
// A path for a message: as given, or as shellWord gives it when it holds a control
// character.
std::string shownPath(std::string_view path);

// Run number index, from 1. REQUIRES: 1 <= index <= study.runCount().
StudyRun studyRun(const Study& study, std::size_t index);

// The run's command, words separated by single spaces, with paths from the runs' folder.
// No word needs quoting: condition names and numbers are all it holds.
std::string studyCommandLine(const Study& study, const StudyRun& run);

// The plan: a header and one line a run, tab-separated: index, condition, seed, folder and
// the command.
std::string studyPlan(const Study& study);

// The names of a run's files inside its folder.
namespace runfiles {
inline constexpr const char* kCsv = "run.csv";
inline constexpr const char* kManifest = "run.json";
inline constexpr const char* kSnapshot = "run.pmw";
// Written by tools/study.sbatch when an attempt fails: the status and the last error line.
inline constexpr const char* kFailed = "failed";
}  // namespace runfiles

// Every file a run of a study, or tools/study.sbatch for it, may leave in the run's folder:
// those above, the snapshot's lock, the run's standard error (run.log) and each optional
// output's file.
std::vector<std::string> runFileNames();

// Where a run stands, from its folder's files alone.
enum class RunState { done, running, failed, missing };
struct RunCheck {
    RunState state = RunState::missing;
    std::string detail;  // a failure's line; for a missing run with a snapshot, so
};
// folder is the run's folder from the working folder. A run is done when its manifest is
// there, running while its snapshot's lock is held, failed when the per-run script left
// its record of a failure.
RunCheck checkRun(const std::string& folder);
