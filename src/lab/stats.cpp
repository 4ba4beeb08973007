#include "lab/stats.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "lab/labstate.h"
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

Row measureRow(const Sim& sim, const LabState& state, const RowMark& since) {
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
    return row;
}

std::string csvHeader() {
    return "day,population,births,deaths,top_ups,food,mean_energy,max_energy,instructions,"
           "lineages,tree_members,max_depth,distinct_genomes,top_genome_count,top_genome_hash\n";
}

std::string csvLine(const Row& r) {
    char text[400];
    std::snprintf(
        text, sizeof text, "%lld,%d,%lld,%lld,%lld,%lld,%.3f,%d,%llu,%zu,%zu,%u,%zu,%zu,%s\n",
        static_cast<long long>(r.day), r.population, static_cast<long long>(r.births),
        static_cast<long long>(r.deaths), static_cast<long long>(r.topUps),
        static_cast<long long>(r.food), r.meanEnergy, r.maxEnergy,
        static_cast<unsigned long long>(r.instructions), r.lineages, r.treeMembers, r.greatestDepth,
        r.distinctGenomes, r.commonCount, r.commonCount > 0 ? hashText(r.commonHash).c_str() : "");
    return text;
}
