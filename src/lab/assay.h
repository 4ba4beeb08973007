// A genome tested alone: set down as the only founder of fresh worlds (arenas), its lineage
// followed for a number of days, and its mutants compared with it arena by arena.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "creatures/critter.h"
#include "lab/core/arena.h"
#include "world/sim.h"

struct LoadedEnvironment;

// How a lineage's fitness is measured in an arena.
//   competition: the genome and a reference (the assayed genome itself) are set down as one
//     critter each in the same arena, top-up off; the fitness is ln((n + 1) / (r + 1)), n and
//     r their lineages' sizes at the last day (0 when one died out; both dead gives 0).
//   growth: the lineage's rate of increase up to its peak, ln(N) / T per day, N its largest
//     size over the arena's days and T the first day it had it; 0 when it never grew past
//     its founder.
//   census: the lineage's size at the last day, 0 when it died out. It depends on D: a
//     lineage that booms and then eats its field bare is large at one D and small at another.
enum class Fitness { kCompetition, kGrowth, kCensus };
const char* fitnessName(Fitness fitness);
// "competition", "growth" or "census"; false for anything else.
bool parseFitness(const std::string& text, Fitness& fitness);

struct AssayPlan {
    Config config;
    // Every arena's environment, when one is given: its terrain, schedules and events, each
    // arena a copy of its own.
    std::shared_ptr<const LoadedEnvironment> environment;
    std::uint32_t seed = 1;  // arena k's world is seeded with seed + k, modulo 2^32
    int arenas = 512;
    std::int64_t days = 2000;
    bool withFounders = false;  // top the population up with random founders, as run does
    Fitness fitness = Fitness::kCompetition;
    // Under competition, every arena's reference; empty for the assayed genome itself.
    Genome reference;
};

// The knocked-out byte: 0x64 (100), "add none": it reads register 6 (always 0) and adds it,
// so it changes no register, but it is still an instruction the critter spends a think step
// on, and as a load's operand byte it is the value loaded.
constexpr unsigned char kKnockoutByte = 0x64;

// A lineage's fitness in one arena by the given measure (see Fitness).
double fitnessOf(const ArenaResult& arena, Fitness fitness);

// A mean with its 95% interval (Student's t over the arenas, its quantile exact; the mean
// alone for one arena).
struct Estimate {
    double mean = 0;
    double low = 0;
    double high = 0;
};
// Of each arena's fitness, as runArena recorded it.
Estimate meanFitness(const std::vector<ArenaResult>& arenas);
// The mutant's fitness less the original's, arena by arena (both ran on the same seeds).
// REQUIRES: as many arenas in each.
std::vector<double> fitnessChanges(const std::vector<ArenaResult>& original,
                                   const std::vector<ArenaResult>& mutant);
// The mean of those changes, with its 95% interval.
Estimate fitnessChange(const std::vector<ArenaResult>& original,
                       const std::vector<ArenaResult>& mutant);

// Student's t quantile: the value below which `probability` of the distribution lies.
double studentQuantile(double probability, double freedom);

// The Wilcoxon signed-rank test of paired differences, two-sided, as scipy.stats.wilcoxon
// computes it by default (zero_method "wilcox", no continuity correction, method "auto"):
// with at most 50 differences and none of them 0, the exact distribution of the sum of the
// positive ranks (tied magnitudes share their mean rank, the sum truncated to a whole
// number as SciPy does); otherwise zeros are dropped and the normal approximation is used,
// its variance corrected for ties. No difference but 0 gives p = 1 (SciPy refuses it).
struct SignedRank {
    double p = 1;
    double rPlus = 0;   // the sum of the ranks of the positive differences
    double rMinus = 0;  // and of the negative ones
    bool exact = false;
};
SignedRank signedRankTest(const std::vector<double>& differences);

// Benjamini and Hochberg's q-values of p-values, in their order: for the i-th smallest of m,
// the least of p(j) m / j over j >= i, at most 1 (statsmodels' multipletests "fdr_bh").
std::vector<double> fdrQValues(const std::vector<double>& p);

// The smallest mean change of fitness the arenas could detect at 80% power in a two-sided
// test at 5%, by the paired t approximation: (t(0.975, n-1) + t(0.80, n-1)) sqrt(2) s / sqrt(n),
// s the standard deviation of the reference's arena fitness and n the arenas (the pairs'
// differences taken as two independent arenas' spread). 0 for fewer than two arenas.
double detectableChange(const std::vector<ArenaResult>& reference);

enum class Effect { kLethal, kDeleterious, kNeutral, kBeneficial, kUnchanged };
const char* effectName(Effect effect);
// The rule: lethal when the original's lineage divided in some arena and the mutant's in
// none; otherwise neutral when the mutant's q-value is above fdr; else deleterious when
// the negative changes' ranks outweigh the positive ones', beneficial when not.
// (kUnchanged, a site that already holds the knockout byte, is decided by the caller.)
Effect classify(const std::vector<ArenaResult>& original, const std::vector<ArenaResult>& mutant,
                double q, double fdr);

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

// One arena of the genome; under competition, with a critter of reference beside it, set
// down after it in the even arenas and before it in the odd ones (the first takes its turn
// first each day). With ran (as long as the genome), also marks every offset that a critter
// of the genome's lineage read as an instruction or a load's value; the arena's outcome is
// the same either way. With stop, the arena ends early, its result meaningless, at the
// first day boundary after stop is set. REQUIRES: reference under competition.
ArenaResult runArena(const AssayPlan& plan, int arena, const Genome& genome,
                     const Genome* reference, std::vector<unsigned char>* ran = nullptr,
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
// Under competition every arena has the plan's reference (the genome, when that is empty),
// the genome's own arenas too.
// done(finished, total) is called from one worker at a time as arenas end.
// Throws what an arena threw (std::bad_alloc when memory ran out, GraphicsError at one of
// the world's limits), or std::system_error when a worker could not be started: the first
// failure stops every other worker at its next day, and is thrown once all have stopped.
void runAssay(const AssayPlan& plan, const Genome& genome, const std::vector<Substitution>& mutants,
              int threads, std::vector<std::vector<ArenaResult>>& results,
              std::vector<unsigned char>& ran,
              const std::function<void(std::int64_t, std::int64_t)>& done);
// The same with variants(i, genome) making variant i (0 to count - 1) of the genome into
// `genome`, as whole genomes of any length: results[i + 1] is variant i.
void runAssay(const AssayPlan& plan, const Genome& genome, std::size_t count,
              const std::function<void(std::size_t, Genome&)>& variants, int threads,
              std::vector<std::vector<ArenaResult>>& results, std::vector<unsigned char>& ran,
              const std::function<void(std::int64_t, std::int64_t)>& done);
