// The program's spine: start-up, and the loop that drains events, advances the world one
// day at a time, measures the speed and decides when the window is redrawn.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "app/drawcolorsim.h"
#include "app/status.h"
#include "app/view.h"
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
    // While paused, passes without an event simulate nothing.
    void setPaused(bool pause) { paused = pause; }
    bool isPaused() const { return paused; }

private:
    const Config* config;
    Sim& sim;
    RateCount& rate;
    const Check& drawEveryDay;
    TickSource ticks;
    long long stopDay = 0;
    std::function<void()> oneDay;
    EventHook eventHook;
    bool paused = false;
};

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

// How a run was asked for, outside the program's constants: the environment variables
// PONDMICE_SEED (the random generator's seed, else the clock's seconds) and
// PONDMICE_STOP_DAY (for tests: the day after which the world stands still). Both are unset
// in an ordinary run.
struct Launch {
    std::uint32_t seed;
    long long stopDay;  // 0: never
};

// Start-up before the window: refuses any argument with the banner, and reads the
// environment. Returns nothing, after writing why on standard error, when the program is to
// end with status 1.
std::optional<Launch> prepareLaunch(int argc, char* argv[]);

// The program's window on a world: the six widgets on the Sim, registered with the display
// in their order as they are built, and the main loop over them. Destroying it takes the
// widgets off the display again, in the reverse order of creation.
class WorldWindow {
public:
    // Throws GraphicsError (a font that cannot be loaded). REQUIRES: a display without
    // widgets; the display, the config and the Sim outlive the window.
    WorldWindow(Display& display, const Config* config, Sim& sim, bool drawEveryDay,
                long long stopDay = 0);
    ~WorldWindow();
    WorldWindow(const WorldWindow&) = delete;
    WorldWindow& operator=(const WorldWindow&) = delete;

    MainLoop& getLoop() { return loop; }
    const View& getView() const { return view; }

private:
    Display& display;
    View view;
    DayCount dayCount;
    PopulationCount populationCount;
    RateCount rateCount;
    DrawCheck drawCheck;
    DrawColorSim colorPanel;
    MainLoop loop;
};

// The program's window on a world, run until Escape, which leaves the display without
// widgets again. The widgets are destroyed on the way out, also when an error propagates.
// A tool, when given, adds its day and its look at events. REQUIRES: a display without
// widgets.
void showWorld(Display& display, const Config* config, Sim& sim, MainLoop::EventSource poll,
               bool drawEveryDay, const WorldTool* tool = nullptr);

// The program's objects, created in start-up order (the display, the world, then its
// window) and destroyed in reverse. If a constructor throws, what was built is destroyed,
// in reverse, before the error leaves.
class Pondmice {
public:
    // Opens the window and builds the world and the widgets. Throws GraphicsError.
    Pondmice(const Config* config, long long stopDay);
    Pondmice(const Pondmice&) = delete;
    Pondmice& operator=(const Pondmice&) = delete;

    Display& getDisplay() { return display; }
    MainLoop& getLoop() { return window.getLoop(); }
    // Runs the main loop on SDL's event queue until Escape.
    void run() { getLoop().run(display); }

private:
    Display display;
    Sim sim;
    WorldWindow window;
};

// Runs f as the program's guarded region and returns the exit status: 0 when f returns or
// the window is closed (DisplayQuit), and 1 after any other GraphicsError, whose message is
// written to standard error once whatever f built has been destroyed.
template <typename F>
int runGuarded(F&& f) {
    try {
        f();
    } catch (const DisplayQuit&) {
        return 0;
    } catch (const GraphicsError& error) {
        error.printStdErr();
        return 1;
    }
    return 0;
}

// The whole program: start-up, the main loop and the end. Returns the exit status: 0 when
// the user ended it, 1 after any argument (with the banner on standard error) or a
// graphics error (with its message).
int runPondmice(int argc, char* argv[]);
