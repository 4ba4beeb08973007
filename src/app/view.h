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
    // Repaints every cell and every critter; returns the view's rectangle.
    SDL_Rect* draw(SDL_Surface* surface) override;
    // REQUIRES: a successful layout; the critter stands on the shown field.
    void drawCritter(SDL_Surface* surface, const Critter* critter);

    // Pixels per cell; -1 until the first successful layout.
    int getCellWidth() const { return cellWidth; }
    int getCellHeight() const { return cellHeight; }
    bool isTooSmall() const { return tooSmall; }

private:
    const Field& field;
    int cellWidth;
    int cellHeight;
    std::uint32_t foodColors[256];    // by food level
    std::uint32_t energyShades[256];  // grey of the facing mark, by energy
    bool tooSmall;
};
