#include "app/web/disc.h"

#include <algorithm>
#include <vector>

void fillDisc(SDL_Surface* surface, int cx, int cy, int radius, Uint32 color) {
    if (radius < 0) return;
    // halfWidth[k]: how far the rows k above and below the centre reach either side.
    std::vector<int> halfWidth(static_cast<std::size_t>(radius) + 1, -1);
    // The midpoint walk over the octant from the top of the circle, x rising faster than y
    // falls, with decision d for the point (x + 1, y - 1/2).
    int x = 0;
    int y = radius;
    int d = 1 - radius;
    int lastY = -1;
    while (x <= y) {
        // The rows at +-y are reached first at the smallest x on them; the rows at +-x reach
        // out to y, except where the walk meets the diagonal.
        if (y != lastY) {
            halfWidth[y] = std::max(halfWidth[y], x);
            lastY = y;
        }
        if (x != y) halfWidth[x] = std::max(halfWidth[x], y);
        if (d < 0) {
            d += 2 * x + 3;
        } else {
            d += 2 * (x - y) + 5;
            --y;
        }
        ++x;
    }
    for (int k = 0; k <= radius; ++k) {
        const int h = halfWidth[k];
        if (h < 0) continue;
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
}
