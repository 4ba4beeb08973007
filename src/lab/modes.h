// Measures of open-ended evolution, row by row: change, novelty, ecology and complexity of
// the types that persist, after a persistence filter over the genealogy tree.
//
// A type is what the lab calls a critter's kind for these measures: a 64-bit hash (the
// phenotype it shows in a standard test) and that type's complexity (a whole number: how
// many offsets of the genome ran in the test). The measures only compare hashes and take
// complexities; how a member gets its type is the caller's.
//
// The persistence filter of f days. The persistent set of the row at day t is the set of
// members of the tree at day t that were living at the end of day t - f. Living at the end
// of day D means born <= D and (died == -1 or died > D): a member's record holds the lab's
// day it appeared or died during, or, for a critter that joined between days, the date the
// world stood at. The tree holds the living and the dead members that living ones descend
// from, so a member of the set lived at t - f and lives at t or has a living descendant
// there. A member born after t - f does not count yet, nor one whose lineage died out
// before t: a type that persists for less than f days never counts. The tree keeps only
// the dead members it needs to branch (a founder, or one with two children or more); a dead
// member with one line below it is replaced by that line and no longer counts, though the
// line does once it has lived f days. While t - f is before the run's first day there is no
// persistent set, and the row's measures are not known.
//
// Over the persistent set S_t of the row at t, S_p that of the previous known row (empty
// for the first) and A the archive of every type in any earlier row's persistent set:
// - persistent = |S_t| in members, types = the number of distinct types in S_t;
// - change = |types(S_t) \ types(S_p)|: types that persist now and did not at the last
//   row, so a type that leaves and comes back counts again;
// - novelty = |types(S_t) \ A|: types persisting for the first time in the run;
// - ecology = -sum over the types of p ln p, p a type's share of S_t's members (Shannon's
//   index, natural log; 0 for an empty set);
// - complexity = the greatest complexity among S_t's types (0 for an empty set).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"

class Member;
class Population;
struct LabState;

// One member's type.
struct ModesType {
    std::uint64_t type = 0;
    std::uint32_t complexity = 0;
};

// The measures of one row. A row that is not known (no persistent set yet) has every
// other field 0.
struct ModesRow {
    bool known = false;
    std::size_t persistent = 0;  // members in the persistent set
    std::size_t types = 0;       // distinct types among them
    std::size_t change = 0;
    std::size_t novelty = 0;
    double ecology = 0;
    std::uint32_t complexity = 0;
    bool operator==(const ModesRow&) const = default;
};

// The day whose living the row at `day` takes its persistent set from, day - filter, or
// nothing while that is before firstDay, the run's first day (the day its world stood at
// before the run simulated any). REQUIRES: filter >= 0, firstDay >= 0.
std::optional<std::int64_t> persistenceDay(std::int64_t day, std::int64_t filter,
                                           std::int64_t firstDay);

// The members of population's tree that were living at the end of day `then`, in the
// tree's preorder. REQUIRES: state holds a record for every member of the tree.
std::vector<const Member*> persistentMembers(const Population& population, const LabState& state,
                                             std::int64_t then);

// What the measures remember from row to row: the types of the last known row's persistent
// set and the archive of every type that has persisted, both kept sorted, so that the
// saved bytes follow from the types alone. Plain data, owned by the run. The archive grows
// by eight bytes a type that has ever persisted.
class ModesTracker {
public:
    // The measures of the next known row, from the types of its persistent set, one entry
    // a member; remembers that set's types for the rows after it.
    ModesRow next(const std::vector<ModesType>& persistent);

    // The last row's types, then the archive: each a u64 count and that many u64 hashes in
    // ascending order.
    void write(ByteWriter& out) const;
    // Reads what write wrote. Refuses a count for more hashes than the bytes left, hashes
    // out of order or repeated, and a last row's type missing from the archive, leaving the
    // tracker as it was. The error is one line, what is wrong, with offset() the byte as the
    // reader counts it (so `in.fail(*e.offset(), e.message())` reports it in the whole).
    Error read(ByteReader& in);

    bool operator==(const ModesTracker&) const = default;

private:
    std::vector<std::uint64_t> previous;  // sorted, distinct
    std::vector<std::uint64_t> archive;   // sorted, distinct; holds previous
};
