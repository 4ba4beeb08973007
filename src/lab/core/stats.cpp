#include "lab/core/stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <unordered_map>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "lab/core/groups.h"
#include "lab/core/labstate.h"
#include "lab/core/modes.h"
#include "lab/core/phenotype.h"
#include "lineage/population.h"
#include "world/invariants.h"
#include "world/sim.h"

std::uint64_t genomeHash(const Genome& genome) {
    return XXH3_64bits(genome.data(), genome.size());
}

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
    std::vector<unsigned char> full;
    const unsigned char* map = executed.data();
    if (ran < genome.size()) {
        full.assign(genome.size(), 0);
        std::copy(executed.begin(), executed.begin() + static_cast<std::ptrdiff_t>(ran),
                  full.begin());
        map = full.data();
    }
    XXH3_state_t state;
    XXH3_64bits_reset_withSeed(&state, XXH3_64bits(map, genome.size()));
    unsigned char block[256];
    for (std::size_t at = 0; at < genome.size(); at += sizeof block) {
        const std::size_t n = std::min(sizeof block, genome.size() - at);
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
        if (n == 0) continue;
        const double p = static_cast<double>(n) / total;
        sum -= p * std::log(p);
    }
    return sum;
}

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
    __extension__ typedef unsigned __int128 Wide;
    Wide pairSum = 0;
    std::uint64_t branches = 0;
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
                const Member* child = *top.next++;
                stack.push_back(Frame{child, child->childList().begin(), 0});
                continue;
            }
            const Member* m = top.member;
            const std::uint64_t below = top.below + (m->getCritter() != nullptr ? 1 : 0);
            stack.pop_back();
            if (const Member* parent = m->getParent()) {
                const std::uint64_t length = m->getDepth() - parent->getDepth();
                branches += length;
                pairSum += static_cast<Wide>(length) * below * (living - below);
            }
            if (!stack.empty()) stack.back().below += below;
        }
    }
    row.phylogeneticDiversity = branches;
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

std::string csvText(const CsvValue& v) {
    switch (v.kind) {
        case CsvValue::Kind::integer:
            return std::to_string(v.integer);
        case CsvValue::Kind::natural:
            return std::to_string(v.natural);
        case CsvValue::Kind::real: {
            char text[400];
            std::snprintf(text, sizeof text, "%.*f", v.digits, v.real);
            return text;
        }
        case CsvValue::Kind::hash:
            return hashText(v.natural);
        case CsvValue::Kind::text:
            return v.text;
        case CsvValue::Kind::empty:
            break;
    }
    return {};
}

namespace {

CsvValue whole(std::int64_t n) {
    return {CsvValue::Kind::integer, n, 0, 0, 0, {}};
}
CsvValue count(std::uint64_t n) {
    return {CsvValue::Kind::natural, 0, n, 0, 0, {}};
}
CsvValue real(double x, int digits) {
    return {CsvValue::Kind::real, 0, 0, x, digits, {}};
}
CsvValue hash(std::uint64_t h) {
    return {CsvValue::Kind::hash, 0, h, 0, 0, {}};
}

// The value when the row has it, else an empty field.
CsvValue when(bool known, CsvValue v) {
    return known ? v : CsvValue{};
}

constexpr const char* kWhole = "integer";
constexpr const char* kReal3 = "real, 3 digits";
constexpr const char* kReal6 = "real, 6 digits";
constexpr const char* kHash = "hash, 16 hex digits";
constexpr const char* kWords = "words";

// A column of the pair or more the README tells of in one line: its meaning is the column's
// before it.
constexpr const char* kAsBefore = "";

const std::vector<CsvColumn> kColumns = {
    {"day", kWhole, "the world's date after the row's day, as the window shows it",
     [](const Row& r) { return whole(r.day); }},
    {"population", kWhole, "living critters", [](const Row& r) { return whole(r.population); }},
    {"births", kWhole, "children born since the previous row (divisions)",
     [](const Row& r) { return whole(r.births); }},
    {"deaths", kWhole, "critters that died since the previous row",
     [](const Row& r) { return whole(r.deaths); }},
    {"top_ups", kWhole, "fresh random critters the top-up added since the previous row",
     [](const Row& r) { return whole(r.topUps); }},
    {"food", kWhole, "food units on the whole field", [](const Row& r) { return whole(r.food); }},
    {"mean_energy", kReal3, "over the living critters (0 with none)",
     [](const Row& r) { return real(r.meanEnergy, 3); }},
    {"max_energy", kWhole, kAsBefore, [](const Row& r) { return whole(r.maxEnergy); }},
    {"instructions", kWhole, "instructions the critters executed since the previous row",
     [](const Row& r) { return count(r.instructions); }},
    {"lineages", kWhole, "founders whose lineage still lives (the tree's roots)",
     [](const Row& r) { return count(r.lineages); }},
    {"tree_members", kWhole,
     "members of the genealogy tree: the living and the dead ancestors that join them",
     [](const Row& r) { return count(r.treeMembers); }},
    {"max_depth", kWhole, "the most divisions between a living critter and its founder",
     [](const Row& r) { return count(r.greatestDepth); }},
    {"distinct_genomes", kWhole, "different genomes among the living",
     [](const Row& r) { return count(r.distinctGenomes); }},
    {"top_genome_count", kWhole,
     "carriers of the most common genome, and its hash (XXH3-64 of the bytes, in hex; the "
     "smallest hash among equally common ones)",
     [](const Row& r) { return count(r.commonCount); }},
    {"top_genome_hash", kHash, kAsBefore,
     [](const Row& r) { return when(r.commonCount > 0, hash(r.commonHash)); }},
    {"phylogenetic_diversity", kWhole,
     "the sum of the branch lengths of the living genealogy tree (as `--tree` writes it), in "
     "divisions",
     [](const Row& r) { return count(r.phylogeneticDiversity); }},
    {"mrca_serial", kWhole,
     "the most recent common ancestor of the living: the deepest tree member every living "
     "critter descends from or is; its serial, its depth, and the days since it appeared. "
     "Empty while several lineages live",
     [](const Row& r) { return when(r.hasAncestor, count(r.ancestorSerial)); }},
    {"mrca_depth", kWhole, kAsBefore,
     [](const Row& r) { return when(r.hasAncestor, count(r.ancestorDepth)); }},
    {"mrca_age", kWhole, kAsBefore,
     [](const Row& r) { return when(r.hasAncestor, whole(r.ancestorAge)); }},
    {"mrca_changes", kWhole,
     "how many times, since the run began, a day ended with a different common ancestor than "
     "the last one there was",
     [](const Row& r) { return count(r.ancestorChanges); }},
    {"mean_pairwise_distance", kReal6,
     "the mean over every pair of living critters of the divisions between them through their "
     "nearest common member (through the root, at depth 0, across lineages); empty with fewer "
     "than two. Summed in one walk of the tree: each branch counts its length times the living "
     "below it times the living elsewhere",
     [](const Row& r) { return when(r.population >= 2, real(r.meanPairwiseDistance, 6)); }},
    {"genome_shannon", kReal6,
     "Shannon's index (-sum p ln p) and Simpson's (1 - sum p^2, the chance that two critters "
     "drawn with replacement differ) over the genomes' shares of the living",
     [](const Row& r) { return real(r.genomeShannon, 6); }},
    {"genome_simpson", kReal6, kAsBefore, [](const Row& r) { return real(r.genomeSimpson, 6); }},
    {"distinct_phenotypes", kWhole,
     "the same over standard-test phenotypes, below: a genome's, whatever its carrier's world "
     "or age",
     [](const Row& r) { return count(r.distinctPhenotypes); }},
    {"phenotype_shannon", kReal6, kAsBefore,
     [](const Row& r) { return real(r.phenotypeShannon, 6); }},
    {"phenotype_simpson", kReal6, kAsBefore,
     [](const Row& r) { return real(r.phenotypeSimpson, 6); }},
    {"genotype_groups", kWhole,
     "groups of the living genomes by single linkage: two genomes of one length that differ in "
     "at most `--group-distance` bytes (default 4) are in one group, and so is a chain of "
     "such; genomes of two lengths never are",
     [](const Row& r) { return count(r.genotypeGroups); }},
    {"group_shannon", kReal6, "Shannon's index over the groups' shares of the living",
     [](const Row& r) { return real(r.groupShannon, 6); }},
    {"group_evenness", kReal6,
     "`group_shannon` and `phenotype_shannon` over ln(`population`): 1 when every critter is a "
     "group (a phenotype) of its own, 0 when all are one; empty with fewer than two critters",
     [](const Row& r) { return when(r.population >= 2, real(r.groupEvenness, 6)); }},
    {"phenotype_evenness", kReal6, kAsBefore,
     [](const Row& r) { return when(r.population >= 2, real(r.phenotypeEvenness, 6)); }},
    {"persistent", kWhole,
     "members of the row's persistent set: the critters living at the last row at or before "
     "`--persistence` days (f, default 1000) before this one that live now or have a living "
     "descendant, dead or not. Empty, as are the four columns after it, until a row comes f "
     "days or more after the first row the run measured (or, on `--load` of an older snapshot "
     "or with a new `--persistence`, the first row after the load)",
     [](const Row& r) { return when(r.modes.known, count(r.modes.persistent)); }},
    {"modes_change", kWhole, "phenotypes in the persistent set that were not in the last row's",
     [](const Row& r) { return when(r.modes.known, count(r.modes.change)); }},
    {"modes_novelty", kWhole, "phenotypes in the persistent set that were in no earlier row's",
     [](const Row& r) { return when(r.modes.known, count(r.modes.novelty)); }},
    {"modes_ecology", kReal6, "Shannon's index over the phenotypes' shares of the persistent set",
     [](const Row& r) { return when(r.modes.known, real(r.modes.ecology, 6)); }},
    {"modes_complexity", kWhole,
     "the greatest complexity among the persistent set's phenotypes: the bytes the standard "
     "test ran",
     [](const Row& r) { return when(r.modes.known, count(r.modes.complexity)); }},
    {"environment", kWords,
     "what the run's `--environment` has in force on the row's last day: each season as "
     "`name:low` or `name:high` (square) or `name=value` (sine), the latest step of each "
     "parameter by its name, and the latest event that has happened, separated by spaces; "
     "empty without an environment",
     [](const Row& r) {
         CsvValue v;
         if (!r.environment.empty()) {
             v.kind = CsvValue::Kind::text;
             v.text = r.environment;
         }
         return v;
     }},
};

}  // namespace

const std::vector<CsvColumn>& csvColumns() {
    return kColumns;
}

std::string csvHeader() {
    std::string line;
    for (const CsvColumn& c : kColumns) line += (line.empty() ? "" : ",") + std::string(c.name);
    return line + "\n";
}

std::string csvLine(const Row& r) {
    std::string line;
    for (std::size_t i = 0; i < kColumns.size(); ++i)
        line += (i == 0 ? "" : ",") + csvText(kColumns[i].value(r));
    return line + "\n";
}

std::string csvColumnTable() {
    std::string table = "| column | value | meaning |\n|--------|-------|---------|\n";
    for (std::size_t i = 0; i < kColumns.size();) {
        // The columns that share this one's line.
        std::size_t end = i + 1;
        while (end < kColumns.size() && *kColumns[end].meaning == '\0') ++end;
        std::string names;
        std::string values;
        for (std::size_t j = i; j < end; ++j) {
            names += (j == i ? "`" : ", `") + std::string(kColumns[j].name) + "`";
            const std::string value = kColumns[j].format;
            if (values.find(value) == std::string::npos) values += (j == i ? "" : "; ") + value;
        }
        table += "| " + names + " | " + values + " | " + kColumns[i].meaning + " |\n";
        i = end;
    }
    return table;
}
