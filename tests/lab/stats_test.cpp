// The CSV row's most common genome: how many critters carry it and its hash, which among
// equally common genomes is the smallest.
#include "lab/core/stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lab/core/labstate.h"
#include "support/world_support.h"

namespace {

TEST(TopGenome, TheMostCarriedAndAmongEquallyCarriedTheSmallestHash) {
    // Eight genomes in the order of their hashes, so that a case can name the smallest.
    std::vector<Genome> genomes;
    for (unsigned char b = 0; b < 8; ++b) genomes.push_back(Genome{0x08, b});
    std::sort(genomes.begin(), genomes.end(),
              [](const Genome& a, const Genome& b) { return genomeHash(a) < genomeHash(b); });
    for (std::size_t i = 1; i < genomes.size(); ++i)
        ASSERT_LT(genomeHash(genomes[i - 1]), genomeHash(genomes[i])) << "no two hashes alike";
    struct Case {
        const char* name;
        std::vector<int> carriers;  // of genomes[0], genomes[1], ...
        std::size_t count;
        int top;  // the index of the genome the row names
    };
    const Case cases[] = {
        {"one genome", {3}, 3, 0},
        {"more carriers beat a smaller hash", {1, 2}, 2, 1},
        {"a tie of two", {2, 2}, 2, 0},
        {"a tie behind a less carried smaller hash", {1, 2, 2}, 2, 1},
        {"a tie of the two largest hashes", {0, 0, 0, 0, 0, 0, 3, 3}, 3, 6},
        {"every genome tied", {2, 2, 2, 2, 2, 2, 2, 2}, 2, 0},
    };
    for (const Case& c : cases) {
        // Both orders of placing, so that neither the first nor the last genome seen wins
        // a tie by its place.
        for (bool reversed : {false, true}) {
            const std::string row = std::string(c.name) + (reversed ? ", reversed" : "");
            std::vector<int> order;
            for (std::size_t g = 0; g < c.carriers.size(); ++g) {
                for (int k = 0; k < c.carriers[g]; ++k) order.push_back(static_cast<int>(g));
            }
            if (reversed) std::reverse(order.begin(), order.end());
            World w(smallConfig(10, 10));
            // The lab keeps a record of every critter, as a run does.
            LabState state;
            LabObserver observer(state);
            w.sim->setObserver(&observer);
            for (std::size_t i = 0; i < order.size(); ++i) {
                const int cell = static_cast<int>(i);
                w.place(cell % 10, cell / 10, 0, 50, genomes[static_cast<std::size_t>(order[i])]);
            }
            const Row r = measureRow(*w.sim, state, markOf(*w.sim, state));
            EXPECT_EQ(r.commonCount, c.count) << row;
            EXPECT_EQ(hashText(r.commonHash), hashText(genomeHash(genomes[c.top]))) << row;
            const auto distinct = static_cast<std::size_t>(
                std::count_if(c.carriers.begin(), c.carriers.end(), [](int n) { return n > 0; }));
            EXPECT_EQ(r.distinctGenomes, distinct) << row;
        }
    }
}

}  // namespace
