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

// Shows the days simulated in the last measured interval: the main loop tells it of every
// day, and it keeps the measurement and shows it once a second.
class RateCount : public Number {
public:
    // Starts at 0 with a measurement due at once and a redraw pending.
    RateCount(int x, int y, std::string label);
    ~RateCount() override = default;

    // Counts a day simulated at tick `now` (milliseconds). When an update is due, it first
    // shows the days counted since the last one and starts a new interval, which this day
    // then belongs to; the interval runs from the update, not from when it was due, so the
    // figure is a plain count of days in at least a second. Returns true when the window
    // must be redrawn after this day: an update happened, or a redraw was pending.
    bool countDay(std::uint32_t now);

    // The world has stopped (a pause): shows 0 rather than the last figure, and starts afresh,
    // with an update due at once and a redraw pending, when days are counted again.
    void stop();

    // Days counted since the last update.
    int getDays() const { return days; }
    // The tick count at or after which the next update is due.
    std::uint32_t getNextUpdate() const { return nextUpdate; }
    // A redraw is pending.
    bool getForceDraw() const { return forceDraw; }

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
