// A row's genotype groups, linked from the last row's where few genomes came, against the
// groups of the living linked afresh, row after row of evolving worlds.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "lab/core/groups.h"
#include "lab/core/labrun.h"
#include "lab/core/stats.h"
#include "world/sim.h"

namespace {

// The sizes of the groups of the living, largest first, linked from nothing.
std::vector<std::size_t> groupsAfresh(const Sim& sim, unsigned distance) {
    std::vector<const Genome*> genomes;
    for (const Critter* c : sim.getCritters()) genomes.push_back(&c->getGenome());
    std::map<std::uint32_t, std::size_t> count;
    for (std::uint32_t g : genotypeGroups(genomes, distance)) ++count[g];
    std::vector<std::size_t> sizes;
    for (const auto& [g, n] : count) sizes.push_back(n);
    std::sort(sizes.begin(), sizes.end());
    return sizes;
}

double shannonOf(const std::vector<std::size_t>& sizes) {
    return shannonIndex(sizes);
}

}  // namespace

TEST(RowGroups, EveryRowHasTheGroupsOfItsLivingLinkedAfresh) {
    struct Case {
        const char* name;
        int mutations;
        std::uint32_t distance;
        int genomeLength;
        int every;
    };
    const Case cases[] = {
        {"the default world, a row a day", 4, 4, 0, 1},
        {"one mutation, far links", 1, 8, 0, 1},
        {"equal genomes only", 4, 0, 0, 1},
        {"short genomes", 2, 2, 64, 3},
        {"rows far apart, many new genomes", 4, 4, 0, 50},
    };
    for (const Case& c : cases) {
        Config config = defaultConfig();
        config.mutations = c.mutations;
        if (c.genomeLength > 0) config.genomeLength = c.genomeLength;
        LabRun run;
        ASSERT_EQ(run.start(config, 12).message(), "") << c.name;
        run.setEvery(c.every);
        run.setGroupDistance(c.distance);
        int rows = 0;
        for (int day = 1; day <= 3000; ++day) {
            ASSERT_EQ(run.day().message(), "") << c.name;
            if (!run.rowDue()) continue;
            const Row row = run.row();
            const std::vector<std::size_t> sizes = groupsAfresh(run.getSim(), c.distance);
            ASSERT_EQ(row.genotypeGroups, sizes.size()) << c.name << ", day " << day;
            ASSERT_EQ(row.groupShannon, shannonOf(sizes)) << c.name << ", day " << day;
            ++rows;
        }
        EXPECT_GT(rows, 50) << c.name;
    }
}
