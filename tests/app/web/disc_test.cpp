// The browser's disc gives SDL_gfx's pixels exactly: every radius the panel could use, on a
// surface of its own and cut by each edge of the surface.
#include "app/web/disc.h"

#include <SDL_gfxPrimitives.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

struct SurfaceDeleter {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

constexpr Uint32 kBackground = 0x00C90DB1;
constexpr Uint8 kGrey = 32;

SurfacePtr blank(int w, int h) {
    SurfacePtr s(
        SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0));
    if (s) SDL_FillRect(s.get(), nullptr, kBackground);
    return s;
}

// The first pixel where the two surfaces differ, as "(x, y): sdl_gfx 0x.., ours 0x..", or
// an empty string; also counts the painted pixels, so that a case that paints nothing fails.
std::string firstDifference(SDL_Surface* gfx, SDL_Surface* ours, int& painted) {
    painted = 0;
    for (int y = 0; y < gfx->h; ++y) {
        const auto* a =
            reinterpret_cast<const Uint32*>(static_cast<Uint8*>(gfx->pixels) + y * gfx->pitch);
        const auto* b =
            reinterpret_cast<const Uint32*>(static_cast<Uint8*>(ours->pixels) + y * ours->pitch);
        for (int x = 0; x < gfx->w; ++x) {
            if (a[x] != b[x]) {
                char text[96];
                std::snprintf(text, sizeof text, "(%d, %d): SDL_gfx 0x%06x, ours 0x%06x", x, y,
                              a[x], b[x]);
                return text;
            }
            painted += a[x] != kBackground;
        }
    }
    return "";
}

struct Case {
    int radius, w, h, cx, cy;
    std::string name;
};

void expectSamePixels(const Case& c) {
    SurfacePtr gfx = blank(c.w, c.h);
    SurfacePtr ours = blank(c.w, c.h);
    ASSERT_TRUE(gfx && ours) << SDL_GetError();
    filledCircleRGBA(gfx.get(), static_cast<Sint16>(c.cx), static_cast<Sint16>(c.cy),
                     static_cast<Sint16>(c.radius), kGrey, kGrey, kGrey, 255);
    fillDisc(ours.get(), c.cx, c.cy, c.radius, SDL_MapRGB(ours->format, kGrey, kGrey, kGrey));
    int painted = 0;
    EXPECT_EQ(firstDifference(gfx.get(), ours.get(), painted), "") << c.name;
    EXPECT_GT(painted, 0) << c.name;
}

// Radius 0 is the centre pixel alone.
TEST(Disc, EveryRadiusFrom0To200MatchesSdlGfx) {
    for (int r = 0; r <= 200; ++r) {
        const int side = 2 * r + 5;
        expectSamePixels({r, side, side, r + 2, r + 2, "radius " + std::to_string(r)});
    }
}

TEST(Disc, TheSurfaceEdgesClipLikeSdlGfx) {
    // The panel's own disc, and smaller ones, with the centre near or past each edge.
    for (int r : {1, 2, 7, 30, 75}) {
        const int w = 160, h = 120;
        const Case cases[] = {
            {r, w, h, 0, h / 2, "left edge"},
            {r, w, h, -r / 2, h / 2, "past the left"},
            {r, w, h, w - 1, h / 2, "right edge"},
            {r, w, h, w + r / 2, h / 2, "past the right"},
            {r, w, h, w / 2, 0, "top edge"},
            {r, w, h, w / 2, -r / 2, "past the top"},
            {r, w, h, w / 2, h - 1, "bottom edge"},
            {r, w, h, w / 2, h + r / 2, "past the bottom"},
            {r, w, h, 0, 0, "a corner"},
        };
        for (Case c : cases) {
            c.name += ", radius " + std::to_string(r);
            expectSamePixels(c);
        }
    }
}

}  // namespace
