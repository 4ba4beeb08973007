// The lab's commands: each a settings struct filled from the command line and a plain
// function that does the work, so that tests call the function.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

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
    std::string csvPath;
    std::string genomesPath;
    std::string top = "10";
    std::string treePath;
    std::string phylogenyPath;
    std::string picturePath;
    std::string framesDir;
    std::string pictureSize = "600x400";
    std::string manifestPath;
    std::string addGenomePath;  // a genome in hex, one critter of it added before day 1
    std::string loadPath;       // a snapshot to go on from
    std::string savePath;       // the snapshot written at the end, and every saveEvery days
    std::optional<std::string> saveEvery;  // absent: only at the end
    bool resume = false;                   // go on from savePath when it exists
    // The parameter record's fields by option, as typed; unset ones keep their default.
    std::vector<std::optional<std::string>> parameters;
    std::vector<std::string> commandLine;  // for the manifest
    bool progress = false;                 // a progress line on standard error
};

struct Config;

// The world parameters as options, --width to --mutations, in a group of their own; unset
// ones keep their default.
void addParameterOptions(CLI::App* command, std::vector<std::optional<std::string>>& parameters);
// The default record with the options given applied, checked; false with one line naming
// the option, its value and the allowed range.
bool parametersFromOptions(const std::vector<std::optional<std::string>>& parameters,
                           Config& config, std::string& error);
// The option of the record's field number `field`: initialEnergy is --initial-energy.
const std::string& parameterOption(int field);
// The first parameter option given, refused: with --load the parameters come from the file.
Error parametersWithLoad(const std::vector<std::optional<std::string>>& parameters);
// Refuses parameters whose world needs more memory at its start than the machine has: its
// field and first population, estimated from the size of each part of a critter.
Error worldFitsMachine(const Config& config);
// A check for path options: an empty value is refused, not taken as no value.
const CLI::Validator& nonEmptyPath();
// A whole number in [min, max]; false with one line naming the option and the range.
bool parseWholeOption(const std::string& option, const std::string& text, std::int64_t min,
                      std::int64_t max, std::int64_t& value, std::string& error);

// Adds `run` and its options to app.
CLI::App* addRunCommand(CLI::App& app, RunSettings& settings);
int runCommand(const RunSettings& settings, std::ostream& err);

struct WatchSettings {
    std::string loadPath;             // a snapshot to show
    std::optional<std::string> seed;  // or a fresh world of this seed; the clock when absent
    std::vector<std::optional<std::string>> parameters;  // as for run, without --load
    std::vector<std::string> commandLine;
};

CLI::App* addWatchCommand(CLI::App& app, WatchSettings& settings);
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
    std::string arenas = "16";
    std::string days = "2000";
    std::optional<std::string> seed;  // arena k's is seed + k; 1 when absent
    bool withFounders = false;
    bool knockouts = false;
    bool landscape = false;
    std::optional<std::string> threads;  // every core when absent
    std::string csvPath;
    std::string heatmapPath;
    std::string manifestPath;
    std::vector<std::optional<std::string>> parameters;
    std::vector<std::string> commandLine;  // for the manifest
    bool progress = false;                 // a progress line on standard error
};
CLI::App* addAssayCommand(CLI::App& app, AssaySettings& settings);
// Assays the genome, writes its report to out and its files; the progress and the time to
// err.
int assayCommand(const AssaySettings& settings, std::ostream& out, std::ostream& err);

struct StudySettings {
    enum class Action { plan, status, merge };
    Action action = Action::plan;
    std::string file;          // the study's description
    std::string outPath;       // plan: where the plan goes
    bool all = false;          // status: list the runs done too
    std::string csvPath;       // merge: the merged CSV
    std::string manifestPath;  // merge: the study's manifest
    bool partial = false;      // merge: only the runs done
    std::vector<std::string> commandLine;
};
CLI::App* addStudyCommand(CLI::App& app, StudySettings& settings);
// plan writes the list of runs, status reports on out, merge writes the merged CSV and the
// study's manifest; what they did, one line, on out (on err when data goes to out).
int studyCommand(const StudySettings& settings, std::ostream& out, std::ostream& err);

// Hex text to bytes; false with error naming the character offset of the first fault.
bool parseHexGenome(const std::string& text, std::vector<unsigned char>& genome,
                    std::string& error);
std::string hexGenome(const std::vector<unsigned char>& genome);

// The whole tool: parses args (args[0] is the program's name) and runs the command.
int runLab(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err);
