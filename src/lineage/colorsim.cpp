/*
 * Gives every critter a point on the colour disc and turns that point into a colour. A new
 * molecule is first linked from both its critter and the map, then placed: at random for a
 * founder, a short step from the parent for a child, or from saved values. Placing a molecule
 * fixes its base colour once, while its brightness follows the critter's energy at each request.
 * Draws come from the shared generator, so their number and order affect whatever else uses it.
 */
#include "lineage/colorsim.h"

#include <cmath>

#include "creatures/critter.h"
#include "world/random.h"

namespace {

// The turn in radians as the colour map has always used it, not 2 pi to full precision.
constexpr double kTurn = 6.28318530718;

// The rim counts as inside. The corner (0, 0) gives 0.25 + 0.25 = 0.5 and is rejected.
bool inDisc(float x, float y) {
    const double dx = static_cast<double>(x) - 0.5;
    const double dy = static_cast<double>(y) - 0.5;
    return dx * dx + dy * dy <= 0.25;
}

}  // namespace

Molecule::Molecule(const Config* parameters, Critter* owner)
    : x(0), y(0), red(0), green(0), blue(0), critter(owner), config(parameters) {}

void Molecule::setPos(float newX, float newY) {
    x = newX;
    y = newY;
    const double dx = static_cast<double>(x) - 0.5;
    const double dy = static_cast<double>(y) - 0.5;
    // Twice the distance from the centre, so saturation runs from 0 there to 1 on the rim.
    const float s = static_cast<float>(2.0 * std::sqrt(dx * dx + dy * dy));
    // dx first: the angle is 0 straight below the centre and grows towards larger x.
    const double theta = std::atan2(dx, dy);
    const float h = static_cast<float>(theta * 360.0 / kTurn + 180.0);
    const float p = h / 60.0f;
    const float whole = std::floor(p);
    // Straight below the centre atan2 gives pi, so h is 360 and p is 6; fmod brings that back to
    // sector 0.
    const int sector = static_cast<int>(std::fmod(whole, 6.0f));
    const float f = p - whole;
    const float pp = 1 - s;
    const float q = 1 - s * f;
    const float t = 1 - s * (1 - f);
    // At (1, 0.5), h is 270, p is 4.5 and s is 1: sector 4 with f = 0.5 gives red 0.5, green 0,
    // blue 1.
    switch (sector) {
        case 0:
            red = 1, green = t, blue = pp;
            break;
        case 1:
            red = q, green = 1, blue = pp;
            break;
        case 2:
            red = pp, green = 1, blue = t;
            break;
        case 3:
            red = pp, green = q, blue = 1;
            break;
        case 4:
            red = t, green = pp, blue = 1;
            break;
        default:
            red = 1, green = pp, blue = q;
            break;
    }
}

void Molecule::restore(float newX, float newY, float newRed, float newGreen, float newBlue) {
    x = newX;
    y = newY;
    red = newRed;
    green = newGreen;
    blue = newBlue;
}

// Reads the critter's energy on each call, so the critter must still exist. Energy 256 with
// component 1 gives 63 + 192 = 255.
unsigned char Molecule::shown(float component) const {
    const double scaled = 0.75 * critter->getEnergy() * component;
    return static_cast<unsigned char>(63 + static_cast<long long>(scaled));
}

ColorSim::ColorSim(const Config* parameters, Random& generator, Pools& owner)
    : random(&generator),
      pools(&owner),
      molecules(std::less<Critter*>(), MoleculeMap::allocator_type(owner)),
      config(parameters) {}

// The map returns its own nodes after this body, so the pools must outlive the ColorSim.
ColorSim::~ColorSim() {
    for (auto& entry : molecules) pools->destroy(entry.second);
}

// The molecule starts at (0, 0), off the disc, so each caller must place it next.
Molecule* ColorSim::attach(Critter* critter) {
    Molecule* molecule = pools->make<Molecule>(config, critter);
    critter->setMolecule(molecule);
    molecules[critter] = molecule;
    return molecule;
}

void ColorSim::add(Critter* founder) {
    Molecule* molecule = attach(founder);
    float x;
    float y;
    do {
        // A pair outside the disc is discarded whole: two draws an attempt, x first.
        x = static_cast<float>(random->nextRandom()) / 32768.0f;
        y = static_cast<float>(random->nextRandom()) / 32768.0f;
    } while (!inDisc(x, y));
    molecule->setPos(x, y);
}

void ColorSim::add(Critter* child, Critter* parent) {
    Molecule* molecule = attach(child);
    const float px = parent->getMolecule()->getX();
    const float py = parent->getMolecule()->getY();
    float x;
    float y;
    // Near the rim a step may leave the disc: from (1, 0.5), angle 0 leads to x = 1.03 and a new
    // angle is drawn.
    do {
        const float angle = static_cast<float>(random->nextRandom() / 32768.0 * kTurn);
        x = static_cast<float>(px + 0.03 * std::cos(static_cast<double>(angle)));
        y = static_cast<float>(py + 0.03 * std::sin(static_cast<double>(angle)));
    } while (!inDisc(x, y));
    molecule->setPos(x, y);
}

void ColorSim::restore(Critter* critter, float x, float y, float red, float green, float blue) {
    attach(critter)->restore(x, y, red, green, blue);
}

void ColorSim::remove(Critter* critter) {
    Molecule* molecule = critter->getMolecule();
    critter->setMolecule(nullptr);
    molecules.erase(critter);
    pools->destroy(molecule);
}
