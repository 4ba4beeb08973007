// The most common genomes of the living critters, each with its listing.
#pragma once

#include <cstddef>
#include <string>

struct LabState;
class Sim;

// A comment header (lines starting with '#'), then for each of the `top` most common
// genomes (by count, then by the oldest carrier) a comment line with its count, hash,
// length, founder lineage and depth, and its listing. Lineage and depth are those of the
// oldest living carrier. The listings read back with `pondmice-lab asm`, the comments being
// ignored.
std::string genomeReport(const Sim& sim, const LabState& state, std::size_t top);
