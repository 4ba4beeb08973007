/*
 * Builds the widgets over one simulation, hands them to the display and runs the main loop on
 * them. The constructor sets the counters and places the panel before it registers the widgets,
 * and the destructor takes them off again. showWorld holds the window as a local, so that a return
 * or an exception both clear the display, and it installs the tool's hooks and the paused start
 * before the loop runs.
 */
#include "app/worldwindow.h"

#include <initializer_list>
#include <utility>

void placeColorPanel(DrawColorSim& panel) {
    panel.move(kWindowLayout.panel.x, kWindowLayout.panel.y);
    panel.resize(kWindowLayout.panelSize, kWindowLayout.panelSize);
    panel.setRadius(kWindowLayout.panelRadius);
}

// The loop is the last member because it is given rateCount and drawCheck, which must already
// exist.
WorldWindow::WorldWindow(Display& shownOn, const Config* config, Sim& sim, bool drawEveryDay,
                         long long stopDay)
    : display(shownOn),
      view(sim.getField()),
      dayCount(kWindowLayout.day.x, kWindowLayout.day.y, "day:", &sim),
      populationCount(kWindowLayout.population.x, kWindowLayout.population.y, "population:", &sim),
      rateCount(kWindowLayout.rate.x, kWindowLayout.rate.y, "days/second:"),
      drawCheck(kWindowLayout.check.x, kWindowLayout.check.y, drawEveryDay, "draw every day"),
      colorPanel(sim),
      loop(config, sim, rateCount, drawCheck) {
    // The counters start from the simulation's present state, so a world already under way shows
    // its own figures at once.
    dayCount.setNumber(sim.getDate());
    populationCount.setNumber(sim.getNumCritters());
    placeColorPanel(colorPanel);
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
            // The hook holds references into this window and the bare tool pointer, so the tool
            // must last until the loop has finished.
            loop.setEventHook(
                [&display, &loop, &view = window.getView(), tool](const SDL_Event& event) {
                    return tool->event(event, WorldTool::Window{display, loop, view});
                });
        }
    }
    if (tool != nullptr && tool->startPaused) {
        loop.setPaused(true);
        display.draw();
    }
    loop.run(display, std::move(poll));
}
