// The program's main loop: it drains events, advances the world one day at a time, measures
// the speed and decides when the window is redrawn.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <utility>

#include "app/status.h"
#include "graphics/graphics.h"
#include "world/sim.h"

// The loop's rule, apart from the window so that it can be driven by hand. Holds pointers
// only; the entry point owns everything it works on.
class MainLoop {
public:
    // Milliseconds since start; SDL_GetTicks in the program.
    using TickSource = std::function<std::uint32_t()>;
    // Fills the event and answers nonzero when one was pending; SDL_PollEvent in the program.
    using EventSource = std::function<int(SDL_Event*)>;

    // REQUIRES: every argument outlives the loop.
    MainLoop(const Config* config, Sim& sim, RateCount& rate, const Check& drawEveryDay,
             TickSource ticks = SDL_GetTicks);

    // What one pass did.
    enum class Pass {
        Event,    // handled one pending event
        Day,      // simulated one day, and drew the window when that was due
        Stopped,  // nothing: no event was pending and the stop day has been reached
        Paused,   // nothing: no event was pending and a tool has paused the world
        Ended,    // Escape was pressed
    };

    // The loop's rule: handles one pending event or, when none is pending, simulates one
    // day, so the world waits while events queue up. The desktop loop and the browser's
    // frame callback both run their passes through here. DisplayQuit (the window was
    // closed, or SIGHUP came) and every other GraphicsError propagate.
    Pass pass(Display& display, const EventSource& poll);

    // After the day of that date no more days are simulated, and that day is drawn whether
    // or not the box is checked; events are still handled. 0, the default, never stops.
    void setStopDay(long long date) { stopDay = date; }

    // One pass with no event pending: tops the population up, simulates one day and, once
    // a second of ticks, shows the days counted since the last update. Returns true when
    // the window is to be redrawn: after every day while the box is checked, else only
    // after a rate update.
    bool simulate();

    // Runs passes until Escape is pressed; stopped or paused, it waits a little between
    // passes.
    void run(Display& display, EventSource poll = SDL_PollEvent);

    // For a tool that shows the same window (pondmice-lab watch); the program sets none of
    // these. What one day is: the world's simulateDay when unset.
    void setDay(std::function<void()> day) { oneDay = std::move(day); }
    // Sees every pending event but Escape before the display does; returns true when it took
    // the event, which then goes no further.
    using EventHook = std::function<bool(const SDL_Event&)>;
    void setEventHook(EventHook hook) { eventHook = std::move(hook); }
    // While paused, passes without an event simulate nothing, and the rate reads 0 (drawn at
    // the next redraw).
    void setPaused(bool pause);
    bool isPaused() const { return paused; }
    // With the box checked, the window is redrawn after every this many days (and whenever
    // the rate updates) rather than after each. REQUIRES: days >= 1.
    void setDaysPerDraw(int days) { daysPerDraw = days; }
    // Whether the box asks for every day to be drawn.
    bool drawsEveryDay() const { return drawEveryDay.getIsChecked(); }
    int getDaysPerDraw() const { return daysPerDraw; }

private:
    // True once the world has reached the stop day.
    bool atStopDay() const { return stopDay > 0 && sim.getDate() >= stopDay; }

    const Config* config;
    Sim& sim;
    RateCount& rate;
    const Check& drawEveryDay;
    TickSource ticks;
    long long stopDay = 0;
    std::function<void()> oneDay;
    EventHook eventHook;
    bool paused = false;
    int daysPerDraw = 1;
    int undrawnDays = 0;  // days since the last redraw the box asked for
};
