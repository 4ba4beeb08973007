// The most common genomes of the living critters, each with its listing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "creatures/critter.h"

struct LabState;
class Sim;

// One genome among the living: how many carry it, and the oldest carrier (the smallest
// serial).
struct GenomeCarriers {
    const Genome* genome;
    std::size_t count;
    const Critter* oldest;
    std::uint64_t oldestSerial;
};

// Every genome of the living, the most common first, equally common ones by their oldest
// carrier. The genomes are the critters' own.
std::vector<GenomeCarriers> rankGenomes(const Sim& sim, const LabState& state);

// A comment header (lines starting with '#'), then for each of the `top` most common
// genomes (by count, then by the oldest carrier) a comment line with its count, hash,
// length, founder lineage and depth, and its listing. Lineage and depth are those of the
// oldest living carrier. The listings read back with `pondmice-lab asm`, the comments being
// ignored.
std::string genomeReport(const Sim& sim, const LabState& state, std::size_t top);
