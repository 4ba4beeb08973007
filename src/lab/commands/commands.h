// The lab's commands: each a settings struct filled from the command line and a plain
// function that does the work, so that tests call the function.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "lab/core/hex.h"
#include "lab/core/parameters.h"

namespace CLI {
class App;
class Validator;
}  // namespace CLI

// Exit statuses, as grep and diff use them.
enum LabStatus { kDone = 0, kFailed = 1, kBadUsage = 2 };

struct RunSettings {
    std::optional<std::string> seed;  // whole number; the clock when absent
    std::string days = "10000";
    std::string every = "100";
    // The CSV's genotype groups' distance and MODES persistence filter; absent: the defaults.
    std::optional<std::string> groupDistance;
    std::optional<std::string> persistence;
    std::string csvPath;
    std::string genomesPath;
    std::string top = "10";
    std::string treePath;
    std::string phylogenyPath;
    std::string picturePath;
    std::string framesDir;
    std::string pictureSize = "600x400";
    std::optional<std::string> font;  // the pictures' font file, else the built-in font
    // --lod through the tree's members only, keeping no ancestry.
    bool lodTree = false;
    std::string manifestPath;
    std::string lodPath;                    // the line of descent at the end
    std::optional<std::string> lodCritter;  // its critter's serial; absent: the default
    std::string addGenomePath;              // a genome in hex, one critter of it added before day 1
    std::string environmentPath;            // an environment file (docs/environments.md)
    std::vector<std::string> addGenomeAtDay;  // DAY and FILE: one critter joins on that day
    std::string loadPath;                     // a snapshot to go on from
    std::string savePath;  // the snapshot written at the end, and every saveEvery days
    std::optional<std::string> saveEvery;  // absent: only at the end
    bool resume = false;                   // go on from savePath when it exists
    // The parameter record's fields by option, as typed; unset ones keep their default.
    std::vector<std::optional<std::string>> parameters;
    std::vector<std::string> commandLine;  // for the manifest
    bool progress = false;                 // a progress line on standard error
    std::string threads = "1";             // the world's threads: N or auto
};

struct Config;

// The world parameters as options, --width to --mutations, in a group of their own; unset
// ones keep their default.
void addParameterOptions(CLI::App* command, std::vector<std::optional<std::string>>& parameters);
// The first parameter option given, refused: with --load the parameters come from the file.
Error parametersWithLoad(const std::vector<std::optional<std::string>>& parameters);
// The memory this process can still take: the machine's available memory (MemAvailable,
// which counts the caches the system can drop), or what is left under the process's
// address-space limit (RLIMIT_AS, as prlimit --as and ulimit -v set it) when that is less.
std::uint64_t availableBytes();
// The bytes a world of config takes at its start with `critters` critters of the parameters'
// genome length: its field, each critter with its genome, colour point and tree member and,
// withLab, what run and watch keep beside each (its record and its executed map).
std::uint64_t worldStartBytes(const Config& config, std::uint64_t critters, bool withLab);
// Success when needed fits in available; otherwise "ASKS <needed>FORWHAT, more than the
// <available> of memory this process can have", the sizes in GiB (MiB below one).
Error memoryRefusal(const std::string& asks, std::uint64_t needed, const std::string& forWhat,
                    std::uint64_t available);
// Refuses parameters whose world needs more memory at its start than this process can have
// (availableBytes): its field and first population with the lab's records, estimated from
// the size of each part of a critter. worldFitsIn takes the memory as given.
Error worldFitsMachine(const Config& config);
Error worldFitsIn(const Config& config, std::uint64_t available);
// Refuses a genome read from path ("-" is standard input) that is longer than any world's
// genomes may be (the largest --genome-length), naming the file and the limit.
Error loneGenomeFits(const std::string& path, std::size_t length);
// True when path's extension names a picture format other than the PNG the lab writes
// (.jpg, .gif, ...), so that a picture option can refuse it.
bool notPngName(const std::string& path);

// A command's outputs are a table by option ("--csv" and its path, found by checkOutputSet):
// the output of option in it, or an output not given when the table has none of that name.
const NamedOutput& outputOf(const std::vector<NamedOutput>& outputs, const std::string& option);
// Chooses the font of the window and pictures: the file given, else the first font.png in
// the installed data folder (found from the executable: BINDIR/../share/pondmice under any
// prefix), the build's data folder and the working folder, in that order
// (fontFolders). Fails, naming the folders, when none holds one.
Error chooseFont(const std::optional<std::string>& given);
std::vector<std::string> fontFolders();
// A check for path options: an empty value is refused, not taken as no value.
const CLI::Validator& nonEmptyPath();
// --threads N|auto for the days of one world (run, watch), into threads as typed.
void addWorldThreadsOption(CLI::App* command, std::string& threads);

// Adds `run` and its options to app.
CLI::App* addRunCommand(CLI::App& app, RunSettings& settings);
int runCommand(const RunSettings& settings, std::ostream& err);

struct WatchSettings {
    std::string loadPath;             // a snapshot to show
    std::optional<std::string> seed;  // or a fresh world of this seed; the clock when absent
    std::vector<std::optional<std::string>> parameters;  // as for run, without --load
    std::string environmentPath;                         // as for run, without --load
    std::vector<std::string> commandLine;
    bool paused = false;              // start paused
    std::optional<std::string> font;  // the font file, else one found (chooseFont)
    std::string threads = "1";        // the world's threads: N or auto
};

CLI::App* addWatchCommand(CLI::App& app, WatchSettings& settings);
// The days between redraws after + (more) or - in watch: the next of 1, 2, 5, 10, 20, 50,
// ... kMostDaysPerDraw above or below days, staying at the ends.
inline constexpr int kMostDaysPerDraw = 10000;
int nextDaysPerDraw(int days, bool more);
// Opens the window and runs it until Escape or the window's close; clicks on critters print
// to out, the start and the snapshots saved to err.
int watchCommand(const WatchSettings& settings, std::ostream& out, std::ostream& err);

struct DisasmSettings {};
CLI::App* addDisasmCommand(CLI::App& app, DisasmSettings& settings);
// Reads a genome as hex bytes (whitespace between them is ignored) and writes its listing.
int disasmCommand(const DisasmSettings& settings, std::istream& in, std::ostream& out,
                  std::ostream& err);

struct AsmSettings {};
CLI::App* addAsmCommand(CLI::App& app, AsmSettings& settings);
// Reads a listing and writes the genome as hex, 32 bytes a line.
int asmCommand(const AsmSettings& settings, std::istream& in, std::ostream& out, std::ostream& err);

struct TraceSettings {
    std::string genomePath;              // a genome in hex, "-" for standard input
    std::string loadPath;                // or a snapshot
    std::optional<std::string> critter;  // the serial of the snapshot's critter
    std::string turns = "1";
    std::optional<std::string> seed;  // of the genome's fresh world; 1 when absent
    std::vector<std::optional<std::string>> parameters;
};
CLI::App* addTraceCommand(CLI::App& app, TraceSettings& settings);
// Writes every step of the critter's next turns, one a line.
int traceCommand(const TraceSettings& settings, std::ostream& out, std::ostream& err);

struct AssaySettings {
    std::string genomePath;              // a genome in hex, "-" for standard input
    std::string loadPath;                // or a snapshot
    std::optional<std::string> critter;  // the serial of the snapshot's critter
    std::string arenas = "512";          // enough to tell a 25% change, for the guide's walker
    std::string days = "2000";
    std::optional<std::string> seed;  // arena k's is seed + k; 1 when absent
    bool withFounders = false;
    bool knockouts = false;
    bool landscape = false;
    std::optional<std::string> threads;  // every core when absent
    std::string csvPath;
    std::string heatmapPath;
    std::string manifestPath;
    std::string arenasCsvPath;  // one row a variant and arena
    std::string fitness = "competition";
    std::string fdr = "0.05";     // the false discovery rate the classes are decided at
    std::string alongPath;        // a line of descent, each genome against its founder
    std::string environmentPath;  // every arena's environment, as for run
    std::string againstPath;      // the competitions' reference, in place of the genome itself
    std::vector<std::optional<std::string>> parameters;
    std::vector<std::string> commandLine;  // for the manifest
    bool progress = false;                 // a progress line on standard error
};
CLI::App* addAssayCommand(CLI::App& app, AssaySettings& settings);
// Assays the genome, writes its report to out and its files; the progress and the time to
// err.
int assayCommand(const AssaySettings& settings, std::ostream& out, std::ostream& err);

struct StudySettings {
    enum class Action { plan, status, merge, summary, run };
    Action action = Action::plan;
    std::string file;          // the study's description; run: the plan
    std::string index;         // run: the plan's index of the run
    std::string outPath;       // plan: where the plan goes
    bool all = false;          // status: list the runs done too
    std::string csvPath;       // merge: the merged CSV; summary: its CSV
    std::string manifestPath;  // merge: the study's manifest
    bool partial = false;      // merge, summary: only the runs done
    // summary: the days whose rows are averaged, the columns, the seeds for 80% power and
    // the difference they are for (a fraction of the pair's mean; empty: the observed one)
    std::string from, to;
    std::vector<std::string> columns;
    bool power = false;
    std::string difference;
    std::vector<std::string> commandLine;
};
CLI::App* addStudyCommand(CLI::App& app, StudySettings& settings);
// plan writes the list of runs, status reports on out, merge writes the merged CSV and the
// study's manifest; what they did, one line, on out (on err when data goes to out). summary
// prints its tables on out and writes its CSV when asked. run runs one line of a plan, as
// `pondmice-lab run` would with its words, in the working folder.
int studyCommand(const StudySettings& settings, std::ostream& out, std::ostream& err);

// The whole tool: parses args (args[0] is the program's name) and runs the command.
int runLab(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err);
