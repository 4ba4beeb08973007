// The line of descent of one living critter: every member of the genealogy tree from its
// founder down to it, with the genome of each and what changed since the one before.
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
// genome is the row before's with exactly those bytes changed. Members the tree no longer
// holds (dead ancestors with a single line below them) are not rows, so one row may carry
// the changes of several divisions, and a byte changed and changed back shows as none.
// A dead ancestor whose genome is not known (kept in a file from before genomes were)
// has an empty genome, and the substitutions beside it read "unknown".
// The chosen critter is the one with serial `serial`, or by default the oldest carrier of
// the most common genome; with no critter alive, only the header. Fails with one line when
// no living critter has the serial asked for.
Error lineOfDescent(const Sim& sim, const LabState& state, std::optional<std::uint64_t> serial,
                    std::string& out);
