// A filled disc in whole rows, with the pixels of SDL_gfx's filled circle, for the browser,
// whose SDL has no SDL_gfx.
#pragma once

#include <SDL.h>

// Fills the disc of the given radius about (cx, cy) in one opaque colour, in whole rows of
// SDL_FillRect (a row near the diagonal may take two), clipped to the surface as
// SDL_FillRect clips. The rows are those of a midpoint circle: for each step along an
// octant, the rows it reaches span from its mirror image on the left to the point. A radius
// of 0 fills the centre pixel; a negative radius fills nothing.
void fillDisc(SDL_Surface* surface, int cx, int cy, int radius, Uint32 color);
