// `pondmice-lab assay`: a genome alone in fresh worlds, its executed bytes, and what each
// knockout and each single-byte substitution does to its fitness.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <new>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>
#include <thread>

#include "base/files.h"
#include "base/graphics_error.h"
#include "creatures/disassembler.h"
#include "lab/assay.h"
#include "lab/commands.h"
#include "lab/labsnapshot.h"
#include "lab/lone.h"
#include "lab/picture.h"
#include "lab/version.h"
#include "world/configcheck.h"

CLI::App* addAssayCommand(CLI::App& app, AssaySettings& s) {
    CLI::App* sub = app.add_subcommand(
        "assay", "Test a genome alone: its lineage in fresh worlds, knockouts, all its mutants.");
    sub->footer(
        "GENOME (a hex file as asm writes it, - for standard input) or a living critter of a\n"
        "snapshot (--load FILE --critter SERIAL) is the only founder of --arenas fresh worlds\n"
        "of the parameters (those of the snapshot with --load), arena k seeded with --seed + k,\n"
        "at a random cell facing east with the initial energy. No founders are added unless\n"
        "--with-founders. Each arena follows the genome's lineage (it and its descendants) for\n"
        "--days days, or until it dies out.\n\n"
        "Fitness in an arena is the lineage's size at the last day (0 when it died out), and\n"
        "is reported as the mean over the arenas with its 95% interval (Student's t).\n\n"
        "--knockouts replaces each byte in turn by 64 (add none, which does nothing);\n"
        "--landscape tries every other value of every byte. Each mutant runs in the same\n"
        "arenas (the same seeds) as the genome, and is classed by its change of fitness,\n"
        "arena by arena: lethal when the genome's lineage divided in some arena and the\n"
        "mutant's in none; otherwise neutral when the 95% interval of the mean change holds\n"
        "0, deleterious below it, beneficial above.\n\n"
        "Standard output: the genome's arenas and fitness, the listing marked with the bytes\n"
        "read in any arena (* by the genome's own critters, + only by mutant descendants, .\n"
        "by none), and a count of each class.\n"
        "--csv writes one row a site or mutant, --heatmap the landscape as a PNG (an offset a\n"
        "column, a new byte value a row from 0 at the top: black lethal, red deleterious, grey\n"
        "neutral, blue beneficial, deeper for larger changes; yellow the genome's own byte).\n\n"
        "Example: pondmice-lab assay top.hex --knockouts --landscape --csv sites.csv \\\n"
        "    --heatmap landscape.png --manifest assay.json");
    addCritterSourceOptions(sub, s.genomePath, s.loadPath, s.critter, "to assay");
    sub->add_option("--arenas", s.arenas, "Fresh worlds per genome (default 16)")->type_name("K");
    sub->add_option("--days", s.days, "Days in each arena (default 2000)")->type_name("D");
    sub->add_option("--seed", s.seed, "Arena k's seed is this plus k (default 1)")->type_name("N");
    sub->add_flag("--with-founders", s.withFounders,
                  "Top the population up with random founders, as run does");
    sub->add_flag("--knockouts", s.knockouts, "Assay each byte knocked out");
    sub->add_flag("--landscape", s.landscape, "Assay every single-byte substitution");
    sub->add_option("--threads", s.threads,
                    "Worlds run at once (default: every core the process may use)")
        ->type_name("N");
    sub->add_option("--csv", s.csvPath, "One row a site or mutant")
        ->type_name("FILE")
        ->check(nonEmptyPath());
    sub->add_option("--heatmap", s.heatmapPath, "The landscape as a PNG picture")
        ->type_name("FILE.png")
        ->check(nonEmptyPath());
    sub->add_option("--manifest", s.manifestPath, "What was run and found, as JSON")
        ->type_name("FILE")
        ->check(nonEmptyPath());
    addParameterOptions(sub, s.parameters);
    return sub;
}

namespace {

// The cores this process may run on (taskset and cgroups narrow them), not all the
// machine's.
int usableCores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? static_cast<int>(cores) : 1;
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

class AssayJob {
public:
    AssayJob(const AssaySettings& settings, std::ostream& output, std::ostream& errors)
        : s(settings), out(output), err(errors) {}
    int run();

private:
    Error readPlan();
    Error chooseGenome();
    Error checkOutputs();
    Error checkMemory() const;
    void buildMutants();
    int work();
    // The kind of mutants[i]: the knockouts come first.
    const char* kindOf(std::size_t i) const { return i < knockouts ? "knockout" : "substitution"; }
    void report();
    void writeCsv(OutputFile& file) const;
    std::vector<unsigned char> heatPixels(int& w, int& h) const;
    std::string manifest() const;
    Error writeOutputs();

    const AssaySettings& s;
    std::ostream& out;
    std::ostream& err;
    AssayPlan plan;
    int threads = 1;
    Genome genome;
    std::string source;                 // where the genome came from, for the manifest
    std::vector<NamedOutput> outputs;   // --csv, --heatmap, --manifest, found before the work
    std::vector<Substitution> mutants;  // results[i + 1] is mutants[i]
    std::size_t knockouts = 0;          // the first mutants, one a byte with --knockouts
    std::int64_t finished = 0;          // arenas done, for a line when memory runs out
    std::vector<std::vector<ArenaResult>> results;
    std::vector<unsigned char> ran;
};

Error AssayJob::readPlan() {
    std::string error;
    std::int64_t v = 0;
    if (!parseWholeOption("--arenas", s.arenas, 1, 100000, v, error)) return Error(error);
    plan.arenas = static_cast<int>(v);
    if (!parseWholeOption("--days", s.days, 1, kMaxRunDays, v, error)) return Error(error);
    plan.days = v;
    v = 1;
    if (s.seed && !parseWholeOption("--seed", *s.seed, 0, 4294967295LL, v, error))
        return Error(error);
    plan.seed = static_cast<std::uint32_t>(v);
    plan.withFounders = s.withFounders;
    v = usableCores();
    if (s.threads && !parseWholeOption("--threads", *s.threads, 1, 4096, v, error))
        return Error(error);
    threads = static_cast<int>(v);
    return {};
}

Error AssayJob::chooseGenome() {
    std::string error;
    if (!s.loadPath.empty()) {
        LoadedRun loaded;
        Critter* critter = nullptr;
        std::uint64_t serial = 0;
        if (Error e =
                loadCritter(s.loadPath, s.critter, s.parameters, "assay", loaded, critter, serial))
            return e;
        genome = critter->getGenome();
        plan.config = *loaded.config;
        source = s.loadPath + " c" + std::to_string(serial);
        return {};
    }
    if (s.genomePath.empty()) return Error("give a GENOME file (- for standard input) or --load");
    if (Error e = readGenomeFile(s.genomePath, genome)) return e;
    if (Error e = loneGenomeFits(s.genomePath, genome.size())) return e;
    if (!parametersFromOptions(s.parameters, plan.config, error)) return Error(error);
    source = s.genomePath == "-" ? "standard input" : s.genomePath;
    return {};
}

Error AssayJob::checkOutputs() {
    if (notPngName(s.heatmapPath))
        return Error("--heatmap " + s.heatmapPath +
                     ": pictures are written as PNG; give the file a .png name");
    // The genome is read before anything is written, but a landscape takes hours: no
    // output may be it, nor another output.
    outputs = {{"--csv", s.csvPath, {}},
               {"--heatmap", s.heatmapPath, {}},
               {"--manifest", s.manifestPath, {}}};
    if (Error e = checkOutputSet(outputs, {{"GENOME", s.genomePath}, {"--load", s.loadPath}}))
        return e;
    if (!s.heatmapPath.empty() && !s.landscape)
        return Error("--heatmap draws the landscape: give --landscape too");
    if ((!s.csvPath.empty()) && !s.knockouts && !s.landscape)
        return Error("--csv holds the sites and mutants: give --knockouts or --landscape");
    return {};
}

// The default stack of a thread, which each worker but the first maps.
std::uint64_t threadStackBytes() {
    pthread_attr_t attr;
    std::size_t size = 8 << 20;
    if (pthread_getattr_default_np(&attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    return size;
}

Error AssayJob::checkMemory() const {
    const std::uint64_t length = genome.size();
    const std::uint64_t variants =
        1 + (s.knockouts ? length : 0) + (s.landscape ? 255 * length : 0);
    const std::uint64_t arenas = static_cast<std::uint64_t>(plan.arenas);
    const std::uint64_t atOnce =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(threads), variants * arenas);
    // Held from the start to the end: the mutants, every arena's result, and a map of the
    // bytes read for each of the genome's own arenas.
    const std::uint64_t held =
        variants * (sizeof(Substitution) + arenas * sizeof(ArenaResult)) + (arenas + 1) * length;
    // An arena under way: a fresh world and its founders (the genome, and the top-up's with
    // --with-founders), the worker's copy of the variant and the lineage's two maps.
    const std::uint64_t founders =
        plan.withFounders ? static_cast<std::uint64_t>(plan.config.minPopulation) + 1 : 1;
    const std::uint64_t arena = worldStartBytes(plan.config, founders, false) + 4 * length;
    // The heat map's pixels, the PNG made of them, and the copy that is written.
    const std::uint64_t side = length <= 512 ? 2 : 1;
    const std::uint64_t picture =
        s.heatmapPath.empty() ? 0 : 3 * (length * side) * (256 * side) * 3;
    const std::uint64_t needed =
        held + atOnce * arena + (atOnce - 1) * threadStackBytes() + picture;
    const std::string what = variants == 1
                                 ? "the genome in " + std::to_string(arenas) + " arenas"
                                 : "the genome and " + std::to_string(variants - 1) +
                                       " mutants in " + std::to_string(arenas) + " arenas each";
    return memoryRefusal("this assay asks for", needed,
                         " (" + what + ", " + std::to_string(atOnce) + " at once on --threads " +
                             std::to_string(threads) + ")",
                         availableBytes());
}

void AssayJob::buildMutants() {
    for (std::size_t i = 0; s.knockouts && i < genome.size(); ++i)
        mutants.push_back({i, kKnockoutByte});
    knockouts = mutants.size();
    for (std::size_t i = 0; s.landscape && i < genome.size(); ++i) {
        for (int to = 0; to < 256; ++to) {
            if (to != genome[i]) mutants.push_back({i, static_cast<unsigned char>(to)});
        }
    }
}

}  // namespace

namespace {

// A byte's mark: '*' read by the genome's own critters, '+' only by mutant descendants, '.'
// by no critter of the lineage.
char readMark(unsigned char read) {
    return (read & kReadByGenome) != 0 ? '*' : read != 0 ? '+' : '.';
}

// The listing, each line led by the marks of its instruction's bytes.
std::string markedListing(const Genome& genome, const std::vector<unsigned char>& ran) {
    std::istringstream listing(disassemble(genome));
    std::string out;
    std::string line;
    for (std::size_t at = 0; std::getline(listing, line);) {
        const std::size_t size = (genome[at] & 15) == 0 && at + 1 < genome.size() ? 2 : 1;
        std::string marks;
        for (std::size_t i = 0; i < 2; ++i) marks += i >= size ? ' ' : readMark(ran[at + i]);
        out += marks + " " + line + "\n";
        at += size;
    }
    return out;
}

std::string classCounts(std::size_t from, std::size_t to,
                        const std::vector<std::vector<ArenaResult>>& results, const char* kind) {
    int counts[4] = {};
    int total = 0;
    for (std::size_t i = from; i < to; ++i) {
        ++counts[static_cast<int>(classify(results[0], results[i + 1]))];
        ++total;
    }
    if (total == 0) return "";
    return std::to_string(total) + " " + kind + "s: " + std::to_string(counts[0]) + " lethal, " +
           std::to_string(counts[1]) + " deleterious, " + std::to_string(counts[2]) + " neutral, " +
           std::to_string(counts[3]) + " beneficial\n";
}

}  // namespace

void AssayJob::report() {
    const std::vector<ArenaResult>& own = results[0];
    const Estimate f = meanFitness(own);
    std::size_t byGenome = 0;
    std::size_t read = 0;
    for (unsigned char r : ran) {
        byGenome += (r & kReadByGenome) != 0 ? 1 : 0;
        read += r != 0 ? 1 : 0;
    }
    out << "genome of " << genome.size() << " bytes from " << source << "; " << plan.arenas
        << " arenas of " << plan.days << " days, seeds " << plan.seed << " to "
        << static_cast<std::uint32_t>(plan.seed + static_cast<std::uint32_t>(plan.arenas - 1))
        << "\nfitness (the lineage's size at the last day): " << number(f.mean) << ", 95% interval "
        << number(f.low) << " to " << number(f.high) << "\n"
        << "arena seed alive first_division divisions size meals instructions\n";
    for (std::size_t k = 0; k < own.size(); ++k) {
        const ArenaResult& a = own[k];
        out << k << " " << static_cast<std::uint32_t>(plan.seed + static_cast<std::uint32_t>(k))
            << " " << (a.alive ? "yes" : "no") << " "
            << (a.firstDivision < 0 ? std::string("-") : std::to_string(a.firstDivision)) << " "
            << a.divisions << " " << a.size << " " << a.meals << " " << a.instructions << "\n";
    }
    out << "bytes read in some arena: " << byGenome << " of " << genome.size()
        << " by the genome's own critters, " << read
        << " by its lineage (* by the genome, + only by mutant descendants, . never)\n"
        << markedListing(genome, ran) << classCounts(0, knockouts, results, "knockout")
        << classCounts(knockouts, mutants.size(), results, "substitution") << std::flush;
}

void AssayJob::writeCsv(OutputFile& file) const {
    file.write(
        "kind,offset,old,new,executed,fitness,fitness_low,fitness_high,change,change_low,"
        "change_high,class,alive_arenas,divisions,first_division,meals,instructions\n");
    // A row at a time: a landscape's rows would take gigabytes as one text.
    std::string text;
    auto row = [&](const std::vector<ArenaResult>& arenas, const std::string& site,
                   const Estimate* change, const char* effect) {
        const Estimate f = meanFitness(arenas);
        const ArenaMeans m = meanCounts(arenas);
        text = site + "," + number(f.mean) + "," + number(f.low) + "," + number(f.high) + ",";
        text += change != nullptr
                    ? number(change->mean) + "," + number(change->low) + "," + number(change->high)
                    : std::string(",,");
        text += std::string(",") + effect + "," + std::to_string(static_cast<int>(m.alive)) + "," +
                number(m.divisions) + "," +
                (m.divided > 0 ? number(m.firstDivision) : std::string()) + "," + number(m.meals) +
                "," + number(m.instructions) + "\n";
        file.write(text);
    };
    row(results[0], "genome,,,,", nullptr, "");
    for (std::size_t i = 0; i < mutants.size(); ++i) {
        const Substitution& m = mutants[i];
        const Estimate change = fitnessChange(results[0], results[i + 1]);
        const std::string site = std::string(kindOf(i)) + "," + std::to_string(m.offset) + "," +
                                 std::to_string(genome[m.offset]) + "," + std::to_string(m.to) +
                                 "," + std::to_string(ran[m.offset]);
        row(results[i + 1], site, &change, effectName(classify(results[0], results[i + 1])));
    }
}

std::vector<unsigned char> AssayJob::heatPixels(int& w, int& h) const {
    const int length = static_cast<int>(genome.size());
    const int scale = length <= 512 ? 2 : 1;
    w = length * scale;
    h = 256 * scale;
    std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
    const double base = std::max(1.0, meanFitness(results[0]).mean);
    auto paint = [&](std::size_t offset, int value, unsigned char r, unsigned char g,
                     unsigned char b) {
        for (int dy = 0; dy < scale; ++dy) {
            for (int dx = 0; dx < scale; ++dx) {
                const std::size_t x =
                    offset * static_cast<std::size_t>(scale) + static_cast<std::size_t>(dx);
                const std::size_t y = static_cast<std::size_t>(value * scale + dy);
                unsigned char* p = &rgb[(y * static_cast<std::size_t>(w) + x) * 3];
                p[0] = r;
                p[1] = g;
                p[2] = b;
            }
        }
    };
    for (std::size_t i = 0; i < genome.size(); ++i) paint(i, genome[i], 255, 220, 0);
    for (std::size_t i = knockouts; i < mutants.size(); ++i) {
        const Substitution& m = mutants[i];
        const Effect effect = classify(results[0], results[i + 1]);
        const double depth =
            std::min(1.0, std::abs(fitnessChange(results[0], results[i + 1]).mean) / base);
        const auto light = static_cast<unsigned char>(200 * (1 - depth));
        if (effect == Effect::kLethal) {
            paint(m.offset, m.to, 0, 0, 0);
        } else if (effect == Effect::kDeleterious) {
            paint(m.offset, m.to, 230, light, light);
        } else if (effect == Effect::kBeneficial) {
            paint(m.offset, m.to, light, light, 230);
        } else {
            paint(m.offset, m.to, 200, 200, 200);
        }
    }
    return rgb;
}

std::string AssayJob::manifest() const {
    nlohmann::ordered_json m;
    m["program"] = "pondmice-lab assay";
    m["version"] = labVersion();
    m["command_line"] = s.commandLine;
    m["genome_from"] = source;
    m["genome"] = hexGenome(genome);
    nlohmann::ordered_json parameters;
    for (const ConfigField& f : configFields()) parameters[f.name] = plan.config.*f.member;
    m["parameters"] = parameters;
    m["seed"] = plan.seed;
    m["arenas"] = plan.arenas;
    m["days"] = plan.days;
    m["with_founders"] = plan.withFounders;
    m["fitness"] = "the lineage's size at the last day, 0 when it died out";
    m["knockout_byte"] = kKnockoutByte;
    const Estimate f = meanFitness(results[0]);
    m["genome_fitness"] = {{"mean", f.mean}, {"low", f.low}, {"high", f.high}};
    nlohmann::ordered_json arenas = nlohmann::ordered_json::array();
    for (const ArenaResult& a : results[0]) {
        arenas.push_back({{"alive", a.alive},
                          {"first_division", a.firstDivision},
                          {"divisions", a.divisions},
                          {"size", a.size},
                          {"meals", a.meals},
                          {"instructions", a.instructions}});
    }
    m["genome_arenas"] = arenas;
    std::string map;
    for (unsigned char r : ran) map += readMark(r);
    m["bytes_read"] = map;
    for (const char* kind : {"knockout", "substitution"}) {
        nlohmann::ordered_json counts = {
            {"lethal", 0}, {"deleterious", 0}, {"neutral", 0}, {"beneficial", 0}};
        bool any = false;
        for (std::size_t i = 0; i < mutants.size(); ++i) {
            if (std::string(kindOf(i)) != kind) continue;
            any = true;
            counts[effectName(classify(results[0], results[i + 1]))] =
                counts[effectName(classify(results[0], results[i + 1]))].get<int>() + 1;
        }
        if (any) m[std::string(kind) + "s"] = counts;
    }
    nlohmann::ordered_json written = nlohmann::ordered_json::object();
    if (!s.csvPath.empty()) written["csv"] = s.csvPath;
    if (!s.heatmapPath.empty()) written["heatmap"] = s.heatmapPath;
    m["outputs"] = written;
    return m.dump(2) + "\n";
}

Error AssayJob::writeOutputs() {
    // To what checkOutputs found, so that a path changed meanwhile leads nowhere else.
    if (outputs[0].given()) {
        OutputFile file;
        if (Error e = file.open(outputs[0].target)) return e.within("--csv " + s.csvPath);
        writeCsv(file);
        if (Error e = file.commit()) return e.within("--csv " + s.csvPath);
    }
    if (outputs[1].given()) {
        int w = 0;
        int h = 0;
        std::vector<unsigned char> rgb = heatPixels(w, h);
        if (Error e = writeRgbPng(s.heatmapPath, w, h, rgb)) return e.within("--heatmap");
    }
    if (outputs[2].given()) {
        OutputFile file;
        if (Error e = file.open(outputs[2].target)) return e.within("--manifest " + s.manifestPath);
        file.write(manifest());
        if (Error e = file.commit()) return e.within("--manifest " + s.manifestPath);
    }
    return {};
}

int AssayJob::run() {
    for (auto step : {&AssayJob::readPlan, &AssayJob::chooseGenome, &AssayJob::checkOutputs}) {
        if (Error e = (this->*step)()) {
            err << "pondmice-lab assay: " << e.message() << "\n";
            return kBadUsage;
        }
    }
    if (Error e = checkMemory()) {
        err << "pondmice-lab assay: " << e.message() << "\n";
        return kBadUsage;
    }
    try {
        return work();
    } catch (const std::bad_alloc&) {
        // Nothing here allocates: the line is written from its parts.
        err << "pondmice-lab assay: out of memory with " << finished << " of "
            << static_cast<std::int64_t>(mutants.size() + 1) * plan.arenas << " arenas done\n"
            << std::flush;
    } catch (const std::system_error& e) {
        err << "pondmice-lab assay: cannot start a worker (" << e.code().message()
            << "); give fewer --threads\n";
    } catch (const GraphicsError& e) {
        err << "pondmice-lab assay: " << e.getMessage() << "\n";
    }
    return kFailed;
}

int AssayJob::work() {
    buildMutants();
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    auto progress = [&](std::int64_t done, std::int64_t total) {
        finished = done;
        if (!s.progress) return;
        const auto now = std::chrono::steady_clock::now();
        if (now < next && done < total) return;
        next = now + std::chrono::milliseconds(250);
        const double seconds = std::chrono::duration<double>(now - start).count();
        const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
        const auto left =
            rate > 0 ? static_cast<std::int64_t>(static_cast<double>(total - done) / rate) : 0;
        char line[128];
        std::snprintf(line, sizeof line, "\rarena %lld of %lld  %.1f arenas/s  %lld:%02lld left  ",
                      static_cast<long long>(done), static_cast<long long>(total), rate,
                      static_cast<long long>(left / 60), static_cast<long long>(left % 60));
        err << line << (done == total ? "\n" : "") << std::flush;
    };
    runAssay(plan, genome, mutants, threads, results, ran, progress);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    report();
    if (Error e = writeOutputs()) {
        err << "pondmice-lab assay: " << e.message() << "\n";
        return kFailed;
    }
    err << "pondmice-lab assay: " << (mutants.size() + 1) * static_cast<std::size_t>(plan.arenas)
        << " arenas in " << number(seconds) << " s on " << threads
        << (threads > 1 ? " threads\n" : " thread\n");
    return out ? kDone : kFailed;
}

int assayCommand(const AssaySettings& settings, std::ostream& out, std::ostream& err) {
    AssayJob job(settings, out, err);
    return job.run();
}
