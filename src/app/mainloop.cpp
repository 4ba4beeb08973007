#include "app/mainloop.h"

#include <utility>

#include "app/process.h"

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

    // One tick read per day.
    const bool forced = rate.countDay(ticks());
    if (!drawEveryDay.getIsChecked()) return forced;
    if (forced || ++undrawnDays >= daysPerDraw) {
        undrawnDays = 0;
        return true;
    }
    return false;
}

void MainLoop::setPaused(bool pause) {
    if (pause && !paused) rate.stop();
    paused = pause;
}

MainLoop::Pass MainLoop::pass(Display& display, const EventSource& poll) {
    // The terminal has gone: end as if the window had been closed.
    if (hangupRequested()) throw DisplayQuit();
    SDL_Event event;
    if (poll(&event)) {
        if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE) return Pass::Ended;
        if (!eventHook || !eventHook(event)) display.dispatch(event);
        return Pass::Event;
    }
    if (paused) return Pass::Paused;
    if (atStopDay()) return Pass::Stopped;
    const bool due = simulate();
    // The stop day is drawn whether or not the box is checked.
    if (due || atStopDay()) display.draw();
    return Pass::Day;
}

void MainLoop::run(Display& display, EventSource poll) {
    for (;;) {
        switch (pass(display, poll)) {
            case Pass::Ended:
                return;
            case Pass::Stopped:
            case Pass::Paused:
                // Only a test stops the world and only a tool pauses it; the loop need not
                // spin while they look.
                SDL_Delay(5);
                break;
            default:
                break;
        }
    }
}
