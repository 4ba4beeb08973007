// The browser's frame runs passes until one asks to stop, its time is spent or its number of
// passes is reached, whichever comes first; a clock that stands still still ends it.
#include "app/web/frame.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

// For GoogleTest's messages; found by argument-dependent lookup, so beside FrameEnd.
void PrintTo(FrameEnd end, std::ostream* out) {
    switch (end) {
        case FrameEnd::Yielded:
            *out << "Yielded";
            return;
        case FrameEnd::Spent:
            *out << "Spent";
            return;
        case FrameEnd::Capped:
            *out << "Capped";
            return;
    }
    *out << "FrameEnd(" << static_cast<int>(end) << ")";
}

namespace {

struct Case {
    std::string name;
    double step;    // how far the clock moves at each reading, in ms
    double budget;  // ms
    int cap;        // passes
    int yieldAt;    // the pass that asks to stop; 0: none does
    FrameEnd end;
    int passes;
};

// Runs one frame; a pass that would run for ever without the cap stops at 100 times it, so
// that a missing bound fails instead of hanging.
void expectFrame(const Case& c) {
    int passes = 0;
    double clock = 1000.0;
    const FrameEnd end = runFrame(
        [&] {
            ++passes;
            return passes != c.yieldAt && passes < 100 * c.cap;
        },
        [&] {
            const double reading = clock;
            clock += c.step;
            return reading;
        },
        c.budget, c.cap);
    EXPECT_EQ(end, c.end) << c.name;
    EXPECT_EQ(passes, c.passes) << c.name;
}

TEST(FrameTest, EndsAtTheFirstOfAStopTheBudgetAndTheCap) {
    const Case cases[] = {
        {"a clock that stands still", 0.0, 12.0, 50, 0, FrameEnd::Capped, 50},
        {"a clock a millisecond a reading", 1.0, 12.0, 50, 0, FrameEnd::Spent, 12},
        {"the budget on the cap's pass", 1.0, 12.0, 12, 0, FrameEnd::Spent, 12},
        {"the cap before the budget", 1.0, 12.0, 11, 0, FrameEnd::Capped, 11},
        {"a stop before either", 1.0, 12.0, 50, 3, FrameEnd::Yielded, 3},
        {"a stop on a still clock", 0.0, 12.0, 50, 50, FrameEnd::Yielded, 50},
        {"a spent budget still runs one pass", 5.0, 0.0, 50, 0, FrameEnd::Spent, 1},
        {"a cap of one", 0.0, 12.0, 1, 0, FrameEnd::Capped, 1},
    };
    for (const Case& c : cases) expectFrame(c);
}

// With the program's own bounds, ticked and unticked, a still clock ends the frame after the
// cap's passes, and a moving clock ends it on the budget long before the cap; the unticked
// frame runs the longer.
TEST(FrameTest, TheProgramsBoundsEndAFrameOnAStillClockAndOnAMovingOne) {
    for (const bool ticked : {true, false}) {
        SCOPED_TRACE(ticked ? "ticked" : "unticked");
        const FrameBounds bounds = frameBounds(ticked);
        int passes = 0;
        EXPECT_EQ(runFrame([&] { return ++passes < 100 * bounds.maxPasses; }, [] { return 0.0; },
                           bounds.budgetMs, bounds.maxPasses),
                  FrameEnd::Capped);
        EXPECT_EQ(passes, bounds.maxPasses);

        // The fastest days measured, about 210,000 a second.
        passes = 0;
        double clock = 0.0;
        EXPECT_EQ(runFrame([&] { return ++passes < 100 * bounds.maxPasses; },
                           [&] {
                               const double reading = clock;
                               clock += 1000.0 / 210000.0;
                               return reading;
                           },
                           bounds.budgetMs, bounds.maxPasses),
                  FrameEnd::Spent);
        EXPECT_LT(passes, bounds.maxPasses);
    }
    EXPECT_GT(frameBounds(false).budgetMs, frameBounds(true).budgetMs);
}

}  // namespace
