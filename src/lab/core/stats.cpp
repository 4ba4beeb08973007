#include "lab/core/stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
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

// The living's genomes told apart: each critter's hash once, sorted with its place in the
// walk (64-bit keys, no map), then the distinct genomes by ascending hash with their
// carriers. Their phenotypes come from the state's cache in one pass over both lists.
void tellGenomes(const Sim& sim, LabState& state) {
    RowScratch& w = state.scratch;
    w.critters.clear();
    w.byHash.clear();
    for (const Critter* c : sim.getCritters()) {
        w.byHash.push_back(
            {genomeHash(c->getGenome()), static_cast<std::uint32_t>(w.critters.size())});
        w.critters.push_back(c);
    }
    std::sort(w.byHash.begin(), w.byHash.end(),
              [](const RowScratch::Keyed& a, const RowScratch::Keyed& b) {
                  return a.key != b.key ? a.key < b.key : a.at < b.at;
              });
    w.distinctOf.resize(w.critters.size());
    w.hashes.clear();
    w.genomes.clear();
    w.carriers.clear();
    for (const RowScratch::Keyed& k : w.byHash) {
        if (w.hashes.empty() || w.hashes.back() != k.key) {
            w.hashes.push_back(k.key);
            w.genomes.push_back(&w.critters[k.at]->getGenome());
            w.carriers.push_back(0);
        }
        ++w.carriers.back();
        w.distinctOf[k.at] = static_cast<std::uint32_t>(w.hashes.size() - 1);
    }
    state.phenotypes.atRow(sim.getDate());
    state.phenotypes.phenotypesInOrder(w.genomes, w.hashes, w.phenotypes);
}

// Whether every critter's genome is the bytes of the one its hash names: two genomes that
// shared a hash would be one genome to the groups.
bool hashesTellGenomesApart(const RowScratch& w) {
    for (std::size_t i = 0; i < w.critters.size(); ++i) {
        const Genome& mine = w.critters[i]->getGenome();
        const Genome* named = w.genomes[w.distinctOf[i]];
        if (&mine != named && mine != *named) return false;
    }
    return true;
}

// Shannon's index of the sizes, which it sorts: summed in one order whatever order the
// groups came in, so that every build writes the same digits.
double shannonSorting(std::vector<std::size_t>& sizes) {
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

// The tree's branch lengths and living counts in one walk: phylogenetic diversity, and the
// sum over branches of length x living below x living elsewhere, which is the sum of the
// distances over every pair of living critters; and its members, living and dead.
void measureTree(const Population& population, std::uint64_t living, RowScratch& w, Row& row) {
    __extension__ typedef unsigned __int128 Wide;
    Wide pairSum = 0;
    std::uint64_t branches = 0;
    std::size_t members = 0;
    std::vector<RowScratch::Frame>& stack = w.stack;
    stack.clear();
    for (const Member* founder : population.getFounders()) {
        stack.push_back({founder, founder->childList().begin(), 0});
        while (!stack.empty()) {
            RowScratch::Frame& top = stack.back();
            if (top.next != top.member->childList().end()) {
                const Member* child = *top.next++;
                stack.push_back({child, child->childList().begin(), 0});
                continue;
            }
            const Member* m = top.member;
            const std::uint64_t below = top.below + (m->getCritter() != nullptr ? 1 : 0);
            stack.pop_back();
            ++members;
            if (const Member* parent = m->getParent()) {
                const std::uint64_t length = m->getDepth() - parent->getDepth();
                branches += length;
                pairSum += static_cast<Wide>(length) * below * (living - below);
            }
            if (!stack.empty()) stack.back().below += below;
        }
    }
    row.treeMembers = members;
    row.phylogeneticDiversity = branches;
    if (living >= 2)
        row.meanPairwiseDistance =
            static_cast<double>(pairSum) / static_cast<double>(living * (living - 1) / 2);
}

// The sum of n bytes, eight at a time: each word's bytes added in pairs into 16-bit lanes,
// 128 words before a lane could overflow, since the build's optimisation leaves a plain loop
// a byte at a time and a row sums every cell.
std::uint64_t sumOfBytes(const unsigned char* bytes, std::size_t n) {
    constexpr std::uint64_t kLanes = 0x00ff00ff00ff00ffULL;
    std::uint64_t total = 0;
    std::size_t i = 0;
    while (i + 8 <= n) {
        std::uint64_t lanes = 0;
        for (int word = 0; word < 128 && i + 8 <= n; ++word, i += 8) {
            std::uint64_t x;
            std::memcpy(&x, bytes + i, 8);
            lanes += (x & kLanes) + ((x >> 8) & kLanes);
        }
        for (int lane = 0; lane < 4; ++lane) total += (lanes >> (16 * lane)) & 0xffff;
    }
    for (; i < n; ++i) total += bytes[i];
    return total;
}

// A row's genomes may be linked from the last row's groups when it adds at most this many
// genomes: each added one is compared with every genome of the row, group by group.
constexpr std::size_t kMostAddedToLink = 16;

std::uint32_t findRoot(std::vector<std::uint32_t>& parent, std::uint32_t x) {
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

void joinRoots(std::vector<std::uint32_t>& parent, std::uint32_t a, std::uint32_t b) {
    a = findRoot(parent, a);
    b = findRoot(parent, b);
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
}

// Whether two genomes of one length differ in at most k offsets.
bool withinDistance(const Genome& a, const Genome& b, unsigned k) {
    if (a.size() != b.size()) return false;
    unsigned differ = 0;
    std::size_t i = 0;
    for (; i + 32 <= a.size(); i += 32) {
        unsigned chunk = 0;
        for (std::size_t j = 0; j < 32; ++j) chunk += a[i + j] != b[i + j];
        differ += chunk;
        if (differ > k) return false;
    }
    for (; i < a.size(); ++i) differ += a[i] != b[i];
    return differ <= k;
}

// The groups of the row's distinct genomes into w.groupOf, from the last row's where few
// genomes came. Two genomes both in the last row and in two of its groups are not within the
// distance (else they would have shared one), so the only links a row can add are those of
// the genomes new to it; a group of the last row is still joined unless it lost a genome, and
// a group that did is linked again among the genomes it kept. The same groups as linking
// every genome afresh, which a row of many new genomes does.
void linkGroups(RowScratch& w, std::uint32_t distance) {
    const std::size_t n = w.hashes.size();
    const bool remembered = !w.lastHashes.empty() && w.lastDistance == distance;
    w.oldOf.assign(n, -1);
    w.added.clear();
    std::size_t kept = 0;
    if (remembered) {
        for (std::size_t i = 0, j = 0; i < n; ++i) {
            while (j < w.lastHashes.size() && w.lastHashes[j] < w.hashes[i]) ++j;
            if (j < w.lastHashes.size() && w.lastHashes[j] == w.hashes[i]) {
                w.oldOf[i] = static_cast<std::int64_t>(j);
                ++kept;
            } else {
                w.added.push_back(static_cast<std::uint32_t>(i));
            }
        }
    }
    if (!remembered || w.added.size() > kMostAddedToLink || kept == 0) {
        distinctGenotypeGroups(w.genomes, distance, w.groupOf);
    } else {
        std::uint32_t oldGroups = 0;
        for (std::uint32_t g : w.lastGroups) oldGroups = std::max(oldGroups, g + 1);
        // A group that lost a genome: fewer of its genomes are here than were.
        w.firstOfGroup.assign(oldGroups, 0);
        for (std::uint32_t g : w.lastGroups) ++w.firstOfGroup[g];
        for (std::size_t i = 0; i < n; ++i)
            if (w.oldOf[i] >= 0)
                --w.firstOfGroup[w.lastGroups[static_cast<std::size_t>(w.oldOf[i])]];
        w.broken.assign(oldGroups, 0);
        for (std::uint32_t g = 0; g < oldGroups; ++g) w.broken[g] = w.firstOfGroup[g] != 0;
        constexpr std::uint32_t kNone = ~std::uint32_t{0};
        w.firstOfGroup.assign(oldGroups, kNone);
        w.parent.resize(n);
        for (std::size_t i = 0; i < n; ++i) w.parent[i] = static_cast<std::uint32_t>(i);
        std::vector<const Genome*> again;
        std::vector<std::uint32_t> againAt, againGroups;
        for (std::uint32_t g = 0; g < oldGroups; ++g) {
            if (!w.broken[g]) continue;
            again.clear();
            againAt.clear();
            for (std::size_t i = 0; i < n; ++i) {
                if (w.oldOf[i] < 0 || w.lastGroups[static_cast<std::size_t>(w.oldOf[i])] != g)
                    continue;
                again.push_back(w.genomes[i]);
                againAt.push_back(static_cast<std::uint32_t>(i));
            }
            distinctGenotypeGroups(again, distance, againGroups);
            // Each subgroup joined to its first genome.
            for (std::size_t a = 0; a < again.size(); ++a)
                for (std::size_t b = 0; b < a; ++b)
                    if (againGroups[b] == againGroups[a]) {
                        joinRoots(w.parent, againAt[b], againAt[a]);
                        break;
                    }
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (w.oldOf[i] < 0) continue;
            const std::uint32_t g = w.lastGroups[static_cast<std::size_t>(w.oldOf[i])];
            if (w.broken[g]) continue;
            std::uint32_t& first = w.firstOfGroup[g];
            if (first == kNone) {
                first = static_cast<std::uint32_t>(i);
            } else {
                joinRoots(w.parent, first, static_cast<std::uint32_t>(i));
            }
        }
        for (std::uint32_t a : w.added) {
            for (std::size_t x = 0; x < n; ++x) {
                if (x == a ||
                    findRoot(w.parent, a) == findRoot(w.parent, static_cast<std::uint32_t>(x)))
                    continue;
                if (withinDistance(*w.genomes[a], *w.genomes[x], distance))
                    joinRoots(w.parent, a, static_cast<std::uint32_t>(x));
            }
        }
        // Numbered by their first genome, as distinctGenotypeGroups numbers them.
        w.firstOfGroup.assign(n, kNone);
        w.groupOf.resize(n);
        std::uint32_t next = 0;
        for (std::size_t i = 0; i < n; ++i) {
            std::uint32_t& number =
                w.firstOfGroup[findRoot(w.parent, static_cast<std::uint32_t>(i))];
            if (number == kNone) number = next++;
            w.groupOf[i] = number;
        }
    }
    w.lastHashes.assign(w.hashes.begin(), w.hashes.end());
    w.lastGroups.assign(w.groupOf.begin(), w.groupOf.end());
    w.lastDistance = distance;
}

// The diversity columns, from the genomes told apart.
void diversityOfTold(const Sim& sim, LabState& state, Row& row) {
    RowScratch& w = state.scratch;
    const std::uint64_t living = static_cast<std::uint64_t>(sim.getNumCritters());
    measureTree(sim.getPopulation(), living, w, row);
    if (const Member* ancestor = commonAncestorOf(sim.getPopulation())) {
        const MemberRecord& r = state.recordOf(ancestor);
        row.hasAncestor = true;
        row.ancestorSerial = r.serial;
        row.ancestorDepth = ancestor->getDepth();
        row.ancestorAge = sim.getDate() - r.born;
    }
    row.ancestorChanges = state.ancestorChanges;

    w.sizes.assign(w.carriers.begin(), w.carriers.end());
    row.genomeSimpson = simpsonIndex(w.sizes);
    row.genomeShannon = shannonSorting(w.sizes);

    // Phenotypes: the distinct genomes' carriers, summed by phenotype hash.
    w.byPhenotype.clear();
    for (std::size_t d = 0; d < w.hashes.size(); ++d)
        w.byPhenotype.push_back({w.phenotypes[d].hash, static_cast<std::uint32_t>(d)});
    std::sort(w.byPhenotype.begin(), w.byPhenotype.end(),
              [](const RowScratch::Keyed& a, const RowScratch::Keyed& b) { return a.key < b.key; });
    w.sizes.clear();
    for (std::size_t i = 0; i < w.byPhenotype.size(); ++i) {
        if (i == 0 || w.byPhenotype[i].key != w.byPhenotype[i - 1].key) w.sizes.push_back(0);
        w.sizes.back() += w.carriers[w.byPhenotype[i].at];
    }
    row.distinctPhenotypes = w.sizes.size();
    row.phenotypeSimpson = simpsonIndex(w.sizes);
    row.phenotypeShannon = shannonSorting(w.sizes);

    // Genotype groups over the distinct genomes, each weighing its carriers; by the bytes
    // themselves in the unheard-of case of two genomes sharing a hash.
    w.sizes.clear();
    if (hashesTellGenomesApart(w)) {
        linkGroups(w, state.groupDistance);
        for (std::size_t d = 0; d < w.groupOf.size(); ++d) {
            if (w.groupOf[d] >= w.sizes.size()) w.sizes.resize(w.groupOf[d] + 1, 0);
            w.sizes[w.groupOf[d]] += w.carriers[d];
        }
    } else {
        w.lastHashes.clear();
        std::vector<const Genome*> genomes;
        for (const Critter* c : w.critters) genomes.push_back(&c->getGenome());
        for (std::uint32_t g : genotypeGroups(genomes, state.groupDistance)) {
            if (g >= w.sizes.size()) w.sizes.resize(g + 1, 0);
            ++w.sizes[g];
        }
    }
    row.genotypeGroups = w.sizes.size();
    row.groupShannon = shannonSorting(w.sizes);
    if (living >= 2) {
        const double most = std::log(static_cast<double>(living));
        row.groupEvenness = row.groupShannon / most;
        row.phenotypeEvenness = row.phenotypeShannon / most;
    }
}

// Each living critter and its nearest living ancestor in the tree (null for none), the
// shallower first, so that an ancestor comes before its descendants.
std::vector<std::pair<const Member*, const Member*>> livingAncestors(const Sim& sim) {
    std::vector<std::pair<const Member*, const Member*>> out;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> order;  // depth, place in the walk
    for (const Critter* c : sim.getCritters()) {
        const Member* up = c->getMember()->getParent();
        while (up != nullptr && up->getCritter() == nullptr) up = up->getParent();
        order.emplace_back(c->getMember()->getDepth(), static_cast<std::uint32_t>(out.size()));
        out.emplace_back(c->getMember(), up);
    }
    // By depth, then in walk order: a sort that needs no buffer of its own.
    std::sort(order.begin(), order.end());
    std::vector<std::pair<const Member*, const Member*>> sorted;
    sorted.reserve(out.size());
    for (const auto& [depth, at] : order) sorted.push_back(out[at]);
    return sorted;
}

// Whether a row at day takes the MODES measures. The filter's genealogy is sampled at rows
// a tenth of the filter apart or more, so that it holds some ten rows of nodes whatever the
// rows' spacing: a row sooner after the last one it took leaves the MODES columns empty.
bool modesDue(const LabState& state, std::int64_t day) {
    const std::int64_t spacing = std::max<std::int64_t>(1, state.persistence / 10);
    return !state.filter.hasRows() || day >= state.filter.lastRowDay() + spacing;
}

// The MODES columns, from the genomes told apart, taking the state's tracker on.
void modesOfTold(const Sim& sim, LabState& state, Row& row) {
    PersistenceFilter& filter = state.filter;
    // The first row the filter takes learns the living's kinship from the tree; from then on
    // it hears every birth and death.
    if (!filter.enabled()) filter.enable(livingAncestors(sim));
    RowScratch& w = state.scratch;
    w.living.clear();
    for (std::size_t i = 0; i < w.critters.size(); ++i) {
        const Phenotype& p = w.phenotypes[w.distinctOf[i]];
        w.living.emplace_back(w.critters[i]->getMember(), ModesType{p.hash, p.complexity});
    }
    const std::optional<std::vector<ModesType>> persistent =
        filter.takeRow(sim.getDate(), w.living, state.persistence);
    if (persistent) row.modes = state.modes.next(*persistent);
}

}  // namespace

double shannonIndex(const std::vector<std::size_t>& groups) {
    std::vector<std::size_t> sizes = groups;
    return shannonSorting(sizes);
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
    row.food = static_cast<std::int64_t>(sumOfBytes(
        field.getFoods(), static_cast<std::size_t>(field.getWidth()) * field.getHeight()));

    std::int64_t energy = 0;
    for (const Critter* c : sim.getCritters()) {
        energy += c->getEnergy();
        row.maxEnergy = std::max(row.maxEnergy, c->getEnergy());
        row.greatestDepth = std::max(row.greatestDepth, c->getMember()->getDepth());
    }
    if (row.population > 0) row.meanEnergy = static_cast<double>(energy) / row.population;
    tellGenomes(sim, state);
    const RowScratch& w = state.scratch;
    row.distinctGenomes = w.hashes.size();
    // The most carriers, and the smallest hash among equals: the first of the most by hash.
    for (std::size_t d = 0; d < w.hashes.size(); ++d) {
        if (w.carriers[d] > row.commonCount) {
            row.commonCount = w.carriers[d];
            row.commonHash = w.hashes[d];
        }
    }
    row.lineages = sim.getPopulation().getFounders().size();
    diversityOfTold(sim, state, row);
    if (modesDue(state, row.day)) modesOfTold(sim, state, row);
    return row;
}

void measureDiversity(const Sim& sim, LabState& state, Row& row) {
    tellGenomes(sim, state);
    diversityOfTold(sim, state, row);
}

void measureModes(const Sim& sim, LabState& state, Row& row) {
    row.modes = ModesRow{};
    if (!modesDue(state, sim.getDate())) return;
    tellGenomes(sim, state);
    modesOfTold(sim, state, row);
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

// A column of the pair or more the guide's table tells of in one line: its meaning is the column's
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
