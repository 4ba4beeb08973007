#include "world/sim.h"

#include <algorithm>
#include <iterator>

#include "base/graphics_error.h"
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

Sim::Sim(const Config* config, std::uint32_t seed)
    : random(seed),
      date(1),
      numCritters(0),
      critters(CritterList::allocator_type(pools)),
      field(config, random),
      population(config, pools),
      colorSim(config, random, pools),
      observer(nullptr) {}

Sim::Sim(const Config* config, Field::Unfilled unfilled)
    : date(1),
      numCritters(0),
      critters(CritterList::allocator_type(pools)),
      field(config, random, unfilled),
      population(config, pools),
      colorSim(config, random, pools),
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

// The walk meets critters scattered over memory, each behind a list node of its own, and a
// turn jumps about the first 256 bytes of its genome. While one critter takes its turn the
// walk asks for what the coming turns will read, each stage three turns before it is
// needed: the node nine ahead, the critter six ahead, and the genome and the cells around
// the critter three ahead. On a large field one turn's notice was too short for memory to
// answer (the 1600 by 1200 world ran a fifth slower with it); on the default field the
// distance makes no difference.
// Inlined by force: a prefetch changes nothing the compiler can see, so a call that only
// prefetches would be dropped as useless.
[[gnu::always_inline]] inline void Sim::prefetchAhead(CritterList::const_iterator at) const {
    const auto end = critters.end();
    auto next = at;
    for (int k = 0; k < 3; ++k) {
        if (++next == end) return;
    }
    const Critter* coming = *next;
    const Genome& genome = coming->getGenome();
    const std::size_t reach = std::min<std::size_t>(genome.size(), 256);
    for (std::size_t offset = 0; offset < reach; offset += 64)
        __builtin_prefetch(genome.data() + offset);
    field.prefetchAround(coming->getX(), coming->getY());
    for (int k = 0; k < 3; ++k) {
        if (++next == end) return;
    }
    __builtin_prefetch(*next);
    __builtin_prefetch(reinterpret_cast<const char*>(*next) + sizeof(Critter) - 1);
    for (int k = 0; k < 3; ++k) {
        if (++next == end) return;
    }
    __builtin_prefetch(&*next);
}

void Sim::append(Critter* critter) {
    critter->setSim(this);
    critters.push_back(critter);
    field.add(critter);
    ++numCritters;
}

void Sim::requireNextDay() const {
    if (date == kLastDate) throw GraphicsError("Reached the last day the world counts.");
}

void Sim::update() {
    day([](Critter* critter) { return critter->update(); });
}

void Sim::update(TurnTaker& taker) {
    day([&taker](Critter* critter) { return taker.takeTurn(*critter); });
}

template <typename TakeTurn>
void Sim::day(TakeTurn&& take) {
    requireNextDay();
    ++date;
    field.update();
    // Children are inserted at the front, behind the walk, so they first act tomorrow.
    for (auto it = critters.begin(); it != critters.end();) {
        Critter* critter = *it;
        prefetchAhead(it);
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
            instructionsRun += static_cast<std::uint64_t>(take(critter));
            ++turnsTaken;
            ++it;
        }
    }
}

int topUpPopulation(Sim& sim, const Config* config) {
    int added = 0;
    for (int n = sim.getNumCritters(); n < config->minPopulation; ++n) {
        sim.add(Critter::makeIn<Bacteria>(sim.getPools(), config, sim.getRandom()));
        ++added;
    }
    return added;
}

int simulateDay(Sim& sim, const Config* config) {
    sim.requireNextDay();
    const int added = topUpPopulation(sim, config);
    sim.update();
    return added;
}
