/*
 * Keeps a LabState in step with the world by answering its events: a critter that appears gets a
 * serial and a member record, and one that dies has its record closed. When ancestry is kept, a
 * second set of records, keyed by serial and counted by reference, outlives the tree's pruning for
 * as long as a living critter descends from them. The remaining functions start or stop that
 * ancestry, follow the common ancestor of the living and run a day. Both kinds of record are
 * stamped from state.day, so it must be set before the world simulates the day.
 */
#include "lab/core/labstate.h"

#include "creatures/bacteria.h"
#include "creatures/critter.h"
#include "lineage/population.h"
#include "world/invariants.h"
#include "world/snapshot.h"

MemberRecord& LabObserver::record(const Critter& critter) {
    MemberRecord& r = state.members[critter.getMember()];
    r = MemberRecord{state.nextSerial++, state.day, -1, {}, {}};
    return r;
}

void LabObserver::founded(const Critter& founder) {
    const MemberRecord& r = record(founder);
    if (state.keeps == Ancestry::none) return;
    AncestorRecord& a = state.ancestry[r.serial];
    a = AncestorRecord{
        r.serial, r.born, -1, 0, AncestorRecord::kNoAncestor, 1, true, founder.getGenome(), {}};
}

void LabObserver::born(const Critter& child, const Critter& parent) {
    const MemberRecord& r = record(child);
    ++state.births;
    state.filter.born(child.getMember(), parent.getMember());
    if (state.keeps == Ancestry::none) return;
    // Both references stay valid although the next line may grow the map: an unordered_map keeps
    // its elements in place when it rehashes.
    AncestorRecord& above = state.ancestry.at(state.recordOf(parent.getMember()).serial);
    AncestorRecord& a = state.ancestry[r.serial];
    a = AncestorRecord{r.serial, r.born, -1, above.depth + 1, above.serial, 1, false, {}, {}};
    ++above.refs;
    const Genome& before = parent.getGenome();
    const Genome& after = child.getGenome();
    if (before.size() != after.size()) {
        // Divisions copy the length; a child of another length keeps its whole genome.
        a.whole = true;
        a.genome = after;
        return;
    }
    // Genomes 10 20 30 and 10 25 30 give one change, {1, 20, 25}; equal genomes give none.
    for (std::size_t i = 0; i < after.size(); ++i)
        if (before[i] != after[i])
            a.changes.push_back({static_cast<std::uint16_t>(i), before[i], after[i]});
}

void LabObserver::died(const Critter& critter) {
    MemberRecord& r = state.members.at(critter.getMember());
    r.died = state.day;
    state.filter.died(critter.getMember());
    // Most dead members leave the tree at once; the copy goes with them.
    r.genome = critter.getGenome();
    ++state.deaths;
    if (state.keeps == Ancestry::none) return;
    AncestorRecord& a = state.ancestry.at(r.serial);
    a.died = state.day;
    // The day of death is stamped first because the record stays while it has descendants.
    releaseAncestor(state, &a);
}

// Say a dead founder has one living child, each with refs 1. When the child dies its count reaches
// 0 and it is erased, then the founder's does too. Were the founder alive, its count would fall
// from 2 to 1 and the walk would stop there.
void releaseAncestor(LabState& state, AncestorRecord* record) {
    while (record != nullptr && --record->refs == 0) {
        // Looked up before the erase, which destroys the record that names its parent.
        AncestorRecord* above = state.above(*record);
        state.ancestry.erase(record->serial);
        record = above;
    }
}

void keepAncestry(const Sim& sim, LabState& state) {
    if (state.keeps != Ancestry::none) return;
    state.ancestry.clear();
    const std::vector<const Member*> members = snapshotMemberOrder(sim.getPopulation());
    state.keeps = members.empty() ? Ancestry::complete : Ancestry::fromTree;
    state.ancestry.reserve(members.size());
    // Parents come before their children.
    for (const Member* m : members) {
        const MemberRecord& r = state.recordOf(m);
        AncestorRecord& a = state.ancestry[r.serial];
        a = AncestorRecord{r.serial, r.born, r.died, m->getDepth(), AncestorRecord::kNoAncestor, 0,
                           true,     {},     {}};
        if (const Critter* c = m->getCritter()) {
            a.genome = c->getGenome();
            a.refs = 1;
        } else {
            a.genome = r.genome;
        }
        if (const Member* p = m->getParent()) {
            a.parent = state.recordOf(p).serial;
            // Counts start at 0 or 1 above and gain one per child here, so a living member with
            // two children ends at 3. The parent's record must already exist, or at() throws.
            ++state.ancestry.at(a.parent).refs;
        }
    }
}

void dropAncestry(LabState& state) {
    state.keeps = Ancestry::none;
    state.ancestry = {};
}

// Only the member record goes, since its key is about to dangle; an ancestry record is keyed by
// serial and may stay.
void LabObserver::pruned(const Member& member) {
    state.members.erase(&member);
}

void forgetExecutedMaps(LabState& state) {
    for (auto& [member, r] : state.members) r.executed = {};
}

const Member* commonAncestorOf(const Population& population) {
    const MemberList& founders = population.getFounders();
    if (founders.size() != 1) return nullptr;
    // A dead member other than a founder has two children or more, so the walk takes at
    // most one step: from a dead founder to its only child.
    const Member* m = founders.front();
    while (m->getCritter() == nullptr && m->getChildCount() == 1) m = m->childList().front();
    return m;
}

// A day without a common ancestor leaves the last one standing. Serials 5, none, 5, 9 on
// successive days count one change, at 9; the first ancestor ever noted counts as none.
void noteCommonAncestor(const Sim& sim, LabState& state) {
    const Member* m = commonAncestorOf(sim.getPopulation());
    if (m == nullptr) return;
    const std::uint64_t serial = state.recordOf(m).serial;
    if (state.hasCommonAncestor && serial == state.commonAncestor) return;
    if (state.hasCommonAncestor) ++state.ancestorChanges;
    state.hasCommonAncestor = true;
    state.commonAncestor = serial;
}

void startCommonAncestor(const Sim& sim, LabState& state) {
    const Member* m = commonAncestorOf(sim.getPopulation());
    state.hasCommonAncestor = m != nullptr;
    state.commonAncestor = m != nullptr ? state.recordOf(m).serial : 0;
    state.ancestorChanges = 0;
}

void simulateLabDay(Sim& sim, const Config* config, LabState& state) {
    // Comes first so that a throw on the last date leaves state.day untouched.
    sim.requireNextDay();
    state.day = sim.getDate() + 1;
    state.topUps += simulateDay(sim, config);
    noteCommonAncestor(sim, state);
}

bool joinGenome(Sim& sim, const Config* config, const Genome& genome) {
    // Widened before multiplying, so that a large field does not overflow int.
    const std::int64_t cells = std::int64_t{config->width} * config->height;
    if (sim.getNumCritters() >= cells) return false;
    sim.add(new Bacteria(-1, -1, 0, config->initialEnergy, genome, config));
    return true;
}
