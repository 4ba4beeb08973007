// pondmice-lab assay --against: a genome's lineage in competition with another genome's, the
// arena's set-up the same one the dish's competition runs.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "creatures/disassembler.h"
#include "lab/assay.h"
#include "lab/core/arena.h"
#include "lab/core/hex.h"
#include "lab_support.h"

namespace {

// Small arenas without mutation, in which the walker fills much of the field in 150 days.
const std::vector<std::string> kWorld = {
    "--fitness",   "competition", "--days",         "150",   "--width",   "40", "--height", "30",
    "--mutations", "0",           "--initial-food", "60000", "--threads", "2"};

// One arena of the report: its seed and the two lineages' sizes at the last day.
struct Row {
    std::uint32_t seed = 0;
    std::int64_t size = 0;
    std::int64_t reference = 0;
};

struct Report {
    std::string out;
    std::map<int, Row> arenas;  // by the arena's number
    double fitness = 0;         // the mean, as printed to four places
};

// The report's arena lines: "arena seed alive first_division divisions size meals
// instructions reference_size".
Report assayed(const std::vector<std::string>& head) {
    std::vector<std::string> args = head;
    args.insert(args.end(), kWorld.begin(), kWorld.end());
    const Result r = lab(args);
    EXPECT_EQ(r.status, kDone) << r.err;
    Report report;
    report.out = r.out;
    std::istringstream lines(r.out);
    std::string line;
    bool table = false;
    while (std::getline(lines, line)) {
        if (line.rfind("fitness (competition): ", 0) == 0)
            report.fitness = std::stod(line.substr(23));
        if (line.rfind("arena seed alive", 0) == 0) {
            table = true;
            continue;
        }
        if (!table) continue;
        std::istringstream fields(line);
        int arena = 0;
        Row row;
        std::string alive, first, divisions, meals, instructions;
        if (!(fields >> arena >> row.seed >> alive >> first >> divisions >> row.size >> meals >>
              instructions >> row.reference))
            break;
        report.arenas[arena] = row;
    }
    return report;
}

}  // namespace

TEST(AssayAgainst, TheReferenceIsTheOtherGenome) {
    ScratchFolder folder("pondmice-assay-against");
    const std::string walker = folder.file("walker.hex");
    const std::string loner = folder.file("loner.hex");
    std::ofstream(walker) << hexGenome(assembled(kWalker));
    std::ofstream(loner) << hexGenome(assembled(kNeverDivides));
    const std::vector<std::string> arenas = {"--arenas", "6", "--seed", "40"};
    auto with = [&](std::vector<std::string> head) {
        head.insert(head.end(), arenas.begin(), arenas.end());
        return assayed(head);
    };
    const Report itself = with({"assay", walker});
    const Report copy = with({"assay", walker, "--against", walker});
    const Report wins = with({"assay", walker, "--against", loner});
    const Report loses = with({"assay", loner, "--against", walker});
    ASSERT_EQ(itself.arenas.size(), 6u) << itself.out;

    struct Case {
        const char* name;
        const Report& report;
        double sign;  // of every arena's fitness: +1, -1, or 0 for either
    };
    const Case cases[] = {
        {"the walker against a copy of itself", copy, 0},
        {"the walker against one that never divides", wins, 1},
        {"one that never divides against the walker", loses, -1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.report.arenas.size(), 6u) << c.name << "\n" << c.report.out;
        double sum = 0;
        for (const auto& [k, row] : c.report.arenas) {
            EXPECT_EQ(row.seed, 40u + static_cast<std::uint32_t>(k)) << c.name;
            const double f = competitionFitness(row.size, row.reference);
            sum += f;
            if (c.sign > 0) {
                EXPECT_GT(f, 0) << c.name << ", arena " << k;
            } else if (c.sign < 0) {
                EXPECT_LT(f, 0) << c.name << ", arena " << k;
            }
        }
        // The mean printed is the mean of the arenas' ln((n + 1) / (r + 1)).
        EXPECT_NEAR(c.report.fitness, sum / 6, 0.00005) << c.name;
    }
    // A genome that never divides leaves its founder alone or nobody.
    for (const auto& [k, row] : wins.arenas) EXPECT_LE(row.reference, 1) << "arena " << k;
    for (const auto& [k, row] : loses.arenas) EXPECT_LE(row.size, 1) << "arena " << k;

    // The genome given again as its own reference runs the very arenas of the default.
    for (const auto& [k, row] : itself.arenas) {
        EXPECT_EQ(copy.arenas.at(k).size, row.size) << "arena " << k;
        EXPECT_EQ(copy.arenas.at(k).reference, row.reference) << "arena " << k;
    }
    EXPECT_NE(copy.out.find("\nagainst " + walker + " (11 bytes): p = "), std::string::npos)
        << copy.out;
    EXPECT_NE(itself.out.find("\nagainst its own copy: p = "), std::string::npos) << itself.out;
}

// The arena the dish runs day by day ends where the assay's arena ends; and both are the
// world of seed + k with the two founders set down in their order, the reference first in
// the odd arenas, as a world built here by hand shows.
TEST(AssayAgainst, TheArenaIsTheWorldOfItsSeedWithItsTwoFounders) {
    AssayPlan plan;
    plan.config = defaultConfig();
    plan.config.width = 40;
    plan.config.height = 30;
    plan.config.initialFood = 60000;
    plan.config.mutations = 0;
    plan.config.thinkSteps = 2;
    plan.days = 300;
    plan.seed = 5;
    const Genome walker = assembled(kWalker);
    const Genome slowed =
        assembled("ld r1, 2\neat\neat\neat\neat\nmove\ndiv\nadd none\njmp r1\ninc\ninc\n");
    for (int k : {0, 1, 2, 3}) {
        const ArenaResult assay = runArena(plan, k, walker, &slowed);
        Arena arena(&plan.config, plan.seed, k, walker, &slowed);
        for (std::int64_t day = 0; day < plan.days; ++day) arena.day();
        EXPECT_EQ(arena.days(), plan.days);
        EXPECT_EQ(arena.size(), assay.size) << "arena " << k;
        EXPECT_EQ(arena.referenceSize(), assay.referenceSize) << "arena " << k;
        EXPECT_DOUBLE_EQ(competitionFitness(arena.size(), arena.referenceSize()),
                         fitnessOf(assay, Fitness::kCompetition));
        // No founders were added: every critter is of one lineage or the other.
        std::int64_t sides[3] = {};
        for (const Critter* critter : arena.world().getCritters())
            ++sides[static_cast<int>(arena.sideOf(*critter))];
        EXPECT_EQ(sides[static_cast<int>(ArenaSide::kNeither)], 0) << "arena " << k;
        EXPECT_EQ(sides[static_cast<int>(ArenaSide::kGenome)], assay.size) << "arena " << k;
        EXPECT_EQ(sides[static_cast<int>(ArenaSide::kReference)], assay.referenceSize)
            << "arena " << k;

        // Without mutations each lineage keeps its founder's genome.
        Sim sim(&plan.config, plan.seed + static_cast<std::uint32_t>(k));
        if (k % 2 == 1) addLoneFounder(sim, &plan.config, slowed);
        addLoneFounder(sim, &plan.config, walker);
        if (k % 2 == 0) addLoneFounder(sim, &plan.config, slowed);
        for (std::int64_t day = 0; day < plan.days; ++day) sim.update();
        std::int64_t walkers = 0;
        std::int64_t slow = 0;
        for (const Critter* critter : sim.getCritters()) {
            walkers += critter->getGenome() == walker ? 1 : 0;
            slow += critter->getGenome() == slowed ? 1 : 0;
        }
        EXPECT_EQ(walkers, assay.size) << "arena " << k;
        EXPECT_EQ(slow, assay.referenceSize) << "arena " << k;
        EXPECT_GT(walkers + slow, 4) << "arena " << k << ": too few critters to tell worlds apart";
    }
}

TEST(AssayAgainst, Messages) {
    ScratchFolder folder("pondmice-assay-against");
    const std::string genome = folder.file("g.hex");
    std::ofstream(genome) << "0f 0e\n";
    std::ofstream(folder.file("bad.hex")) << "0f 0\n";
    std::ofstream(folder.file("other.hex")) << "0f 0e\n";
    std::ofstream(folder.file("lod.csv")) << "depth,serial,genome,parent\n0,4,0f0e,\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"assay", genome, "--against", folder.file("bad.hex")},
         "pondmice-lab assay: --against " + folder.file("bad.hex") +
             ": byte 3: a lone hex digit; bytes are two digits\n"},
        {{"assay", genome, "--against", folder.file("none.hex")},
         "pondmice-lab assay: --against " + folder.file("none.hex") +
             ": No such file or directory\n"},
        {{"assay", genome, "--against", genome, "--fitness", "growth"},
         "pondmice-lab assay: --against gives a competition's reference: leave out --fitness "
         "growth\n"},
        {{"assay", "--along", folder.file("lod.csv"), "--against", genome},
         "pondmice-lab assay: --along assays a line of descent against its founder: leave out "
         "--against\n"},
        {{"assay", genome, "--against", folder.file("other.hex"), "--manifest",
          folder.file("other.hex")},
         "pondmice-lab assay: --manifest " + folder.file("other.hex") +
             " is the file --against reads\n"},
    };
    for (const Case& c : cases) {
        const Result r = lab(c.args);
        EXPECT_EQ(r.status, kBadUsage) << c.args.back();
        EXPECT_EQ(r.err, c.err) << c.args.back();
    }
}
