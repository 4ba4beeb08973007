// Genotype groups: the living genomes joined by single linkage at a few substitutions.
#pragma once

#include <cstdint>
#include <vector>

#include "creatures/critter.h"

// Groups of genomes by single linkage: two genomes of one length that differ in at most
// `distance` offsets are in one group, and so is a chain of such genomes.
// Returns, for each genome in order, its group's number, groups numbered 0, 1, ... in the
// order of their first genome. Equal genomes are always in one group (distance 0 works).
// Genomes of different lengths are never joined directly, since a substitution keeps the
// length. Exact (the same groups as comparing every pair), and in practice near linear in
// the number of genomes times their length. REQUIRES: no null pointers.
std::vector<std::uint32_t> genotypeGroups(const std::vector<const Genome*>& genomes,
                                          unsigned distance);

// The default distance of the lab's columns. Parent and child differ in about as many
// offsets as the world's mutations a division (4 by default) and siblings in about twice
// that; at 4 the groups of an evolved default world are families of a few generations,
// well short of one group a critter, yet the count still tells a world of 1 mutation a
// division from one of 8.
inline constexpr unsigned kDefaultGroupDistance = 4;
