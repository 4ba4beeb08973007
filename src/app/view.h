// The field view: every cell shaded by its food, every critter in its colour with a mark on
// the side it faces.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "graphics/graphics.h"

class Field;
class Critter;

// Owned by the entry point; shows a field it does not own. Fits itself to the screen with
// the largest whole number of pixels per cell across and down, centred; on a screen with no
// room for the field it paints the whole screen blue instead.
class View : public Displayable {
public:
    explicit View(const Field& field);

    // Lays the view out for the screen and maps the colour tables to its pixel format.
    void optimize(SDL_Surface* surface) override;
    // Repaints every cell and every critter; returns the view's rectangle. On a 32-bit
    // surface that holds the whole view the pixels are written directly, to the same
    // picture that the rectangle fills paint.
    SDL_Rect* draw(SDL_Surface* surface) override;
    // REQUIRES: a successful layout; the critter stands on the shown field.
    void drawCritter(SDL_Surface* surface, const Critter* critter);

    // With false the view paints with rectangle fills on every surface, as it does on
    // surfaces of other depths; for comparisons of the two ways.
    void setDirectWrites(bool allowed) { directWrites = allowed; }

    // The critter shown at the screen point, or null for an empty cell, a point outside the
    // field or a view not laid out.
    const Critter* critterAt(int x, int y) const;

    // Pixels per cell; -1 until the first successful layout.
    int getCellWidth() const { return cellWidth; }
    int getCellHeight() const { return cellHeight; }
    bool isTooSmall() const { return tooSmall; }

private:
    // True when draw may write the surface's pixels itself.
    bool canWriteDirectly(const SDL_Surface* surface) const;
    void drawDirectly(SDL_Surface* surface);
    // The body colour of a critter, mapped to the surface's pixel format; with `shifted`,
    // built from the format's shifts where optimize found that they give the same value.
    std::uint32_t bodyColor(const SDL_PixelFormat* format, const Critter* critter,
                            bool shifted) const;

    const Field& field;
    int cellWidth;
    int cellHeight;
    std::uint32_t foodColors[256];    // by food level
    std::uint32_t energyShades[256];  // grey of the facing mark, by energy
    bool tooSmall;
    bool directWrites = true;
    // Set by optimize when SDL_MapRGB on the laid-out format is a plain shift of each
    // component with the alpha mask added, so that a body colour needs no call.
    bool plainFormat = false;
};
