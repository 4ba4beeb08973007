#include "lab/labstate.h"

#include "creatures/bacteria.h"
#include "creatures/critter.h"
#include "lineage/population.h"
#include "world/invariants.h"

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

void LabObserver::pruned(const Member& member) {
    state.members.erase(&member);
}

void simulateLabDay(Sim& sim, const Config* config, LabState& state) {
    sim.requireNextDay();
    state.day = sim.getDate() + 1;
    state.topUps += simulateDay(sim, config);
}

bool joinGenome(Sim& sim, const Config* config, const Genome& genome) {
    const std::int64_t cells = std::int64_t{config->width} * config->height;
    if (sim.getNumCritters() >= cells) return false;
    sim.add(new Bacteria(-1, -1, 0, config->initialEnergy, genome, config));
    return true;
}
