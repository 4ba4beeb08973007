// The field view: layout, colour tables and painting.
#include "app/view.h"

#include <algorithm>
#include <cstring>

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

// The pixel value of (r, g, b) built from the format's shifts, as SDL_MapRGB builds it for a
// format without palette and without loss.
std::uint32_t shiftRgb(const SDL_PixelFormat* format, Uint8 r, Uint8 g, Uint8 b) {
    return (std::uint32_t{r} << format->Rshift) | (std::uint32_t{g} << format->Gshift) |
           (std::uint32_t{b} << format->Bshift) | format->Amask;
}

// Writes a rectangle of one colour into a locked 32-bit surface.
// REQUIRES: the rectangle lies inside the surface.
void fillPixels(SDL_Surface* surface, int x, int y, int w, int h, std::uint32_t color) {
    auto* row = static_cast<Uint8*>(surface->pixels) +
                static_cast<std::ptrdiff_t>(y) * surface->pitch +
                static_cast<std::ptrdiff_t>(x) * 4;
    for (int line = 0; line < h; ++line, row += surface->pitch) {
        auto* p = reinterpret_cast<std::uint32_t*>(row);
        for (int i = 0; i < w; ++i) p[i] = color;
    }
}

// Where a critter is drawn in a cell at (left, top): its body a quarter of the cell in from
// each side, and the mark on the side it faces a third of that margin inside the body, at
// least a pixel thick. A body a pixel wide or high has no mark.
struct Box {
    int x, y, w, h;
};
struct CritterShape {
    Box body;
    bool marked;
    Box mark;
};

CritterShape critterShape(int left, int top, int cellWidth, int cellHeight, int direction) {
    const int qw = cellWidth / 4;
    const int qh = cellHeight / 4;
    const Box b{left + qw, top + qh, cellWidth - 2 * qw, cellHeight - 2 * qh};
    CritterShape c{b, b.w > 1 && b.h > 1, {}};
    if (!c.marked) return c;
    const int ix = qw / 3;
    const int iy = qh / 3;
    const int tw = ix > 0 ? ix : 1;
    const int th = iy > 0 ? iy : 1;
    switch (direction) {
        case 0:  // east
            c.mark = {b.x + b.w - tw - ix, b.y + iy, tw, b.h - 2 * iy};
            break;
        case 1:  // north
            c.mark = {b.x + ix, b.y + iy, b.w - 2 * ix, th};
            break;
        case 2:  // west
            c.mark = {b.x + ix, b.y + iy, tw, b.h - 2 * iy};
            break;
        default:  // south
            c.mark = {b.x + ix, b.y + b.h - th - iy, b.w - 2 * ix, th};
            break;
    }
    return c;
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
        const SDL_PixelFormat* format = surface->format;
        plainFormat = format->palette == nullptr && format->BytesPerPixel == 4 &&
                      format->Rloss == 0 && format->Gloss == 0 && format->Bloss == 0;
        // Every body colour is 63 to 255 in each component; the corners of that cube and a
        // few colours between decide whether the shifts give what SDL_MapRGB gives.
        for (int i = 0; plainFormat && i < 27; ++i) {
            const Uint8 levels[3] = {63, 150, 255};
            const Uint8 r = levels[i % 3], g = levels[i / 3 % 3], b = levels[i / 9];
            plainFormat = SDL_MapRGB(format, r, g, b) == shiftRgb(format, r, g, b);
        }
        needsOptimize = false;
    } else {
        move(0, 0);
        resize(sw, sh);
        needsOptimize = false;
        tooSmall = true;
    }
}

const Critter* View::critterAt(int x, int y) const {
    if (tooSmall || cellWidth <= 0 || cellHeight <= 0) return nullptr;
    if (x < rect.x || y < rect.y) return nullptr;
    const int column = (x - rect.x) / cellWidth;
    const int row = (y - rect.y) / cellHeight;
    if (column >= field.getWidth() || row >= field.getHeight()) return nullptr;
    return field.getCritter(column, row);
}

SDL_Rect* View::draw(SDL_Surface* surface) {
    if (!visible) return nullptr;
    if (tooSmall) {
        fill(surface, rect.x, rect.y, rect.w, rect.h, SDL_MapRGB(surface->format, 0, 0, 255));
        return &rect;
    }
    if (needsOptimize) optimize(surface);
    if (canWriteDirectly(surface)) {
        if (SDL_MUSTLOCK(surface) == 0 || SDL_LockSurface(surface) == 0) {
            drawDirectly(surface);
            if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
            return &rect;
        }
    }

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

std::uint32_t View::bodyColor(const SDL_PixelFormat* format, const Critter* critter,
                              bool shifted) const {
    // The body colour follows the energy, so it is mapped here rather than in a table. A
    // critter placed on a field outside any world has no colour point: it shows the grey of
    // a critter without energy.
    Uint8 r = 63, g = 63, b = 63;
    if (const Molecule* molecule = critter->getMolecule()) {
        r = molecule->getR();
        g = molecule->getG();
        b = molecule->getB();
    }
    return shifted && plainFormat ? shiftRgb(format, r, g, b) : SDL_MapRGB(format, r, g, b);
}

bool View::canWriteDirectly(const SDL_Surface* surface) const {
    // The fills clip to the surface's clip rectangle; the direct writes do not, so they
    // serve only a view that lies wholly inside it.
    const SDL_Rect& clip = surface->clip_rect;
    return directWrites && surface->format->BytesPerPixel == 4 && rect.x >= clip.x &&
           rect.y >= clip.y && rect.x + rect.w <= clip.x + clip.w &&
           rect.y + rect.h <= clip.y + clip.h;
}

// The same picture as the fills of draw and drawCritter: every cell's food colour, then
// every critter's body and mark. Bodies and marks lie inside their own cells, so the order
// among critters does not matter.
void View::drawDirectly(SDL_Surface* surface) {
    const int fw = field.getWidth();
    const int fh = field.getHeight();
    const int pitch = surface->pitch;
    const std::size_t lineBytes = static_cast<std::size_t>(rect.w) * 4;
    auto* rowStart = static_cast<Uint8*>(surface->pixels) +
                     static_cast<std::ptrdiff_t>(rect.y) * pitch +
                     static_cast<std::ptrdiff_t>(rect.x) * 4;
    for (int y = 0; y < fh; ++y, rowStart += static_cast<std::ptrdiff_t>(cellHeight) * pitch) {
        // One pixel line of the cell row, then copies of it for the cell's other lines.
        auto* p = reinterpret_cast<std::uint32_t*>(rowStart);
        for (int x = 0; x < fw; ++x, p += cellWidth) {
            const std::uint32_t color = foodColors[field.getFood(x, y)];
            for (int i = 0; i < cellWidth; ++i) p[i] = color;
        }
        for (int line = 1; line < cellHeight; ++line)
            std::memcpy(rowStart + static_cast<std::ptrdiff_t>(line) * pitch, rowStart, lineBytes);
    }

    // Occupied cells found from the field's grid of looks, eight cells at a time: a look
    // above the highest food look is a critter. A byte above 16 has its top bit set, or sets
    // it when 0x6F is added to its low seven bits, an addition that carries into no other
    // byte.
    constexpr std::uint64_t kLowSeven = 0x7F7F7F7F7F7F7F7FULL;
    constexpr std::uint64_t kToTop = 0x0101010101010101ULL * (0x80 - Field::kHighestFoodLook - 1);
    constexpr std::uint64_t kTops = 0x8080808080808080ULL;
    const unsigned char* looks = field.getLooks();
    for (int y = 0; y < fh; ++y) {
        const unsigned char* row = looks + field.borderedIndex(0, y);
        int x = 0;
        while (x < fw) {
            if (x + 8 <= fw) {
                std::uint64_t eight;
                std::memcpy(&eight, row + x, 8);
                if (((((eight & kLowSeven) + kToTop) | eight) & kTops) == 0) {
                    x += 8;
                    continue;
                }
            }
            if (Field::blocks(row[x])) {
                const Critter* critter = field.getCritter(x, y);
                const CritterShape c = critterShape(rect.x + x * cellWidth, rect.y + y * cellHeight,
                                                    cellWidth, cellHeight, critter->getDirection());
                fillPixels(surface, c.body.x, c.body.y, c.body.w, c.body.h,
                           bodyColor(surface->format, critter, true));
                if (c.marked)
                    fillPixels(surface, c.mark.x, c.mark.y, c.mark.w, c.mark.h,
                               energyShades[std::clamp(critter->getEnergy(), 0, 255)]);
            }
            ++x;
        }
    }
}

void View::drawCritter(SDL_Surface* surface, const Critter* critter) {
    const CritterShape c =
        critterShape(rect.x + critter->getX() * cellWidth, rect.y + critter->getY() * cellHeight,
                     cellWidth, cellHeight, critter->getDirection());
    fill(surface, c.body.x, c.body.y, c.body.w, c.body.h,
         bodyColor(surface->format, critter, false));
    if (!c.marked) return;
    // The shade table ends at 255; a critter outside 0 to 255 takes the nearest end's shade
    // rather than a value read from beyond the table.
    fill(surface, c.mark.x, c.mark.y, c.mark.w, c.mark.h,
         energyShades[std::clamp(critter->getEnergy(), 0, 255)]);
}
