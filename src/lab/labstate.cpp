/*
 * Turns the world's events into one record per tree member and follows the common ancestor from
 * day to day. A living critter marks the executed vector of its own record through a raw pointer,
 * so that vector must keep its size and place until the pointer is changed. Events are stamped
 * from state.day, which simulateLabDay sets before the world runs; the ancestor is read from the
 * tree afterwards.
 */
#include "lab/labstate.h"

#include "creatures/bacteria.h"
#include "creatures/critter.h"
#include "lineage/population.h"
#include "world/invariants.h"

void LabObserver::record(const Critter& critter) {
    MemberRecord& r = state.members[critter.getMember()];
    r = MemberRecord{state.nextSerial++, state.day, -1, {}, {}};
    // Sized before its address is handed out. Later inserts may rehash the map but do not move its
    // elements, so the pointer stays good.
    r.executed.assign(critter.getGenome().size(), 0);
    critter.setExecutedMap(r.executed.data());
}

void LabObserver::founded(const Critter& founder) {
    record(founder);
}

void LabObserver::born(const Critter& child, const Critter&) {
    record(child);
    ++state.births;
}

void LabObserver::died(const Critter& critter) {
    MemberRecord& r = state.members.at(critter.getMember());
    r.died = state.day;
    // The critter must let go before the next line frees the bytes it points at.
    critter.setExecutedMap(nullptr);
    r.executed = {};
    // Most dead members leave the tree at once; the copy goes with them.
    r.genome = critter.getGenome();
    ++state.deaths;
}

void LabObserver::pruned(const Member& member) {
    state.members.erase(&member);
}

void attachExecutedMaps(const Sim& sim, LabState& state) {
    for (const Critter* c : sim.getCritters()) {
        MemberRecord& r = state.members.at(c->getMember());
        if (r.executed.size() != c->getGenome().size()) r.executed.assign(c->getGenome().size(), 0);
        c->setExecutedMap(r.executed.data());
    }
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

void noteCommonAncestor(const Sim& sim, LabState& state) {
    const Member* m = commonAncestorOf(sim.getPopulation());
    if (m == nullptr) return;
    const std::uint64_t serial = state.recordOf(m).serial;
    if (state.hasCommonAncestor && serial == state.commonAncestor) return;
    // The first ancestor found is no change: days ending with serials 4, none, 4, 9 leave the
    // count at 1.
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
    sim.requireNextDay();
    state.day = sim.getDate() + 1;
    state.topUps += simulateDay(sim, config);
    noteCommonAncestor(sim, state);
}

bool joinGenome(Sim& sim, const Config* config, const Genome& genome) {
    const std::int64_t cells = std::int64_t{config->width} * config->height;
    // Tested before the critter is made, so a refusal leaves nothing to undo.
    if (sim.getNumCritters() >= cells) return false;
    sim.add(new Bacteria(-1, -1, 0, config->initialEnergy, genome, config));
    return true;
}
