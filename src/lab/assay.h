// A genome tested alone: set down as the only founder of fresh worlds (arenas), its lineage
// followed for a number of days, and its mutants compared with it arena by arena.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "creatures/critter.h"
#include "world/sim.h"

// What one arena tells of the lineage of its founder: the founder and every descendant.
struct ArenaResult {
    bool alive = false;               // some of the lineage lives at the last day
    std::int64_t firstDivision = -1;  // the day of the lineage's first division; -1 for none
    std::int64_t divisions = 0;       // children the lineage made
    std::int64_t size = 0;            // the lineage's living members at the last day
    std::int64_t meals = 0;           // cells of food the lineage ate
    std::uint64_t instructions = 0;   // instructions the lineage ran
};

struct AssayPlan {
    Config config;
    std::uint32_t seed = 1;  // arena k's world is seeded with seed + k, modulo 2^32
    int arenas = 16;
    std::int64_t days = 2000;
    bool withFounders = false;  // top the population up with random founders, as run does
};

// The knocked-out byte: "add none", which reads register 6 and so does nothing.
constexpr unsigned char kKnockoutByte = 0x64;

// A lineage's fitness in one arena: its size at the last day, 0 when it died out. It counts
// survival and reproduction together, in critters.
double fitnessOf(const ArenaResult& arena);

// A mean with its 95% interval (Student's t over the arenas; the mean alone for one arena).
struct Estimate {
    double mean = 0;
    double low = 0;
    double high = 0;
};
Estimate meanFitness(const std::vector<ArenaResult>& arenas);
// The mean of the mutant's fitness less the original's, arena by arena (both ran on the
// same seeds), with its 95% interval. REQUIRES: as many arenas in each.
Estimate fitnessChange(const std::vector<ArenaResult>& original,
                       const std::vector<ArenaResult>& mutant);

enum class Effect { kLethal, kDeleterious, kNeutral, kBeneficial };
const char* effectName(Effect effect);
// The rule: lethal when the original's lineage divided in some arena and the mutant's in
// none; otherwise neutral when the change's 95% interval holds 0 (identical arenas
// included), deleterious below it, beneficial above.
Effect classify(const std::vector<ArenaResult>& original, const std::vector<ArenaResult>& mutant);

// Marks in a map of bytes read: by the genome's own critters (the founder and descendants
// whose genome is still the founder's), and by the rest of the lineage, whose mutations
// may have led them elsewhere. A byte with neither mark was read by no critter of the lineage.
constexpr unsigned char kReadByGenome = 1;
constexpr unsigned char kReadByMutants = 2;

// The means over the arenas of each arena's counts, as the CSV gives them: the day of the
// first division over the arenas where the lineage divided (none when it divided in none),
// the rest over every arena; alive counts the arenas alive at the last day.
struct ArenaMeans {
    double alive = 0;
    double divisions = 0;
    double firstDivision = 0;
    double meals = 0;
    double instructions = 0;
    int divided = 0;  // arenas with a division, over which firstDivision is the mean
};
ArenaMeans meanCounts(const std::vector<ArenaResult>& arenas);

// One arena of the genome. With ran (as long as the genome), also marks every offset that
// a critter of the lineage read as an instruction or a load's value; the arena's outcome is
// the same either way. With stop, the arena ends early, its result meaningless, at the
// first day boundary after stop is set.
ArenaResult runArena(const AssayPlan& plan, int arena, const Genome& genome,
                     std::vector<unsigned char>* ran = nullptr,
                     const std::atomic<bool>* stop = nullptr);

// A mutant of the genome: the byte at offset replaced by `to`.
struct Substitution {
    std::size_t offset;
    unsigned char to;
};

// Every arena of the genome and of each mutant, on `threads` workers (each arena a world of
// its own; a mutant's genome is made when its arena starts, so that no more of them are
// held than arenas run at once): results[0][k] is the genome in arena k, results[i + 1][k]
// mutants[i], the same whatever the number of workers. The genome's arenas also fill ran.
// done(finished, total) is called from one worker at a time as arenas end.
// Throws what an arena threw (std::bad_alloc when memory ran out, GraphicsError at one of
// the world's limits), or std::system_error when a worker could not be started: the first
// failure stops every other worker at its next day, and is thrown once all have stopped.
void runAssay(const AssayPlan& plan, const Genome& genome, const std::vector<Substitution>& mutants,
              int threads, std::vector<std::vector<ArenaResult>>& results,
              std::vector<unsigned char>& ran,
              const std::function<void(std::int64_t, std::int64_t)>& done);
