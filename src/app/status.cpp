// The status column's widgets.
#include "app/status.h"

#include <iostream>
#include <utility>

#include "world/sim.h"

DayCount::DayCount(int x, int y, std::string labelText, const Sim* shown)
    : Number(x, y, 0, std::move(labelText)), sim(shown) {}

SDL_Rect* DayCount::draw(SDL_Surface* surface) {
    // Set before the base class draws, so the text painted is that of the current date.
    setNumber(sim->getDate());
    return Number::draw(surface);
}

PopulationCount::PopulationCount(int x, int y, std::string labelText, const Sim* shown)
    : Number(x, y, 0, std::move(labelText)), sim(shown) {}

SDL_Rect* PopulationCount::draw(SDL_Surface* surface) {
    setNumber(sim->getNumCritters());
    return Number::draw(surface);
}

RateCount::RateCount(int x, int y, std::string labelText)
    : Number(x, y, 0, std::move(labelText)), days(0), nextUpdate(0), forceDraw(true) {}

bool RateCount::countDay(std::uint32_t now) {
    // With updates at tick 5000 and days at 5000, 5400 and 6010, the last call shows 2, counts
    // itself as the first day of the new interval and sets the next update to 7010.
    if (nextUpdate <= now) {
        setNumber(days);
        render();
        forceDraw = true;
        days = 0;
        nextUpdate = now + 1000;
    }
    // Read before it is cleared, so a redraw requested by the constructor, stop or the update
    // above is reported exactly once.
    const bool forced = forceDraw;
    ++days;
    forceDraw = false;
    return forced;
}

void RateCount::stop() {
    setNumber(0);
    render();
    days = 0;
    // Zero is at or below every tick, so the next counted day opens a new interval and the paused
    // time enters no measurement.
    nextUpdate = 0;
    forceDraw = true;
}

DrawCheck::DrawCheck(int x, int y, bool checked, std::string labelText)
    : Check(x, y, checked, std::move(labelText)) {}

void DrawCheck::event(SDL_Event& ev, Display&) {
    // Flushed at once, so that a reader of the program's output sees each event as it
    // happens.
    std::cout << "event!\n";
    if (ev.type == SDL_MOUSEBUTTONDOWN) {
        std::cout << "BUTTONDOWN ";
        toggle();
    }
    std::cout << std::flush;
}

bool DrawCheck::inRegion(int x, int y) {
    const SDL_Rect* r = getRect();
    const int left = r->x;
    const int top = r->y;
    // With left 10 and width 50, x from 10 to 59 is inside.
    return x >= left && x < left + static_cast<int>(r->w) && y >= top &&
           y < top + static_cast<int>(r->h);
}
