// The colour map panel: every critter's point of the colour disc, in its colour.
#pragma once

#include <SDL.h>

#include "graphics/graphics.h"

class Sim;

// Owned by the entry point; shows the colour map of a world it does not own. The disc of
// radius 0.5 about the centre of the unit square maps onto a grey disc of `radius` pixels
// whose bounding box starts at the panel's position. The panel paints whatever its visibility
// flag says, and the corners of its box keep what lies beneath.
class DrawColorSim : public Displayable {
public:
    // The panel starts at (0, 0) with no size and radius 0; place it with move, resize and
    // setRadius.
    explicit DrawColorSim(const Sim& sim);

    int getRadius() const { return radius; }
    void setRadius(int pixels) { radius = pixels; }

    // Paints the disc and one pixel per critter, in the order of the world's critter list, so
    // that where two points share a pixel the same one shows on every run of a seed; returns
    // the panel's rectangle.
    SDL_Rect* draw(SDL_Surface* surface) override;

private:
    const Sim* sim;
    int radius;
};
