#include "lab/stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <unordered_map>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "lab/groups.h"
#include "lab/labstate.h"
#include "lab/modes.h"
#include "lab/phenotype.h"
#include "lineage/population.h"
#include "world/invariants.h"
#include "world/sim.h"

std::uint64_t genomeHash(const Genome& genome) {
    return XXH3_64bits(genome.data(), genome.size());
}

// The buffer holds 16 digits and the terminator. Leading zeros are kept, so 255 becomes
// 00000000000000ff and the text has a fixed width.
std::string hashText(std::uint64_t hash) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

RowMark markOf(const Sim& sim, const LabState& state) {
    return RowMark{state.births, state.deaths, state.topUps, sim.getInstructionsRun()};
}

Row measureRow(const Sim& sim, LabState& state, const RowMark& since) {
    Row row{};
    row.day = sim.getDate();
    row.population = sim.getNumCritters();
    row.births = state.births - since.births;
    row.deaths = state.deaths - since.deaths;
    row.topUps = state.topUps - since.topUps;
    row.instructions = sim.getInstructionsRun() - since.instructions;

    const Field& field = sim.getField();
    for (int y = 0; y < field.getHeight(); ++y) {
        for (int x = 0; x < field.getWidth(); ++x) row.food += field.getFood(x, y);
    }

    std::int64_t energy = 0;
    std::unordered_map<std::uint64_t, std::size_t> carriers;
    carriers.reserve(static_cast<std::size_t>(row.population));
    for (const Critter* c : sim.getCritters()) {
        energy += c->getEnergy();
        row.maxEnergy = std::max(row.maxEnergy, c->getEnergy());
        row.greatestDepth = std::max(row.greatestDepth, c->getMember()->getDepth());
        ++carriers[genomeHash(c->getGenome())];
    }
    if (row.population > 0) row.meanEnergy = static_cast<double>(energy) / row.population;
    row.distinctGenomes = carriers.size();
    for (const auto& [hash, count] : carriers) {
        if (count > row.commonCount || (count == row.commonCount && hash < row.commonHash)) {
            row.commonCount = count;
            row.commonHash = hash;
        }
    }
    row.lineages = sim.getPopulation().getFounders().size();
    row.treeMembers = countMembers(sim.getPopulation());
    measureDiversity(sim, state, row);
    measureModes(sim, state, row);
    return row;
}

std::uint64_t phenotypeHash(const Genome& genome, const std::vector<unsigned char>& executed) {
    // The genome with every byte that never ran as 0, hashed with the map itself as the
    // seed, so that an unexecuted byte and an executed zero differ. A map shorter than its
    // genome (none yet) counts as nothing run. In blocks, since a row hashes every living
    // critter: the masking loop is one the compiler vectorises.
    const std::size_t ran = std::min(genome.size(), executed.size());
    // Filled only when the map is shorter than the genome, with zeros for the missing tail;
    // otherwise the map is read in place without a copy. Map bytes past the genome's end are
    // ignored.
    std::vector<unsigned char> full;
    const unsigned char* map = executed.data();
    if (ran < genome.size()) {
        full.assign(genome.size(), 0);
        std::copy(executed.begin(), executed.begin() + static_cast<std::ptrdiff_t>(ran),
                  full.begin());
        map = full.data();
    }
    XXH3_state_t state;
    // The seed hashes the map's raw bytes while the mask below only tests for non-zero, so equal
    // phenotypes need equal mark values as well as equal offsets.
    XXH3_64bits_reset_withSeed(&state, XXH3_64bits(map, genome.size()));
    unsigned char block[256];
    for (std::size_t at = 0; at < genome.size(); at += sizeof block) {
        const std::size_t n = std::min(sizeof block, genome.size() - at);
        // Subtracting 1 from 0u gives all ones and subtracting 0 gives zero, so the byte is kept
        // or cleared without a branch: 0x5a stays 0x5a where the map is set and becomes 0
        // elsewhere.
        for (std::size_t i = 0; i < n; ++i)
            block[i] = static_cast<unsigned char>(genome[at + i] & (0u - (map[at + i] != 0)));
        XXH3_64bits_update(&state, block, n);
    }
    return XXH3_64bits_digest(&state);
}

double shannonIndex(const std::vector<std::size_t>& groups) {
    std::vector<std::size_t> sizes = groups;
    // Summed in one order whatever order the groups came in, so that every build writes the
    // same digits.
    std::sort(sizes.begin(), sizes.end());
    double total = 0, sum = 0;
    for (std::size_t n : sizes) total += static_cast<double>(n);
    if (total == 0) return 0;
    for (std::size_t n : sizes) {
        // An empty group adds nothing, but log(0) is minus infinity and 0 times that is NaN, which
        // would spoil the whole sum.
        if (n == 0) continue;
        const double p = static_cast<double>(n) / total;
        sum -= p * std::log(p);
    }
    return sum;
}

// The sums are integers, so group order cannot affect the result. Groups of 3 and 1 give total 4
// and squares 10, hence 1 - 10/16 = 0.375.
double simpsonIndex(const std::vector<std::size_t>& groups) {
    std::uint64_t total = 0, squares = 0;
    for (std::size_t n : groups) {
        total += n;
        squares += static_cast<std::uint64_t>(n) * n;
    }
    if (total == 0) return 0;
    const double t = static_cast<double>(total);
    return 1.0 - static_cast<double>(squares) / (t * t);
}

namespace {

// The sizes come out in unspecified order, are never zero and add up to the number of keys.
std::vector<std::size_t> groupSizes(const std::vector<std::uint64_t>& keys) {
    std::unordered_map<std::uint64_t, std::size_t> count;
    count.reserve(keys.size());
    for (std::uint64_t k : keys) ++count[k];
    std::vector<std::size_t> sizes;
    sizes.reserve(count.size());
    for (const auto& [key, n] : count) sizes.push_back(n);
    return sizes;
}

// The tree's branch lengths and living counts in one walk: phylogenetic diversity, and the
// sum over branches of length x living below x living elsewhere, which is the sum of the
// distances over every pair of living critters.
void measureTree(const Population& population, std::uint64_t living, Row& row) {
    // A product of a length and two head counts, summed over the tree, may outgrow 64 bits.
    __extension__ typedef unsigned __int128 Wide;
    Wide pairSum = 0;
    std::uint64_t branches = 0;
    // One level of the depth-first walk, with the next child to visit. An explicit stack keeps a
    // long lineage from exhausting the call stack.
    struct Frame {
        const Member* member;
        MemberList::const_iterator next;
        std::uint64_t below;  // living critters in its subtree so far
    };
    std::vector<Frame> stack;
    for (const Member* founder : population.getFounders()) {
        stack.push_back(Frame{founder, founder->childList().begin(), 0});
        while (!stack.empty()) {
            Frame& top = stack.back();
            if (top.next != top.member->childList().end()) {
                // The iterator must advance before the push, which may reallocate the stack and
                // leave top dangling; the loop then fetches top afresh.
                const Member* child = *top.next++;
                stack.push_back(Frame{child, child->childList().begin(), 0});
                continue;
            }
            const Member* m = top.member;
            // All children are finished by now, so below is the full count for this subtree. It
            // must not exceed living, or the unsigned subtraction further down would wrap.
            const std::uint64_t below = top.below + (m->getCritter() != nullptr ? 1 : 0);
            stack.pop_back();
            // A founder has no branch above it. For a dead founder with two living children one
            // division deeper, each branch adds 1 x 1 x 1, so the pair sum is 2 over one pair and
            // the mean distance is 2.
            if (const Member* parent = m->getParent()) {
                const std::uint64_t length = m->getDepth() - parent->getDepth();
                branches += length;
                pairSum += static_cast<Wide>(length) * below * (living - below);
            }
            if (!stack.empty()) stack.back().below += below;
        }
    }
    row.phylogeneticDiversity = branches;
    // Fewer than two living critters form no pair, and the divisor would be 0.
    if (living >= 2)
        row.meanPairwiseDistance =
            static_cast<double>(pairSum) / static_cast<double>(living * (living - 1) / 2);
}

}  // namespace

void measureDiversity(const Sim& sim, LabState& state, Row& row) {
    const std::uint64_t living = static_cast<std::uint64_t>(sim.getNumCritters());
    measureTree(sim.getPopulation(), living, row);
    if (const Member* ancestor = commonAncestorOf(sim.getPopulation())) {
        const MemberRecord& r = state.recordOf(ancestor);
        row.hasAncestor = true;
        row.ancestorSerial = r.serial;
        row.ancestorDepth = ancestor->getDepth();
        row.ancestorAge = sim.getDate() - r.born;
    }
    row.ancestorChanges = state.ancestorChanges;

    std::vector<const Genome*> genomes;
    std::vector<std::uint64_t> hashes;
    genomes.reserve(static_cast<std::size_t>(living));
    hashes.reserve(static_cast<std::size_t>(living));
    for (const Critter* c : sim.getCritters()) {
        genomes.push_back(&c->getGenome());
        hashes.push_back(genomeHash(c->getGenome()));
    }
    state.phenotypes.atRow(sim.getDate());
    const std::vector<Phenotype> shown = state.phenotypes.phenotypes(genomes, hashes);
    std::vector<std::uint64_t> phenotypes;
    phenotypes.reserve(shown.size());
    for (const Phenotype& p : shown) phenotypes.push_back(p.hash);
    const std::vector<std::size_t> byGenome = groupSizes(hashes);
    const std::vector<std::size_t> byPhenotype = groupSizes(phenotypes);
    row.genomeShannon = shannonIndex(byGenome);
    row.genomeSimpson = simpsonIndex(byGenome);
    row.distinctPhenotypes = byPhenotype.size();
    row.phenotypeShannon = shannonIndex(byPhenotype);
    row.phenotypeSimpson = simpsonIndex(byPhenotype);

    std::vector<std::size_t> byGroup;
    for (std::uint32_t g : genotypeGroups(genomes, state.groupDistance)) {
        if (g >= byGroup.size()) byGroup.resize(g + 1, 0);
        ++byGroup[g];
    }
    row.genotypeGroups = byGroup.size();
    row.groupShannon = shannonIndex(byGroup);
    if (living >= 2) {
        const double most = std::log(static_cast<double>(living));
        row.groupEvenness = row.groupShannon / most;
        row.phenotypeEvenness = row.phenotypeShannon / most;
    }
}

namespace {

// Each living critter and its nearest living ancestor in the tree (null for none), the
// shallower first, so that an ancestor comes before its descendants.
std::vector<std::pair<const Member*, const Member*>> livingAncestors(const Sim& sim) {
    std::vector<std::pair<const Member*, const Member*>> out;
    for (const Critter* c : sim.getCritters()) {
        const Member* up = c->getMember()->getParent();
        while (up != nullptr && up->getCritter() == nullptr) up = up->getParent();
        out.emplace_back(c->getMember(), up);
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return a.first->getDepth() < b.first->getDepth();
    });
    return out;
}

}  // namespace

void measureModes(const Sim& sim, LabState& state, Row& row) {
    row.modes = ModesRow{};
    const std::int64_t day = sim.getDate();
    PersistenceFilter& filter = state.filter;
    // The filter's genealogy is sampled at rows a tenth of the filter apart or more, so that
    // it holds some ten rows of nodes whatever the rows' spacing: a row sooner after the last
    // one it took leaves the MODES columns empty.
    const std::int64_t spacing = std::max<std::int64_t>(1, state.persistence / 10);
    if (filter.hasRows() && day < filter.lastRowDay() + spacing) return;
    // The first row the filter takes learns the living's kinship from the tree; from then on
    // it hears every birth and death.
    if (!filter.enabled()) filter.enable(livingAncestors(sim));
    std::vector<const Genome*> genomes;
    std::vector<std::uint64_t> hashes;
    for (const Critter* c : sim.getCritters()) {
        genomes.push_back(&c->getGenome());
        hashes.push_back(genomeHash(c->getGenome()));
    }
    state.phenotypes.atRow(day);
    const std::vector<Phenotype> shown = state.phenotypes.phenotypes(genomes, hashes);
    std::vector<std::pair<const Member*, ModesType>> living;
    living.reserve(shown.size());
    std::size_t at = 0;
    for (const Critter* c : sim.getCritters()) {
        const Phenotype& p = shown[at++];
        living.emplace_back(c->getMember(), ModesType{p.hash, p.complexity});
    }
    const std::optional<std::vector<ModesType>> persistent =
        filter.takeRow(day, living, state.persistence);
    if (persistent) row.modes = state.modes.next(*persistent);
}

std::string csvHeader() {
    return "day,population,births,deaths,top_ups,food,mean_energy,max_energy,instructions,"
           "lineages,tree_members,max_depth,distinct_genomes,top_genome_count,top_genome_hash,"
           "phylogenetic_diversity,mrca_serial,mrca_depth,mrca_age,mrca_changes,"
           "mean_pairwise_distance,genome_shannon,genome_simpson,distinct_phenotypes,"
           "phenotype_shannon,phenotype_simpson,genotype_groups,group_shannon,group_evenness,"
           "phenotype_evenness,persistent,modes_change,modes_novelty,modes_ecology,"
           "modes_complexity\n";
}

namespace {

// The diversity columns, from phylogenetic_diversity on, with a leading comma. Columns of
// something that does not exist (no common ancestor, no pair) are empty.
std::string diversityColumns(const Row& r) {
    char text[400];
    // Three empty fields, each with its trailing comma. The filled form ends in a comma too, which
    // is why the format below has none between the ancestor and the next number.
    std::string ancestor = ",,,";
    if (r.hasAncestor) {
        std::snprintf(text, sizeof text, "%llu,%u,%lld,",
                      static_cast<unsigned long long>(r.ancestorSerial), r.ancestorDepth,
                      static_cast<long long>(r.ancestorAge));
        ancestor = text;
    }
    std::string pairs;
    if (r.population >= 2) {
        std::snprintf(text, sizeof text, "%.6f", r.meanPairwiseDistance);
        pairs = text;
    }
    // The buffer is reused here, which works because the ancestor and pair texts were already
    // copied into strings of their own.
    std::snprintf(text, sizeof text, ",%llu,%s%llu,%s,%.6f,%.6f,%zu,%.6f,%.6f",
                  static_cast<unsigned long long>(r.phylogeneticDiversity), ancestor.c_str(),
                  static_cast<unsigned long long>(r.ancestorChanges), pairs.c_str(),
                  r.genomeShannon, r.genomeSimpson, r.distinctPhenotypes, r.phenotypeShannon,
                  r.phenotypeSimpson);
    return text;
}

// The columns from genotype_groups on, with a leading comma; evenness needs two critters,
// and the MODES columns a persistent set.
std::string groupColumns(const Row& r) {
    char text[400];
    std::string evenness = ",";
    if (r.population >= 2) {
        std::snprintf(text, sizeof text, "%.6f,%.6f", r.groupEvenness, r.phenotypeEvenness);
        evenness = text;
    }
    std::string modes = ",,,,";
    if (r.modes.known) {
        std::snprintf(text, sizeof text, "%zu,%zu,%zu,%.6f,%u", r.modes.persistent, r.modes.change,
                      r.modes.novelty, r.modes.ecology, r.modes.complexity);
        modes = text;
    }
    std::snprintf(text, sizeof text, ",%zu,%.6f,%s,%s", r.genotypeGroups, r.groupShannon,
                  evenness.c_str(), modes.c_str());
    return text;
}

}  // namespace

std::string csvLine(const Row& r) {
    char text[400];
    std::snprintf(
        text, sizeof text, "%lld,%d,%lld,%lld,%lld,%lld,%.3f,%d,%llu,%zu,%zu,%u,%zu,%zu,%s",
        static_cast<long long>(r.day), r.population, static_cast<long long>(r.births),
        static_cast<long long>(r.deaths), static_cast<long long>(r.topUps),
        static_cast<long long>(r.food), r.meanEnergy, r.maxEnergy,
        static_cast<unsigned long long>(r.instructions), r.lineages, r.treeMembers, r.greatestDepth,
        r.distinctGenomes, r.commonCount, r.commonCount > 0 ? hashText(r.commonHash).c_str() : "");
    return text + diversityColumns(r) + groupColumns(r) + "\n";
}
