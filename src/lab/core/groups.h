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

// The same over genomes already told apart (no two equal), into groupOf: for each genome
// its group's number, numbered as genotypeGroups numbers them. A row's groups, whose
// genomes are told apart by hash already. With one genome or none it allocates nothing
// beyond groupOf's growth.
void distinctGenotypeGroups(const std::vector<const Genome*>& distinct, unsigned distance,
                            std::vector<std::uint32_t>& groupOf);

// The default distance of the lab's columns. A division substitutes `mutations` bytes (4
// by default), so parent and child are at most that far apart and siblings about twice
// that. At 4, a group of a world at 4 mutations is a family joined through its living
// parents and children: on evolved default worlds about 0.4 of the population (against
// 0.98 at 3, where nearly every critter is alone), about 0.25 at 1 mutation and 1.0 at 8,
// so the count tells those worlds apart.
inline constexpr unsigned kDefaultGroupDistance = 4;
