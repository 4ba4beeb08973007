// `pondmice-lab run`: one seeded world, headless, with its statistics, lineages, genomes and
// pictures written as it goes and at the end.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <iostream>
#include <limits>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/files.h"
#include "base/graphics_error.h"
#include "creatures/bacteria.h"
#include "lab/commands/commands.h"
#include "lab/core/labrun.h"
#include "lab/core/labsnapshot.h"
#include "lab/core/labstate.h"
#include "lab/core/stats.h"
#include "lab/descent.h"
#include "lab/environments.h"
#include "lab/genomes.h"
#include "lab/lone.h"
#include "lab/picture.h"
#include "lab/tree.h"
#include "lab/version.h"
#include "lineage/colorsim.h"
#include "world/configcheck.h"
#include "world/random.h"
#include "world/sim.h"
#include "world/snapshot.h"

namespace {

// What the settings come to once every value has been checked.
struct Plan {
    std::uint32_t seed = 0;
    bool seedFromClock = false;
    std::int64_t days = 0;
    std::int64_t every = 0;
    std::int64_t saveEvery = 0;
    std::uint32_t groupDistance = kDefaultGroupDistance;
    std::int64_t persistence = kDefaultPersistence;
    std::size_t top = 0;
    int pictureWidth = 0;
    int pictureHeight = 0;
    Config config{};
    std::vector<unsigned char> addedGenome;
    std::int64_t lateGenomeDay = 0;  // the day on which lateGenome joins; 0 for none
    std::vector<unsigned char> lateGenome;
    std::optional<std::uint64_t> lodCritter;
    int threads = 1;  // 0: auto
    std::unique_ptr<LoadedEnvironment> environment;
};

Error readGenome(const std::string& path, std::vector<unsigned char>& genome,
                 const std::string& option = "--add-genome") {
    return readGenomeFile(path, genome, option + " " + path);
}

// --add-genome-at-day DAY FILE: the day, one of the run's (a world starts on day 1, and the
// critter joins before that day's turn), and the genome.
Error planLateGenome(const RunSettings& s, Plan& plan) {
    if (s.addGenomeAtDay.size() % 2 != 0)
        return Error("--add-genome-at-day takes two values, DAY and FILE");
    if (s.addGenomeAtDay.size() > 2)
        return Error("--add-genome-at-day may be given once: one critter joins on one day");
    const std::string& file = s.addGenomeAtDay[1];
    if (plan.days == 0)
        return Error("--add-genome-at-day " + s.addGenomeAtDay[0] +
                     ": --days 0 runs no day for the critter to join on");
    if (Error e = parseWholeOption("--add-genome-at-day", s.addGenomeAtDay[0], 1, plan.days,
                                   plan.lateGenomeDay))
        return Error(e.message() + " (a day of the run)");
    if (Error e = readGenome(file, plan.lateGenome, "--add-genome-at-day")) return e;
    if (plan.lateGenome.size() > static_cast<std::size_t>(plan.config.genomeLength))
        return Error("--add-genome-at-day " + file + " holds a genome of " +
                     std::to_string(plan.lateGenome.size()) +
                     " bytes, longer than --genome-length " +
                     std::to_string(plan.config.genomeLength));
    return {};
}

Error makePlan(const RunSettings& s, Plan& plan) {
    std::int64_t v = 0;
    if (s.seed) {
        if (Error e = parseWholeOption("--seed", *s.seed, 0, 4294967295LL, v)) return e;
        plan.seed = static_cast<std::uint32_t>(v);
    } else {
        plan.seed = static_cast<std::uint32_t>(std::time(nullptr));
        plan.seedFromClock = true;
    }
    if (Error e = parseWholeOption("--days", s.days, 0, kMaxRunDays, plan.days)) return e;
    if (Error e = parseWholeOption("--every", s.every, 1, kMaxRunDays, plan.every)) return e;
    if (Error e = parseThreads("--threads", s.threads, plan.threads)) return e;
    if (s.saveEvery) {
        if (Error e =
                parseWholeOption("--save-every", *s.saveEvery, 1, kMaxRunDays, plan.saveEvery))
            return e;
    }
    if (Error e = parseWholeOption("--top", s.top, 0, 1000000, v)) return e;
    plan.top = static_cast<std::size_t>(v);
    if (s.groupDistance) {
        if (Error e =
                parseWholeOption("--group-distance", *s.groupDistance, 0, kMaxGroupDistance, v))
            return e;
        plan.groupDistance = static_cast<std::uint32_t>(v);
    }
    if (s.persistence) {
        if (Error e = parseWholeOption("--persistence", *s.persistence, 0, kMaxPersistence,
                                       plan.persistence))
            return e;
    }

    const std::size_t x = s.pictureSize.find('x');
    std::int64_t w = 0, h = 0;
    if (x == std::string::npos)
        return Error("--picture-size " + s.pictureSize + " is not WIDTHxHEIGHT, as in 600x400");
    if (Error e = parseWholeOption("--picture-size width", s.pictureSize.substr(0, x), 1, 8192, w))
        return e;
    if (Error e =
            parseWholeOption("--picture-size height", s.pictureSize.substr(x + 1), 1, 8192, h))
        return e;
    plan.pictureWidth = static_cast<int>(w);
    plan.pictureHeight = static_cast<int>(h);
    if (notPngName(s.picturePath))
        return Error("--picture " + s.picturePath +
                     ": pictures are written as PNG; give the file a .png name");

    if (s.lodCritter) {
        if (s.lodPath.empty())
            return Error("--lod-critter needs --lod FILE, the line of descent it chooses");
        std::uint64_t serial = 0;
        if (!parseSerial(*s.lodCritter, serial))
            return Error("--lod-critter " + *s.lodCritter + " is not a serial number, as in c12");
        plan.lodCritter = serial;
    }
    if (s.lodTree && s.lodPath.empty())
        return Error("--lod-tree needs --lod FILE, the line of descent it shortens");
    if ((plan.saveEvery > 0 || s.resume) && s.savePath.empty())
        return Error(std::string(s.resume ? "--resume" : "--save-every") +
                     " needs --save FILE, the snapshot it keeps");
    if (!s.loadPath.empty()) {
        if (s.seed)
            return Error("--seed cannot be given with --load: the generator comes from the file");
        if (Error e = parametersWithLoad(s.parameters)) return e;
        if (!s.addGenomePath.empty()) return Error("--add-genome cannot be given with --load");
        if (!s.addGenomeAtDay.empty())
            return Error("--add-genome-at-day cannot be given with --load");
        if (!s.environmentPath.empty())
            return Error(
                "--environment cannot be given with --load: the snapshot holds the "
                "world's environment");
        return {};
    }

    if (Error e = parametersFromOptions(s.parameters, plan.config)) return e;
    if (Error e = worldFitsMachine(plan.config)) return e;
    if (!s.addGenomePath.empty()) {
        if (Error e = readGenome(s.addGenomePath, plan.addedGenome)) return e;
        if (plan.addedGenome.size() > static_cast<std::size_t>(plan.config.genomeLength))
            return Error("--add-genome " + s.addGenomePath + " holds a genome of " +
                         std::to_string(plan.addedGenome.size()) +
                         " bytes, longer than --genome-length " +
                         std::to_string(plan.config.genomeLength));
    }
    if (!s.environmentPath.empty()) {
        plan.environment = std::make_unique<LoadedEnvironment>();
        if (Error e = loadEnvironmentFile(s.environmentPath, plan.config, *plan.environment))
            return Error("--environment " + e.message());
    }
    if (!s.addGenomeAtDay.empty()) return planLateGenome(s, plan);
    return {};
}

std::string twoDigits(std::int64_t n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

// The progress line, rewritten in place on a terminal.
class Progress {
public:
    Progress(bool shown, std::ostream& stream, std::int64_t total)
        : on(shown),
          err(stream),
          days(total),
          start(std::chrono::steady_clock::now()),
          next(start) {}

    void show(std::int64_t done, int population) {
        if (!on) return;
        const auto now = std::chrono::steady_clock::now();
        if (now < next && done < days) return;
        next = now + std::chrono::milliseconds(250);
        const double seconds = std::chrono::duration<double>(now - start).count();
        const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
        const std::int64_t left =
            rate > 0 ? static_cast<std::int64_t>(static_cast<double>(days - done) / rate) : 0;
        std::ostringstream line;
        line << "\rday " << done << " of " << days << "  " << static_cast<std::int64_t>(rate)
             << " days/s  population " << population << "  " << left / 60 << ":"
             << twoDigits(left % 60) << " left  ";
        err << line.str() << std::flush;
    }
    void end() {
        if (on) err << "\n";
    }

private:
    bool on;
    std::ostream& err;
    std::int64_t days;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point next;
};

// SIGINT, SIGTERM and SIGHUP stop a run at the end of the day in progress. Installed for
// the run's length and installed again after SDL starts, which puts in its own. A SIGHUP or
// SIGINT that the run was started ignoring (by nohup, or as a script's background job) stays
// ignored; SIGTERM, a scheduler's stop, is always heard, so that the world is saved. SIGPIPE
// is ignored meanwhile, so that a reader gone away is a write that fails, and the run stops
// as it does for any other.
volatile sig_atomic_t stopSignal = 0;

void onStop(int number) {
    stopSignal = number;
}

class StopSignals {
public:
    StopSignals() {
        stopSignal = 0;
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            sigaction(kSignals[i], nullptr, &previous[i]);
            ignored[i] = kSignals[i] != SIGTERM && previous[i].sa_handler == SIG_IGN;
        }
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &previousPipe);
        install();
    }
    ~StopSignals() {
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            sigaction(kSignals[i], &previous[i], nullptr);
        sigaction(SIGPIPE, &previousPipe, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // After a library that installed handlers of its own.
    void reinstall() { install(); }
    // The signal that asked the run to stop, or 0.
    int caught() const { return stopSignal; }

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

    void install() {
        struct sigaction stop = {};
        stop.sa_handler = onStop;
        sigemptyset(&stop.sa_mask);
        stop.sa_flags = SA_RESTART;
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            sigaction(kSignals[i], ignored[i] ? &ignore : &stop, nullptr);
    }

    struct sigaction previous[std::size(kSignals)] = {};
    bool ignored[std::size(kSignals)] = {};
    struct sigaction previousPipe = {};
};

const char* signalName(int number) {
    return number == SIGINT ? "SIGINT" : number == SIGTERM ? "SIGTERM" : "SIGHUP";
}

// A run's failure: the line to print and the status to end with.
struct Failure {
    int status;
    std::string line;
};

// Paths that name nothing or the wrong kind of thing are the command line's fault; any
// other refusal is the system's.
int statusOf(const Error& e) {
    switch (e.systemError()) {
        case 0:
        case ENOENT:
        case ENOTDIR:
        case EISDIR:
        case ELOOP:
        case ENAMETOOLONG:
        case EEXIST:  // something not ours where an output's temporary file goes
            return kBadUsage;
        default:
            return kFailed;
    }
}

// A frame's name in the frames folder.
std::string frameName(std::int64_t number) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06lld.png", static_cast<long long>(number));
    return name;
}

// The path of a folder without the slashes that may end it, for the lock beside it.
std::string withoutEndSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The command as --resume compares it: the arguments after the program's name, without
// --resume itself and without --threads, which changes nothing the run writes (a run may
// go on on other threads, and its snapshot is the same on any number).
std::vector<std::string> commandOf(const std::vector<std::string>& commandLine) {
    std::vector<std::string> command;
    for (std::size_t i = 1; i < commandLine.size(); ++i) {
        const std::string& arg = commandLine[i];
        if (arg == "--resume" || arg.rfind("--threads=", 0) == 0) continue;
        if (arg == "--threads") {
            ++i;
            continue;
        }
        command.push_back(arg);
    }
    return command;
}

std::string joined(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& w : words) line += (line.empty() ? "" : " ") + w;
    return line;
}

// Where a run starts: a fresh world, or one read from a snapshot.
struct Start {
    LabRun run;
    std::int64_t end = 0;  // the run's last day, counted from the world's first
    std::string from;      // the snapshot it came from, if any
    bool resumed = false;
};

// The CSV as it is written, with the checksum of every byte so far.
class CsvFile {
public:
    bool isOpen() const { return file.isOpen(); }
    void write(const std::string& text) {
        file.write(text);
        sum = csvChecksum(sum, text);
    }
    std::uint64_t bytes() const { return file.written(); }
    std::uint32_t checksum() const { return sum; }

    Error openFresh(const OutputTarget& target) { return file.open(target); }
    // Goes on with the CSV of a stopped run: the file must still begin with the bytes the
    // snapshot counted, which are kept; what follows them is cut.
    Error openResumed(const OutputTarget& target, const LabSnapshot& lab) {
        sum = lab.csvChecksum;
        if (!lab.oldCsv.empty()) {
            if (Error e = file.open(target)) return e;
            file.write(lab.oldCsv);
            return {};
        }
        if (target.kind == OutputTarget::Kind::file) {
            if (Error e = checkKept(target, lab)) return e;
        }
        return file.openAt(target, lab.csvBytes);
    }
    Error publish() { return file.publish(); }
    Error commit() { return file.commit(); }
    // The first write that failed; none while all went well.
    const Error& error() const { return file.error(); }
    bool isFile() const { return file.kind() == OutputTarget::Kind::file; }

private:
    static Error checkKept(const OutputTarget& target, const LabSnapshot& lab) {
        const std::string counted = std::to_string(lab.csvBytes) + " bytes";
        if (!target.exists)
            return Error(target.path + " is missing: the snapshot's run had written " + counted +
                         " of it; run without --resume to start again");
        InputFile in;
        if (Error e = in.open(target)) return e.within(target.path);
        if (*in.size() < lab.csvBytes)
            return Error(target.path + " was cut short since the snapshot: it holds " +
                         std::to_string(*in.size()) + " bytes, the snapshot counts " + counted);
        std::uint32_t crc = 0;
        std::vector<unsigned char> block;
        for (std::uint64_t left = lab.csvBytes; left > 0;) {
            block.clear();
            const std::size_t part =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, 1 << 20));
            if (Error e = in.read(part, block)) return e.within(target.path);
            if (block.size() != part)
                return Error(target.path + " was cut short while it was read");
            crc = csvChecksum(
                crc, std::string_view(reinterpret_cast<const char*>(block.data()), block.size()));
            left -= part;
        }
        if (crc != lab.csvChecksum)
            return Error(target.path + " was changed since the snapshot: its first " + counted +
                         " are not the rows the snapshot counted");
        return {};
    }

    OutputFile file;
    std::uint32_t sum = 0;
};

// The run's snapshot, written as an output of the file layer: the place is opened before
// the world is encoded, so that one that cannot be written is found first.
Error writeSnapshot(const OutputTarget& target, LabRun& run, std::uint64_t csvBytes,
                    std::uint32_t csvSum) {
    OutputFile out;
    if (Error e = out.open(target)) return e;
    std::vector<unsigned char> bytes;
    if (Error e = run.save(csvBytes, csvSum, SnapshotCompression::zstd, bytes))
        return e.within(target.path);
    out.write(bytes.data(), bytes.size());
    return out.commit();
}

// An option naming a file (or, with type "DIR", a folder) that may not be empty.
CLI::Option* pathOption(CLI::App* run, const std::string& name, std::string& path,
                        const std::string& text, const std::string& type = "FILE") {
    return run->add_option(name, path, text)->type_name(type)->check(nonEmptyPath());
}

// What run writes at the end, or as it goes.
void addRunOutputs(CLI::App* run, RunSettings& s) {
    pathOption(run, "--csv", s.csvPath,
               "Statistics, one row every --every days (columns in docs/lab.md)");
    pathOption(run, "--genomes", s.genomesPath, "The most common genomes at the end, as listings");
    run->add_option("--top", s.top, "How many genomes --genomes lists")
        ->capture_default_str()
        ->type_name("N");
    pathOption(run, "--tree", s.treePath, "The living genealogy tree at the end, in Newick");
    pathOption(run, "--phylogeny", s.phylogenyPath,
               "The same tree as the standard artificial-life phylogeny CSV");
    pathOption(run, "--picture", s.picturePath, "The field and colour panel at the end, as PNG");
    pathOption(run, "--frames", s.framesDir, "A directory for a PNG every --every days", "DIR");
    run->add_option("--font", s.font,
                    "The font image of pictures and frames (default: the built-in one)")
        ->type_name("FILE")
        ->check(nonEmptyPath());
    run->add_option("--picture-size", s.pictureSize, "Size of pictures and frames, WIDTHxHEIGHT")
        ->capture_default_str()
        ->type_name("WxH");
    pathOption(run, "--manifest", s.manifestPath,
               "What repeats the run, as JSON: seed, parameters, version, command line, days, "
               "wall time");
    pathOption(run, "--lod", s.lodPath,
               "At the end, the line of descent from its founder to one living critter, as CSV: "
               "every ancestor, one row a division, with its genome and the bytes changed");
    run->add_option("--lod-critter", s.lodCritter,
                    "The serial of the critter --lod follows, as in c12 or 12 (default: the "
                    "oldest carrier of the most common genome, else the deepest living critter)")
        ->type_name("SERIAL");
    run->add_flag("--lod-tree", s.lodTree,
                  "--lod through the genealogy tree's members alone, keeping no ancestry: "
                  "a row may span several divisions, whose reversions it does not show");
}

// Going on from a snapshot, and saving one.
void addSnapshotOptions(CLI::App* run, RunSettings& s) {
    pathOption(run, "--load", s.loadPath,
               "Go on with the world saved in FILE, for --days more days: its parameters, "
               "generator, serial numbers and totals come from the file")
        ->group("Snapshots");
    pathOption(run, "--save", s.savePath,
               "Save the world and the run's counters to FILE at the end (see "
               "docs/snapshot-format.md)")
        ->group("Snapshots");
    run->add_option("--save-every", s.saveEvery,
                    "Save to the --save file every K days too, replacing it, so that a stopped run "
                    "can be resumed")
        ->type_name("K")
        ->group("Snapshots");
    run->add_flag("--resume", s.resume,
                  "Go on from the --save file when it exists: run the stopped command again with "
                  "--resume and it ends with the files it would have written")
        ->group("Snapshots");
}

}  // namespace

CLI::App* addRunCommand(CLI::App& app, RunSettings& s) {
    CLI::App* run = app.add_subcommand("run", "Run one world headless and write what it did.");
    run->footer(
        "An output that is a file is written as FILE.tmp beside it and renamed when complete;\n"
        "a device, FIFO or socket is written in place, and - is standard output. Outputs are\n"
        "checked before the first day, and a second run on the same files is refused.\n"
        "SIGINT, SIGTERM and SIGHUP stop a run at the end of a day, with status 130, 143 or\n"
        "129: with --save the world is saved first, and the same command with --resume goes\n"
        "on. The CSV so far is kept.\n"
        "Days count as the program's window shows them: a world starts on day 1, so --days N\n"
        "ends on day N + 1.\n\n"
        "Example: a 100,000-day run with a row every 1000 days, its tree and a picture:\n"
        "  pondmice-lab run --seed 42 --days 100000 --every 1000 --csv run.csv \\\n"
        "      --genomes top.txt --tree tree.nwk --phylogeny tree.csv \\\n"
        "      --picture end.png --manifest run.json");
    run->add_option("--seed", s.seed,
                    "Seed of the world's generator (default: the clock, and the seed is printed)")
        ->type_name("N");
    run->add_option("--days", s.days, "Days to simulate")->capture_default_str()->type_name("N");
    run->add_option("--every", s.every, "Days between CSV rows and frames")
        ->capture_default_str()
        ->type_name("K");
    run->add_option("--group-distance", s.groupDistance,
                    "The CSV's genotype groups join genomes that differ in at most K bytes "
                    "(default: " +
                        std::to_string(kDefaultGroupDistance) + ")")
        ->type_name("K");
    run->add_option("--persistence", s.persistence,
                    "The CSV's MODES columns count the critters living DAYS days before a row "
                    "whose line still lives (default: " +
                        std::to_string(kDefaultPersistence) + ")")
        ->type_name("DAYS");
    addRunOutputs(run, s);
    pathOption(run, "--add-genome", s.addGenomePath,
               "A genome in hex (as `asm` writes it; - reads standard input): one critter of it "
               "joins before day 1");
    run->add_option("--add-genome-at-day", s.addGenomeAtDay,
                    "One critter of the genome in FILE (hex, as for --add-genome) joins on a "
                    "random free cell when the world shows DAY, before that day's turn")
        ->expected(2)
        ->allow_extra_args(false)
        // Every value is kept, so that a second DAY FILE is told apart from a bad one.
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->type_name("DAY FILE");
    pathOption(run, "--environment", s.environmentPath,
               "A world that changes (docs/environments.md): a TOML file of food map, barriers, "
               "schedules and events, with the pictures it names beside it");
    addSnapshotOptions(run, s);
    addWorldThreadsOption(run, s.threads);
    addParameterOptions(run, s.parameters);
    return run;
}

namespace {

// One run, step by step: plan, check the outputs, take the lock, choose the start, open the
// outputs, run the days, write the outputs, write the manifest. Each step that fails
// leaves its line and status in `failure`.
class RunJob {
public:
    RunJob(const RunSettings& settings, std::ostream& errors) : s(settings), err(errors) {}

    int run();

private:
    bool fail(int status, const std::string& line) {
        failure = Failure{status, line};
        return false;
    }
    bool fail(int status, const Error& e) { return fail(status, e.message()); }

    int steps();
    bool checkOutputs();
    bool lock();
    bool chooseStart();
    bool openOutputs();
    bool runDays();
    bool save();
    bool writeOutputs();
    bool writeManifest();
    int stopped();
    int stoppedByFailure();
    // The output found for option, which checkOutputs found.
    const OutputTarget& target(const std::string& option) const;

    const RunSettings& s;
    std::ostream& err;
    Failure failure{kDone, ""};
    // Set when a write failed in the days, which stop at the end of that day.
    bool writeFailed = false;
    Plan plan;
    std::vector<NamedOutput> outputs;
    OutputTarget csvTarget;
    OutputFolder frames;
    std::vector<std::unique_ptr<FileLock>> locks;
    Start start;
    // The days done and the world's date at the last save, when this run made one or
    // resumed from it; -1 for none.
    std::int64_t savedDone = -1;
    std::int64_t savedDate = -1;
    std::unique_ptr<Painter> painter;
    CsvFile csv;
    StopSignals signals;
    std::chrono::steady_clock::time_point started;
    std::int64_t firstDone = 0;  // the days done when this process began
    std::int64_t runStart = 0;   // the days done when the run itself began
};

bool RunJob::checkOutputs() {
    outputs = {{"--csv", s.csvPath, {}},         {"--genomes", s.genomesPath, {}},
               {"--tree", s.treePath, {}},       {"--phylogeny", s.phylogenyPath, {}},
               {"--picture", s.picturePath, {}}, {"--manifest", s.manifestPath, {}},
               {"--lod", s.lodPath, {}},         {"--save", s.savePath, {}}};
    // An input is read before the outputs are written: none may be one of them. A run
    // that saves over the world it loaded goes on in place, which is allowed.
    const std::string lateGenomePath = s.addGenomeAtDay.empty() ? "" : s.addGenomeAtDay[1];
    if (Error e = checkOutputSet(outputs,
                                 {{"--load", s.loadPath},
                                  {"--add-genome", s.addGenomePath},
                                  {"--add-genome-at-day", lateGenomePath},
                                  {"--environment", s.environmentPath}},
                                 {{"--save", "--load"}}))
        return fail(statusOf(e), e);
    if (!s.framesDir.empty()) {
        if (Error e = frames.open(s.framesDir, true))
            return fail(statusOf(e), "--frames " + s.framesDir + ": " + e.message());
    }
    csvTarget = outputOf(outputs, "--csv").target;
    return true;
}

const OutputTarget& RunJob::target(const std::string& option) const {
    return outputOf(outputs, option).target;
}

bool RunJob::lock() {
    // Every file the run writes, in one order: the snapshot, which names the run, then the
    // rest as the options come, then the frames' folder.
    std::vector<const NamedOutput*> files;
    for (const NamedOutput& o : outputs)
        if (o.option == "--save") files.push_back(&o);
    for (const NamedOutput& o : outputs)
        if (o.option != "--save") files.push_back(&o);
    for (const NamedOutput* o : files) {
        if (!o->given() || o->target.kind != OutputTarget::Kind::file) continue;
        locks.push_back(std::make_unique<FileLock>());
        if (Error e = locks.back()->acquire(o->target)) return fail(kFailed, e);
    }
    if (!s.framesDir.empty()) {
        locks.push_back(std::make_unique<FileLock>());
        if (Error e = locks.back()->acquire(withoutEndSlashes(s.framesDir)))
            return fail(kFailed, e);
    }
    return true;
}

bool RunJob::chooseStart() {
    struct stat saved;
    const bool resuming = s.resume && stat(s.savePath.c_str(), &saved) == 0;
    if (!resuming && s.loadPath.empty()) {
        // A fresh world, made when the outputs are open.
        start.end = plan.days;
        return true;
    }
    const std::string& path = resuming ? s.savePath : s.loadPath;
    LoadedRun loaded;
    if (Error e = loadLabRun(path, loaded)) return fail(kBadUsage, e);
    start.from = path;
    LabSnapshot& lab = loaded.lab;
    const std::vector<std::string> command = commandOf(s.commandLine);
    if (resuming) {
        if (lab.command != command)
            return fail(kBadUsage, s.savePath + " was saved by another command (" +
                                       joined(lab.command) +
                                       "); --resume goes on only with the same command");
        start.resumed = true;
        start.end = lab.end;
        // The snapshot holds the world as it is: a stop before the next day saves nothing.
        savedDone = lab.done;
        savedDate = loaded.sim->getDate();
        if (start.end - plan.days < 0)
            return fail(kBadUsage, s.savePath + " counts fewer days than its command runs");
    } else {
        start.end = lab.done + plan.days;
        // A loaded world's CSV, if its run had one, is that run's.
        lab.csvBytes = 0;
        lab.csvChecksum = 0;
        lab.oldCsv.clear();
    }
    plan.config = *loaded.config;
    plan.seed = lab.seed;
    plan.seedFromClock = lab.seedFromClock;
    // A loaded world has days behind it; the date must not run past what the world counts.
    const std::int64_t last = std::numeric_limits<std::int64_t>::max();
    if (start.end - lab.done > last - loaded.sim->getDate())
        return fail(kBadUsage, "--days " + s.days + " would take " + start.from + " from day " +
                                   std::to_string(loaded.sim->getDate()) + " past day " +
                                   std::to_string(last) + ", the last the world counts");
    lab.command = command;
    lab.end = start.end;
    start.run.adopt(std::move(loaded));
    return true;
}

bool RunJob::openOutputs() {
    LabRun& run = start.run;
    // The line of descent is kept from the start, or from the loaded world's tree.
    const bool line = !s.lodPath.empty() && !s.lodTree;
    // The CSV's settings: a fresh run's options; a loaded world's options where given, else
    // those it was saved with (a resumed run's command is the saved one). The MODES rows go
    // on from the snapshot's unless the persistence filter changed.
    if (start.from.empty()) {
        if (Error e =
                run.start(plan.config, plan.seed, plan.addedGenome, line, plan.environment.get()))
            return fail(kFailed, e);
        LabSnapshot& lab = run.getRecord();
        lab.seedFromClock = plan.seedFromClock;
        lab.command = commandOf(s.commandLine);
        run.setEnd(start.end);
        run.setGroupDistance(plan.groupDistance);
        run.setPersistence(plan.persistence);
    } else {
        run.keepAncestry(line);
        if (s.groupDistance) run.setGroupDistance(plan.groupDistance);
        if (s.persistence) run.setPersistence(plan.persistence);
    }
    if (line && run.getState().keeps == Ancestry::fromTree)
        err << "pondmice-lab run: --lod: " << start.from
            << " began its ancestry from a tree: the line of descent stands one row a tree "
               "member, not a division, before that\n";
    run.setEvery(plan.every);
    run.setThreads(plan.threads);
    if (plan.lateGenomeDay > 0) {
        if (Error e = run.setLateGenome(plan.lateGenomeDay, plan.lateGenome))
            return fail(kBadUsage, "--add-genome-at-day " + e.message());
    }
    runStart = run.getEnd() - plan.days;
    firstDone = run.getDone();
    if (!s.picturePath.empty() || !s.framesDir.empty()) {
        painter =
            std::make_unique<Painter>(run.getSim(), plan.pictureWidth, plan.pictureHeight, s.font);
        signals.reinstall();
    }
    if (!s.csvPath.empty()) {
        if (start.resumed) {
            if (Error e = csv.openResumed(csvTarget, run.getRecord()))
                return fail(kBadUsage, "--csv " + e.message());
        } else {
            if (Error e = csv.openFresh(csvTarget)) return fail(kFailed, "--csv " + e.message());
            csv.write(LabRun::header());
        }
    }
    return true;
}

bool RunJob::save() {
    LabRun& run = start.run;
    std::uint64_t csvBytes = run.getRecord().csvBytes;
    std::uint32_t csvSum = run.getRecord().csvChecksum;
    if (csv.isOpen()) {
        // The rows the snapshot counts are on disk before it is. A stream that failed has
        // lost its rows whatever the snapshot says: the world is saved all the same.
        if (!csv.error()) {
            if (Error e = csv.publish()) return fail(kFailed, "--csv " + e.message());
        }
        csvBytes = csv.bytes();
        csvSum = csv.checksum();
    }
    if (Error e = writeSnapshot(target("--save"), run, csvBytes, csvSum))
        return fail(kFailed, "--save " + e.message());
    savedDone = run.getDone();
    savedDate = run.getSim().getDate();
    return true;
}

bool RunJob::runDays() {
    LabRun& run = start.run;
    Progress progress(s.progress, err, start.end - firstDone);
    while (run.getDone() < start.end && signals.caught() == 0) {
        if (Error e = run.day()) {
            progress.end();
            // A late genome with no free cell, else the world's last date or the genealogy
            // tree's depth limit.
            return fail(kFailed, run.lateGenomeDue() ? e.within("--add-genome-at-day") : e);
        }
        const std::int64_t done = run.getDone();
        if (run.rowDue()) {
            if (csv.isOpen()) {
                csv.write(csvLine(run.row()));
                if (const Error& e = csv.error()) {
                    progress.end();
                    writeFailed = true;
                    return fail(kFailed, "--csv " + e.message());
                }
            }
            if (!s.framesDir.empty()) {
                LabState& state = run.getState();
                OutputTarget frame;
                Error e = frames.find(frameName(state.nextFrame), frame);
                if (e) e = e.within(frame.path);
                if (!e) e = painter->writePng(frame);
                if (e) {
                    progress.end();
                    writeFailed = true;
                    return fail(kFailed, "--frames " + e.message());
                }
                ++state.nextFrame;
            }
        }
        if (plan.saveEvery > 0 && done % plan.saveEvery == 0 && done < start.end && !save()) {
            progress.end();
            writeFailed = true;
            return false;
        }
        progress.show(done - firstDone, run.getSim().getNumCritters());
    }
    progress.end();
    return true;
}

bool RunJob::writeOutputs() {
    const Sim& sim = start.run.getSim();
    const LabState& state = start.run.getRecord().state;
    if (!s.savePath.empty() && !save()) return false;
    if (csv.isOpen()) {
        if (Error e = csv.commit()) return fail(kFailed, e);
    }
    auto write = [&](const std::string& option, const std::string& path, auto text) {
        if (path.empty()) return true;
        if (Error e = writeWholeFile(target(option), text())) return fail(kFailed, e);
        return true;
    };
    if (!write("--genomes", s.genomesPath, [&] { return genomeReport(sim, state, plan.top); }) ||
        !write("--tree", s.treePath, [&] { return newickTree(sim, state); }) ||
        !write("--phylogeny", s.phylogenyPath, [&] { return phylogenyCsv(sim, state); }))
        return false;
    if (!s.picturePath.empty()) {
        if (Error e = painter->writePng(target("--picture"))) return fail(kFailed, e);
    }
    // Last, since a serial that names no living critter is known only now.
    if (!s.lodPath.empty()) {
        std::string lod;
        if (Error e = lineOfDescent(sim, state, plan.lodCritter, lod)) return fail(kBadUsage, e);
        if (Error e = writeWholeFile(target("--lod"), lod)) return fail(kFailed, e);
    }
    return true;
}

bool RunJob::writeManifest() {
    if (s.manifestPath.empty()) return true;
    const Sim& sim = start.run.getSim();
    const Config& config = start.run.getConfig();
    const LabSnapshot& lab = start.run.getRecord();
    const LabState& state = lab.state;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    nlohmann::ordered_json m;
    m["program"] = "pondmice-lab run";
    m["version"] = labVersion();
    m["command_line"] = s.commandLine;
    m["seed"] = plan.seed;
    m["seed_from_clock"] = plan.seedFromClock;
    nlohmann::ordered_json parameters;
    for (const ConfigField& f : configFields()) parameters[f.name] = config.*f.member;
    m["parameters"] = parameters;
    // The genome itself, not only its file, which may change after the run.
    if (!plan.addedGenome.empty()) m["added_genome"] = hexGenome(plan.addedGenome);
    if (plan.lateGenomeDay > 0)
        m["added_genome_at_day"] = {{"day", plan.lateGenomeDay},
                                    {"genome", hexGenome(plan.lateGenome)}};
    if (start.run.hasEnvironment()) {
        m["environment"] = {{"hash", start.run.environmentHash()}};
        if (!s.environmentPath.empty()) m["environment"]["file"] = s.environmentPath;
    }
    const std::int64_t simulated = lab.done - runStart;
    m["days"] = {
        {"first", sim.getDate() - simulated}, {"last", sim.getDate()}, {"simulated", simulated}};
    if (!start.from.empty()) m[start.resumed ? "resumed_from" : "loaded_from"] = start.from;
    m["every"] = plan.every;
    m["group_distance"] = state.groupDistance;
    m["persistence"] = state.persistence;
    nlohmann::ordered_json named;
    for (const NamedOutput& o : outputs) {
        const std::string key = o.option.substr(2);
        if (o.given() && key != "manifest" && key != "save") named[key] = o.path;
    }
    if (!s.framesDir.empty()) named["frames"] = s.framesDir;
    m["outputs"] = named;
    m["final"] = {{"population", sim.getNumCritters()},
                  {"births", state.births},
                  {"deaths", state.deaths},
                  {"top_ups", state.topUps}};
    m["wall_time_s"] = seconds;
    m["days_per_s"] = seconds > 0 ? static_cast<double>(lab.done - firstDone) / seconds : 0.0;
    if (Error e = writeWholeFile(target("--manifest"), m.dump(2) + "\n")) return fail(kFailed, e);
    return true;
}

// A signal stopped the run between days: what can be kept is kept.
int RunJob::stopped() {
    const int number = signals.caught();
    const std::int64_t day = start.run.getSim().getDate();
    // A save just made holds this very world.
    if (!s.savePath.empty() && savedDone != start.run.getRecord().done && !save()) {
        err << "pondmice-lab run: " << failure.line << "\n";
        return kFailed;
    }
    if (csv.isOpen()) {
        if (Error e = csv.commit()) {
            err << "pondmice-lab run: " << e.message() << "\n";
            return kFailed;
        }
    }
    err << "pondmice-lab run: stopped at day " << day << " by " << signalName(number);
    if (!s.savePath.empty())
        err << "; " << s.savePath << " holds it: the same command with --resume goes on";
    err << "\n" << std::flush;
    return 128 + number;
}

// A write failed during the days: the run stops at the end of that day, keeping what it
// can. The snapshot is saved unless the CSV is a file that failed, whose rows so far could
// not then be where the snapshot says: the last snapshot, if any, stays the one to go on
// from, and the CSV is left as that snapshot counts it.
int RunJob::stoppedByFailure() {
    const std::int64_t day = start.run.getSim().getDate();
    const bool csvLost = csv.isOpen() && csv.error() && csv.isFile();
    const std::string line = failure.line;
    bool saved = false;
    if (!s.savePath.empty() && !csvLost && savedDone != start.run.getRecord().done) saved = save();
    if (csv.isOpen() && !csvLost) (void)csv.commit();
    err << "pondmice-lab run: " << line << "; stopped at day " << day;
    if (saved || (savedDone == start.run.getRecord().done && savedDone >= 0))
        err << "; " << s.savePath << " holds it: the same command with --resume goes on";
    else if (savedDone >= 0)
        err << "; " << s.savePath << " holds day " << savedDate
            << ": the same command with --resume goes on from there";
    err << "\n" << std::flush;
    return kFailed;
}

int RunJob::steps() {
    auto failed = [&] {
        err << "pondmice-lab run: " << failure.line << "\n" << std::flush;
        return failure.status;
    };
    if (Error e = makePlan(s, plan)) return fail(kBadUsage, e), failed();
    if (!checkOutputs() || !lock() || !chooseStart()) return failed();
    if (plan.every > plan.days && (!s.csvPath.empty() || !s.framesDir.empty()))
        err << "pondmice-lab run: --every " << plan.every << " is more than --days " << plan.days
            << ": the run writes no row or frame, only the CSV's header\n";
    if (start.from.empty()) {
        err << "pondmice-lab run: seed " << plan.seed << "\n" << std::flush;
    } else {
        err << "pondmice-lab run: " << (start.resumed ? "resuming from " : "going on from ")
            << start.from << ", day " << start.run.getSim().getDate() << "\n"
            << std::flush;
    }
    started = std::chrono::steady_clock::now();
    try {
        if (!openOutputs()) return failed();
        if (!runDays()) return writeFailed ? stoppedByFailure() : failed();
        if (signals.caught() != 0) return stopped();
        if (!writeOutputs() || !writeManifest()) return failed();
    } catch (const GraphicsError& e) {
        // The genealogy tree's depth limit, or SDL refusing a picture.
        return fail(kFailed, e.getMessage()), failed();
    }
    // A signal while the outputs were written: they are complete, and the run says so and
    // ends as a stopped one does, so that whoever sent it knows it was heard.
    if (const int number = signals.caught()) {
        err << "pondmice-lab run: " << signalName(number)
            << " came while the outputs were written; they are complete, at day "
            << start.run.getSim().getDate() << "\n"
            << std::flush;
        return 128 + number;
    }
    return kDone;
}

int RunJob::run() {
    try {
        return steps();
    } catch (const std::bad_alloc&) {
        // One line with what is known of where, and nothing more that needs memory.
        err << "pondmice-lab run: out of memory";
        if (!start.run.empty()) err << " on day " << start.run.getSim().getDate();
        err << "\n" << std::flush;
        return kFailed;
    }
}

}  // namespace

int runCommand(const RunSettings& s, std::ostream& err) {
    RunJob job(s, err);
    return job.run();
}
