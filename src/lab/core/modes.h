// Measures of open-ended evolution, row by row: change, novelty, ecology and complexity of
// the types that persist, after a persistence filter over the genealogy tree.
//
// A type is what the lab calls a critter's kind for these measures: a 64-bit hash (the
// phenotype it shows in a standard test) and that type's complexity (a whole number: how
// many offsets of the genome ran in the test). The measures only compare hashes and take
// complexities; how a member gets its type is the caller's.
//
// The persistence filter of f days (PersistenceFilter, below) gives each row at day t its
// persistent set: the critters living at the last row at or before day t - f that live at t
// or have a living descendant there, dead or not, whatever the genealogy tree has pruned. A
// type that persists for less than f days never counts. While no row the filter took is at
// or before t - f there is no persistent set, and the row's measures are not known.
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
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"

class Member;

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

// The persistence filter on a genealogy of its own, sampled at the rows. At each row every
// living critter gets a node {the row's day, its type, up, side}: up is the node it held,
// its own from the last row or, for a critter born since, the one its parent held when it
// was born (the nearest ancestor living at the last row); side is the node at this row of
// its nearest ancestor that lives at this row too. Founders and critters that joined
// between rows hold no node until their first row.
//
// The persistent set of the row at day t with a filter of f days: let R be the last row at
// or before day t - f (a filter that is not a multiple of the rows' spacing counts from the
// row before). The set is the critters living at R that live at t or have a living
// descendant there, dead or not, whatever the genealogy tree has pruned: following up from
// each living critter's node to R gives its nearest ancestor living then, and side from
// there the others living then. No row at or before t - f (t - f before the first row this
// filter took): not known.
//
// Memory: no later row walks beyond R, so once a row is taken the nodes of R let go of
// their up, and a node is freed when no critter, no newer node and no node beside it holds
// it. What lives is, for each row from R to the last, that row's critters with a living
// line now: the sum over the rows within the filter of the ancestors of the living there,
// nodeBytes() a node, plus a map entry for each living critter that holds a node and a
// record for each critter born or joined since the last row that lives or has a living
// descendant (a birth record is freed once its critter and every birth below it are dead).
// Before its first row the filter keeps nothing.
//
// Owned by the run beside the world; holds Member addresses only as keys of the living, so
// each critter must be told died() before its member is destroyed.
class PersistenceFilter {
public:
    PersistenceFilter();
    ~PersistenceFilter();
    // A copy stands on its own (no node shared) and goes on exactly as the original would,
    // keyed by the same members.
    PersistenceFilter(const PersistenceFilter& other);
    PersistenceFilter(PersistenceFilter&& other) noexcept;
    PersistenceFilter& operator=(PersistenceFilter other) noexcept;

    // The filter keeps nothing of births and deaths until it is on (a run that writes no
    // rows pays nothing). enable switches it on, each of `living` a living critter and its
    // nearest living ancestor (null for none), ancestors before their descendants, taken as
    // born since the last row; takeRow switches it on, with nothing known of the living.
    // Either way the first row's sides are exact only for what it was told. No-op when on.
    void enable(const std::vector<std::pair<const Member*, const Member*>>& living = {});
    bool enabled() const { return on; }
    // While on:
    // A child born of parent since the last row shares parent's node (none if the parent
    // holds none) and remembers whom it was born of. REQUIRES: child is new to the filter.
    void born(const Member* child, const Member* parent);
    // The critter is dead: it lets go of its node. A member the filter does not know is
    // left alone.
    void died(const Member* member);

    // Takes the row at `day`: a new node for every living critter, then the types of the
    // persistent set, one entry a member, or nothing when not known. The set's order is the
    // order its members are first reached from `living`.
    // REQUIRES: day is after the last row's; filter >= 0; living holds every living critter
    // once, with every critter the filter was told of and has not been told died among them.
    std::optional<std::vector<ModesType>> takeRow(
        std::int64_t day, const std::vector<std::pair<const Member*, ModesType>>& living,
        std::int64_t filter);

    // Nodes alive, for the memory figures, and the bytes of each besides the allocator's;
    // birth records kept since the last row (a living critter's or an ancestor's of one).
    std::size_t liveNodes() const { return nodeCount; }
    std::size_t birthRecords() const;
    static std::size_t nodeBytes();
    // Whether a row has been taken, and the days of the first and the last.
    bool hasRows() const { return rowsTaken; }
    std::int64_t firstRowDay() const { return firstRow; }
    std::int64_t lastRowDay() const { return lastRow; }

    using SerialOf = std::function<std::uint64_t(const Member*)>;
    // The living member of a serial, or null when no critter of that serial lives.
    using MemberOfSerial = std::function<const Member*(std::uint64_t)>;

    // u8 whether a row was taken (1), or none and the filter is on (2) or off (0), i64 the first
    // row's day, i64 the last's; u64 the count of nodes, each i64 day, u64 type, u32 complexity,
    // u64 up and u64 side (1 + the index of the node named among those written, 0 for none), by
    // day, then in the order they were made; u64 the count of critters holding a node, each u64
    // serial and u64 its node's index, by serial; u64 the count of births since the last row, in
    // the order they came, each u64 serial (1 + the serial while it lives, 0 once dead), u64 the
    // birth it came of (1 + its index, 0 for none) and u64 the node its parent held (1 + index, 0
    // for none). The same filter writes the same bytes wherever its members stand.
    void write(ByteWriter& out, const SerialOf& serialOf) const;
    // Reads what write wrote, for the world whose living memberOfSerial names. Refuses
    // counts for more than the bytes left, nodes out of day order or outside the rows, an up
    // that is not a node of an earlier day, a side that is not another node of the same day
    // or that comes round again, a node nothing holds, a serial twice or of no living
    // critter, a critter's node not of the last row, and a birth of a later one, leaving the
    // filter as it was. The error is one line with offset() the byte as the reader counts it.
    Error read(ByteReader& in, const MemberOfSerial& memberOfSerial);

private:
    struct Node;
    struct Row;
    struct Birth;
    void release(Node* node);
    void releaseBirth(Birth* birth);
    Birth* newBirth(const Member* member);
    void cutUpTo(std::int64_t then);
    void clear();
    void clearBirths();
    void swap(PersistenceFilter& other) noexcept;
    Node* nodeNow(Node* before);
    Node* sideNow(Node* before);
    Node* ancestorNow(Birth* birth);

    std::deque<Row> rows;  // by day; rows whose nodes are all freed are dropped from the front
    std::unordered_map<const Member*, Node*> held;
    // Critters born or joined since the last row, in the order they came; births holds the
    // living ones.
    std::list<Birth> birthOrder;
    std::unordered_map<const Member*, Birth*> births;
    std::size_t nodeCount = 0;
    std::uint64_t stamp = 0;  // one a row, for the marks its walks leave
    bool on = false;
    bool rowsTaken = false;
    std::int64_t firstRow = 0;
    std::int64_t lastRow = 0;
};
