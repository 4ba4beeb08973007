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
#include <nlohmann/json.hpp>
#include <sstream>

#include "creatures/bacteria.h"
#include "graphics/graphics_error.h"
#include "lab/commands.h"
#include "lab/genomes.h"
#include "lab/labstate.h"
#include "lab/outfile.h"
#include "lab/picture.h"
#include "lab/stats.h"
#include "lab/tree.h"
#include "lab/version.h"
#include "world/configcheck.h"
#include "world/random.h"
#include "world/sim.h"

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

    plan.config = defaultConfig();
    for (int i = 0; i < kConfigFieldCount; ++i) {
        const auto& text = s.parameters[static_cast<std::size_t>(i)];
        if (!text) continue;
        const ConfigField& f = configFields()[static_cast<std::size_t>(i)];
        if (!parseWhole(optionNames()[static_cast<std::size_t>(i)], *text, f.min, f.max, v,
                        error)) {
            return false;
        }
        plan.config.*f.member = static_cast<std::int32_t>(v);
    }
    std::array<std::string_view, kConfigFieldCount> names;
    for (int i = 0; i < kConfigFieldCount; ++i) names[i] = optionNames()[i];
    error = checkConfig(plan.config, &names);
    if (!error.empty()) return false;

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
    const Config defaults = defaultConfig();
    s.parameters.assign(kConfigFieldCount, std::nullopt);
    for (int i = 0; i < kConfigFieldCount; ++i) {
        const ConfigField& f = configFields()[static_cast<std::size_t>(i)];
        const std::string help = "World parameter " + std::string(f.name) + " (default " +
                                 std::to_string(defaults.*f.member) + ", " + std::to_string(f.min) +
                                 " to " + std::to_string(f.max) + ")";
        run->add_option(optionNames()[static_cast<std::size_t>(i)],
                        s.parameters[static_cast<std::size_t>(i)], help)
            ->type_name("N")
            ->group("World parameters");
    }
    return run;
}

int runCommand(const RunSettings& s, std::ostream& err) {
    Plan plan;
    std::string error;
    if (!makePlan(s, plan, error)) {
        err << "pondmice-lab run: " << error << "\n";
        return kBadUsage;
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

    err << "pondmice-lab run: seed " << plan.seed << "\n" << std::flush;
    const auto started = std::chrono::steady_clock::now();
    const Config& config = plan.config;
    seedRandom(plan.seed);
    try {
        Sim sim(&config);
        LabState state;
        LabObserver observer(state);
        sim.setObserver(&observer);
        state.day = sim.getDate();
        if (!plan.addedGenome.empty()) {
            sim.add(new Bacteria(-1, -1, 0, config.initialEnergy, plan.addedGenome, &config));
        }
        const std::int64_t firstDay = sim.getDate();
        std::unique_ptr<Painter> painter;
        if (!s.picturePath.empty() || !s.framesDir.empty()) {
            painter = std::make_unique<Painter>(sim, plan.pictureWidth, plan.pictureHeight);
        }

        if (csv.isOpen()) csv.write(csvHeader());
        state.lastRow = markOf(sim, state);
        Progress progress(s.progress, err, plan.days);
        for (std::int64_t done = 1; done <= plan.days; ++done) {
            simulateLabDay(sim, &config, state);
            if (done % plan.every == 0) {
                if (csv.isOpen()) {
                    csv.write(csvLine(measureRow(sim, state, state.lastRow)));
                    state.lastRow = markOf(sim, state);
                }
                if (!s.framesDir.empty() &&
                    !painter->writePng(frameName(s.framesDir, state.nextFrame++), error)) {
                    progress.end();
                    err << "pondmice-lab run: " << error << "\n";
                    return kFailed;
                }
            }
            progress.show(done, sim.getNumCritters());
        }
        progress.end();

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
            m["days"] = {{"first", firstDay}, {"last", sim.getDate()}, {"simulated", plan.days}};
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
            m["days_per_s"] = seconds > 0 ? static_cast<double>(plan.days) / seconds : 0.0;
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
