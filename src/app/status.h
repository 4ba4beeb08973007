// The status column: the day, the population, the days per second and the "draw every day"
// check box.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>

#include "graphics/graphics.h"

class Sim;

// Shows the world's date, read from the Sim each time it is drawn. The Sim is not owned.
class DayCount : public Number {
public:
    DayCount(int x, int y, std::string label, const Sim* sim);
    ~DayCount() override = default;

    // The text is rebuilt only when the date has changed since the last draw.
    SDL_Rect* draw(SDL_Surface* surface) override;

private:
    const Sim* sim;
};

// Shows the number of living critters, read from the Sim each time it is drawn.
class PopulationCount : public Number {
public:
    PopulationCount(int x, int y, std::string label, const Sim* sim);
    ~PopulationCount() override = default;

    SDL_Rect* draw(SDL_Surface* surface) override;

private:
    const Sim* sim;
};

// Shows the days simulated in the last measured interval. The main loop keeps the
// measurement in the three fields and sets the number; the widget only shows it.
class RateCount : public Number {
public:
    // Starts at 0 with a measurement due at once and a redraw pending.
    RateCount(int x, int y, std::string label);
    ~RateCount() override = default;

    // Days simulated since the last rate update.
    int getDays() const { return days; }
    void setDays(int count) { days = count; }
    // The tick count, in milliseconds, at or after which the next update is due.
    std::uint32_t getNextUpdate() const { return nextUpdate; }
    void setNextUpdate(std::uint32_t ticks) { nextUpdate = ticks; }
    // The window must be redrawn after the current day.
    bool getForceDraw() const { return forceDraw; }
    void setForceDraw(bool force) { forceDraw = force; }

private:
    int days;
    std::uint32_t nextUpdate;
    bool forceDraw;
};

// The "draw every day" box. Its text is the clickable area: a mouse-button press there
// toggles it. Every mouse event it receives is traced on standard output.
class DrawCheck : public Check {
public:
    DrawCheck(int x, int y, bool checked, std::string label);
    ~DrawCheck() override = default;

    void event(SDL_Event& ev, Display& display) override;
    // True inside the box's own rectangle, right and bottom edges excluded.
    bool inRegion(int x, int y) override;
};
