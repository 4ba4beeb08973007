// A frame of the program's six widgets asks nothing of the heap unless a counter's value
// changed, whose text is rebuilt: the field view, the panel, the texts and the display's own
// list of rectangles reuse what they have.
#include <gtest/gtest.h>

#include "app/drawcolorsim.h"
#include "app/status.h"
#include "app/view.h"
#include "app_test_support.h"
#include "graphics/graphics.h"
#include "support/heap_count.h"
#include "world/random.h"

namespace {

TEST(FrameAllocations, OnlyAChangedCounterAllocates) {
    apptest::FontDir fontDir;
    Display display(600, 400, "frame test");
    Config config = defaultConfig();
    Sim sim(&config, 3);
    for (int day = 0; day < 300; ++day) simulateDay(sim, &config);

    View view(sim.getField());
    DayCount dayCount(20, 20, "day:", &sim);
    PopulationCount populationCount(20, 45, "population:", &sim);
    RateCount rateCount(20, 70, "days/second:");
    DrawCheck drawCheck(20, 95, true, "draw every day");
    DrawColorSim panel(sim);
    panel.move(20, 120);
    panel.resize(150, 150);
    panel.setRadius(75);
    Displayable* const widgets[] = {&view,      &dayCount,  &populationCount,
                                    &rateCount, &drawCheck, &panel};
    for (Displayable* w : widgets) display.addWidget(w);
    // On a 32-bit surface too, where the view writes the pixels itself.
    auto screen32 = apptest::makeSurface(600, 400);
    for (Displayable* w : widgets) w->optimize(screen32.get());

    display.draw();  // the first frame sizes what frames keep
    EXPECT_EQ(allocationsOf([&] { display.draw(); }), 0) << "the display's screen";
    EXPECT_EQ(allocationsOf([&] {
                  for (Displayable* w : widgets) w->draw(screen32.get());
              }),
              0)
        << "a 32-bit surface";

    // Days change the date and the population. Once their texts are rebuilt (short texts
    // may not even allocate), the frame allocates nothing more.
    for (int day = 0; day < 20; ++day) simulateDay(sim, &config);
    dayCount.setNumber(sim.getDate());
    populationCount.setNumber(sim.getNumCritters());
    EXPECT_EQ(allocationsOf([&] { display.draw(); }), 0) << "after a day";
    EXPECT_EQ(allocationsOf([&] {
                  for (Displayable* w : widgets) w->draw(screen32.get());
              }),
              0)
        << "after a day, a 32-bit surface";
    for (Displayable* w : widgets) display.removeWidget(w);
}

}  // namespace
