// The program's spine: start-up, and the loop that drains events, advances the world one
// day at a time, measures the speed and decides when the window is redrawn.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <functional>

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

private:
    const Config* config;
    Sim& sim;
    RateCount& rate;
    const Check& drawEveryDay;
    TickSource ticks;
};

// The program's window on a world: builds the six widgets on the Sim, registers them with
// the display in their order and runs the main loop until Escape, which leaves the display
// without widgets again. The widgets are destroyed on the way out, also when an error
// propagates. REQUIRES: a display without widgets.
void showWorld(Display& display, const Config* config, Sim& sim, MainLoop::EventSource poll,
               bool drawEveryDay);

// The whole program: start-up, the main loop and the end. Returns the exit status: 0 when
// the user ended it, 1 after any argument (with the banner on standard error) or a
// graphics error (with its message).
int runPondmice(int argc, char* argv[]);
