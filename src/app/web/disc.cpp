#include "app/web/disc.h"

#include <initializer_list>

namespace {

// Paints the rows k above and below the centre from cx - h to cx + h.
void fillRows(SDL_Surface* surface, int cx, int cy, int k, int h, Uint32 color) {
    for (int row : {cy - k, cy + k}) {
        SDL_Rect span;
        span.x = static_cast<Sint16>(cx - h);
        span.y = static_cast<Sint16>(row);
        span.w = static_cast<Uint16>(2 * h + 1);
        span.h = 1;
        SDL_FillRect(surface, &span, color);
        if (k == 0) break;
    }
}

}  // namespace

void fillDisc(SDL_Surface* surface, int cx, int cy, int radius, Uint32 color) {
    if (radius < 0) return;
    // The midpoint walk over the octant from the top of the circle, x rising faster than y
    // falls, with decision d for the point (x + 1, y - 1/2). Each row is painted as the walk
    // reaches it; a row reached twice near the diagonal is painted twice, centred both times,
    // so the wider span is what shows and the frame allocates nothing.
    int x = 0;
    int y = radius;
    int d = 1 - radius;
    int lastY = -1;
    while (x <= y) {
        // The rows at +-y are reached first at the smallest x on them; the rows at +-x reach
        // out to y, except where the walk meets the diagonal.
        if (y != lastY) {
            fillRows(surface, cx, cy, y, x, color);
            lastY = y;
        }
        if (x != y) fillRows(surface, cx, cy, x, y, color);
        if (d < 0) {
            d += 2 * x + 3;
        } else {
            d += 2 * (x - y) + 5;
            --y;
        }
        ++x;
    }
}
