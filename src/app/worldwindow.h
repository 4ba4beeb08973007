// The program's window on a world: its six widgets laid out and registered with the
// display, the main loop over them, and what a tool may add to it.
#pragma once

#include <SDL.h>

#include <functional>

#include "app/drawcolorsim.h"
#include "app/mainloop.h"
#include "app/status.h"
#include "app/view.h"
#include "graphics/graphics.h"
#include "world/sim.h"

// Where the window's widgets sit, in screen pixels: the counters and the check box down the
// left, the colour panel below them; the field view fits itself to the rest. Pictures and
// benchmarks that draw the window lay it out from here too.
struct WindowLayout {
    struct Point {
        int x, y;
    };
    Point day{20, 20};
    Point population{20, 45};
    Point rate{20, 70};
    Point check{20, 95};
    Point panel{20, 120};
    int panelSize = 150;
    int panelRadius = 75;
};
inline constexpr WindowLayout kWindowLayout{};

// Places the colour panel as the window has it.
void placeColorPanel(DrawColorSim& panel);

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
    bool startPaused = false;  // the window opens on the world drawn and paused
};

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
