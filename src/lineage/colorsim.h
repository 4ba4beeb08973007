// The colour map: every critter owns a point of the colour disc, related critters nearby.
#pragma once

#include <functional>
#include <map>

#include "world/pool.h"

struct Config;
class Critter;

// One critter's point in the unit square, inside the disc of radius 0.5 about its centre.
// The angle gives the hue, the distance the saturation. Owned by the ColorSim.
class Molecule {
public:
    Molecule(const Config* config, Critter* critter);

    float getX() const { return x; }
    float getY() const { return y; }
    // Stores the position and computes the colour at full brightness.
    void setPos(float newX, float newY);

    // The colour as shown, 63 plus three quarters of the energy times the component.
    unsigned char getR() const { return shown(red); }
    unsigned char getG() const { return shown(green); }
    unsigned char getB() const { return shown(blue); }

    // The components at full brightness, 0 to 1.
    float getRed() const { return red; }
    float getGreen() const { return green; }
    float getBlue() const { return blue; }

    Critter* getCritter() const { return critter; }

    // For loading a saved world: the position and the components exactly as they were saved.
    void restore(float newX, float newY, float newRed, float newGreen, float newBlue);

private:
    unsigned char shown(float component) const;

    float x;
    float y;
    float red;
    float green;
    float blue;
    Critter* critter;
    [[maybe_unused]] const Config* config;  // handed in by the map; no field of it is read
};

// Every critter's molecule, by the critter; the nodes come from the world's pools.
using MoleculeMap = std::map<Critter*, Molecule*, std::less<Critter*>,
                             PoolAllocator<std::pair<Critter* const, Molecule*>>>;

class Random;

// Held by value by the Sim; owns the molecules, made in the world's pools, and draws from the
// world's generator.
class ColorSim {
public:
    ColorSim(const Config* config, Random& random, Pools& pools);
    ~ColorSim();
    ColorSim(const ColorSim&) = delete;
    ColorSim& operator=(const ColorSim&) = delete;

    const MoleculeMap& getMolecules() const { return molecules; }

    // A founder's point, anywhere in the disc.
    void add(Critter* founder);
    // A child's point, 0.03 from its parent's. REQUIRES: the parent has a molecule.
    void add(Critter* child, Critter* parent);
    // Takes a dead critter's point away. REQUIRES: the critter has a molecule.
    void remove(Critter* critter);
    // For loading a saved world: gives a critter the point it had, without a draw.
    // REQUIRES: the critter has no molecule.
    void restore(Critter* critter, float x, float y, float red, float green, float blue);

private:
    // Creates the critter's molecule, links both ways and enters it in the map.
    Molecule* attach(Critter* critter);

    Random* random;
    Pools* pools;
    MoleculeMap molecules;
    const Config* config;
};
