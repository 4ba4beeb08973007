#include "creatures/bacteria.h"

#include "world/random.h"
#include "world/sim.h"

bool Bacteria::planFailedDivision(TurnPlan& plan) const {
    // The look of the cell one step ahead in each heading: east, north, west, south.
    static constexpr int kAhead[4] = {5, 1, 3, 7};
    if (plan.energy >= config->reproduceEnergy &&
        !Field::blocks(plan.looks[kAhead[plan.direction & 3]]))
        return false;
    plan.registers[0] = 0;
    plan.ending = TurnPlan::kThought;
    return true;
}

void Bacteria::reproduce() {
    if (energy < config->reproduceEnergy) {
        registers[0] = 0;
        return;
    }
    const int oldX = x;
    const int oldY = y;
    if (!sim->getField().moveCritter(this, aheadX(), aheadY())) {
        registers[0] = 0;
        return;
    }
    Random& random = sim->getRandom();
    Genome copy = genome;
    const int length = static_cast<int>(copy.size());
    for (int i = 0; i < config->mutations; ++i) {
        const int position = random.randBelow(length);
        copy[position] = static_cast<unsigned char>(random.randBelow(256));
    }
    const int share = (energy - config->reproduceCost) / 2;
    energy = share;
    // Parent and child face away from each other.
    sim->add(Critter::makeIn<Bacteria>(sim->getPools(), oldX, oldY, direction ^ 2, share,
                                       std::move(copy), config),
             this);
    registers[0] = 1;
}
