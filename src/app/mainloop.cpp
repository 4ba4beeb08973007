// Start-up and the main loop.
#include "app/mainloop.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <iostream>
#include <utility>

#include "app/process.h"
#include "world/random.h"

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
    if (stopDay > 0 && sim.getDate() >= stopDay) return Pass::Stopped;
    const bool due = simulate();
    if (due || (stopDay > 0 && sim.getDate() >= stopDay)) display.draw();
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

namespace {

// The value of a variable of the environment as a number from 0 to max; nothing when the
// variable is unset. Writes why and fails when it is set to anything else.
bool readNumber(const char* name, unsigned long long max, std::optional<unsigned long long>& out) {
    const char* text = std::getenv(name);
    if (text == nullptr) return true;
    unsigned long long value = 0;
    const char* end = text + std::strlen(text);
    const auto [at, error] = std::from_chars(text, end, value);
    if (*text == '\0' || error != std::errc() || at != end || value > max) {
        std::cerr << "pondmice: " << name << " must be a whole number from 0 to " << max
                  << ", not \"" << text << "\"" << std::endl;
        return false;
    }
    out = value;
    return true;
}

}  // namespace

std::optional<Launch> prepareLaunch(int argc, [[maybe_unused]] char* argv[]) {
    if (argc != 1) {
        std::cerr << "pondmice - an artificial-life simulation, written by the pondmice "
                     "developers\n\n"
                  << std::flush;
        return std::nullopt;
    }
    std::optional<unsigned long long> seed;
    std::optional<unsigned long long> stopDay;
    if (!readNumber("PONDMICE_SEED", 0xFFFFFFFFULL, seed)) return std::nullopt;
    if (!readNumber("PONDMICE_STOP_DAY", 0x7FFFFFFFULL, stopDay)) return std::nullopt;
    Launch launch;
    launch.seed =
        seed ? static_cast<std::uint32_t>(*seed) : static_cast<std::uint32_t>(std::time(nullptr));
    launch.stopDay = stopDay ? static_cast<long long>(*stopDay) : 0;
    return launch;
}

WorldWindow::WorldWindow(Display& shownOn, const Config* config, Sim& sim, bool drawEveryDay,
                         long long stopDay)
    : display(shownOn),
      view(sim.getField()),
      dayCount(20, 20, "day:", &sim),
      populationCount(20, 45, "population:", &sim),
      rateCount(20, 70, "days/second:"),
      drawCheck(20, 95, drawEveryDay, "draw every day"),
      colorPanel(sim),
      loop(config, sim, rateCount, drawCheck) {
    dayCount.setNumber(sim.getDate());
    populationCount.setNumber(sim.getNumCritters());
    colorPanel.move(20, 120);
    colorPanel.resize(150, 150);
    colorPanel.setRadius(75);
    // The registration order is the painting order: the field view first, under the rest.
    for (Displayable* widget : std::initializer_list<Displayable*>{
             &view, &dayCount, &populationCount, &rateCount, &drawCheck, &colorPanel}) {
        display.addWidget(widget);
    }
    loop.setStopDay(stopDay);
}

WorldWindow::~WorldWindow() {
    // The display outlives the widgets: it keeps none of them.
    for (Displayable* widget : std::initializer_list<Displayable*>{
             &colorPanel, &drawCheck, &rateCount, &populationCount, &dayCount, &view}) {
        display.removeWidget(widget);
    }
}

void showWorld(Display& display, const Config* config, Sim& sim, MainLoop::EventSource poll,
               bool drawEveryDay, const WorldTool* tool) {
    WorldWindow window(display, config, sim, drawEveryDay);
    MainLoop& loop = window.getLoop();
    if (tool != nullptr) {
        if (tool->day) loop.setDay(tool->day);
        if (tool->event) {
            loop.setEventHook(
                [&display, &loop, &view = window.getView(), tool](const SDL_Event& event) {
                    return tool->event(event, WorldTool::Window{display, loop, view});
                });
        }
    }
    loop.run(display, std::move(poll));
}

Pondmice::Pondmice(const Config* config, long long stopDay)
    : display(600, 400, "pondmice"), sim(config), window(display, config, sim, true, stopDay) {}

int runPondmice(int argc, char* argv[]) {
    prepareProcess();
    const std::optional<Launch> launch = prepareLaunch(argc, argv);
    if (!launch) return 1;
    const Config config = defaultConfig();
    seedRandom(launch->seed);

    // The objects live in the lambda's scope, so that leaving it by Escape, by the closing
    // of the window or by an error destroys what exists in the reverse order of creation
    // before the error's message is written.
    return runGuarded([&] {
        Pondmice program(&config, launch->stopDay);
        program.run();
    });
}
