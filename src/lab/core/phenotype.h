// A genome's phenotype from the standard test: what its critter does alone in one fixed
// arena, so that the phenotype depends on the genome and nothing else (not on the world it
// came from, nor on how old its carrier is).
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "creatures/critter.h"
#include "world/config.h"

// The standard test. The arena is the default world's parameters on a field of
// kTestSide x kTestSide cells, with food at the default density (initial-food in
// proportion to the cells) and the top-up off; its generator starts from kTestSeed and
// fills the field as for any new world, then one critter of the genome joins on a random
// free cell, facing east, with the initial energy. It lives for kTestDays days. Its
// children stay where they are born and never take a turn, so that the founder alone
// acts (its children are cells it sees as occupied); a founder that dies sooner ends the
// test at its death. The phenotype is what the founder did, as anyone watching it sees it:
// after each of its turns, its cell, heading and energy and the children that turn made,
// turn by turn until its death or the test's end. Genomes whose critters do the same
// things in the test share a phenotype, however their programs differ. Its complexity is
// the number of genome offsets the founder read as code in the test.
inline constexpr int kTestSide = 16;
inline constexpr std::uint32_t kTestSeed = 1;
inline constexpr int kTestDays = 100;

// The arena's parameters.
Config standardTestConfig();

// The founder after one of its turns in the test.
struct TestTurn {
    std::int32_t x;
    std::int32_t y;
    std::int32_t direction;
    std::int32_t energy;
    std::int32_t children;  // made in this turn
    bool operator==(const TestTurn&) const = default;
};

// What a test saw: the founder's turns, one a day it acted (so their number tells when it
// died), and its executed map (one byte an offset, 1 for each it read as code).
struct TestRun {
    std::vector<TestTurn> turns;
    std::vector<unsigned char> executed;
};

// The phenotype's hash of a test's turns.
std::uint64_t behaviourHash(const std::vector<TestTurn>& turns);

struct Phenotype {
    std::uint64_t hash = 0;        // behaviourHash of the test's turns
    std::uint32_t complexity = 0;  // offsets executed in the test
    bool operator==(const Phenotype&) const = default;
};

// A fresh world of the arena as the test starts it, before the genome joins: built once
// and copied for every test, since a fresh field's food costs more than the test itself.
// Read-only once made, so tests on several threads share one.
class TestArena {
public:
    TestArena();

    // The standard test of genome. REQUIRES: genome not empty.
    Phenotype test(const Genome& genome) const;
    // The test lasting `days` days; the standard test is kTestDays.
    TestRun run(const Genome& genome, int days) const;
    // The founder's executed map in the test lasting `days` days.
    std::vector<unsigned char> executedIn(const Genome& genome, int days) const {
        return run(genome, days).executed;
    }

private:
    Config config;
    std::vector<unsigned char> food;  // the filled field, row by row
    std::int64_t spreadCounter = 0;
    std::uint64_t randomState = 0;  // the generator after the filling
    std::uint64_t randomDraws = 0;
};

// The standard test of genome, on an arena of its own (for one genome; a cache shares one).
Phenotype standardPhenotype(const Genome& genome);

// The standard-test phenotypes of the genomes a row meets, kept by genome hash between rows:
// each genome is tested once for as long as every row meets it. A pure function of the
// genomes, so it is never saved: a copy or a fresh cache gives the same phenotypes. Holds
// only the entries of the last row (the one being measured, after endRow), in ascending
// order of hash, so that a row's genomes in that order find theirs in one pass; a row no
// larger than the last one allocates nothing here unless it meets genomes to test.
class PhenotypeCache {
public:
    // Tests the genomes not yet kept, on up to `threads` threads where the build has them
    // (the results do not depend on how many), and gives each genome's phenotype, in order.
    // hashes[i] is genomeHash(*genomes[i]). Entries met are kept for this row.
    std::vector<Phenotype> phenotypes(const std::vector<const Genome*>& genomes,
                                      const std::vector<std::uint64_t>& hashes);
    // The same for distinct genomes in ascending order of hash (no hash twice), into out
    // (resized to theirs).
    void phenotypesInOrder(const std::vector<const Genome*>& genomes,
                           const std::vector<std::uint64_t>& hashes, std::vector<Phenotype>& out);
    // Drops every entry no call since the last endRow met.
    void endRow();
    // Starts the row of this day, ending the last one, unless it is the row being measured:
    // what measures a row calls before it asks for phenotypes.
    void atRow(std::int64_t day) {
        if (started && day == rowDay) return;
        if (started) endRow();
        started = true;
        rowDay = day;
    }
    // After endRow, the entries of the row it ended; and the genomes tested since the cache
    // was made.
    std::size_t size() const { return kept.size(); }
    std::uint64_t tested() const { return testedCount; }
    // Threads for the tests of one call: 1 in a build without threads.
    static unsigned threadsToUse(std::size_t work);

private:
    struct Entry {
        std::uint64_t hash;
        Phenotype phenotype;
    };
    // The last row's entries, and this row's, each by ascending hash.
    std::vector<Entry> kept;
    std::vector<Entry> met;
    // A call's work: the entries it adds to met, and the genomes it tests.
    std::vector<Entry> adding;
    std::vector<std::size_t> untested;
    std::uint64_t testedCount = 0;
    bool started = false;
    std::int64_t rowDay = 0;
};
