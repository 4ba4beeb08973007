// Genotype groups: small worlds of genomes built by hand, and random families of related
// genomes against the plain definition, every pair compared.
#include "lab/core/groups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::uint32_t> groupsOf(const std::vector<Genome>& genomes, unsigned distance) {
    std::vector<const Genome*> pointers;
    for (const Genome& g : genomes) pointers.push_back(&g);
    return genotypeGroups(pointers, distance);
}

// The definition itself: every pair of one length compared, joined when within distance,
// groups numbered by their first genome.
std::vector<std::uint32_t> everyPair(const std::vector<Genome>& genomes, unsigned distance) {
    std::vector<std::size_t> parent(genomes.size());
    std::iota(parent.begin(), parent.end(), std::size_t{0});
    const auto find = [&](std::size_t x) {
        while (parent[x] != x) x = parent[x] = parent[parent[x]];
        return x;
    };
    for (std::size_t i = 0; i < genomes.size(); ++i) {
        for (std::size_t j = i + 1; j < genomes.size(); ++j) {
            const std::size_t length = genomes[i].size();
            if (genomes[j].size() != length) continue;
            const unsigned char* a = genomes[i].data();
            const unsigned char* b = genomes[j].data();
            unsigned differ = 0;
            for (std::size_t o = 0; o < length && differ <= distance; ++o) differ += a[o] != b[o];
            if (differ <= distance) parent[find(i)] = find(j);
        }
    }
    std::vector<std::uint32_t> out(genomes.size());
    std::vector<std::size_t> roots;
    for (std::size_t i = 0; i < genomes.size(); ++i) {
        const std::size_t root = find(i);
        std::size_t number = 0;
        while (number < roots.size() && roots[number] != root) ++number;
        if (number == roots.size()) roots.push_back(root);
        out[i] = static_cast<std::uint32_t>(number);
    }
    return out;
}

// A genome of `length` bytes, all `fill` but the given offsets, which are `to`.
Genome with(std::size_t length, std::vector<std::size_t> changed, unsigned char fill = 7,
            unsigned char to = 9) {
    Genome g(length, fill);
    for (std::size_t o : changed) g[o] = to;
    return g;
}

}  // namespace

TEST(GenotypeGroups, HandBuiltCases) {
    struct Case {
        const char* name;
        std::vector<Genome> genomes;
        unsigned distance;
        std::vector<std::uint32_t> groups;
    };
    const Genome base = with(12, {});
    // Nineteen genomes that share their first half, each 2 from every other, and one that
    // shares neither half with any: enough pairs that the first half's bucket is split
    // again, and the lone genome must not be taken for one of the crowd.
    std::vector<Genome> crowd;
    for (unsigned char i = 1; i <= 19; ++i) crowd.push_back(Genome{0, 0, i, i});
    crowd.push_back(Genome{5, 5, 1, 2});
    std::vector<std::uint32_t> apart(crowd.size());
    std::iota(apart.begin(), apart.end(), 0u);
    const Case cases[] = {
        {"no genomes", {}, 2, {}},
        {"one genome", {base}, 2, {0}},
        {"a pair at exactly the distance", {base, with(12, {0, 5, 11})}, 3, {0, 0}},
        {"a pair one past the distance", {base, with(12, {0, 5, 6, 11})}, 3, {0, 1}},
        {"a long pair at exactly the distance", {with(64, {}), with(64, {0, 5, 11})}, 3, {0, 0}},
        {"a long pair one past it", {with(64, {}), with(64, {0, 5, 11, 60})}, 3, {0, 1}},
        {"every offset differs, one more than the distance",
         {Genome{1, 2, 3}, Genome{4, 5, 6}},
         2,
         {0, 1}},
        // The ends differ in 6 offsets; each is 3 from the middle, which comes last.
        {"a chain joined only through its middle genome",
         {with(12, {0, 1, 2}), with(12, {3, 4, 5}), base},
         3,
         {0, 0, 0}},
        {"the same ends without the middle", {with(12, {0, 1, 2}), with(12, {3, 4, 5})}, 3, {0, 1}},
        // 0 -> 1 -> 2 -> 3, each 2 from the next, the ends 6 apart; listed out of order.
        {"a long chain listed out of order",
         {with(12, {0, 1, 2, 3, 4, 5}), base, with(12, {0, 1, 2, 3}), with(12, {0, 1})},
         2,
         {0, 0, 0, 0}},
        {"differences crowded into one block",
         {base, with(12, {0, 1}), with(12, {0, 1, 2, 3})},
         2,
         {0, 0, 0}},
        {"differences one in each block", {base, with(12, {0, 4, 8})}, 2, {0, 1}},
        {"equal genomes at distance 0",
         {base, with(12, {3}), base, with(12, {3})},
         0,
         {0, 1, 0, 1}},
        {"one substitution apart at distance 0", {base, with(12, {3})}, 0, {0, 1}},
        {"groups numbered by their first genome",
         {with(12, {0, 1, 2, 3, 4, 5, 6, 7}), base, with(12, {0, 1, 2, 3, 4, 5, 6, 7, 8}),
          with(12, {0})},
         1,
         {0, 1, 0, 1}},
        {"lengths differ, even when every byte is within the distance",
         {Genome{1, 2, 3}, Genome{1, 2, 3, 4}, Genome{1, 2, 3}},
         8,
         {0, 1, 0}},
        {"a distance at least the length joins every genome of that length",
         {Genome{1, 2, 3}, Genome{4, 5, 6}, Genome{7, 8}, Genome{7, 9}},
         3,
         {0, 0, 1, 1}},
        {"empty genomes are one group, apart from the others",
         {Genome{}, Genome{1}, Genome{}},
         0,
         {0, 1, 0}},
        {"a genome apart from a crowd that shares a block", crowd, 1, apart},
        // Bytes that agree but at shifted offsets count for nothing.
        {"a shifted copy is far",
         {Genome{1, 2, 3, 4, 5, 6, 7, 8}, Genome{8, 1, 2, 3, 4, 5, 6, 7}},
         4,
         {0, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(groupsOf(c.genomes, c.distance), c.groups) << c.name;
        EXPECT_EQ(everyPair(c.genomes, c.distance), c.groups) << c.name << " (every pair)";
    }
}

// Families grown as the world grows them: a few founders, then children of random members
// with a few substituted offsets, bytes drawn from a small alphabet so that blocks agree
// by chance too. Sizes run to hundreds, so that buckets of close relatives are large and
// both ways of settling a bucket are taken.
TEST(GenotypeGroups, RandomFamiliesGroupAsEveryPairDoes) {
    std::mt19937 random(20270103);
    const auto below = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    const std::size_t lengths[] = {1, 3, 8, 17, 40, 64, 100};
    const unsigned distances[] = {0, 1, 2, 3, 4, 6, 8, 16};
    for (int set = 0; set < 240; ++set) {
        const unsigned alphabet = set % 3 == 0 ? 2u : set % 3 == 1 ? 4u : 256u;
        const std::size_t count = set % 8 == 0 ? 400 + below(400) : 1 + below(150);
        const std::size_t mutations = 1 + below(set % 2 == 0 ? 3 : 8);
        const unsigned distance = distances[below(std::size(distances))];
        std::size_t kinds[2] = {lengths[below(std::size(lengths))],
                                lengths[below(std::size(lengths))]};
        std::vector<Genome> genomes;
        const std::size_t founders = 1 + below(4);
        for (std::size_t f = 0; f < founders && genomes.size() < count; ++f) {
            Genome g(kinds[f % 2]);
            for (auto& b : g) b = static_cast<unsigned char>(below(alphabet));
            genomes.push_back(g);
        }
        while (genomes.size() < count) {
            Genome child = genomes[below(genomes.size())];
            if (!child.empty()) {
                const std::size_t n = below(mutations + 1);
                for (std::size_t m = 0; m < n; ++m) {
                    child[below(child.size())] = static_cast<unsigned char>(below(alphabet));
                }
            }
            genomes.push_back(child);
        }
        // Shuffled, so that a child may come before its parent.
        std::shuffle(genomes.begin(), genomes.end(), random);
        const std::string where =
            "set " + std::to_string(set) + ": " + std::to_string(genomes.size()) +
            " genomes of lengths " + std::to_string(kinds[0]) + " and " + std::to_string(kinds[1]) +
            ", alphabet " + std::to_string(alphabet) + ", distance " + std::to_string(distance);
        ASSERT_EQ(groupsOf(genomes, distance), everyPair(genomes, distance)) << where;
    }
}

// Close relatives of one long genome, as an evolved world holds them: buckets of over a
// thousand that agree on most blocks (large enough to be sorted by their keys' bits
// rather than compared), the distance small and large.
TEST(GenotypeGroups, ManyCloseRelativesGroupAsEveryPairDoes) {
    std::mt19937 random(7);
    for (const unsigned distance : {1u, 2u, 4u, 8u}) {
        for (const std::size_t mutations : {1u, 4u}) {
            std::vector<Genome> genomes{Genome(256, 0)};
            for (auto& b : genomes[0]) b = static_cast<unsigned char>(random() & 0xff);
            while (genomes.size() < 1200) {
                Genome child = genomes[random() % genomes.size()];
                for (std::size_t m = 0; m < mutations; ++m) {
                    child[random() % child.size()] = static_cast<unsigned char>(random() & 0xff);
                }
                genomes.push_back(child);
            }
            std::shuffle(genomes.begin(), genomes.end(), random);
            EXPECT_EQ(groupsOf(genomes, distance), everyPair(genomes, distance))
                << "distance " << distance << ", " << mutations << " mutations a child";
        }
    }
}
