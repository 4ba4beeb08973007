#include "lab/labstate.h"

#include <vector>

#include "creatures/critter.h"
#include "lineage/population.h"
#include "world/invariants.h"

void LabState::forgetDeadMembers(const Population& population) {
    std::unordered_map<const Member*, MemberRecord> kept;
    kept.reserve(members.size());
    std::vector<const Member*> pending(population.getFounders().begin(),
                                       population.getFounders().end());
    while (!pending.empty()) {
        const Member* m = pending.back();
        pending.pop_back();
        kept.emplace(m, members.at(m));
        for (const Member* child : m->childList()) pending.push_back(child);
    }
    members = std::move(kept);
}

void LabObserver::record(const Critter& critter) {
    state.members[critter.getMember()] = MemberRecord{state.nextSerial++, state.day, -1};
}

void LabObserver::founded(const Critter& founder) {
    record(founder);
}

void LabObserver::born(const Critter& child, const Critter&) {
    record(child);
    ++state.births;
}

void LabObserver::died(const Critter& critter) {
    state.members.at(critter.getMember()).died = state.day;
    ++state.deaths;
}

void simulateLabDay(Sim& sim, const Config* config, LabState& state) {
    state.day = sim.getDate() + 1;
    state.topUps += simulateDay(sim, config);
    // Records of destroyed members pile up until their address is reused; a sweep once the
    // map is much larger than the tree keeps it in proportion at a small cost per event.
    if (state.members.size() > 4096 &&
        state.members.size() > 3 * static_cast<std::size_t>(sim.getNumCritters())) {
        state.forgetDeadMembers(sim.getPopulation());
    }
}
