// The figures of one CSV row, computed from what the world exposes and the lab's totals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "creatures/critter.h"
#include "lab/labstate.h"

class Sim;

// The 64-bit hash under which genomes are told apart and named (XXH3 of the bytes).
std::uint64_t genomeHash(const Genome& genome);
// The hash as 16 hex digits.
std::string hashText(std::uint64_t hash);

// The CSV's columns, in order; csvHeader() and csvLine() agree with it.
struct Row {
    std::int64_t day;
    int population;
    std::int64_t births;         // since the previous row
    std::int64_t deaths;         // since the previous row
    std::int64_t topUps;         // fresh critters of the top-up since the previous row
    std::int64_t food;           // units on the whole field
    double meanEnergy;           // 0 with no critter
    int maxEnergy;               // 0 with no critter
    std::uint64_t instructions;  // executed since the previous row
    std::size_t lineages;        // founders with living descendants
    std::size_t treeMembers;     // members of the genealogy tree, living and dead
    std::uint32_t greatestDepth;
    std::size_t distinctGenomes;
    std::size_t commonCount;   // carriers of the most common genome
    std::uint64_t commonHash;  // its hash; the smallest hash among equally common ones
    // Diversity. Branch lengths count divisions, as member depths do.
    std::uint64_t phylogeneticDiversity;  // the sum of the living tree's branch lengths
    bool hasAncestor;                     // the living have one common ancestor
    std::uint64_t ancestorSerial;         // the most recent one
    std::uint32_t ancestorDepth;
    std::int64_t ancestorAge;        // days since it appeared
    std::uint64_t ancestorChanges;   // times the ancestor became another critter
    double meanPairwiseDistance;     // over pairs of living critters, when there are two
    double genomeShannon;            // -sum p ln p over the genomes' shares of the living
    double genomeSimpson;            // 1 - sum p^2: two critters drawn differ in genome
    std::size_t distinctPhenotypes;  // and the same over phenotypes
    double phenotypeShannon;
    double phenotypeSimpson;
};

Row measureRow(const Sim& sim, const LabState& state, const RowMark& since);
// The diversity columns of row (the other columns are left as they are).
void measureDiversity(const Sim& sim, const LabState& state, Row& row);
// A critter's phenotype, the program it has shown: the bytes of its genome at the offsets
// its executed map marks, with those offsets. Genomes that differ only in bytes never run
// have one phenotype.
std::uint64_t phenotypeHash(const Genome& genome, const std::vector<unsigned char>& executed);
// Shannon's index (natural log) and Simpson's (1 - sum of squared shares) of a population
// split into groups of these sizes; 0 for no one.
double shannonIndex(const std::vector<std::size_t>& groups);
double simpsonIndex(const std::vector<std::size_t>& groups);
RowMark markOf(const Sim& sim, const LabState& state);

std::string csvHeader();
std::string csvLine(const Row& row);
