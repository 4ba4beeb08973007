// The program's spine: start-up, and the loop that drains events, advances the world one
// day at a time, measures the speed and decides when the window is redrawn.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <utility>

struct Config;
class Display;
class Sim;
class Check;
class RateCount;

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

    // One pass with no event pending: tops the population up, simulates one day and, once
    // a second of ticks, shows the days counted since the last update. Returns true when
    // the window is to be redrawn: after every day while the box is checked, else only
    // after a rate update.
    bool simulate();

    // Runs passes until Escape is pressed. Each pass handles one pending event or, when
    // none is pending, simulates one day, so the world waits while events queue up.
    // DisplayQuit (the window was closed, or SIGHUP came) and every other GraphicsError
    // propagate.
    void run(Display& display, EventSource poll = SDL_PollEvent);

    // For a tool that shows the same window (pondmice-lab watch); the program sets none of
    // these. What one day is: the world's simulateDay when unset.
    void setDay(std::function<void()> day) { oneDay = std::move(day); }
    // Sees every pending event but Escape before the display does; returns true when it took
    // the event, which then goes no further.
    using EventHook = std::function<bool(const SDL_Event&)>;
    void setEventHook(EventHook hook) { eventHook = std::move(hook); }
    // While paused, passes without an event simulate nothing and wait 10 ms.
    void setPaused(bool pause) { paused = pause; }
    bool isPaused() const { return paused; }

private:
    const Config* config;
    Sim& sim;
    RateCount& rate;
    const Check& drawEveryDay;
    TickSource ticks;
    std::function<void()> oneDay;
    EventHook eventHook;
    bool paused = false;
};

class View;

// What a tool adds to the program's window on its world (pondmice-lab watch): its own day,
// and a first look at every event but Escape, with the window's parts at hand; returning
// true keeps the event from the display.
struct WorldTool {
    struct Window {
        Display& display;
        MainLoop& loop;
        const View& view;
    };
    std::function<void()> day;
    std::function<bool(const SDL_Event&, const Window&)> event;
};

// The program's window on a world: builds the six widgets on the Sim, registers them with
// the display in their order and runs the main loop until Escape, which leaves the display
// without widgets again. The widgets are destroyed on the way out, also when an error
// propagates. A tool, when given, adds its day and its look at events. REQUIRES: a display
// without widgets.
void showWorld(Display& display, const Config* config, Sim& sim, MainLoop::EventSource poll,
               bool drawEveryDay, const WorldTool* tool = nullptr);

// The whole program: start-up, the main loop and the end. Returns the exit status: 0 when
// the user ended it, 1 after any argument (with the banner on standard error) or a
// graphics error (with its message).
int runPondmice(int argc, char* argv[]);
