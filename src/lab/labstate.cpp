#include "lab/labstate.h"

#include <algorithm>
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
    // Records of destroyed members pile up until their address is reused.
    if (state.members.size() > state.sweepAbove) {
        state.forgetDeadMembers(sim.getPopulation());
        state.sweepAbove = std::max<std::size_t>(4096, 2 * state.members.size());
    }
}
