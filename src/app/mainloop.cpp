// Start-up and the main loop.
#include "app/mainloop.h"

#include <ctime>
#include <initializer_list>
#include <iostream>
#include <utility>

#include "app/drawcolorsim.h"
#include "app/process.h"
#include "app/status.h"
#include "app/view.h"
#include "graphics/graphics.h"
#include "world/random.h"
#include "world/sim.h"

MainLoop::MainLoop(const Config* cfg, Sim& world, RateCount& rateCount, const Check& drawCheck,
                   TickSource tickSource)
    : config(cfg),
      sim(world),
      rate(rateCount),
      drawEveryDay(drawCheck),
      ticks(std::move(tickSource)) {}

bool MainLoop::simulate() {
    if (oneDay) {
        oneDay();
    } else {
        simulateDay(sim, config);
    }

    // One tick read per day. The interval runs from this update, not from when it was due,
    // so the figure is a plain count of days in at least a second.
    const std::uint32_t now = ticks();
    if (rate.getNextUpdate() <= now) {
        rate.setNumber(rate.getDays());
        rate.render();
        rate.setForceDraw(true);
        rate.setDays(0);
        rate.setNextUpdate(now + 1000);
    }
    // The day of an updating pass belongs to the next interval.
    const bool forced = rate.getForceDraw();
    rate.setDays(rate.getDays() + 1);
    rate.setForceDraw(false);
    return forced || drawEveryDay.getIsChecked();
}

void MainLoop::run(Display& display, EventSource poll) {
    SDL_Event event;
    for (;;) {
        // The terminal has gone: end as if the window had been closed.
        if (hangupRequested()) throw DisplayQuit();
        if (poll(&event)) {
            if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE) return;
            if (eventHook && eventHook(event)) continue;
            display.dispatch(event);
            continue;
        }
        if (paused) {
            // Only a tool pauses; the program itself never sleeps.
            SDL_Delay(10);
            continue;
        }
        if (simulate()) display.draw();
    }
}

void showWorld(Display& display, const Config* config, Sim& sim, MainLoop::EventSource poll,
               bool drawEveryDay, const WorldTool* tool) {
    View view(sim.getField());
    display.addWidget(&view);

    DayCount dayCount(20, 20, "day:", &sim);
    dayCount.setNumber(sim.getDate());
    display.addWidget(&dayCount);

    PopulationCount populationCount(20, 45, "population:", &sim);
    populationCount.setNumber(sim.getNumCritters());
    display.addWidget(&populationCount);

    RateCount rateCount(20, 70, "days/second:");
    display.addWidget(&rateCount);

    DrawCheck drawCheck(20, 95, drawEveryDay, "draw every day");
    display.addWidget(&drawCheck);

    DrawColorSim colorPanel(sim);
    colorPanel.move(20, 120);
    colorPanel.resize(150, 150);
    colorPanel.setRadius(75);
    display.addWidget(&colorPanel);

    MainLoop loop(config, sim, rateCount, drawCheck);
    if (tool != nullptr) {
        if (tool->day) loop.setDay(tool->day);
        if (tool->event) {
            loop.setEventHook([&](const SDL_Event& event) {
                return tool->event(event, WorldTool::Window{display, loop, view});
            });
        }
    }
    loop.run(display, std::move(poll));
    // The display outlives the widgets: it keeps none of them.
    for (Displayable* widget : std::initializer_list<Displayable*>{
             &view, &dayCount, &populationCount, &rateCount, &drawCheck, &colorPanel})
        display.removeWidget(widget);
}

int runPondmice(int argc, [[maybe_unused]] char* argv[]) {
    prepareProcess();
    if (argc != 1) {
        std::cerr << "pondmice - an artificial-life simulation, written by the pondmice "
                     "developers\n\n"
                  << std::flush;
        return 1;
    }
    const Config config = defaultConfig();
    seedRandom(static_cast<std::uint32_t>(std::time(nullptr)));

    // Every object lives in this scope, so that leaving it by Escape, by the closing of the
    // window or by an error destroys what exists in the reverse order of creation before
    // the handlers run.
    try {
        Display display(600, 400, "pondmice");
        Sim sim(&config);
        showWorld(display, &config, sim, SDL_PollEvent, true);
    } catch (const DisplayQuit&) {
        return 0;
    } catch (const GraphicsError& error) {
        error.printStdErr();
        return 1;
    }
    return 0;
}
