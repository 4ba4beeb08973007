// The colour map panel's painting.
#include "app/drawcolorsim.h"

#include <SDL_gfxPrimitives.h>

#include "creatures/critter.h"
#include "lineage/colorsim.h"
#include "world/sim.h"

DrawColorSim::DrawColorSim(const Sim& shown) : Displayable(), sim(&shown), radius(0) {}

SDL_Rect* DrawColorSim::draw(SDL_Surface* surface) {
    const int x0 = rect.x;
    const int y0 = rect.y;
    filledCircleRGBA(surface, static_cast<Sint16>(x0 + radius), static_cast<Sint16>(y0 + radius),
                     static_cast<Sint16>(radius), 32, 32, 32, 255);

    const float side = static_cast<float>(2 * radius);
    // Not the colour map's own order: it is keyed by address, which changes with the
    // allocator. Every critter in the list has its point between days.
    for (const Critter* critter : sim->getCritters()) {
        const Molecule* molecule = critter->getMolecule();
        SDL_Rect pixel;
        pixel.x = static_cast<Sint16>(x0 + static_cast<int>(molecule->getX() * side));
        pixel.y = static_cast<Sint16>(y0 + static_cast<int>(molecule->getY() * side));
        pixel.w = 1;
        pixel.h = 1;
        SDL_FillRect(
            surface, &pixel,
            SDL_MapRGB(surface->format, molecule->getR(), molecule->getG(), molecule->getB()));
    }
    return &rect;
}
