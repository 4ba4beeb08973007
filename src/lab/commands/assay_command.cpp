// `pondmice-lab assay`: a genome alone in fresh worlds, its executed bytes, and what each
// knockout and each single-byte substitution does to its fitness.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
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
#include "lab/commands/commands.h"
#include "lab/core/hex.h"
#include "lab/core/labsnapshot.h"
#include "lab/environments.h"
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
        "Fitness in an arena (--fitness): competition (the default), ln((n + 1) / (r + 1)) of\n"
        "the lineage's size n and the reference's r at the last day, the genome (or mutant)\n"
        "and the reference (the genome itself, or --against's genome) set down as one critter\n"
        "each in the same arena, the genome first in the even arenas and the reference in the\n"
        "odd ones, no founders added; growth, ln(N) / T per day, N the lineage's largest\n"
        "size and T the first day it had it (0 when it never grew past one); census, the\n"
        "lineage's size at the last day (0 when it died out), which depends on D. The mean\n"
        "over the arenas is reported with its 95% interval (Student's t).\n\n"
        "--knockouts replaces each byte in turn by 0x64 (100), add none: it changes no register\n"
        "but still costs a think step, and as a load's operand byte it is the value loaded; a\n"
        "byte that already holds 0x64 is unchanged and not run. --landscape tries every other\n"
        "value of every byte. Each mutant runs in the same arenas (the same seeds) as the\n"
        "genome, and is compared with it arena by arena: the Wilcoxon signed-rank test of the\n"
        "changes (two-sided, as scipy.stats.wilcoxon by default), Benjamini-Hochberg q-values\n"
        "over the command's mutants. Lethal: the genome's lineage divided in some arena and\n"
        "the mutant's in none; otherwise neutral when q is above --fdr, deleterious or\n"
        "beneficial by the direction of the ranks.\n\n"
        "Standard output: the genome's arenas and fitness, the listing marked with the bytes\n"
        "read in any arena (* by the genome's own critters, + only by mutant descendants, .\n"
        "by none), and a count of each class.\n"
        "--csv writes one row a site or mutant, --arenas-csv one a variant and arena,\n"
        "--heatmap the landscape as a PNG (an offset a\n"
        "column, a new byte value a row from 0 at the top: black lethal, red deleterious, grey\n"
        "neutral, blue beneficial, deeper for larger changes; yellow the genome's own byte).\n\n"
        "--along LOD.csv (a line of descent as run --lod writes it) assays every genome of its\n"
        "genome column against the first row's, the founder, in place of GENOME and mutants.\n"
        "--against OTHER.hex competes GENOME and each of its mutants against OTHER's lineage:\n"
        "the fitness is then above 0 when GENOME outgrows OTHER, and the p line tests it\n"
        "against 0.\n\n"
        "Example: pondmice-lab assay top.hex --knockouts --landscape --csv sites.csv \\\n"
        "    --heatmap landscape.png --manifest assay.json");
    addCritterSourceOptions(sub, s.genomePath, s.loadPath, s.critter, "to assay");
    sub->add_option("--arenas", s.arenas, "Fresh worlds per genome (default 512)")->type_name("K");
    sub->add_option("--fitness", s.fitness, "competition (default), growth or census: see below")
        ->type_name("MEASURE");
    sub->add_option("--fdr", s.fdr,
                    "The false discovery rate the classes are decided at (default 0.05)")
        ->type_name("Q");
    sub->add_option("--days", s.days, "Days in each arena (default 2000)")->type_name("D");
    sub->add_option("--seed", s.seed, "Arena k's seed is this plus k (default 1)")->type_name("N");
    sub->add_flag("--with-founders", s.withFounders,
                  "Top the population up with random founders, as run does");
    sub->add_flag("--knockouts", s.knockouts, "Assay each byte knocked out");
    sub->add_flag("--landscape", s.landscape, "Assay every single-byte substitution");
    sub->add_option("--threads", s.threads,
                    "Arenas run at once, each a world on one thread; auto, the default, is every "
                    "core the process may use")
        ->type_name("N|auto");
    sub->add_option("--csv", s.csvPath, "One row a site or mutant")
        ->type_name("FILE")
        ->check(nonEmptyPath());
    sub->add_option("--along", s.alongPath,
                    "Assay each genome of a line of descent (run --lod's CSV) against its founder")
        ->type_name("LOD.csv")
        ->check(nonEmptyPath());
    sub->add_option("--environment", s.environmentPath,
                    "Every arena in this environment, as run's (docs/environments.md)")
        ->type_name("FILE")
        ->check(nonEmptyPath());
    sub->add_option("--against", s.againstPath,
                    "The competitions' reference genome in hex, in place of GENOME itself")
        ->type_name("OTHER.hex")
        ->check(nonEmptyPath());
    sub->add_option("--arenas-csv", s.arenasCsvPath, "One row a variant and arena")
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

// A value as read back exactly.
std::string exact(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// A byte as the listings and hex files write it.
std::string hexByte(unsigned char b) {
    char text[4];
    std::snprintf(text, sizeof text, "%02x", b);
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
    // Every arena's environment, read for the arenas' parameters.
    Error readEnvironment();
    Error chooseReference();
    Error checkOutputs();
    Error checkMemory() const;
    void buildMutants();
    int work();
    // The kind of mutants[i]: the knockouts come first.
    const char* kindOf(std::size_t i) const { return i < knockouts ? "knockout" : "substitution"; }
    Error readLineOfDescent();
    // The variants assayed against the genome: its mutants, or the line of descent's.
    std::size_t variants() const { return along() ? ancestors.size() : mutants.size(); }
    bool along() const { return !s.alongPath.empty(); }
    void writeAlongCsv(OutputFile& file) const;
    void compare();
    std::string classCounts(std::size_t from, std::size_t to, const char* kind,
                            std::size_t same) const;
    void report();
    void writeCsv(OutputFile& file) const;
    void writeArenasCsv(OutputFile& file) const;
    std::vector<unsigned char> heatPixels(int& w, int& h) const;
    std::string manifest() const;
    Error writeOutputs();

    const AssaySettings& s;
    std::ostream& out;
    std::ostream& err;
    AssayPlan plan;
    int threads = 1;
    Genome genome;
    std::string source;                  // where the genome came from, for the manifest
    std::string referenceSource;         // and the reference, with --against
    std::vector<NamedOutput> outputs;    // --csv, --heatmap, --manifest, found before the work
    std::vector<Substitution> mutants;   // results[i + 1] is mutants[i]
    std::size_t knockouts = 0;           // the first mutants, one a byte with --knockouts
    std::vector<std::size_t> unchanged;  // knockout sites already holding the knockout byte
    // With --along: the line of descent's rows after its founder's (those with a genome).
    struct Ancestor {
        std::string serial;
        std::string depth;
        Genome genome;
    };
    std::vector<Ancestor> ancestors;
    std::string founderSerial;
    std::size_t withoutGenome = 0;  // rows of the line of descent with no genome, left out
    double fdr = 0.05;
    std::vector<SignedRank> tests;  // tests[i] of mutants[i]'s changes, q[i] its q-value
    std::vector<double> q;
    std::vector<Effect> effects;
    std::int64_t finished = 0;  // arenas done, for a line when memory runs out
    std::vector<std::vector<ArenaResult>> results;
    std::vector<unsigned char> ran;
};

Error AssayJob::readPlan() {
    std::int64_t v = 0;
    if (Error e = parseWholeOption("--arenas", s.arenas, 1, 100000, v)) return e;
    plan.arenas = static_cast<int>(v);
    if (Error e = parseWholeOption("--days", s.days, 1, kMaxRunDays, v)) return e;
    plan.days = v;
    v = 1;
    if (s.seed) {
        if (Error e = parseWholeOption("--seed", *s.seed, 0, 4294967295LL, v)) return e;
    }
    plan.seed = static_cast<std::uint32_t>(v);
    plan.withFounders = s.withFounders;
    if (!parseFitness(s.fitness, plan.fitness))
        return Error("--fitness " + s.fitness + ": give competition, growth or census");
    if (plan.withFounders && plan.fitness == Fitness::kCompetition)
        return Error(
            "--with-founders adds founders, which a competition leaves out: give --fitness "
            "growth or census with it");
    {
        char* end = nullptr;
        fdr = std::strtod(s.fdr.c_str(), &end);
        if (s.fdr.empty() || end != s.fdr.c_str() + s.fdr.size() || !(fdr > 0 && fdr <= 1))
            return Error("--fdr " + s.fdr + ": give a rate above 0 and at most 1, as 0.05");
    }
    v = usableCores();
    if (s.threads && *s.threads != "auto") {
        if (Error e = parseWholeOption("--threads", *s.threads, 1, 4096, v)) return e;
    }
    threads = static_cast<int>(v);
    return {};
}

// Splits a CSV line at its commas (the line of descent's fields hold none).
std::vector<std::string> csvFields(const std::string& line) {
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == ',')
            fields.emplace_back();
        else if (c != '\r')
            fields.back() += c;
    }
    return fields;
}

Error AssayJob::readLineOfDescent() {
    const std::string label = "--along " + s.alongPath;
    std::ifstream in(s.alongPath, std::ios::binary);
    if (!in) return Error(label + ": cannot be read");
    std::string line;
    if (!std::getline(in, line)) return Error(label + ": empty; give the CSV run --lod writes");
    const std::vector<std::string> header = csvFields(line);
    auto column = [&](const char* name) {
        const auto at = std::find(header.begin(), header.end(), name);
        return at == header.end() ? header.size() : static_cast<std::size_t>(at - header.begin());
    };
    const std::size_t genomeAt = column("genome");
    const std::size_t serialAt = column("serial");
    const std::size_t depthAt = column("depth");
    if (genomeAt == header.size())
        return Error(label + ": no genome column; give the CSV run --lod writes");
    bool founder = true;
    for (std::size_t number = 2; std::getline(in, line); ++number) {
        if (line.empty() || line == "\r") continue;
        const std::vector<std::string> fields = csvFields(line);
        const std::string where = label + ": line " + std::to_string(number);
        if (fields.size() != header.size())
            return Error(where + ": " + std::to_string(fields.size()) + " fields, the header " +
                         std::to_string(header.size()));
        Ancestor a;
        a.serial = serialAt < fields.size() ? fields[serialAt] : std::to_string(number - 1);
        a.depth = depthAt < fields.size() ? fields[depthAt] : "";
        if (fields[genomeAt].empty()) {
            if (founder) return Error(where + ": the founder's row has no genome");
            ++withoutGenome;
            continue;
        }
        if (Error e = parseHexGenome(fields[genomeAt], a.genome))
            return e.within(where + ": the genome");
        if (a.genome.empty()) return Error(where + ": an empty genome");
        if (Error e = loneGenomeFits(where, a.genome.size())) return e;
        if (founder) {
            genome = std::move(a.genome);
            founderSerial = a.serial;
            founder = false;
        } else {
            ancestors.push_back(std::move(a));
        }
    }
    if (founder) return Error(label + ": no rows; give the CSV run --lod writes");
    return {};
}

Error AssayJob::chooseGenome() {
    if (along()) {
        if (!s.genomePath.empty() || !s.loadPath.empty())
            return Error("--along assays the line's own genomes: give no GENOME or --load");
        if (s.knockouts || s.landscape)
            return Error(
                "--along assays a line of descent, not mutants: leave out --knockouts "
                "and --landscape");
        if (Error e = readLineOfDescent()) return e;
        if (Error e = parametersFromOptions(s.parameters, plan.config)) return e;
        source = s.alongPath + " (the founder, c" + founderSerial + ")";
        return {};
    }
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
    if (Error e = parametersFromOptions(s.parameters, plan.config)) return e;
    source = s.genomePath == "-" ? "standard input" : s.genomePath;
    return {};
}

Error AssayJob::readEnvironment() {
    if (s.environmentPath.empty()) return {};
    auto environment = std::make_shared<LoadedEnvironment>();
    if (Error e = loadEnvironmentFile(s.environmentPath, plan.config, *environment))
        return Error("--environment " + e.message());
    plan.environment = std::move(environment);
    return {};
}

Error AssayJob::chooseReference() {
    if (s.againstPath.empty()) return {};
    if (along())
        return Error("--along assays a line of descent against its founder: leave out --against");
    if (plan.fitness != Fitness::kCompetition)
        return Error("--against gives a competition's reference: leave out --fitness " + s.fitness);
    if (Error e = readGenomeFile(s.againstPath, plan.reference, "--against " + s.againstPath))
        return e;
    if (Error e = loneGenomeFits("--against " + s.againstPath, plan.reference.size())) return e;
    referenceSource = s.againstPath == "-" ? "standard input" : s.againstPath;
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
               {"--manifest", s.manifestPath, {}},
               {"--arenas-csv", s.arenasCsvPath, {}}};
    if (Error e = checkOutputSet(outputs, {{"GENOME", s.genomePath},
                                           {"--load", s.loadPath},
                                           {"--along", s.alongPath},
                                           {"--environment", s.environmentPath},
                                           {"--against", s.againstPath}}))
        return e;
    if (!s.heatmapPath.empty() && !s.landscape)
        return Error("--heatmap draws the landscape: give --landscape too");
    if ((!s.csvPath.empty()) && !s.knockouts && !s.landscape && !along())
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
    std::uint64_t lineage = 0;  // the line of descent's genomes, held throughout
    for (const Ancestor& a : ancestors) lineage += a.genome.size() + sizeof(Ancestor);
    const std::uint64_t variants =
        1 + (s.knockouts ? length : 0) + (s.landscape ? 255 * length : 0) + ancestors.size();
    const std::uint64_t arenas = static_cast<std::uint64_t>(plan.arenas);
    const std::uint64_t atOnce =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(threads), variants * arenas);
    // Held from the start to the end: the mutants, every arena's result, and a map of the
    // bytes read for each of the genome's own arenas.
    const std::uint64_t held =
        variants * (sizeof(Substitution) + arenas * sizeof(ArenaResult)) + (arenas + 1) * length;
    // An arena under way: a fresh world and its founders (the genome, the reference's in a
    // competition, the top-up's with --with-founders), the worker's copy of the variant and
    // the lineage's two maps.
    const std::uint64_t founders = plan.withFounders
                                       ? static_cast<std::uint64_t>(plan.config.minPopulation) + 1
                                   : plan.fitness == Fitness::kCompetition ? 2
                                                                           : 1;
    const std::uint64_t arena =
        worldStartBytes(plan.config, founders, false) + 4 * length + plan.reference.size();
    // The heat map's pixels, the PNG made of them, and the copy that is written.
    const std::uint64_t side = length <= 512 ? 2 : 1;
    const std::uint64_t picture =
        s.heatmapPath.empty() ? 0 : 3 * (length * side) * (256 * side) * 3;
    const std::uint64_t needed =
        held + lineage + atOnce * arena + (atOnce - 1) * threadStackBytes() + picture;
    const std::string what = variants == 1 ? "the genome in " + std::to_string(arenas) + " arenas"
                                           : "the genome and " + std::to_string(variants - 1) +
                                                 (along() ? " descendants in " : " mutants in ") +
                                                 std::to_string(arenas) + " arenas each";
    return memoryRefusal("this assay asks for", needed,
                         " (" + what + ", " + std::to_string(atOnce) + " at once on --threads " +
                             std::to_string(threads) + ")",
                         availableBytes());
}

void AssayJob::buildMutants() {
    for (std::size_t i = 0; s.knockouts && i < genome.size(); ++i) {
        if (genome[i] == kKnockoutByte)
            unchanged.push_back(i);
        else
            mutants.push_back({i, kKnockoutByte});
    }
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

}  // namespace

// Each mutant's test, its q-value among the command's mutants, and its class.
void AssayJob::compare() {
    tests.clear();
    std::vector<double> p;
    for (std::size_t i = 0; i < variants(); ++i) {
        tests.push_back(signedRankTest(fitnessChanges(results[0], results[i + 1])));
        p.push_back(tests.back().p);
    }
    q = fdrQValues(p);
    effects.clear();
    for (std::size_t i = 0; i < variants(); ++i)
        effects.push_back(classify(results[0], results[i + 1], q[i], fdr));
}

std::string AssayJob::classCounts(std::size_t from, std::size_t to, const char* kind,
                                  std::size_t same) const {
    int counts[5] = {};
    std::size_t total = same;
    for (std::size_t i = from; i < to; ++i) {
        ++counts[static_cast<int>(effects[i])];
        ++total;
    }
    if (total == 0) return "";
    std::string line = std::to_string(total) + " " + kind + "s: " + std::to_string(counts[0]) +
                       " lethal, " + std::to_string(counts[1]) + " deleterious, " +
                       std::to_string(counts[2]) + " neutral, " + std::to_string(counts[3]) +
                       " beneficial";
    if (same > 0) line += ", " + std::to_string(same) + " unchanged (already 0x64)";
    return line + "\n";
}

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
        << "\nfitness (" << fitnessName(plan.fitness) << "): " << number(f.mean)
        << ", 95% interval " << number(f.low) << " to " << number(f.high) << "\n";
    if (plan.fitness == Fitness::kCompetition) {
        // Against a copy of itself the genome should neither win nor lose; against another
        // genome, the test says whether one of them wins.
        std::vector<double> self;
        for (const ArenaResult& a : results[0]) self.push_back(a.fitness);
        out << (plan.reference.empty() ? std::string("against its own copy")
                                       : "against " + referenceSource + " (" +
                                             std::to_string(plan.reference.size()) + " bytes)")
            << ": p = " << exact(signedRankTest(self).p)
            << " (Wilcoxon signed-rank of ln((n + 1) / (r + 1)) against 0)\n";
    }
    out << "smallest change detectable at 80% power (5% two-sided, paired t approximation): "
        << number(detectableChange(results[0])) << "\n"
        << "arena seed alive first_division divisions size meals instructions"
        << (plan.fitness == Fitness::kCompetition ? " reference_size" : "") << "\n";
    for (std::size_t k = 0; k < own.size(); ++k) {
        const ArenaResult& a = own[k];
        out << k << " " << static_cast<std::uint32_t>(plan.seed + static_cast<std::uint32_t>(k))
            << " " << (a.alive ? "yes" : "no") << " "
            << (a.firstDivision < 0 ? std::string("-") : std::to_string(a.firstDivision)) << " "
            << a.divisions << " " << a.size << " " << a.meals << " " << a.instructions;
        if (plan.fitness == Fitness::kCompetition) out << " " << a.referenceSize;
        out << "\n";
    }
    out << "bytes read in some arena: " << byGenome << " of " << genome.size()
        << " by the genome's own critters, " << read
        << " by its lineage (* by the genome, + only by mutant descendants, . never)\n"
        << markedListing(genome, ran) << classCounts(0, knockouts, "knockout", unchanged.size())
        << classCounts(knockouts, mutants.size(), "substitution", 0);
    if (along()) {
        out << "row serial depth bytes fitness change p q class\n"
            << "0 c" << founderSerial << " founder " << genome.size() << " " << number(f.mean)
            << " - - - -\n";
        for (std::size_t i = 0; i < ancestors.size(); ++i) {
            const Ancestor& a = ancestors[i];
            out << i + 1 << " c" << a.serial << " " << (a.depth.empty() ? "-" : a.depth) << " "
                << a.genome.size() << " " << number(meanFitness(results[i + 1]).mean) << " "
                << number(fitnessChange(results[0], results[i + 1]).mean) << " "
                << exact(tests[i].p) << " " << exact(q[i]) << " " << effectName(effects[i]) << "\n";
        }
        out << classCounts(0, ancestors.size(), "descendant", 0);
        if (withoutGenome > 0) out << withoutGenome << " rows without a genome left out\n";
    }
    out << std::flush;
}

void AssayJob::writeCsv(OutputFile& file) const {
    file.write(
        "kind,offset,old,new,executed,fitness,fitness_low,fitness_high,change,change_low,"
        "change_high,p,q,class,alive_arenas,divisions,first_division,meals,instructions\n");
    // A row at a time: a landscape's rows would take gigabytes as one text.
    std::string text;
    auto row = [&](const std::vector<ArenaResult>* arenas, const std::string& site,
                   std::size_t mutant, const char* effect) {
        text = site + ",";
        if (arenas != nullptr) {
            const Estimate f = meanFitness(*arenas);
            text += number(f.mean) + "," + number(f.low) + "," + number(f.high);
        } else {
            text += ",,";
        }
        text += ",";
        if (arenas != nullptr && mutant < mutants.size()) {
            const Estimate change = fitnessChange(results[0], *arenas);
            text += number(change.mean) + "," + number(change.low) + "," + number(change.high) +
                    "," + exact(tests[mutant].p) + "," + exact(q[mutant]);
        } else {
            text += ",,,,";
        }
        text += std::string(",") + effect + ",";
        if (arenas != nullptr) {
            const ArenaMeans m = meanCounts(*arenas);
            text += std::to_string(static_cast<int>(m.alive)) + "," + number(m.divisions) + "," +
                    (m.divided > 0 ? number(m.firstDivision) : std::string()) + "," +
                    number(m.meals) + "," + number(m.instructions);
        } else {
            text += ",,,,";
        }
        file.write(text + "\n");
    };
    auto site = [&](const char* kind, std::size_t offset, unsigned char to) {
        return std::string(kind) + "," + std::to_string(offset) + "," + hexByte(genome[offset]) +
               "," + hexByte(to) + "," + std::to_string(ran[offset]);
    };
    row(&results[0], "genome,,,,", mutants.size(), "");
    std::size_t same = 0;
    for (std::size_t i = 0; i < mutants.size(); ++i) {
        // An unchanged knockout site in its place among the others.
        for (; i < knockouts + 1 && same < unchanged.size() &&
               (i == knockouts || unchanged[same] < mutants[i].offset);
             ++same)
            row(nullptr, site("knockout", unchanged[same], kKnockoutByte), mutants.size(),
                "unchanged");
        const Substitution& m = mutants[i];
        row(&results[i + 1], site(kindOf(i), m.offset, m.to), i, effectName(effects[i]));
    }
    for (; same < unchanged.size(); ++same)
        row(nullptr, site("knockout", unchanged[same], kKnockoutByte), mutants.size(), "unchanged");
}

void AssayJob::writeArenasCsv(OutputFile& file) const {
    file.write(std::string(along() ? "kind,serial,depth," : "kind,offset,new,") +
               "arena,seed,alive,first_division,divisions,size,peak,peak_day,"
               "reference_size,meals,instructions,fitness\n");
    std::string text;
    for (std::size_t v = 0; v <= variants(); ++v) {
        std::string variant;
        if (v == 0 && along())
            variant = "founder," + founderSerial + ",0";
        else if (v == 0)
            variant = "genome,,";
        else if (along())
            variant = "ancestor," + ancestors[v - 1].serial + "," + ancestors[v - 1].depth;
        else
            variant = std::string(kindOf(v - 1)) + "," + std::to_string(mutants[v - 1].offset) +
                      "," + hexByte(mutants[v - 1].to);
        for (std::size_t k = 0; k < results[v].size(); ++k) {
            const ArenaResult& a = results[v][k];
            text = variant + "," + std::to_string(k) + "," +
                   std::to_string(plan.seed + static_cast<std::uint32_t>(k)) + "," +
                   (a.alive ? "yes" : "no") + "," +
                   (a.firstDivision < 0 ? std::string() : std::to_string(a.firstDivision)) + "," +
                   std::to_string(a.divisions) + "," + std::to_string(a.size) + "," +
                   std::to_string(a.peak) + "," + std::to_string(a.peakDay) + "," +
                   (plan.fitness == Fitness::kCompetition ? std::to_string(a.referenceSize)
                                                          : std::string()) +
                   "," + std::to_string(a.meals) + "," + std::to_string(a.instructions) + "," +
                   exact(a.fitness) + "\n";
            file.write(text);
        }
    }
}

void AssayJob::writeAlongCsv(OutputFile& file) const {
    file.write(
        "row,serial,depth,bytes,fitness,fitness_low,fitness_high,change,change_low,change_high,"
        "p,q,class,alive_arenas,divisions,first_division,meals,instructions\n");
    std::string text;
    for (std::size_t v = 0; v <= ancestors.size(); ++v) {
        const std::vector<ArenaResult>& arenas = results[v];
        const Estimate f = meanFitness(arenas);
        const ArenaMeans m = meanCounts(arenas);
        text = std::to_string(v) + "," + (v == 0 ? founderSerial : ancestors[v - 1].serial) + "," +
               (v == 0 ? std::string("0") : ancestors[v - 1].depth) + "," +
               std::to_string(v == 0 ? genome.size() : ancestors[v - 1].genome.size()) + "," +
               number(f.mean) + "," + number(f.low) + "," + number(f.high) + ",";
        if (v > 0) {
            const Estimate change = fitnessChange(results[0], arenas);
            text += number(change.mean) + "," + number(change.low) + "," + number(change.high) +
                    "," + exact(tests[v - 1].p) + "," + exact(q[v - 1]) + "," +
                    effectName(effects[v - 1]);
        } else {
            text += ",,,,,";
        }
        text += "," + std::to_string(static_cast<int>(m.alive)) + "," + number(m.divisions) + "," +
                (m.divided > 0 ? number(m.firstDivision) : std::string()) + "," + number(m.meals) +
                "," + number(m.instructions) + "\n";
        file.write(text);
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
        const Effect effect = effects[i];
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
    if (!plan.reference.empty()) {
        m["reference_from"] = referenceSource;
        m["reference"] = hexGenome(plan.reference);
    }
    nlohmann::ordered_json parameters;
    for (const ConfigField& f : configFields()) parameters[f.name] = plan.config.*f.member;
    m["parameters"] = parameters;
    if (plan.environment != nullptr)
        m["environment"] = {{"file", s.environmentPath}, {"hash", plan.environment->hash}};
    m["seed"] = plan.seed;
    m["arenas"] = plan.arenas;
    m["days"] = plan.days;
    m["with_founders"] = plan.withFounders;
    m["fitness"] = fitnessName(plan.fitness);
    m["fdr"] = fdr;
    m["knockout_byte"] = kKnockoutByte;
    const Estimate f = meanFitness(results[0]);
    m["genome_fitness"] = {{"mean", f.mean}, {"low", f.low}, {"high", f.high}};
    m["detectable_change"] = detectableChange(results[0]);
    nlohmann::ordered_json arenas = nlohmann::ordered_json::array();
    for (const ArenaResult& a : results[0]) {
        arenas.push_back({{"alive", a.alive},
                          {"first_division", a.firstDivision},
                          {"divisions", a.divisions},
                          {"size", a.size},
                          {"meals", a.meals},
                          {"instructions", a.instructions},
                          {"peak", a.peak},
                          {"peak_day", a.peakDay},
                          {"reference_size", a.referenceSize},
                          {"fitness", a.fitness}});
    }
    m["genome_arenas"] = arenas;
    std::string map;
    for (unsigned char r : ran) map += readMark(r);
    m["bytes_read"] = map;
    for (const char* kind : {"knockout", "substitution"}) {
        nlohmann::ordered_json counts = {
            {"lethal", 0}, {"deleterious", 0}, {"neutral", 0}, {"beneficial", 0}};
        const bool knockout = std::string(kind) == "knockout";
        if (knockout) counts["unchanged"] = unchanged.size();
        bool any = knockout && !unchanged.empty();
        for (std::size_t i = 0; i < mutants.size(); ++i) {
            if (std::string(kindOf(i)) != kind) continue;
            any = true;
            counts[effectName(effects[i])] = counts[effectName(effects[i])].get<int>() + 1;
        }
        if (any) m[std::string(kind) + "s"] = counts;
    }
    if (along()) {
        nlohmann::ordered_json counts = {
            {"lethal", 0}, {"deleterious", 0}, {"neutral", 0}, {"beneficial", 0}};
        for (Effect e : effects) counts[effectName(e)] = counts[effectName(e)].get<int>() + 1;
        m["line_of_descent"] = s.alongPath;
        m["descendants"] = counts;
    }
    nlohmann::ordered_json written = nlohmann::ordered_json::object();
    if (!s.csvPath.empty()) written["csv"] = s.csvPath;
    if (!s.heatmapPath.empty()) written["heatmap"] = s.heatmapPath;
    if (!s.arenasCsvPath.empty()) written["arenas_csv"] = s.arenasCsvPath;
    m["outputs"] = written;
    return m.dump(2) + "\n";
}

Error AssayJob::writeOutputs() {
    // To what checkOutputs found, so that a path changed meanwhile leads nowhere else.
    if (outputOf(outputs, "--csv").given()) {
        OutputFile file;
        if (Error e = file.open(outputOf(outputs, "--csv").target))
            return e.within("--csv " + s.csvPath);
        if (along())
            writeAlongCsv(file);
        else
            writeCsv(file);
        if (Error e = file.commit()) return e.within("--csv " + s.csvPath);
    }
    if (outputOf(outputs, "--heatmap").given()) {
        int w = 0;
        int h = 0;
        std::vector<unsigned char> rgb = heatPixels(w, h);
        if (Error e = writeRgbPng(s.heatmapPath, w, h, rgb)) return e.within("--heatmap");
    }
    if (outputOf(outputs, "--arenas-csv").given()) {
        OutputFile file;
        if (Error e = file.open(outputOf(outputs, "--arenas-csv").target))
            return e.within("--arenas-csv " + s.arenasCsvPath);
        writeArenasCsv(file);
        if (Error e = file.commit()) return e.within("--arenas-csv " + s.arenasCsvPath);
    }
    if (outputOf(outputs, "--manifest").given()) {
        OutputFile file;
        if (Error e = file.open(outputOf(outputs, "--manifest").target))
            return e.within("--manifest " + s.manifestPath);
        file.write(manifest());
        if (Error e = file.commit()) return e.within("--manifest " + s.manifestPath);
    }
    return {};
}

int AssayJob::run() {
    for (auto step : {&AssayJob::readPlan, &AssayJob::chooseGenome, &AssayJob::readEnvironment,
                      &AssayJob::chooseReference, &AssayJob::checkOutputs}) {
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
            << static_cast<std::int64_t>(variants() + 1) * plan.arenas << " arenas done\n"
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
    if (along()) {
        runAssay(
            plan, genome, ancestors.size(),
            [&](std::size_t i, Genome& variant) {
                variant.assign(ancestors[i].genome.begin(), ancestors[i].genome.end());
            },
            threads, results, ran, progress);
    } else {
        runAssay(plan, genome, mutants, threads, results, ran, progress);
    }
    compare();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    report();
    if (Error e = writeOutputs()) {
        err << "pondmice-lab assay: " << e.message() << "\n";
        return kFailed;
    }
    err << "pondmice-lab assay: " << (variants() + 1) * static_cast<std::size_t>(plan.arenas)
        << " arenas in " << number(seconds) << " s on " << threads
        << (threads > 1 ? " threads\n" : " thread\n");
    return out ? kDone : kFailed;
}

int assayCommand(const AssaySettings& settings, std::ostream& out, std::ostream& err) {
    AssayJob job(settings, out, err);
    return job.run();
}
