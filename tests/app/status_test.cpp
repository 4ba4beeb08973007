// The status column: the world counters rebuild their text only when the value changes,
// and the check box claims exactly its text's rectangle, traces its events and toggles on
// a press of any button.
#include "app/status.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "app/view.h"
#include "app_test_support.h"
#include "graphics/graphics.h"
#include "support.h"

using apptest::SmallWorld;
using gfxtest::Counting;

namespace {

// Text widgets need the font in the working directory, and drawing needs a video mode.
class StatusTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse, after the test body's own widgets
    // have gone. The font directory is therefore in place before a body creates its first text
    // widget, and it outlasts the display.
    apptest::FontDir fontDir;
    Display display{600, 400, "status test"};
    SmallWorld world{10, 10};
};

// SDL_Event is a union, so the coordinates must go into the member that matches the type: motion
// for moves, button for presses and releases. The button argument is ignored for motion.
SDL_Event mouseEvent(Uint8 type, int x, int y, Uint8 button) {
    // Zeroing first gives the fields not set here, such as a motion's relative distance, a defined
    // value.
    SDL_Event e{};
    e.type = type;
    if (type == SDL_MOUSEMOTION) {
        e.motion.type = type;
        e.motion.x = static_cast<Uint16>(x);
        e.motion.y = static_cast<Uint16>(y);
    } else {
        e.button.type = type;
        e.button.button = button;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.x = static_cast<Uint16>(x);
        e.button.y = static_cast<Uint16>(y);
    }
    return e;
}

TEST_F(StatusTest, DayCountRebuildsOnlyWhenTheDateChanges) {
    Counting<DayCount> day(20, 20, "day:", &world.sim);
    struct Step {
        const char* name;
        bool dayPasses;
        const char* text;
        int renders;
    };
    // The rows run in order on one widget, so each depends on the text the row before left. The
    // second row expects no render only because the first has already shown day 1.
    const Step steps[] = {
        {"first draw shows the date", false, "day:1", 1},
        {"drawn again on the same day", false, "day:1", 0},
        {"a day passed", true, "day:2", 1},
        {"drawn again after it", false, "day:2", 0},
    };
    for (const Step& s : steps) {
        // The day passes before the count is cleared, so the renders checked below come from the
        // draw alone.
        if (s.dayPasses) world.sim.update();
        day.renders = 0;
        // This compares pointers: draw must hand back the widget's own rectangle, not null or a
        // copy.
        EXPECT_EQ(day.draw(display.getSurface()), day.getRect()) << s.name;
        EXPECT_EQ(day.getText(), s.text) << s.name;
        EXPECT_EQ(day.renders, s.renders) << s.name;
    }
}

// The day shown turned negative after 2^31 days, about 19 hours of running unticked.
TEST_F(StatusTest, DayCountShowsDaysPast32Bits) {
    DayCount day(20, 20, "day:", &world.sim);
    struct Row {
        std::int64_t start;
        const char* shown;
    };
    // Each start is one day short of the limit, and the update crosses it. From 2147483647 the
    // next day is 2147483648, which a signed 32-bit number would hold as -2147483648; 4294967296
    // would be cut to 0 in 32 bits.
    const Row rows[] = {
        {(std::int64_t{1} << 31) - 1, "day:2147483648"},
        {(std::int64_t{1} << 32) - 1, "day:4294967296"},
    };
    for (const Row& r : rows) {
        world.sim.setDate(r.start);
        world.sim.update();
        day.draw(display.getSurface());
        EXPECT_EQ(day.getText(), r.shown) << r.start;
        EXPECT_EQ(day.getNumber(), r.start + 1) << r.start;
    }
}

TEST_F(StatusTest, PopulationCountShowsTheCountAtTheDraw) {
    Counting<PopulationCount> population(20, 45, "population:", &world.sim);
    population.draw(display.getSurface());
    EXPECT_EQ(population.getText(), "population:0");

    // Critters are placed without a day passing, so the new count can only be picked up by the
    // draw itself.
    world.place(1, 1, 0, 50);
    world.place(2, 1, 0, 50);
    population.renders = 0;
    population.draw(display.getSurface());
    EXPECT_EQ(population.getText(), "population:2");
    EXPECT_EQ(population.renders, 1);
    // The render count is not cleared before this draw, so a total still at 1 means the unchanged
    // count of two was not rendered again.
    population.draw(display.getSurface());
    EXPECT_EQ(population.renders, 1);
}

TEST_F(StatusTest, RateCountStartsWithAMeasurementDue) {
    RateCount rate(20, 70, "days/second:");
    EXPECT_EQ(rate.getText(), "days/second:0");
    EXPECT_EQ(rate.getDays(), 0);
    // An update time of 0 is already reached at tick 0, so the first day can trigger a measurement
    // without waiting a second.
    EXPECT_EQ(rate.getNextUpdate(), 0u);
    EXPECT_TRUE(rate.getForceDraw());
}

TEST_F(StatusTest, CheckBoxClaimsExactlyItsText) {
    DrawCheck box(20, 95, true, "draw every day");
    const SDL_Rect r = *box.getRect();
    // The size depends on the font, so the cases below are worked out from it. An empty rectangle
    // would have no bottom-right pixel inside, hence the stop here.
    ASSERT_EQ(r.x, 20);
    ASSERT_EQ(r.y, 95);
    ASSERT_GT(r.w, 0);
    ASSERT_GT(r.h, 0);
    // With a width of 100, for example, the columns run from 20 to 119, and 120 is the first
    // outside.
    const int right = r.x + r.w;   // first column outside
    const int bottom = r.y + r.h;  // first row outside
    struct Case {
        const char* name;
        int x, y;
        bool inside;
    };
    // The four cases just outside an edge leave one coordinate within the rectangle, so a failure
    // points to a single wrong edge.
    const Case cases[] = {
        {"top-left pixel", 20, 95, true},
        {"bottom-right pixel", right - 1, bottom - 1, true},
        {"middle", (20 + right) / 2, (95 + bottom) / 2, true},
        {"just right of it", right, 95, false},
        {"just below it", 20, bottom, false},
        {"just left of it", 19, 95, false},
        {"just above it", 20, 94, false},
        {"on the counters", 20, 70, false},
        {"on the field", 300, 300, false},
    };
    for (const Case& c : cases) EXPECT_EQ(box.inRegion(c.x, c.y), c.inside) << c.name;
}

TEST_F(StatusTest, CheckBoxTracesEventsAndTogglesOnEveryPress) {
    DrawCheck box(20, 95, true, "draw every day");
    struct Step {
        const char* name;
        Uint8 type;
        Uint8 button;
        const char* output;
        bool checkedAfter;
    };
    // The box keeps its state from row to row: checked at first, the three presses make it
    // unchecked, checked and unchecked again. Releases and motions still print the first line but
    // leave the state alone.
    const Step steps[] = {
        {"left press", SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, "event!\nBUTTONDOWN ", false},
        {"its release", SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, "event!\n", false},
        {"motion", SDL_MOUSEMOTION, 0, "event!\n", false},
        {"another motion", SDL_MOUSEMOTION, 0, "event!\n", false},
        {"right press", SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, "event!\nBUTTONDOWN ", true},
        {"middle press", SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE, "event!\nBUTTONDOWN ", false},
    };
    for (const Step& s : steps) {
        SDL_Event e = mouseEvent(s.type, 25, 100, s.button);
        ::testing::internal::CaptureStdout();
        // The event is handed straight to the box, so the display's choice of widget plays no part
        // here.
        box.event(e, display);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), s.output) << s.name;
        EXPECT_EQ(box.getIsChecked(), s.checkedAfter) << s.name;
        // The box's text follows its state at once.
        EXPECT_EQ(box.getText(), std::string(s.checkedAfter ? "\x02" : "\x01") + " draw every day")
            << s.name;
    }
}

// Through the display, as a click arrives in the program: only the box claims points.
TEST_F(StatusTest, OnlyPressesOnTheBoxReachIt) {
    View view(world.sim.getField());
    display.addWidget(&view);
    DayCount day(20, 20, "day:", &world.sim);
    display.addWidget(&day);
    DrawCheck box(20, 95, true, "draw every day");
    display.addWidget(&box);

    struct Case {
        const char* name;
        int x, y;
        const char* output;
        bool checkedAfter;
    };
    // The box prints for every event it receives, so empty output shows that a press never got to
    // it, which an unchanged state alone would not prove. The last two rows press the same point
    // twice, to uncheck and then check again.
    const Case cases[] = {
        {"on the field", 300, 300, "", true},
        {"on the day counter", 22, 22, "", true},
        {"on the box", 22, 100, "event!\nBUTTONDOWN ", false},
        {"on the box again", 22, 100, "event!\nBUTTONDOWN ", true},
    };
    for (const Case& c : cases) {
        SDL_Event e = mouseEvent(SDL_MOUSEBUTTONDOWN, c.x, c.y, SDL_BUTTON_LEFT);
        ::testing::internal::CaptureStdout();
        display.dispatch(e);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.output) << c.name;
        EXPECT_EQ(box.getIsChecked(), c.checkedAfter) << c.name;
    }
}

}  // namespace
