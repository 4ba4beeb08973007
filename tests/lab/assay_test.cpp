// pondmice-lab assay and trace: known answers for hand-written genomes, bytes never read
// that cannot matter, the statistics' rule, repeatable files, and the commands' messages.
#include "lab/assay.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "creatures/disassembler.h"
#include "lab/commands/commands.h"
#include "lab/core/labsnapshot.h"
#include "lab/core/labstate.h"
#include "lab_support.h"
#include "support/scratch_folder.h"

namespace {

// Small arenas without mutation, so that a lineage runs its founder's bytes only; the
// lineage's size at the last day as its fitness.
AssayPlan plainPlan(int arenas, std::int64_t days) {
    AssayPlan plan;
    plan.fitness = Fitness::kCensus;
    plan.config = defaultConfig();
    plan.config.width = 40;
    plan.config.height = 30;
    plan.config.initialFood = 60000;
    plan.config.mutations = 0;
    plan.arenas = arenas;
    plan.days = days;
    return plan;
}

struct Assayed {
    std::vector<std::vector<ArenaResult>> results;
    std::vector<unsigned char> ran;
    // The class of one mutant tested alone, its q-value its p-value.
    Effect effect(std::size_t variant) const {
        return classify(results[0], results[variant],
                        signedRankTest(fitnessChanges(results[0], results[variant])).p, 0.05);
    }
};

// The genome, then each (offset, byte) mutant of it.
Assayed assay(const AssayPlan& plan, const Genome& genome,
              const std::vector<std::pair<std::size_t, unsigned char>>& mutants, int threads = 1) {
    std::vector<Substitution> changes;
    for (const auto& [offset, to] : mutants) changes.push_back({offset, to});
    Assayed a;
    runAssay(plan, genome, changes, threads, a.results, a.ran, [](std::int64_t, std::int64_t) {});
    return a;
}

bool same(const ArenaResult& a, const ArenaResult& b) {
    return a.alive == b.alive && a.firstDivision == b.firstDivision && a.divisions == b.divisions &&
           a.size == b.size && a.meals == b.meals && a.instructions == b.instructions;
}

}  // namespace

TEST(Assay, KnownGenomesGetTheirClasses) {
    struct Case {
        const char* name;
        const char* genome;
        std::size_t offset;
        unsigned char to;
        Effect effect;
    };
    const Case cases[] = {
        {"walker without its division", kWalker, 7, kKnockoutByte, Effect::kLethal},
        {"walker without its load's value: jmp r1 goes to 0", kWalker, 1, 0, Effect::kNeutral},
        // It divides where it stands, and no longer walks into the edge.
        {"walker that stays put", kWalker, 6, kKnockoutByte, Effect::kBeneficial},
        {"walker's byte never read", kWalker, 9, 0x0d, Effect::kNeutral},
        {"never-divider that divides in place of its step", kNeverDivides, 3, 0x0d,
         Effect::kBeneficial},
        {"never-divider without its meal starves sooner", kNeverDivides, 2, kKnockoutByte,
         Effect::kDeleterious},
        {"never-divider without its step", kNeverDivides, 3, kKnockoutByte, Effect::kNeutral},
        {"never-divider's byte never read", kNeverDivides, 5, 0x0d, Effect::kNeutral},
    };
    const AssayPlan plan = plainPlan(6, 100);
    for (const Case& c : cases) {
        const Assayed a = assay(plan, assembled(c.genome), {{c.offset, c.to}});
        EXPECT_EQ(effectName(a.effect(1)), std::string(effectName(c.effect))) << c.name;
    }
    // The walker's lineage lives and divides in every arena; the never-divider never divides.
    const Assayed walker = assay(plan, assembled(kWalker), {});
    const Assayed loner = assay(plan, assembled(kNeverDivides), {});
    for (int k = 0; k < plan.arenas; ++k) {
        EXPECT_TRUE(walker.results[0][static_cast<std::size_t>(k)].alive) << "arena " << k;
        EXPECT_GT(walker.results[0][static_cast<std::size_t>(k)].divisions, 0) << "arena " << k;
        EXPECT_EQ(loner.results[0][static_cast<std::size_t>(k)].divisions, 0) << "arena " << k;
    }
}

TEST(Assay, TheLineageLeavesOutTheFoundersAddedBesideIt) {
    AssayPlan plan = plainPlan(4, 100);
    plan.withFounders = true;
    plan.config.minPopulation = 30;
    const Assayed loner = assay(plan, assembled(kNeverDivides), {});
    const Assayed walker = assay(plan, assembled(kWalker), {});
    for (std::size_t k = 0; k < 4; ++k) {
        // Random founders come and go beside it; none counts as the lineage's.
        EXPECT_EQ(loner.results[0][k].divisions, 0) << "arena " << k;
        EXPECT_LE(loner.results[0][k].size, 1) << "arena " << k;
        // Its members are the founder and its children, at the most.
        EXPECT_LE(walker.results[0][k].size, walker.results[0][k].divisions + 1) << "arena " << k;
        EXPECT_GT(walker.results[0][k].divisions, 0) << "arena " << k;
    }
}

TEST(Assay, KnockoutsOfBytesNeverReadChangeNoArena) {
    // With mutation on, the map covers every descendant's reads too.
    for (const char* listing : {kWalker, kNeverDivides}) {
        for (int mutations : {0, 4}) {
            AssayPlan plan = plainPlan(5, 250);
            plan.config.mutations = mutations;
            const Genome genome = assembled(listing);
            std::vector<std::pair<std::size_t, unsigned char>> knockouts;
            for (std::size_t i = 0; i < genome.size(); ++i) knockouts.push_back({i, kKnockoutByte});
            const Assayed a = assay(plan, genome, knockouts);
            int unread = 0;
            for (std::size_t i = 0; i < genome.size(); ++i) {
                if (a.ran[i]) continue;
                ++unread;
                EXPECT_EQ(a.effect(i + 1), Effect::kNeutral) << listing << " byte " << i;
                for (int k = 0; k < plan.arenas; ++k) {
                    EXPECT_TRUE(same(a.results[i + 1][static_cast<std::size_t>(k)],
                                     a.results[0][static_cast<std::size_t>(k)]))
                        << listing << " byte " << i << " arena " << k;
                }
            }
            // The genome's own critters run the same bytes with mutation or without.
            for (std::size_t i = 0; i < genome.size(); ++i) {
                EXPECT_EQ((a.ran[i] & kReadByGenome) != 0, i + 2 < genome.size())
                    << listing << " byte " << i << ", mutations " << mutations;
            }
            if (mutations == 0) {
                EXPECT_EQ(unread, 2) << listing;
            }
        }
    }
}

TEST(Assay, FitnessIntervalsAndTheRule) {
    auto arenas = [](std::vector<std::int64_t> sizes, bool divides) {
        std::vector<ArenaResult> out;
        for (std::int64_t size : sizes) {
            ArenaResult a;
            a.size = size;
            a.alive = size > 0;
            a.divisions = divides ? size : 0;
            a.fitness = fitnessOf(a, Fitness::kCensus);
            out.push_back(a);
        }
        return out;
    };
    // 1, 2, 3, 4: mean 2.5, standard error sqrt(5/3)/2, and t(3) at 97.5% as SciPy gives it
    // (scipy.stats.t.ppf(0.975, 3)); test_assay_stats.py holds more sizes to SciPy live.
    const Estimate e = meanFitness(arenas({1, 2, 3, 4}, true));
    EXPECT_DOUBLE_EQ(e.mean, 2.5);
    EXPECT_NEAR(e.high - e.mean, 3.182446305284263 * std::sqrt(5.0 / 3.0) / 2, 1e-12);
    EXPECT_NEAR(e.mean - e.low, e.high - e.mean, 1e-12);
    const Estimate one = meanFitness(arenas({7}, true));
    EXPECT_EQ(one.low, 7);
    EXPECT_EQ(one.high, 7);

    // Eight arenas: the signed-rank test's smallest p-value is 2 / 2^8, one sign everywhere.
    const std::vector<std::int64_t> base = {5, 6, 7, 8, 9, 10, 11, 12};
    struct Case {
        const char* name;
        std::vector<std::int64_t> original;
        bool originalDivides;
        std::vector<std::int64_t> mutant;
        bool mutantDivides;
        Effect effect;
    };
    const Case cases[] = {
        {"no division where the original divides",
         base,
         true,
         {1, 1, 1, 1, 1, 1, 1, 1},
         false,
         Effect::kLethal},
        {"no division, and no smaller",
         base,
         true,
         {5, 6, 7, 8, 9, 10, 11, 13},
         false,
         Effect::kLethal},
        {"the same arenas", base, true, base, true, Effect::kNeutral},
        {"changes either way", base, true, {9, 2, 7, 9, 8, 12, 10, 12}, true, Effect::kNeutral},
        {"smaller in every arena",
         base,
         true,
         {4, 4, 5, 7, 8, 8, 10, 11},
         true,
         Effect::kDeleterious},
        {"larger in every arena",
         base,
         true,
         {6, 8, 9, 9, 12, 11, 13, 13},
         true,
         Effect::kBeneficial},
        // The ranks decide the direction: one large gain against seven small losses.
        {"seven small losses and one large gain",
         base,
         true,
         {4, 5, 6, 7, 8, 9, 10, 40},
         true,
         Effect::kNeutral},
        {"a genome that never divides, lost in two arenas of eight",
         {1, 0, 0, 1, 0, 0, 0, 0},
         false,
         {0, 0, 0, 0, 0, 0, 0, 0},
         false,
         Effect::kNeutral},
        {"dying out everywhere, without dividing",
         {1, 1, 1, 1, 1, 1, 1, 1},
         false,
         {0, 0, 0, 0, 0, 0, 0, 0},
         false,
         Effect::kDeleterious},
    };
    for (const Case& c : cases) {
        const std::vector<ArenaResult> original = arenas(c.original, c.originalDivides);
        const std::vector<ArenaResult> mutant = arenas(c.mutant, c.mutantDivides);
        const double p = signedRankTest(fitnessChanges(original, mutant)).p;
        EXPECT_EQ(effectName(classify(original, mutant, p, 0.05)),
                  std::string(effectName(c.effect)))
            << c.name;
    }
    // A q-value above the rate leaves a clear loss neutral; at a rate above it, deleterious.
    const std::vector<ArenaResult> original = arenas(base, true);
    const std::vector<ArenaResult> smaller = arenas({4, 4, 5, 7, 8, 8, 10, 11}, true);
    EXPECT_EQ(classify(original, smaller, 0.02, 0.01), Effect::kNeutral);
    EXPECT_EQ(classify(original, smaller, 0.02, 0.05), Effect::kDeleterious);
}

// Known answers from SciPy (scipy.stats.wilcoxon(d).pvalue, defaults) and statsmodels
// (multipletests(p, method="fdr_bh")[1]), computed once; test_assay_stats.py compares
// the command's own figures with both, live.
TEST(Assay, SignedRanksAndQValues) {
    struct Case {
        const char* name;
        std::vector<double> d;
        double p;
        bool exact;
    };
    const Case cases[] = {
        {"one sign", {1, 2, 3, 4, 5, 6, 7, 8}, 0.0078125, true},
        {"two losses", {-1, 2, -3, 4, 5, 6, 7, 8}, 0.0546875, true},
        // The same with every sign turned: the lower tail.
        {"every sign turned", {-1, -2, -3, -4, -5, -6, -7, -8}, 0.0078125, true},
        {"two gains", {1, -2, 3, -4, -5, -6, -7, -8}, 0.0546875, true},
        // Tied magnitudes share a mean rank, and the exact sum is truncated as SciPy does.
        {"ties", {1, 1, 2, 2, 3, -3, 4, 5}, 0.109375, true},
        {"half ranks", {1.5, -0.5, 2.5, 3.5, -4.5, 5.5, 6.5, 7.5}, 0.109375, true},
        // A zero: dropped, and the normal approximation used.
        {"a zero", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, -11}, 0.05046060861109359, false},
        {"nothing but zeros", {0, 0, 0}, 1, false},
    };
    for (const Case& c : cases) {
        const SignedRank test = signedRankTest(c.d);
        EXPECT_NEAR(test.p, c.p, 1e-12 * c.p) << c.name;
        EXPECT_EQ(test.exact, c.exact) << c.name;
    }
    // More than 50 differences: the normal approximation, its variance corrected for ties.
    std::vector<double> many;
    for (int k = 0; k < 60; ++k) many.push_back((k % 2 == 0 ? 1 : -1) * (k % 7 + 1) * 0.5 + 0.3);
    const SignedRank approximate = signedRankTest(many);
    EXPECT_FALSE(approximate.exact);
    EXPECT_NEAR(approximate.p, 0.21317950210788683, 1e-12);

    const std::vector<double> q = fdrQValues({0.01, 0.04, 0.03, 0.5, 1.0, 0.002});
    const std::vector<double> expected = {0.03, 0.06, 0.06, 0.6, 1.0, 0.012};
    ASSERT_EQ(q.size(), expected.size());
    for (std::size_t i = 0; i < q.size(); ++i) EXPECT_NEAR(q[i], expected[i], 1e-15) << i;
}

TEST(Assay, EachMeasureOfFitness) {
    auto arena = [](std::int64_t size, std::int64_t reference, std::int64_t peak,
                    std::int64_t peakDay) {
        ArenaResult a;
        a.size = size;
        a.referenceSize = reference;
        a.peak = peak;
        a.peakDay = peakDay;
        return a;
    };
    struct Case {
        const char* name;
        ArenaResult arena;
        Fitness fitness;
        double value;
    };
    const Case cases[] = {
        {"outnumbers the reference", arena(7, 3, 9, 40), Fitness::kCompetition, std::log(2.0)},
        {"died out beside a living reference", arena(0, 3, 2, 40), Fitness::kCompetition,
         -std::log(4.0)},
        {"both died out", arena(0, 0, 5, 40), Fitness::kCompetition, 0},
        {"grew to 8 by day 3", arena(2, 0, 8, 3), Fitness::kGrowth, std::log(8.0) / 3},
        {"never grew past its founder", arena(1, 0, 1, 0), Fitness::kGrowth, 0},
        {"the size at the last day", arena(6, 2, 9, 40), Fitness::kCensus, 6},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(fitnessOf(c.arena, c.fitness), c.value) << c.name;
}

TEST(Assay, TheMeansOfTheArenasCounts) {
    // The day of the first division was once averaged over every arena, those without a
    // division counting as day 0 (or -1).
    auto arena = [](std::int64_t firstDivision, std::int64_t divisions, std::int64_t size) {
        ArenaResult a;
        a.firstDivision = firstDivision;
        a.divisions = divisions;
        a.size = size;
        a.alive = size > 0;
        a.meals = 2 * divisions;
        a.instructions = 10 * static_cast<std::uint64_t>(divisions);
        return a;
    };
    struct Case {
        const char* name;
        std::vector<ArenaResult> arenas;
        double alive, divisions, firstDivision;
        int divided;
    };
    const Case cases[] = {
        {"divided in two arenas of four",
         {arena(-1, 0, 1), arena(10, 3, 4), arena(-1, 0, 0), arena(30, 1, 2)},
         3,
         1,
         20,
         2},
        {"divided everywhere", {arena(5, 1, 2), arena(7, 3, 4)}, 2, 2, 6, 2},
        {"divided nowhere", {arena(-1, 0, 1), arena(-1, 0, 0)}, 1, 0, 0, 0},
        {"divided on day 0 of one arena", {arena(0, 2, 3), arena(-1, 0, 1)}, 2, 1, 0, 1},
    };
    for (const Case& c : cases) {
        const ArenaMeans m = meanCounts(c.arenas);
        EXPECT_EQ(m.alive, c.alive) << c.name;
        EXPECT_DOUBLE_EQ(m.divisions, c.divisions) << c.name;
        EXPECT_DOUBLE_EQ(m.meals, 2 * c.divisions) << c.name;
        EXPECT_DOUBLE_EQ(m.instructions, 10 * c.divisions) << c.name;
        EXPECT_DOUBLE_EQ(m.firstDivision, c.firstDivision) << c.name;
        EXPECT_EQ(m.divided, c.divided) << c.name;
    }
}

TEST(Assay, TheSameCommandWritesTheSameBytesOnAnyNumberOfThreads) {
    ScratchFolder folder("pondmice-assay");
    const std::string genome = folder.file("walker.hex");
    std::ofstream(genome) << hexGenome(assembled(kWalker));
    std::vector<std::string> outputs;
    std::vector<std::string> reports;
    const std::string at = folder.file("assay");
    for (const char* threads : {"1", "4", "1"}) {
        const Result r = lab(
            {"assay",          genome,      "--knockouts", "--landscape", "--arenas", "2",
             "--days",         "30",        "--width",     "30",          "--height", "20",
             "--initial-food", "3000",      "--threads",   threads,       "--csv",    at + ".csv",
             "--heatmap",      at + ".png", "--manifest",  at + ".json"});
        ASSERT_EQ(r.status, kDone) << r.err;
        // The manifest names the command, which differs in --threads alone.
        std::string manifest = readFile(at + ".json");
        const std::size_t from = manifest.find("\"command_line\"");
        const std::size_t to = manifest.find("],", from);
        ASSERT_NE(to, std::string::npos) << manifest;
        EXPECT_NE(manifest.substr(from, to - from).find(threads), std::string::npos);
        manifest.erase(from, to - from);
        outputs.push_back(readFile(at + ".csv") + readFile(at + ".png") + manifest);
        reports.push_back(r.out);
    }
    EXPECT_EQ(outputs[1], outputs[0]);
    EXPECT_EQ(outputs[2], outputs[0]);
    EXPECT_EQ(reports[1], reports[0]);
    EXPECT_EQ(reports[2], reports[0]);
}

TEST(Assay, FilesHoldEverySiteAndMutant) {
    ScratchFolder folder("pondmice-assay");
    const Genome walker = assembled(kWalker);
    const std::string genome = folder.file("walker.hex");
    std::ofstream(genome) << hexGenome(walker);
    const Result r = lab({"assay",          genome,
                          "--knockouts",    "--landscape",
                          "--arenas",       "1",
                          "--days",         "40",
                          "--width",        "30",
                          "--height",       "20",
                          "--mutations",    "0",
                          "--initial-food", "3000",
                          "--csv",          folder.file("a.csv"),
                          "--heatmap",      folder.file("a.png")});
    ASSERT_EQ(r.status, kDone) << r.err;
    std::istringstream csv(readFile(folder.file("a.csv")));
    std::string line;
    std::size_t rows = 0, knockouts = 0, substitutions = 0;
    std::map<std::string, int> knockoutClasses;
    while (std::getline(csv, line)) {
        ++rows;
        knockouts += line.rfind("knockout,", 0) == 0 ? 1 : 0;
        if (line.rfind("knockout,", 0) == 0) {
            for (const char* effect : {"lethal", "deleterious", "neutral", "beneficial"})
                knockoutClasses[effect] +=
                    line.find(std::string(",") + effect + ",") != std::string::npos ? 1 : 0;
        }
        substitutions += line.rfind("substitution,", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(knockouts, walker.size());
    EXPECT_EQ(substitutions, 255 * walker.size());
    EXPECT_EQ(rows, 2 + knockouts + substitutions);  // the header and the genome's own row
    // The listing marks the two bytes that never run.
    EXPECT_NE(r.out.find(".  0009:  inc"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("bytes read in some arena: 9 of 11 by the genome's own critters, 9 by "
                         "its lineage"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("** 0000:  ld r1, 2"), std::string::npos) << r.out;

    // The manifest counts the classes the CSV holds.
    const Result withManifest =
        lab({"assay", genome, "--knockouts", "--arenas", "1", "--days", "40", "--width", "30",
             "--height", "20", "--mutations", "0", "--initial-food", "3000", "--manifest",
             folder.file("a.json")});
    ASSERT_EQ(withManifest.status, kDone) << withManifest.err;
    const std::string manifest = readFile(folder.file("a.json"));
    const std::string counts =
        "\"knockouts\": {\n    \"lethal\": " + std::to_string(knockoutClasses["lethal"]) +
        ",\n    \"deleterious\": " + std::to_string(knockoutClasses["deleterious"]) +
        ",\n    \"neutral\": " + std::to_string(knockoutClasses["neutral"]) +
        ",\n    \"beneficial\": " + std::to_string(knockoutClasses["beneficial"]) +
        ",\n    \"unchanged\": 0\n  }";
    EXPECT_NE(manifest.find(counts), std::string::npos) << counts << "\n" << manifest;
    EXPECT_GE(knockoutClasses["lethal"], 1);
    EXPECT_NE(manifest.find("\"bytes_read\": \"*********..\""), std::string::npos) << manifest;
    EXPECT_EQ(manifest.find("\"substitutions\""), std::string::npos) << manifest;

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, folder.file("a.png").c_str()));
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    EXPECT_EQ(image.width, 2 * walker.size());
    EXPECT_EQ(image.height, 512u);
    auto pixel = [&](std::size_t offset, int value) {
        const std::size_t at = (static_cast<std::size_t>(value) * 2 * image.width + offset * 2) * 3;
        return std::vector<unsigned char>(rgb.begin() + static_cast<std::ptrdiff_t>(at),
                                          rgb.begin() + static_cast<std::ptrdiff_t>(at) + 3);
    };
    EXPECT_EQ(pixel(7, walker[7]), (std::vector<unsigned char>{255, 220, 0}));  // its own byte
    EXPECT_EQ(pixel(7, kKnockoutByte), (std::vector<unsigned char>{0, 0, 0}));  // no division
    EXPECT_EQ(pixel(9, 0x0d), (std::vector<unsigned char>{200, 200, 200}));     // never read
}

// A knockout of a byte that is already 0x64 was run and called neutral, and the CSV gave
// bytes in decimal beside listings in hex; every arena of every variant is a row of its own.
TEST(Assay, SitesHoldingTheKnockoutByteAreUnchangedAndEveryArenaIsARow) {
    ScratchFolder folder("pondmice-assay");
    // The walker with an "add none" in its loop, at offset 7.
    const Genome genome = assembled("ld r1, 2\neat\neat\neat\neat\nmove\nadd none\ndiv\njmp r1\n");
    ASSERT_EQ(genome[7], kKnockoutByte);
    const std::string path = folder.file("g.hex");
    std::ofstream(path) << hexGenome(genome);
    const Result r = lab({"assay", path, "--knockouts", "--arenas", "3", "--days", "60", "--width",
                          "30", "--height", "20", "--initial-food", "3000", "--mutations", "0",
                          "--csv", folder.file("s.csv"), "--arenas-csv", folder.file("a.csv")});
    ASSERT_EQ(r.status, kDone) << r.err;
    EXPECT_NE(r.out.find("10 knockouts: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" beneficial, 1 unchanged (already 0x64)\n"), std::string::npos) << r.out;

    std::istringstream sites(readFile(folder.file("s.csv")));
    std::string line;
    std::vector<std::string> rows;
    while (std::getline(sites, line)) rows.push_back(line);
    ASSERT_EQ(rows.size(), 2 + genome.size()) << readFile(folder.file("s.csv"));
    // In offset order, the old and new bytes in hex; the unchanged site has no figures.
    EXPECT_EQ(rows[2 + 6].rfind("knockout,6,0e,64,", 0), 0u) << rows[2 + 6];
    EXPECT_EQ(rows[2 + 7], "knockout,7,64,64,1,,,,,,,,,unchanged,,,,,");
    EXPECT_EQ(rows[2 + 8].rfind("knockout,8,0d,64,", 0), 0u) << rows[2 + 8];
    EXPECT_NE(rows[2 + 8].find(",lethal,"), std::string::npos) << rows[2 + 8];

    // The genome's arenas and each knockout's but the unchanged one, an arena a row.
    std::istringstream arenas(readFile(folder.file("a.csv")));
    std::getline(arenas, line);
    EXPECT_EQ(line,
              "kind,offset,new,arena,seed,alive,first_division,divisions,size,peak,peak_day,"
              "reference_size,meals,instructions,fitness");
    std::map<std::string, int> perVariant;
    while (std::getline(arenas, line)) {
        const std::string variant = line.substr(0, line.find(',', line.find(',') + 1));
        ++perVariant[variant];
        EXPECT_EQ(line.find("knockout,7,"), std::string::npos) << line;
    }
    EXPECT_EQ(perVariant.size(), genome.size());
    for (const auto& [variant, count] : perVariant) EXPECT_EQ(count, 3) << variant;
    // The genome's rows are the report's arenas.
    std::istringstream report(r.out);
    std::istringstream again(readFile(folder.file("a.csv")));
    std::getline(again, line);
    while (std::getline(report, line) && line.rfind("arena seed", 0) != 0) {
    }
    for (int k = 0; k < 3; ++k) {
        std::string shown;
        std::string written;
        ASSERT_TRUE(std::getline(report, shown));
        ASSERT_TRUE(std::getline(again, written));
        std::istringstream a(shown);
        std::string arena, seed, alive, first, divisions, size, meals, instructions, reference;
        a >> arena >> seed >> alive >> first >> divisions >> size >> meals >> instructions >>
            reference;
        EXPECT_EQ(
            written.rfind("genome,,," + arena + "," + seed + "," + alive + "," +
                              (first == "-" ? "" : first) + "," + divisions + "," + size + ",",
                          0),
            0u)
            << shown << "\n"
            << written;
    }
}

TEST(Assay, Messages) {
    ScratchFolder folder("pondmice-assay");
    const std::string genome = folder.file("g.hex");
    std::ofstream(genome) << "0f 0e\n";
    std::ofstream(folder.file("bad.hex")) << "0f 0\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"assay"}, "pondmice-lab assay: give a GENOME file (- for standard input) or --load\n"},
        {{"assay", genome, "--heatmap", folder.file("h.png")},
         "pondmice-lab assay: --heatmap draws the landscape: give --landscape too\n"},
        {{"assay", genome, "--csv", folder.file("a.csv")},
         "pondmice-lab assay: --csv holds the sites and mutants: give --knockouts or "
         "--landscape\n"},
        {{"assay", genome, "--arenas", "0"},
         "pondmice-lab assay: --arenas 0 is out of range: allowed 1 to 100000\n"},
        {{"assay", genome, "--fitness", "size"},
         "pondmice-lab assay: --fitness size: give competition, growth or census\n"},
        {{"assay", genome, "--with-founders"},
         "pondmice-lab assay: --with-founders adds founders, which a competition leaves out: "
         "give --fitness growth or census with it\n"},
        {{"assay", genome, "--fdr", "0"},
         "pondmice-lab assay: --fdr 0: give a rate above 0 and at most 1, as 0.05\n"},
        {{"assay", genome, "--fdr", "0.05x"},
         "pondmice-lab assay: --fdr 0.05x: give a rate above 0 and at most 1, as 0.05\n"},
        {{"assay", folder.file("bad.hex")},
         "pondmice-lab assay: " + folder.file("bad.hex") +
             ": byte 3: a lone hex digit; bytes are two digits\n"},
        {{"assay", "--load", folder.file("none.pmw")},
         "pondmice-lab assay: --load needs --critter SERIAL, the critter to assay\n"},
        {{"trace", genome, "--turns", "0"},
         "pondmice-lab trace: --turns 0 is out of range: allowed 1 to 1000000\n"},
        {{"trace", "--load", folder.file("none.pmw"), "--critter", "x1"},
         "pondmice-lab trace: --critter x1 is not a serial number, as in c12\n"},
    };
    for (const Case& c : cases) {
        const Result r = lab(c.args);
        EXPECT_EQ(r.status, kBadUsage) << c.args.back();
        EXPECT_EQ(r.err, c.err) << c.args.back();
    }
}

// --csv X --manifest X once lost the CSV under the manifest, and --csv GENOME wrote over the
// genome it read; a genome longer than any world's was run, and a heat map named .jpg was
// written as PNG.
TEST(Assay, OutputsMeetNoOtherOutputNorTheGenomeAndInputsStayInTheWorldsLimits) {
    ScratchFolder folder("pondmice-assay");
    const std::string genome = folder.file("g.hex");
    const std::string genomeText = "0f 0e\n";
    std::ofstream(genome) << genomeText;
    ASSERT_EQ(::symlink(genome.c_str(), folder.file("link.hex").c_str()), 0);
    const std::string longest = folder.file("longest.hex");
    const std::string tooLong = folder.file("too-long.hex");
    {
        std::ofstream a(longest);
        std::ofstream b(tooLong);
        for (int i = 0; i < 65536; ++i) a << "0e ";
        for (int i = 0; i < 65537; ++i) b << "0e ";
    }
    const std::string x = folder.file("x");
    const std::vector<std::string> small = {
        "--arenas", "1", "--days", "5", "--width", "10", "--height", "10", "--initial-food", "100"};
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"assay", genome, "--knockouts", "--csv", x, "--manifest", x},
         "pondmice-lab assay: --csv " + x + " and --manifest " + x + " name the same file\n"},
        {{"assay", genome, "--landscape", "--heatmap", x, "--manifest", x},
         "pondmice-lab assay: --heatmap " + x + " and --manifest " + x + " name the same file\n"},
        {{"assay", genome, "--knockouts", "--arenas-csv", x, "--csv", x},
         "pondmice-lab assay: --csv " + x + " and --arenas-csv " + x + " name the same file\n"},
        {{"assay", genome, "--arenas-csv", genome},
         "pondmice-lab assay: --arenas-csv " + genome + " is the file GENOME reads\n"},
        {{"assay", genome, "--knockouts", "--csv", genome},
         "pondmice-lab assay: --csv " + genome + " is the file GENOME reads\n"},
        {{"assay", genome, "--manifest", folder.file("link.hex")},
         "pondmice-lab assay: --manifest " + folder.file("link.hex") +
             " is the file GENOME reads\n"},
        {{"assay", folder.file("link.hex"), "--landscape", "--heatmap", folder.file("h.jpg")},
         "pondmice-lab assay: --heatmap " + folder.file("h.jpg") +
             ": pictures are written as PNG; give the file a .png name\n"},
        {{"assay", tooLong},
         "pondmice-lab assay: " + tooLong +
             ": a genome of 65537 bytes, longer than the 65536 bytes a world's genomes may "
             "have\n"},
        {{"trace", tooLong},
         "pondmice-lab trace: " + tooLong +
             ": a genome of 65537 bytes, longer than the 65536 bytes a world's genomes may "
             "have\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        if (args[0] == "assay") args.insert(args.end(), small.begin(), small.end());
        const Result r = lab(args);
        EXPECT_EQ(r.status, kBadUsage) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "") << c.err;
    }
    EXPECT_EQ(readFile(genome), genomeText);
    EXPECT_FALSE(fs::exists(x));
    EXPECT_FALSE(fs::exists(folder.file("h.jpg")));

    // The null device may take every output at once; the longest genome a world allows is
    // run.
    std::vector<std::string> args = {"assay",     longest,      "--knockouts", "--csv",
                                     "/dev/null", "--manifest", "/dev/null"};
    args.insert(args.end(), small.begin(), small.end());
    Result r = lab(args);
    EXPECT_EQ(r.status, kDone) << r.err;
    EXPECT_EQ(r.out.rfind("genome of 65536 bytes from " + longest, 0), 0u) << r.out.substr(0, 200);
    r = lab({"trace", longest});
    EXPECT_EQ(r.status, kDone) << r.err;
}

// The landscape held every mutant's genome at once, and nothing counted the memory of the
// results or of the arenas that run at once.
TEST(Assay, AnAssayThatCannotFitInMemoryIsRefusedBeforeItStarts) {
    ScratchFolder folder("pondmice-assay");
    const std::string genome = folder.file("g.hex");
    {
        std::ofstream out(genome);
        for (int i = 0; i < 65536; ++i) out << "0e ";
    }
    struct Case {
        std::vector<std::string> args;
        std::string what;  // what the line says is asked for
    };
    // 16,711,681 genomes' results in 100,000 arenas, and 4096 worlds of 16,777,216 cells at
    // once: far more than any machine here has.
    const Case cases[] = {
        {{"--landscape", "--arenas", "100000", "--threads", "2"},
         " GiB (the genome and 16711680 mutants in 100000 arenas each, 2 at once on --threads "
         "2), more than the "},
        {{"--arenas", "4096", "--threads", "4096", "--width", "4096", "--height", "4096"},
         " GiB (the genome in 4096 arenas, 4096 at once on --threads 4096), more than the "},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"assay", genome, "--manifest", folder.file("a.json")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = lab(args);
        EXPECT_EQ(r.status, kBadUsage) << c.what;
        EXPECT_EQ(r.err.rfind("pondmice-lab assay: this assay asks for ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.what), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(" of memory this process can have\n"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(folder.file("a.json")));
    // One arena of that field at a time fits.
    const Result one = lab({"assay", genome, "--arenas", "1", "--threads", "4096", "--days", "1",
                            "--width", "4096", "--height", "4096"});
    EXPECT_EQ(one.status, kDone) << one.err;
}

TEST(Trace, PrintsASavedCrittersTurnsFromWhereItStands) {
    ScratchFolder folder("pondmice-assay");
    const std::string saved = folder.file("w.pmw");
    ASSERT_EQ(lab({"run", "--seed", "3", "--days", "30", "--width", "30", "--height", "20",
                   "--save", saved})
                  .status,
              kDone);
    LoadedRun run;
    ASSERT_FALSE(loadLabRun(saved, run));
    const Critter* critter = run.sim->getCritters().back();
    const std::uint64_t serial = run.lab.state.recordOf(critter->getMember()).serial;
    const Result r =
        lab({"trace", "--load", saved, "--critter", "c" + std::to_string(serial), "--turns", "2"});
    ASSERT_EQ(r.status, kDone) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "c" + std::to_string(serial) + " on day " + std::to_string(run.sim->getDate()) +
                        ": at (" + std::to_string(critter->getX()) + ", " +
                        std::to_string(critter->getY()) + "), heading " +
                        std::to_string(critter->getDirection()) + ", energy " +
                        std::to_string(critter->getEnergy()) + ", " +
                        std::to_string(critter->getGenome().size()) +
                        " bytes, next instruction at " +
                        std::to_string(critter->getProgramCounter()));
    std::getline(lines, line);
    EXPECT_EQ(line, "turn 1");
    std::getline(lines, line);
    const std::string instruction =
        describeInstruction(critter->getGenome(), critter->getProgramCounter());
    char offset[8];
    std::snprintf(offset, sizeof offset, "%04x", critter->getProgramCounter());
    EXPECT_EQ(line.substr(0, 6 + instruction.size() + 3),
              std::string(offset) + "  " + instruction + " | ");
    EXPECT_NE(r.out.find("\nturn 2\n"), std::string::npos);

    const Result dead = lab({"trace", "--load", saved, "--critter", "999999"});
    EXPECT_EQ(dead.status, kBadUsage);
    EXPECT_EQ(dead.err, "pondmice-lab trace: --critter 999999: no living critter of " + saved +
                            " has serial 999999\n");
}

// Whole genomes against a reference in shared arenas: results[1] is the variant's.
Assayed competition(const AssayPlan& plan, const Genome& reference, const Genome& variant) {
    Assayed a;
    runAssay(
        plan, reference, 1, [&](std::size_t, Genome& out) { out = variant; }, 2, a.results, a.ran,
        [](std::int64_t, std::int64_t) {});
    return a;
}

TEST(Assay, CompetitionsAgainstTheReferenceHaveKnownWinners) {
    AssayPlan plan = plainPlan(12, 150);
    plan.fitness = Fitness::kCompetition;
    const Genome walker = assembled(kWalker);
    // One think step more a round of the loop, which with two a day puts its meal off to the
    // next day.
    plan.config.thinkSteps = 2;
    const Genome slowed =
        assembled("ld r1, 2\neat\neat\neat\neat\nmove\ndiv\nadd none\njmp r1\ninc\ninc\n");

    // Against a copy of itself the walker neither wins nor loses, though the arenas differ.
    const Assayed self = competition(plan, walker, walker);
    std::vector<double> own;
    bool spread = false;
    for (const ArenaResult& a : self.results[0]) {
        own.push_back(a.fitness);
        spread = spread || a.fitness != 0;
        EXPECT_GT(a.referenceSize, 0);
    }
    EXPECT_TRUE(spread) << "every arena a tie: nothing tested";
    EXPECT_GT(signedRankTest(own).p, 0.05);
    EXPECT_EQ(self.effect(1), Effect::kNeutral);

    // The slowed copy has fewer descendants than the walker's in most arenas, and loses.
    const Assayed slow = competition(plan, walker, slowed);
    int lost = 0;
    for (const ArenaResult& a : slow.results[1]) lost += a.size < a.referenceSize ? 1 : 0;
    EXPECT_GT(lost, plan.arenas / 2);
    EXPECT_EQ(slow.effect(1), Effect::kDeleterious);

    // A never-divider set beside the walker never divides: lethal.
    const Assayed loner = competition(plan, walker, assembled(kNeverDivides));
    EXPECT_EQ(loner.effect(1), Effect::kLethal);
    for (const ArenaResult& a : loner.results[1]) EXPECT_EQ(a.divisions, 0);
}

// Every genome of a line of descent against its founder, read by its columns' names.
TEST(Assay, AlongALineOfDescentEachGenomeMeetsTheFounder) {
    ScratchFolder folder("pondmice-assay");
    auto hex = [](const Genome& g) {
        std::string text = hexGenome(g);
        text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
        text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
        return text;
    };
    const std::string lod = folder.file("lod.csv");
    // The columns in another order than run writes them, and a row whose genome is unknown.
    std::ofstream(lod) << "depth,serial,genome,parent\n"
                       << "0,4,,"
                       << "\n";
    std::ofstream(folder.file("bad.csv")) << "serial,depth\n4,0\n";
    std::ofstream(folder.file("good.csv")) << "depth,serial,genome,parent\n"
                                           << "0,4," << hex(assembled(kWalker)) << ",\n"
                                           << "1,9," << hex(assembled(kWalker)) << ",4\n"
                                           << "2,12,,9\n"
                                           << "3,15," << hex(assembled(kNeverDivides)) << ",12\n";
    const std::vector<std::string> world = {
        "--arenas",    "8", "--days",         "120",   "--width",   "40", "--height", "30",
        "--mutations", "0", "--initial-food", "60000", "--threads", "2"};
    std::vector<std::string> args = {
        "assay",        "--along",           folder.file("good.csv"), "--csv", folder.file("a.csv"),
        "--arenas-csv", folder.file("b.csv")};
    args.insert(args.end(), world.begin(), world.end());
    const Result r = lab(args);
    ASSERT_EQ(r.status, kDone) << r.err;
    EXPECT_NE(r.out.find("2 descendants: 1 lethal, 0 deleterious, 1 neutral, 0 beneficial\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("1 rows without a genome left out\n"), std::string::npos) << r.out;
    std::istringstream csv(readFile(folder.file("a.csv")));
    std::string line;
    std::vector<std::string> rows;
    while (std::getline(csv, line)) rows.push_back(line);
    ASSERT_EQ(rows.size(), 4u) << readFile(folder.file("a.csv"));
    EXPECT_EQ(rows[1].rfind("0,4,0,11,", 0), 0u) << rows[1];
    // The founder's copy ran the very same arenas.
    EXPECT_EQ(rows[2].rfind("1,9,1,11,", 0), 0u) << rows[2];
    EXPECT_NE(rows[2].find(",0.0000,0.0000,0.0000,1,1,neutral,"), std::string::npos) << rows[2];
    EXPECT_EQ(rows[3].rfind("2,15,3,7,", 0), 0u) << rows[3];
    EXPECT_NE(rows[3].find(",lethal,"), std::string::npos) << rows[3];
    const std::string arenas = readFile(folder.file("b.csv"));
    EXPECT_EQ(arenas.rfind("kind,serial,depth,arena,seed,", 0), 0u) << arenas;
    EXPECT_NE(arenas.find("\nfounder,4,0,7,8,"), std::string::npos) << arenas;
    EXPECT_NE(arenas.find("\nancestor,15,3,7,8,"), std::string::npos) << arenas;

    // The file run --lod writes, as it is.
    const std::string written = folder.file("run-lod.csv");
    ASSERT_EQ(lab({"run", "--seed", "3", "--days", "200", "--width", "40", "--height", "30",
                   "--lod", written})
                  .status,
              kDone);
    std::istringstream lodRows(readFile(written));
    std::size_t lodCount = 0;
    for (std::getline(lodRows, line); std::getline(lodRows, line);) ++lodCount;
    args = {"assay", "--along", written, "--csv", folder.file("c.csv")};
    args.insert(args.end(), world.begin(), world.end());
    const Result real = lab(args);
    ASSERT_EQ(real.status, kDone) << real.err;
    std::istringstream realRows(readFile(folder.file("c.csv")));
    std::size_t assayed = 0;
    for (std::getline(realRows, line); std::getline(realRows, line);) ++assayed;
    // A row each, the founder's too, when every row holds its genome.
    EXPECT_GE(lodCount, 2u);
    EXPECT_EQ(real.out.find("rows without a genome"), std::string::npos) << real.out;
    EXPECT_EQ(assayed, lodCount);

    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"--along", lod},
         "pondmice-lab assay: --along " + lod + ": line 2: the founder's row has no genome\n"},
        {{"--along", folder.file("bad.csv")},
         "pondmice-lab assay: --along " + folder.file("bad.csv") +
             ": no genome column; give the CSV run --lod writes\n"},
        {{"--along", folder.file("good.csv"), "--knockouts"},
         "pondmice-lab assay: --along assays a line of descent, not mutants: leave out "
         "--knockouts and --landscape\n"},
        {{folder.file("g.hex"), "--along", folder.file("good.csv")},
         "pondmice-lab assay: --along assays the line's own genomes: give no GENOME or --load\n"},
        {{"--along", folder.file("good.csv"), "--csv", folder.file("good.csv")},
         "pondmice-lab assay: --csv " + folder.file("good.csv") + " is the file --along reads\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> refused = {"assay"};
        refused.insert(refused.end(), c.args.begin(), c.args.end());
        const Result bad = lab(refused);
        EXPECT_EQ(bad.status, kBadUsage) << c.err;
        EXPECT_EQ(bad.err, c.err);
    }
}
