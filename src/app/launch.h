// The program's start: how a run was asked for, the program's objects, and the whole
// program from start-up to its exit status.
#pragma once

#include <cstdint>
#include <optional>

#include "app/worldwindow.h"
#include "graphics/graphics.h"
#include "world/sim.h"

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

// The program's objects, created in start-up order (the display, the world, then its
// window) and destroyed in reverse. If a constructor throws, what was built is destroyed,
// in reverse, before the error leaves.
class Pondmice {
public:
    // Opens the window and builds the world, seeded with seed, and the widgets. Throws
    // GraphicsError.
    Pondmice(const Config* config, std::uint32_t seed, long long stopDay);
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
