// What a CSV row asks of the heap. A row keeps its work in buffers that stay between rows,
// so that a row on a settled world allocates nothing but what the MODES columns keep.
#include <gtest/gtest.h>

#include <algorithm>

#include "lab/core/labrun.h"
#include "support/heap_count.h"
#include "world/sim.h"

// A world whose divisions copy exactly: once its founders have settled, a row meets the
// genomes of the row before, all tested, and its buffers have room. Such a row allocates
// nothing while the population stays within what an earlier row held, but for a buffer
// that first grows past its largest; a row that takes the MODES columns adds the
// persistence filter's node for each living critter, which the filter keeps, and a few
// allocations a critter besides. (A row where a genome came or went links the groups it
// touched again, which allocates.)
TEST(RowAllocations, ARowOnASettledWorldAllocatesNothingButTheFiltersNodes) {
    Config config = defaultConfig();
    config.mutations = 0;
    LabRun run;
    ASSERT_EQ(run.start(config, 2).message(), "");
    run.setEvery(1);
    run.setPersistence(200);  // the MODES columns every 20 days
    std::size_t most = 0, genomes = 0;
    int quiet = 0, modes = 0, quietAllocations = 0;
    for (int day = 1; day <= 4000; ++day) {
        ASSERT_EQ(run.day().message(), "");
        const std::size_t population = static_cast<std::size_t>(run.getSim().getNumCritters());
        ASSERT_GT(population, 0u) << "day " << day;
        const bool filterRow = !run.getState().filter.hasRows() ||
                               run.getSim().getDate() >= run.getState().filter.lastRowDay() + 20;
        Row row{};
        const std::uint64_t tested = run.getState().phenotypes.tested();
        const int allocations = allocationsOf([&] { row = run.row(); });
        const bool same = run.getState().phenotypes.tested() == tested &&
                          row.distinctGenomes == genomes && row.topUps == 0;
        genomes = row.distinctGenomes;
        if (day > 1000 && population <= most && same) {
            if (filterRow) {
                // A node each, which the filter keeps, a place in its map for each critter
                // born since its last row, and the paths its walks take: seen, and bounded.
                EXPECT_GE(static_cast<std::size_t>(allocations), population) << "day " << day;
                EXPECT_LE(static_cast<std::size_t>(allocations), 4 * population + 16)
                    << "day " << day;
                ++modes;
            } else {
                quietAllocations += allocations;
                ++quiet;
            }
        }
        most = std::max(most, population);
    }
    // Only a buffer growing past the largest row before it (the tree's walk deeper than ever,
    // more groups than ever) allocates: a few times in the run, never once a row.
    EXPECT_LE(quietAllocations, 8) << "over " << quiet << " rows";
    EXPECT_GT(quiet, 500);
    EXPECT_GT(modes, 20);
}
