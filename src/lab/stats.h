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
};

Row measureRow(const Sim& sim, const LabState& state, const RowMark& since);
RowMark markOf(const Sim& sim, const LabState& state);

std::string csvHeader();
std::string csvLine(const Row& row);
