// Helpers shared by the program's widget tests: 32-bit surfaces to read colours back from,
// a small world to place critters in, and a working directory that holds the font.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "creatures/bacteria.h"
#include "lineage/colorsim.h"
#include "support/scratch_folder.h"
#include "support/surfaces.h"
#include "world/sim.h"

namespace apptest {

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// A colour no widget of the program paints, to see which pixels were left alone.
inline constexpr Rgb kSentinel{201, 13, 177};

using surfaces::SurfacePtr;

// A 32-bit surface filled with the sentinel colour.
inline SurfacePtr makeSurface(int w, int h) {
    SurfacePtr s(surfaces::make32(w, h));
    if (s) surfaces::fill(s.get(), (kSentinel.r << 16) | (kSentinel.g << 8) | kSentinel.b);
    return s;
}

inline Rgb pixelAt(SDL_Surface* s, int x, int y) {
    const std::uint32_t rgb = surfaces::rgbAt(s, x, y);
    return {static_cast<int>(rgb >> 16), static_cast<int>((rgb >> 8) & 0xff),
            static_cast<int>(rgb & 0xff)};
}

inline Rgb shownColor(const Critter* critter) {
    const Molecule* m = critter->getMolecule();
    return {m->getR(), m->getG(), m->getB()};
}

// A world of the given size with no food, so that every cell starts black, and nothing
// that divides or starves within a few days unless a test asks for it.
class SmallWorld {
public:
    SmallWorld(int width, int height) : config(quietConfig(width, height)), sim(&config, 1) {}

    // A critter from parts, added to the world so that it gets a colour point.
    Bacteria* place(int x, int y, int direction, int energy) {
        auto* critter = new Bacteria(x, y, direction, energy, Genome{0}, &config);
        sim.add(critter);
        return critter;
    }

    static Config quietConfig(int width, int height) {
        Config c = defaultConfig();
        c.width = width;
        c.height = height;
        c.initialFood = 0;
        return c;
    }

    Config config;
    Sim sim;
};

// Runs a test in a fresh directory holding a copy of the program's font (or, on request,
// none), and goes back to where it was afterwards, since text widgets read "font.png" from
// the working directory.
class FontDir {
public:
    explicit FontDir(bool withFont = true) {
        namespace fs = std::filesystem;
        if (withFont) {
            fs::copy_file(fs::path(PONDMICE_SOURCE_DIR) / "data" / "font.png",
                          scratch.file("font.png"));
        }
    }

private:
    ScratchFolder scratch{"pondmice-app"};
    WorkingFolder inside{scratch.path()};
};

}  // namespace apptest
