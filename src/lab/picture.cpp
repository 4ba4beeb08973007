#include "lab/picture.h"

#include <SDL.h>
#include <png.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "app/drawcolorsim.h"
#include "app/status.h"
#include "app/view.h"
#include "app/worldwindow.h"
#include "base/files.h"
#include "base/graphics_error.h"
#include "graphics/fontfile.h"
#include "world/sim.h"

Painter::Painter(const Sim& sim, int width, int height, const std::optional<std::string>& font)
    : screen(nullptr) {
    // Never a window: the lab runs where there is no display.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE) < 0) {
        throw GraphicsError("Couldn't initialize SDL", SDL_GetError());
    }
    screen = SDL_SetVideoMode(width, height, 32, SDL_SWSURFACE);
    if (screen == nullptr || screen->format->BitsPerPixel != 32) {
        const std::string reason = SDL_GetError();
        SDL_Quit();
        throw GraphicsError("Couldn't set a 32-bit video mode", reason);
    }
    // The classic SDL clears a new screen; sdl12-compat leaves whatever the allocator gave,
    // and the view does not cover the margins around the field.
    SDL_FillRect(screen, nullptr, SDL_MapRGB(screen->format, 0, 0, 0));
    // A window's pointer is the window system's; on the dummy driver SDL would paint its
    // own into the screen's pixels.
    SDL_ShowCursor(SDL_DISABLE);
    // As the program places them: the view fits itself to the screen, the panel sits where
    // the window's layout puts it.
    view = std::make_unique<View>(sim.getField());
    view->optimize(screen);
    const WindowLayout& at = kWindowLayout;
    if (font) {
        setFontFile(*font);
    } else {
        useFontBytes(kLabFont, kLabFontSize);
    }
    try {
        day = std::make_unique<DayCount>(at.day.x, at.day.y, "day:", &sim);
        population = std::make_unique<PopulationCount>(at.population.x, at.population.y,
                                                       "population:", &sim);
        rate = std::make_unique<RateCount>(at.rate.x, at.rate.y, "days/second:");
        check = std::make_unique<DrawCheck>(at.check.x, at.check.y, true, "draw every day");
    } catch (...) {
        useFontBytes(nullptr, 0);
        throw;
    }
    useFontBytes(nullptr, 0);
    panel = std::make_unique<DrawColorSim>(sim);
    placeColorPanel(*panel);
}

Painter::~Painter() {
    // The widgets write the toolkit's trace lines on standard output as they go; the lab's
    // standard output is for data.
    std::streambuf* kept = std::cout.rdbuf(nullptr);
    panel.reset();
    check.reset();
    rate.reset();
    population.reset();
    day.reset();
    view.reset();
    std::cout.rdbuf(kept);
    std::cout.clear();
    SDL_Quit();
}

namespace {

// libpng's output: the file's bytes, gathered in memory and then written as one output.
void writeData(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

void flushData(png_structp) {}

}  // namespace

Error Painter::writePng(const std::string& path) {
    OutputTarget target;
    if (Error e = findOutput(path, target)) return e.within(path);
    return writePng(target);
}

Error Painter::writePng(const OutputTarget& target) {
    // In the window's painting order.
    view->draw(screen);
    day->draw(screen);
    population->draw(screen);
    rate->draw(screen);
    check->draw(screen);
    panel->draw(screen);

    // The pixels as 8-bit RGB rows, read through the screen's own format.
    const int w = screen->w;
    const int h = screen->h;
    std::vector<png_byte> rgb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
    if (SDL_MUSTLOCK(screen)) SDL_LockSurface(screen);
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const Uint32*>(
            static_cast<const Uint8*>(screen->pixels) + y * screen->pitch);
        for (int x = 0; x < w; ++x) {
            Uint8 r, g, b;
            SDL_GetRGB(row[x], screen->format, &r, &g, &b);
            png_byte* out = &rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                                  static_cast<std::size_t>(x)) *
                                 3];
            out[0] = r;
            out[1] = g;
            out[2] = b;
        }
    }
    if (SDL_MUSTLOCK(screen)) SDL_UnlockSurface(screen);

    return writeRgbPng(target, w, h, rgb);
}

Error writeRgbPng(const std::string& path, int w, int h, std::vector<unsigned char>& rgb) {
    OutputTarget target;
    if (Error e = findOutput(path, target)) return e.within(path);
    return writeRgbPng(target, w, h, rgb);
}

Error writeRgbPng(const OutputTarget& target, int w, int h, std::vector<unsigned char>& rgb) {
    const std::string& path = target.path;
    std::vector<unsigned char> sink;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return Error(path + ": libpng could not start");
    }
    std::vector<png_bytep> rows(static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) {
        rows[static_cast<std::size_t>(y)] =
            &rgb[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 3];
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return Error(path + ": libpng failed to write the image");
    }
    png_set_write_fn(png, &sink, writeData, flushData);
    // No time or text chunks: the same world gives the same bytes.
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return writeWholeFile(
        target, std::string_view(reinterpret_cast<const char*>(sink.data()), sink.size()));
}
