// 32-bit SDL surfaces to paint on and read colours back from exactly: the dummy video
// driver's screen may be palettized, so tests read only from surfaces like these.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>

namespace surfaces {

struct Deleter {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using SurfacePtr = std::unique_ptr<SDL_Surface, Deleter>;

// A w x h surface of 8 bits a channel, no alpha; null when SDL cannot make it.
inline SDL_Surface* make32(int w, int h) {
    return SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, 32, 0x00ff0000, 0x0000ff00, 0x000000ff, 0);
}

// The colour at (x, y) as 0xRRGGBB.
inline std::uint32_t rgbAt(SDL_Surface* surface, int x, int y) {
    const Uint8* row = static_cast<const Uint8*>(surface->pixels) + y * surface->pitch;
    const Uint32 pixel = reinterpret_cast<const Uint32*>(row)[x];
    Uint8 r, g, b;
    SDL_GetRGB(pixel, surface->format, &r, &g, &b);
    return (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b;
}

// The whole surface in one colour, 0xRRGGBB.
inline void fill(SDL_Surface* surface, std::uint32_t rgb) {
    SDL_FillRect(surface, nullptr,
                 SDL_MapRGB(surface->format, static_cast<Uint8>(rgb >> 16),
                            static_cast<Uint8>(rgb >> 8), static_cast<Uint8>(rgb)));
}

}  // namespace surfaces
