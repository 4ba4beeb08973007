// The lab's own record of a run, kept beside the world: critter serial numbers, running
// totals, and what the genealogy outputs need to know about members whose critters died.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "creatures/critter.h"
#include "lab/core/groups.h"
#include "lab/core/modes.h"
#include "lab/core/phenotype.h"
#include "world/sim.h"

class Member;

// What the lab remembers of one member of the genealogy tree: the critter it stood or
// stands for.
struct MemberRecord {
    std::uint64_t serial = 0;  // the critter's serial number
    std::int64_t born = 0;     // the day it appeared
    std::int64_t died = -1;    // the day it died; -1 while it lives
    // An executed map as a snapshot's section held it (one byte an offset, 1 for each the
    // machine read as code), until forgetExecutedMaps. The lab attaches no map to a critter:
    // nothing reads one, and a critter with a map takes its turns on the world's thread
    // alone. A section written now holds every living critter's map as zeros.
    std::vector<unsigned char> executed;
    // Once it has died: its genome, kept for the line of descent. Empty while it lives, and
    // for a dead member of a world saved before genomes were kept (not known).
    Genome genome;
};

// One byte a division changed: the byte at offset was old in the parent's genome and is now
// in the child's.
struct ByteChange {
    std::uint16_t offset = 0;  // genomes hold at most 65536 bytes
    unsigned char old = 0;
    unsigned char now = 0;
    bool operator==(const ByteChange&) const = default;
};

// What the line of descent needs of one critter that lives or that a living critter
// descends from, whatever the genealogy tree has pruned.
struct AncestorRecord {
    std::uint64_t serial = 0;
    std::int64_t born = 0;
    std::int64_t died = -1;   // -1 while it lives
    std::uint32_t depth = 0;  // divisions from its founder
    // The serial of the record of the critter it divided from (or, for a record taken from
    // the tree, of the tree member above it); kNoAncestor for a founder. A serial, not an
    // address, so that a copy of the state stands on its own.
    static constexpr std::uint64_t kNoAncestor = ~std::uint64_t{0};
    std::uint64_t parent = kNoAncestor;
    // Records below it, and 1 more while it lives: at 0 it is freed.
    std::uint32_t refs = 0;
    // True for a founder and for a record taken from the tree: genome is its whole genome
    // (empty when not known). Otherwise its genome is the parent's with the changes.
    bool whole = false;
    Genome genome;
    std::vector<ByteChange> changes;  // by offset, for a record that is not whole
};

// The ancestry the lab keeps for the line of descent, when it keeps one.
enum class Ancestry : std::uint32_t {
    none = 0,      // not kept: the line of descent is the tree's
    complete = 1,  // kept from the world's first day: every division is a record
    // Kept from a world loaded without one: the records before the load are the tree's
    // members of then, which may stand several divisions apart.
    fromTree = 2,
};

// The totals a CSV row is measured from: those at the previous row, or zeros at the start.
struct RowMark {
    std::int64_t births = 0;
    std::int64_t deaths = 0;
    std::int64_t topUps = 0;
    std::uint64_t instructions = 0;  // the world's count of instructions run
};

// What a row works in: the living's genomes told apart by hash, their phenotypes and groups,
// and the lists the measures sort. Kept between rows, so that each buffer grows to the
// largest row met and a row of a settled world allocates nothing here; it carries nothing
// from one row to the next, and a copy starts empty.
struct RowScratch {
    RowScratch() = default;
    RowScratch(const RowScratch&) {}
    RowScratch& operator=(const RowScratch&) { return *this; }

    struct Keyed {
        std::uint64_t key;
        std::uint32_t at;
    };
    std::vector<const Critter*> critters;   // the living, in walk order
    std::vector<Keyed> byHash;              // each critter's genome hash, sorted
    std::vector<std::uint32_t> distinctOf;  // each critter's distinct genome
    // The distinct genomes, by ascending hash, with their carriers and phenotypes.
    std::vector<std::uint64_t> hashes;
    std::vector<const Genome*> genomes;
    std::vector<std::size_t> carriers;
    std::vector<Phenotype> phenotypes;
    std::vector<std::uint32_t> groupOf;
    // Sizes, by phenotype or group, for the indices.
    std::vector<Keyed> byPhenotype;
    std::vector<std::size_t> sizes;
    // The tree walk's stack, and the MODES columns' living with their types.
    struct Frame {
        const Member* member;
        MemberList::const_iterator next;
        std::uint64_t below;
    };
    std::vector<Frame> stack;
    std::vector<std::pair<const Member*, ModesType>> living;
    // The last row's distinct genomes (their hashes, ascending) and their groups, at
    // groupDistance: a row whose genomes are mostly the last row's links only what changed.
    // Empty until a row has groups.
    std::vector<std::uint64_t> lastHashes;
    std::vector<std::uint32_t> lastGroups;
    std::uint32_t lastDistance = 0;
    // The union-find of a row's groups, and what links them.
    std::vector<std::uint32_t> parent;
    std::vector<std::int64_t> oldOf;          // each distinct genome's place in the last row
    std::vector<unsigned char> broken;        // by last row's group: it lost a genome
    std::vector<std::uint32_t> firstOfGroup;  // by last row's group: its first genome now
    std::vector<std::uint32_t> added;
};

// The persistence filter of the MODES columns by default, in days: several times a critter's
// life in the default world, so that a type counts only once its line has outlived its
// first carriers.
inline constexpr std::int64_t kDefaultPersistence = 1000;
// The longest persistence filter and group distance the lab takes.
inline constexpr std::int64_t kMaxPersistence = 2000000000;
inline constexpr std::uint32_t kMaxGroupDistance = 65536;

// Owned by the run, by value; everything here is plain data. Holds:
// - nextSerial: serial numbers count from 0 in the order critters appear (founders of the
//   top-up and children alike), so a serial names one critter for the whole run;
// - day: the day being simulated, which the events of that day are stamped with;
// - births, deaths, topUps: totals since the start of the run;
// - lastRow: the totals at the last CSV row, and nextFrame the number of the next frame;
// - members: a record for every member of the world's genealogy tree and for no other,
//   keyed by the member: made when the member is founded or born, dropped when the tree
//   destroys it;
// - commonAncestor: the serial of the last critter that was the most recent common ancestor
//   of the living at a day's end (none while several lineages live and none has been one
//   before), and ancestorChanges how many times a day ended with a different one.
// - ancestry, when kept (only for runs that write a line of descent): a record for every
//   living critter and every critter a living one descends from, keyed by serial, with
//   each record's refs counting the records below it and itself while it lives.
// - groupDistance and persistence: the settings of the genotype groups and of the MODES
//   columns, which a saved run keeps; firstDay, the day the run's world stood at before the
//   run simulated any, which the run sets; modes, what the MODES columns remember from
//   row to row, and filter, the persistence filter that gives each row its persistent set
//   (off, keeping nothing, until the first row that measures the MODES columns);
// - phenotypes: the standard-test phenotypes of the genomes the last row met, never saved;
//   scratch, the buffers a row works in.
// A saved run writes the records in the tree's walk order, which needs no addresses.
struct LabState {
    std::uint64_t nextSerial = 0;
    std::int64_t day = 0;
    std::int64_t births = 0;
    std::int64_t deaths = 0;
    std::int64_t topUps = 0;
    RowMark lastRow;
    std::int64_t nextFrame = 0;
    bool hasCommonAncestor = false;
    std::uint64_t commonAncestor = 0;
    std::uint64_t ancestorChanges = 0;
    std::unordered_map<const Member*, MemberRecord> members;
    Ancestry keeps = Ancestry::none;
    std::unordered_map<std::uint64_t, AncestorRecord> ancestry;
    std::uint32_t groupDistance = kDefaultGroupDistance;
    std::int64_t persistence = kDefaultPersistence;
    std::int64_t firstDay = 1;
    ModesTracker modes;
    PersistenceFilter filter;
    PhenotypeCache phenotypes;
    RowScratch scratch;

    // REQUIRES: m is in the tree.
    const MemberRecord& recordOf(const Member* m) const { return members.at(m); }
    // The record above a, or null for a founder's. REQUIRES: a is in ancestry.
    const AncestorRecord* above(const AncestorRecord& a) const {
        return a.parent == AncestorRecord::kNoAncestor ? nullptr : &ancestry.at(a.parent);
    }
    AncestorRecord* above(const AncestorRecord& a) {
        return a.parent == AncestorRecord::kNoAncestor ? nullptr : &ancestry.at(a.parent);
    }
};

// Keeps a LabState up to date with the world's events. Neither owns the other; the state
// outlives the observer.
class LabObserver : public WorldObserver {
public:
    explicit LabObserver(LabState& kept) : state(kept) {}

    void founded(const Critter& founder) override;
    void born(const Critter& child, const Critter& parent) override;
    void died(const Critter& critter) override;
    void pruned(const Member& member) override;

private:
    MemberRecord& record(const Critter& critter);

    LabState& state;
};

// Starts keeping the ancestry of the living from sim's tree as it is (every member a record,
// with its genome when known), unless state keeps one already: for a run that writes a line
// of descent. A fresh world's ancestry is complete; a world with a tree has fromTree.
void keepAncestry(const Sim& sim, LabState& state);

// Stops keeping the ancestry and frees it.
void dropAncestry(LabState& state);

// Lowers a record's count, freeing it, and then any record above it, whose count falls to 0.
void releaseAncestor(LabState& state, AncestorRecord* record);

// Drops the executed maps a snapshot's section brought, so that a run loaded from one saves
// what a run never saved would (every map zeros).
void forgetExecutedMaps(LabState& state);

// The most recent common ancestor of the living: the deepest member that every living
// critter descends from (or is). Null with no critter alive or with several lineages.
const Member* commonAncestorOf(const Population& population);

// Takes the living's common ancestor now, if any, as the last one, without counting a
// change: for a world whose file kept none.
void startCommonAncestor(const Sim& sim, LabState& state);

// Notes the common ancestor of the living at a day's end: a different critter from the
// last one counts as a change.
void noteCommonAncestor(const Sim& sim, LabState& state);

// Runs one day as the program does (the world's own simulateDay) with the lab listening:
// stamps the day, counts the top-up and notes the common ancestor at its end. On the
// world's last date it throws GraphicsError and changes nothing.
void simulateLabDay(Sim& sim, const Config* config, LabState& state);

// One critter of this genome joins the world on a random free cell, with the initial
// energy, as a founder of its own lineage (the observer hears of it as of any founder).
// False, and nothing changes, when the field has no free cell.
bool joinGenome(Sim& sim, const Config* config, const Genome& genome);
