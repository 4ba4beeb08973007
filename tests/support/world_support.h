// Small worlds for the tests of the world library.
#pragma once

#include <memory>
#include <vector>

#include "creatures/bacteria.h"
#include "world/random.h"
#include "world/sim.h"

// A field with no food and no randomness at construction, so that a test controls every cell.
inline Config smallConfig(int width, int height) {
    Config config = defaultConfig();
    config.width = width;
    config.height = height;
    config.initialFood = 0;
    config.minPopulation = 0;
    return config;
}

// A Sim with its own parameters, its generator started from seed; the parameters outlive the
// Sim.
struct World {
    explicit World(const Config& c, std::uint32_t seed = 1)
        : config(c), sim(std::make_unique<Sim>(&config, seed)) {}

    // Adds a critter from parts at (x, y) and returns it; the world owns it.
    Bacteria* place(int x, int y, int direction, int energy, Genome genome) {
        auto* critter = new Bacteria(x, y, direction, energy, std::move(genome), &config);
        sim->add(critter);
        return critter;
    }

    Field& field() { return sim->getField(); }
    Random& random() { return sim->getRandom(); }

    Config config;
    std::unique_ptr<Sim> sim;
};

// How many draws f() makes from the generator.
template <typename F>
std::uint64_t drawsOf(const Random& random, F&& f) {
    const std::uint64_t before = random.randomDrawCount();
    f();
    return random.randomDrawCount() - before;
}
