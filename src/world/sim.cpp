#include "world/sim.h"

#include "creatures/bacteria.h"

Config defaultConfig() {
    Config config;
    config.width = 100;
    config.height = 75;
    config.initialFood = 240000;
    config.foodGrowthStride = 50;
    config.foodSpreadInterval = 4;
    config.minPopulation = 50;
    config.genomeLength = 256;
    config.initialEnergy = 64;
    config.maxEnergy = 255;
    config.thinkSteps = 32;
    config.foodEnergy = 4;
    config.reproduceEnergy = 96;
    config.reproduceCost = 32;
    config.mutations = 4;
    return config;
}

Sim::Sim(const Config* config)
    : date(1),
      numCritters(0),
      field(config),
      population(config),
      colorSim(config),
      observer(nullptr) {}

Sim::~Sim() {
    // The colour map and the tree release their molecules and members themselves; the
    // critters are ours.
    for (Critter* critter : critters) delete critter;
}

void Sim::add(Critter* critter) {
    critter->setSim(this);
    critters.push_front(critter);
    field.add(critter);
    colorSim.add(critter);
    population.add(critter);
    ++numCritters;
    if (observer != nullptr) observer->founded(*critter);
}

void Sim::add(Critter* critter, Critter* parent) {
    critter->setSim(this);
    critters.push_front(critter);
    field.add(critter);
    colorSim.add(critter, parent);
    population.add(critter, parent);
    ++numCritters;
    if (observer != nullptr) observer->born(*critter, *parent);
}

void Sim::update() {
    ++date;
    field.update();
    // Children are inserted at the front, behind the walk, so they first act tomorrow.
    for (auto it = critters.begin(); it != critters.end();) {
        Critter* critter = *it;
        // Below zero counts as dead too: a negative foodEnergy or initialEnergy could
        // otherwise make a critter that never dies.
        if (critter->getEnergy() <= 0) {
            if (observer != nullptr) observer->died(*critter);
            it = critters.erase(it);
            field.remove(critter);
            colorSim.remove(critter);
            population.remove(critter);
            delete critter;
            --numCritters;
        } else {
            instructionsRun += static_cast<std::uint64_t>(critter->update());
            ++turnsTaken;
            ++it;
        }
    }
}

int topUpPopulation(Sim& sim, const Config* config) {
    int added = 0;
    for (int n = sim.getNumCritters(); n < config->minPopulation; ++n) {
        sim.add(new Bacteria(config));
        ++added;
    }
    return added;
}

int simulateDay(Sim& sim, const Config* config) {
    const int added = topUpPopulation(sim, config);
    sim.update();
    return added;
}
