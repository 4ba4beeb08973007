// The line of descent of one living critter: every ancestor from its founder down to it,
// with the genome of each and what changed since the one before.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"

struct LabState;
class Sim;

// A header and one row a member, the founder first and the chosen critter last:
// serial, parent (the serial of the row before; empty for the founder), born, died (empty
// while alive), depth, genome (hex, no spaces) and substitutions: each offset whose byte
// differs from the row before, as OFFSET:OLD>NEW in hex, separated by spaces. A row's
// genome is the row before's with exactly those bytes changed.
// With the lab's ancestry kept (state.keeps), every division is a row: depth + 1 rows, the
// genomes replayed from the founder's, so a byte changed and changed back shows twice.
// Records taken from a loaded tree (Ancestry::fromTree) and a run without the ancestry give
// the tree's members alone: dead ancestors with a single line below them are not rows, so
// one row may carry the changes of several divisions. A dead member whose genome is not
// known (kept in a file from before genomes were) has an empty genome, and the
// substitutions beside it read "unknown".
// The chosen critter is the one with serial `serial`; by default the oldest carrier (the
// smallest serial) of the most common genome, equally common ones by their oldest carrier,
// when two or more critters carry it; else, every genome being unique, the deepest living
// critter, equally deep ones by the smallest serial. With no critter alive, only the
// header. Fails with one line when no living critter has the serial asked for.
Error lineOfDescent(const Sim& sim, const LabState& state, std::optional<std::uint64_t> serial,
                    std::string& out);
