// An arena: a fresh world whose only founders are a genome and, in a competition, a
// reference, with the census of each founder's lineage day by day. The assay runs its
// arenas through it, and the dish its competition, so that both see the same world.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "creatures/critter.h"
#include "world/environment.h"
#include "world/sim.h"

// Arena k of an assay seeded with `seed` is seeded with seed + k, modulo 2^32.
std::uint32_t arenaSeed(std::uint32_t seed, int arena);

// In a competition the critter set down first takes its turn first each day: the genome
// goes first in the even arenas, the reference in the odd ones.
bool referenceFirst(int arena);

// Competition fitness: ln((n + 1) / (r + 1)) of the lineage's size n and the reference's r.
double competitionFitness(std::int64_t size, std::int64_t referenceSize);

// Adds genome to sim as a founder at a random free cell, facing east, with the initial
// energy, as run's --add-genome adds one.
void addLoneFounder(Sim& sim, const Config* config, const Genome& genome);

// What one arena tells of the lineage of its founder: the founder and every descendant.
struct ArenaResult {
    bool alive = false;               // some of the lineage lives at the last day
    std::int64_t firstDivision = -1;  // the day of the lineage's first division; -1 for none
    std::int64_t divisions = 0;       // children the lineage made
    std::int64_t size = 0;            // the lineage's living members at the last day
    std::int64_t meals = 0;           // cells of food the lineage ate
    std::uint64_t instructions = 0;   // instructions the lineage ran
    std::int64_t peak = 1;            // the lineage's largest size at the end of a day
    std::int64_t peakDay = 0;         // the first day it had that size (0: the founder's)
    std::int64_t referenceSize = 0;   // competition: the reference's lineage at the last day
    double fitness = 0;               // by the assay's measure (the arena leaves it 0)
};

// Marks in a map of bytes read: by the genome's own critters (the founder and descendants
// whose genome is still the founder's), and by the rest of the lineage, whose mutations
// may have led them elsewhere. A byte with neither mark was read by no critter of the lineage.
constexpr unsigned char kReadByGenome = 1;
constexpr unsigned char kReadByMutants = 2;

// Which founder's lineage a critter belongs to.
enum class ArenaSide { kNeither, kGenome, kReference };

class ArenaWatch;
struct LoadedEnvironment;

// Owns its world. The world's generator is seeded with arenaSeed(seed, arena) and fills the
// field as for any new world; then the genome and, when reference is given, the reference
// join as lone founders (the reference first in the odd arenas). With founders, each day
// starts by topping the population up with random founders, which belong to neither
// lineage. With ran (as long as the genome), every offset a critter of the genome's lineage
// reads as an instruction or a load's value is marked (see finish); the world runs the
// same either way. With an environment, its terrain is laid before the founders join, so
// that none lands on a barrier, and each day starts with what the environment does that day
// (before the top-up), on the arena's own copy of the parameters, which its schedules change.
class Arena {
public:
    Arena(const Config* config, std::uint32_t seed, int arena, const Genome& genome,
          const Genome* reference, bool withFounders = false,
          std::vector<unsigned char>* ran = nullptr,
          const LoadedEnvironment* environment = nullptr);
    ~Arena();
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    // One day of the world, then the census at its end.
    void day();
    // Both lineages have died out: no later day changes the census.
    bool extinct() const;
    // The days run so far.
    std::int64_t days() const { return daysRun; }
    // The genome's and the reference's lineages living now.
    std::int64_t size() const;
    std::int64_t referenceSize() const;
    ArenaSide sideOf(const Critter& critter) const;
    const Sim& world() const { return *sim; }

    // The census now; with ran, the marks are written into it: kReadByGenome's bit for a
    // byte read by a critter still of the genome itself, kReadByMutants' by any other of
    // the lineage.
    ArenaResult finish();

private:
    Config config;  // the arena's own: an environment's schedules change it
    bool withFounders;
    bool changes;  // whether it has an environment
    Environment environment;
    std::int64_t daysRun = 0;
    std::unique_ptr<Sim> sim;
    std::unique_ptr<ArenaWatch> watch;
};
