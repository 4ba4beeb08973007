// The field view: layout, colour tables and painting.
#include "app/view.h"

#include <algorithm>

#include "creatures/critter.h"
#include "lineage/colorsim.h"
#include "world/field.h"

namespace {

// SDL_FillRect clips the rectangle it is given in place, so every fill gets a fresh one.
void fill(SDL_Surface* surface, int x, int y, int w, int h, std::uint32_t color) {
    SDL_Rect r = makeRect(x, y, w, h);
    SDL_FillRect(surface, &r, color);
}

// The mark's grey: brightest at energy 64, the energy of a fresh critter, so that both a
// starving and a well-fed critter stand out from newcomers.
int energyGrey(int e) {
    if (e < 64) return 64 + 3 * e;
    if (e < 128) return 447 - 3 * e;
    return 107 - e / 3;
}

}  // namespace

View::View(const Field& shown)
    : Displayable(0, 0, 0, 0),
      field(shown),
      cellWidth(-1),
      cellHeight(-1),
      foodColors{},
      energyShades{},
      tooSmall(true) {
    visible = true;
    needsOptimize = true;
}

void View::optimize(SDL_Surface* surface) {
    const int fw = field.getWidth();
    const int fh = field.getHeight();
    const int sw = surface->w;
    const int sh = surface->h;
    if (sw > fw && sh > fh) {
        tooSmall = false;
        cellWidth = sw / fw;
        cellHeight = sh / fh;
        move((sw - cellWidth * fw) / 2, (sh - cellHeight * fh) / 2);
        resize(cellWidth * fw, cellHeight * fh);
        for (int i = 0; i < 256; ++i) {
            const Uint8 rb = static_cast<Uint8>(i / 8);
            foodColors[i] = SDL_MapRGB(surface->format, rb, static_cast<Uint8>(i / 2), rb);
            const Uint8 v = static_cast<Uint8>(energyGrey(i));
            energyShades[i] = SDL_MapRGB(surface->format, v, v, v);
        }
        needsOptimize = false;
    } else {
        move(0, 0);
        resize(sw, sh);
        needsOptimize = false;
        tooSmall = true;
    }
}

SDL_Rect* View::draw(SDL_Surface* surface) {
    if (!visible) return nullptr;
    if (tooSmall) {
        fill(surface, rect.x, rect.y, rect.w, rect.h, SDL_MapRGB(surface->format, 0, 0, 255));
        return &rect;
    }
    if (needsOptimize) optimize(surface);

    const int fw = field.getWidth();
    const int fh = field.getHeight();
    for (int y = 0; y < fh; ++y) {
        const int top = rect.y + y * cellHeight;
        for (int x = 0; x < fw; ++x) {
            fill(surface, rect.x + x * cellWidth, top, cellWidth, cellHeight,
                 foodColors[field.getFood(x, y)]);
        }
    }
    for (int y = 0; y < fh; ++y) {
        for (int x = 0; x < fw; ++x) {
            if (const Critter* critter = field.getCritter(x, y)) drawCritter(surface, critter);
        }
    }
    return &rect;
}

void View::drawCritter(SDL_Surface* surface, const Critter* critter) {
    const int x = critter->getX();
    const int y = critter->getY();
    const int energy = critter->getEnergy();

    // The body colour follows the energy, so it is mapped here rather than in a table. A
    // critter placed on a field outside any world has no colour point: it shows the grey of
    // a critter without energy.
    std::uint32_t body;
    if (const Molecule* molecule = critter->getMolecule()) {
        body = SDL_MapRGB(surface->format, molecule->getR(), molecule->getG(), molecule->getB());
    } else {
        body = SDL_MapRGB(surface->format, 63, 63, 63);
    }

    const int qw = cellWidth / 4;
    const int qh = cellHeight / 4;
    const int bx = rect.x + x * cellWidth + qw;
    const int by = rect.y + y * cellHeight + qh;
    const int bw = cellWidth - 2 * qw;
    const int bh = cellHeight - 2 * qh;
    fill(surface, bx, by, bw, bh, body);
    if (bw <= 1 || bh <= 1) return;

    const int ix = qw / 3;
    const int iy = qh / 3;
    const int tw = ix > 0 ? ix : 1;
    const int th = iy > 0 ? iy : 1;
    // The shade table ends at 255; a critter outside 0 to 255 takes the nearest end's shade
    // rather than a value read from beyond the table.
    const std::uint32_t shade = energyShades[std::clamp(energy, 0, 255)];
    switch (critter->getDirection()) {
        case 0:  // east
            fill(surface, bx + bw - tw - ix, by + iy, tw, bh - 2 * iy, shade);
            break;
        case 1:  // north
            fill(surface, bx + ix, by + iy, bw - 2 * ix, th, shade);
            break;
        case 2:  // west
            fill(surface, bx + ix, by + iy, tw, bh - 2 * iy, shade);
            break;
        default:  // south
            fill(surface, bx + ix, by + bh - th - iy, bw - 2 * ix, th, shade);
            break;
    }
}
