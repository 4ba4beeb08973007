// `pondmice-lab run`: one seeded world, headless, with its statistics, lineages, genomes and
// pictures written as it goes and at the end.
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "creatures/bacteria.h"
#include "graphics/graphics_error.h"
#include "lab/commands.h"
#include "lab/genomes.h"
#include "lab/labsnapshot.h"
#include "lab/labstate.h"
#include "lab/outfile.h"
#include "lab/picture.h"
#include "lab/stats.h"
#include "lab/tree.h"
#include "lab/version.h"
#include "world/configcheck.h"
#include "world/random.h"
#include "world/sim.h"
#include "world/snapshot.h"

namespace {

// The record's field names as options: initialEnergy is --initial-energy.
std::string optionName(const char* field) {
    std::string name = "--";
    for (const char* c = field; *c != '\0'; ++c) {
        if (*c >= 'A' && *c <= 'Z') {
            name += '-';
            name += static_cast<char>(*c - 'A' + 'a');
        } else {
            name += *c;
        }
    }
    return name;
}

const std::array<std::string, kConfigFieldCount>& optionNames() {
    static const std::array<std::string, kConfigFieldCount> names = [] {
        std::array<std::string, kConfigFieldCount> n;
        for (int i = 0; i < kConfigFieldCount; ++i) n[i] = optionName(configFields()[i].name);
        return n;
    }();
    return names;
}

// A whole number within [min, max]; otherwise false with one line naming the option.
bool parseWhole(const std::string& option, const std::string& text, std::int64_t min,
                std::int64_t max, std::int64_t& value, std::string& error) {
    std::int64_t parsed = 0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, parsed);
    const std::string range = "allowed " + std::to_string(min) + " to " + std::to_string(max);
    if (text.empty() || result.ptr != end) {
        error = option + " " + text + " is not a whole number: " + range;
        return false;
    }
    if (result.ec == std::errc::result_out_of_range || parsed < min || parsed > max) {
        error = option + " " + text + " is out of range: " + range;
        return false;
    }
    value = parsed;
    return true;
}

// What the settings come to once every value has been checked.
struct Plan {
    std::uint32_t seed;
    bool seedFromClock;
    std::int64_t days;
    std::int64_t every;
    std::size_t top;
    int pictureWidth;
    int pictureHeight;
    Config config;
    std::vector<unsigned char> addedGenome;
};

}  // namespace

const std::string& parameterOption(int field) {
    return optionNames()[static_cast<std::size_t>(field)];
}

bool parseWholeOption(const std::string& option, const std::string& text, std::int64_t min,
                      std::int64_t max, std::int64_t& value, std::string& error) {
    return parseWhole(option, text, min, max, value, error);
}

bool parametersFromOptions(const std::vector<std::optional<std::string>>& parameters,
                           Config& config, std::string& error) {
    config = defaultConfig();
    std::int64_t v = 0;
    for (int i = 0; i < kConfigFieldCount; ++i) {
        const auto& text = parameters[static_cast<std::size_t>(i)];
        if (!text) continue;
        const ConfigField& f = configFields()[static_cast<std::size_t>(i)];
        if (!parseWhole(optionNames()[static_cast<std::size_t>(i)], *text, f.min, f.max, v,
                        error)) {
            return false;
        }
        config.*f.member = static_cast<std::int32_t>(v);
    }
    std::array<std::string_view, kConfigFieldCount> names;
    for (int i = 0; i < kConfigFieldCount; ++i) names[i] = optionNames()[i];
    error = checkConfig(config, &names);
    return error.empty();
}

void addParameterOptions(CLI::App* command, std::vector<std::optional<std::string>>& parameters) {
    const Config defaults = defaultConfig();
    parameters.assign(kConfigFieldCount, std::nullopt);
    for (int i = 0; i < kConfigFieldCount; ++i) {
        const ConfigField& f = configFields()[static_cast<std::size_t>(i)];
        const std::string help = "World parameter " + std::string(f.name) + " (default " +
                                 std::to_string(defaults.*f.member) + ", " + std::to_string(f.min) +
                                 " to " + std::to_string(f.max) + ")";
        command
            ->add_option(optionNames()[static_cast<std::size_t>(i)],
                         parameters[static_cast<std::size_t>(i)], help)
            ->type_name("N")
            ->group("World parameters");
    }
}

namespace {

bool makePlan(const RunSettings& s, Plan& plan, std::string& error) {
    std::int64_t v = 0;
    if (s.seed) {
        if (!parseWhole("--seed", *s.seed, 0, 4294967295LL, v, error)) return false;
        plan.seed = static_cast<std::uint32_t>(v);
        plan.seedFromClock = false;
    } else {
        plan.seed = static_cast<std::uint32_t>(std::time(nullptr));
        plan.seedFromClock = true;
    }
    // The world counts its days in an int.
    if (!parseWhole("--days", s.days, 0, 2000000000, plan.days, error)) return false;
    if (!parseWhole("--every", s.every, 1, 2000000000, plan.every, error)) return false;
    if (!parseWhole("--top", s.top, 0, 1000000, v, error)) return false;
    plan.top = static_cast<std::size_t>(v);

    const std::size_t x = s.pictureSize.find('x');
    std::int64_t w = 0, h = 0;
    if (x == std::string::npos) {
        error = "--picture-size " + s.pictureSize + " is not WIDTHxHEIGHT, as in 600x400";
        return false;
    }
    if (!parseWhole("--picture-size width", s.pictureSize.substr(0, x), 1, 8192, w, error) ||
        !parseWhole("--picture-size height", s.pictureSize.substr(x + 1), 1, 8192, h, error)) {
        return false;
    }
    plan.pictureWidth = static_cast<int>(w);
    plan.pictureHeight = static_cast<int>(h);

    if (!parametersFromOptions(s.parameters, plan.config, error)) return false;

    if (!s.addGenomePath.empty()) {
        std::ifstream in(s.addGenomePath, std::ios::binary);
        if (!in) {
            error = "--add-genome " + s.addGenomePath + ": " + std::strerror(errno);
            return false;
        }
        std::ostringstream text;
        text << in.rdbuf();
        std::string why;
        if (!parseHexGenome(text.str(), plan.addedGenome, why)) {
            error = "--add-genome " + s.addGenomePath + ": " + why;
            return false;
        }
    }
    return true;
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
        const std::int64_t left = rate > 0 ? static_cast<std::int64_t>((days - done) / rate) : 0;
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

bool makeDirectory(const std::string& dir, std::string& error) {
    if (mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST) {
        struct stat st;
        if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
        error = dir + ": not a directory";
        return false;
    }
    error = dir + ": " + std::strerror(errno);
    return false;
}

std::string frameName(const std::string& dir, std::int64_t number) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%06lld.png", static_cast<long long>(number));
    return dir + name;
}

}  // namespace

CLI::App* addRunCommand(CLI::App& app, RunSettings& s) {
    CLI::App* run = app.add_subcommand("run", "Run one world headless and write what it did.");
    run->footer(
        "Every output file is written under a temporary name and renamed when complete.\n"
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
    run->add_option("--csv", s.csvPath,
                    "Statistics, one row every --every days (columns in the README)")
        ->type_name("FILE");
    run->add_option("--genomes", s.genomesPath, "The most common genomes at the end, as listings")
        ->type_name("FILE");
    run->add_option("--top", s.top, "How many genomes --genomes lists")
        ->capture_default_str()
        ->type_name("N");
    run->add_option("--tree", s.treePath, "The living genealogy tree at the end, in Newick")
        ->type_name("FILE");
    run->add_option("--phylogeny", s.phylogenyPath,
                    "The same tree as the standard artificial-life phylogeny CSV")
        ->type_name("FILE");
    run->add_option("--picture", s.picturePath, "The field and colour panel at the end, as PNG")
        ->type_name("FILE");
    run->add_option("--frames", s.framesDir, "A directory for a PNG every --every days")
        ->type_name("DIR");
    run->add_option("--picture-size", s.pictureSize, "Size of pictures and frames, WIDTHxHEIGHT")
        ->capture_default_str()
        ->type_name("WxH");
    run->add_option("--manifest", s.manifestPath,
                    "What repeats the run, as JSON: seed, parameters, version, command line, "
                    "days, wall time")
        ->type_name("FILE");
    run->add_option("--add-genome", s.addGenomePath,
                    "A genome in hex (as `asm` writes it): one critter of it joins before day 1")
        ->type_name("FILE");
    run->add_option("--load", s.loadPath,
                    "Go on with the world saved in FILE, for --days more days: its parameters, "
                    "generator, serial numbers and totals come from the file")
        ->type_name("FILE")
        ->group("Snapshots");
    run->add_option(
           "--save", s.savePath,
           "Save the world and the run's counters to FILE at the end (see docs/snapshot-format.md)")
        ->type_name("FILE")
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
    addParameterOptions(run, s.parameters);
    return run;
}

namespace {

// The command as --resume compares it: the arguments after the program's name, without
// --resume itself.
std::vector<std::string> commandOf(const std::vector<std::string>& commandLine) {
    std::vector<std::string> command;
    for (std::size_t i = 1; i < commandLine.size(); ++i)
        if (commandLine[i] != "--resume") command.push_back(commandLine[i]);
    return command;
}

std::string joined(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& w : words) line += (line.empty() ? "" : " ") + w;
    return line;
}

// Where a run starts: a fresh world, or one read from a snapshot.
struct Start : LoadedRun {
    std::int64_t end = 0;  // the run's last day, counted from the world's first
    std::string from;      // the snapshot it came from, if any
    bool resumed = false;
};

bool loadStart(const std::string& path, Start& start, std::string& error) {
    error = loadLabRun(path, start);
    start.from = path;
    return error.empty();
}

}  // namespace

int runCommand(const RunSettings& s, std::ostream& err) {
    Plan plan;
    std::string error;
    auto usage = [&err](const std::string& line) {
        err << "pondmice-lab run: " << line << "\n";
        return kBadUsage;
    };
    if (!makePlan(s, plan, error)) return usage(error);
    std::int64_t saveEvery = 0;
    if (!s.saveEvery.empty() &&
        !parseWhole("--save-every", s.saveEvery, 1, 2000000000, saveEvery, error)) {
        return usage(error);
    }
    if ((saveEvery > 0 || s.resume) && s.savePath.empty()) {
        return usage(std::string(s.resume ? "--resume" : "--save-every") +
                     " needs --save FILE, the snapshot it keeps");
    }
    if (!s.loadPath.empty()) {
        if (s.seed)
            return usage("--seed cannot be given with --load: the generator comes from the file");
        for (int i = 0; i < kConfigFieldCount; ++i) {
            if (s.parameters[static_cast<std::size_t>(i)]) {
                return usage(optionNames()[static_cast<std::size_t>(i)] +
                             " cannot be given with --load: the parameters come from the file");
            }
        }
        if (!s.addGenomePath.empty()) return usage("--add-genome cannot be given with --load");
    }

    // The world to start from: the rolling snapshot of a stopped run, a saved world, or a
    // fresh one.
    const std::vector<std::string> command = commandOf(s.commandLine);
    Start start;
    struct stat saved;
    if (s.resume && stat(s.savePath.c_str(), &saved) == 0) {
        if (!loadStart(s.savePath, start, error)) return usage(error);
        if (start.lab.command != command) {
            return usage(s.savePath + " was saved by another command (" +
                         joined(start.lab.command) +
                         "); --resume goes on only with the same command");
        }
        start.resumed = true;
        start.end = start.lab.end;
    } else if (!s.loadPath.empty()) {
        if (!loadStart(s.loadPath, start, error)) return usage(error);
        start.end = start.lab.done + plan.days;
    } else {
        start.config = std::make_unique<Config>(plan.config);
        start.lab.seed = plan.seed;
        start.lab.seedFromClock = plan.seedFromClock;
        start.end = plan.days;
    }
    if (!start.from.empty()) {
        plan.config = *start.config;
        plan.seed = start.lab.seed;
        plan.seedFromClock = start.lab.seedFromClock;
    }
    LabSnapshot& lab = start.lab;
    lab.command = command;
    lab.end = start.end;
    if (start.sim != nullptr) {
        // A loaded world has days behind it; the date must not run past what the world
        // counts.
        using Date = decltype(start.sim->getDate());
        const std::int64_t last = std::numeric_limits<Date>::max();
        if (start.end - lab.done > last - start.sim->getDate()) {
            return usage("--days " + s.days + " would take " + start.from + " from day " +
                         std::to_string(start.sim->getDate()) + " past day " +
                         std::to_string(last) + ", the last the world counts");
        }
    }

    // Every output is opened before the first day, so that a path that cannot be written
    // fails at once rather than after a long run.
    OutputFile csv;
    if (!s.csvPath.empty() && !csv.open(s.csvPath, error)) {
        err << "pondmice-lab run: " << error << "\n";
        return kFailed;
    }
    for (const std::string* path :
         {&s.genomesPath, &s.treePath, &s.phylogenyPath, &s.picturePath, &s.manifestPath}) {
        OutputFile probe;
        if (!path->empty() && !probe.open(*path, error)) {
            err << "pondmice-lab run: " << error << "\n";
            return kFailed;
        }
    }
    if (!s.framesDir.empty() && !makeDirectory(s.framesDir, error)) {
        err << "pondmice-lab run: " << error << "\n";
        return kFailed;
    }

    if (start.from.empty()) {
        err << "pondmice-lab run: seed " << plan.seed << "\n" << std::flush;
    } else {
        err << "pondmice-lab run: " << (start.resumed ? "resuming from " : "going on from ")
            << start.from << ", day " << start.sim->getDate() << "\n"
            << std::flush;
    }
    const auto started = std::chrono::steady_clock::now();
    const Config& config = *start.config;
    if (start.from.empty()) seedRandom(plan.seed);
    try {
        if (start.sim == nullptr) start.sim = std::make_unique<Sim>(&config);
        Sim& sim = *start.sim;
        LabState& state = lab.state;
        LabObserver observer(state);
        sim.setObserver(&observer);
        if (start.from.empty()) {
            state.day = sim.getDate();
            if (!plan.addedGenome.empty()) {
                sim.add(new Bacteria(-1, -1, 0, config.initialEnergy, plan.addedGenome, &config));
            }
            state.lastRow = markOf(sim, state);
        }
        // The run's own first day: a resumed run counts from where the stopped one began.
        const std::int64_t runStart = lab.end - plan.days;
        const std::int64_t firstDay = sim.getDate() - (lab.done - runStart);
        std::unique_ptr<Painter> painter;
        if (!s.picturePath.empty() || !s.framesDir.empty()) {
            painter = std::make_unique<Painter>(sim, plan.pictureWidth, plan.pictureHeight);
        }

        // The CSV so far goes into every snapshot, so that a resumed run writes it whole.
        auto writeCsv = [&](const std::string& text) {
            csv.write(text);
            lab.csv += text;
        };
        if (!start.resumed) lab.csv.clear();
        if (csv.isOpen()) {
            if (start.resumed) {
                csv.write(lab.csv);
            } else {
                writeCsv(csvHeader());
            }
        }
        auto save = [&]() {
            error =
                saveSnapshot(s.savePath, sim, config, getRandomState(), encodeLabSection(lab, sim));
            if (!error.empty()) error = s.savePath + ": " + error;
            return error.empty();
        };
        const std::int64_t first = lab.done;
        Progress progress(s.progress, err, start.end - first);
        for (std::int64_t done = first + 1; done <= start.end; ++done) {
            simulateLabDay(sim, &config, state);
            lab.done = done;
            if (done % plan.every == 0) {
                if (csv.isOpen()) {
                    writeCsv(csvLine(measureRow(sim, state, state.lastRow)));
                    state.lastRow = markOf(sim, state);
                }
                if (!s.framesDir.empty() &&
                    !painter->writePng(frameName(s.framesDir, state.nextFrame++), error)) {
                    progress.end();
                    err << "pondmice-lab run: " << error << "\n";
                    return kFailed;
                }
            }
            if (saveEvery > 0 && done % saveEvery == 0 && done < start.end && !save()) {
                progress.end();
                err << "pondmice-lab run: " << error << "\n";
                return kFailed;
            }
            progress.show(done - first, sim.getNumCritters());
        }
        progress.end();
        if (!s.savePath.empty() && !save()) {
            err << "pondmice-lab run: " << error << "\n";
            return kFailed;
        }
        auto write = [&](const std::string& path, const std::string& text) {
            return path.empty() || writeWholeFile(path, text, error);
        };
        bool ok =
            (!csv.isOpen() || csv.commit(error)) &&
            write(s.genomesPath, s.genomesPath.empty() ? "" : genomeReport(sim, state, plan.top)) &&
            write(s.treePath, s.treePath.empty() ? "" : newickTree(sim, state)) &&
            write(s.phylogenyPath, s.phylogenyPath.empty() ? "" : phylogenyCsv(sim, state)) &&
            (s.picturePath.empty() || painter->writePng(s.picturePath, error));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (ok && !s.manifestPath.empty()) {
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
            m["days"] = {
                {"first", firstDay}, {"last", sim.getDate()}, {"simulated", lab.done - runStart}};
            if (!start.from.empty()) m[start.resumed ? "resumed_from" : "loaded_from"] = start.from;
            m["every"] = plan.every;
            nlohmann::ordered_json outputs;
            const std::pair<const char*, const std::string*> named[] = {
                {"csv", &s.csvPath},         {"genomes", &s.genomesPath},
                {"tree", &s.treePath},       {"phylogeny", &s.phylogenyPath},
                {"picture", &s.picturePath}, {"frames", &s.framesDir}};
            for (const auto& [key, path] : named) {
                if (!path->empty()) outputs[key] = *path;
            }
            m["outputs"] = outputs;
            m["final"] = {{"population", sim.getNumCritters()},
                          {"births", state.births},
                          {"deaths", state.deaths},
                          {"top_ups", state.topUps}};
            m["wall_time_s"] = seconds;
            m["days_per_s"] = seconds > 0 ? static_cast<double>(lab.done - first) / seconds : 0.0;
            ok = write(s.manifestPath, m.dump(2) + "\n");
        }
        if (!ok) {
            err << "pondmice-lab run: " << error << "\n";
            return kFailed;
        }
    } catch (const GraphicsError& e) {
        // The genealogy tree's depth limit, or SDL refusing a picture.
        err << "pondmice-lab run: " << e.getMessage() << "\n";
        return kFailed;
    }
    return kDone;
}
