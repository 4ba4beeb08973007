// How much of the main loop one of the browser's animation frames runs: passes until one
// of them ends the frame, until the frame's time is spent, or until a number of passes,
// whichever comes first. Plain C++, so that the rule is tested off the browser.
#pragma once

// How long one animation frame may run passes before the browser gets control back: most
// of a 60 Hz frame, leaving it the rest to paint the canvas and deliver events.
constexpr double kFrameBudgetMs = 12.0;

// The most passes one frame runs, for a browser whose clock stands still within a task
// (headless Chromium's virtual time), where the time budget alone never ends a frame. The
// fastest days measured in the browser are the unticked page's early in a run, about
// 130,000 a second in headless Chromium (days 420 to 6,000): some 1,600 in 12 ms; the
// headless world on the desktop, which the browser's loop does not outrun, does about
// 210,000 a second, some 2,500 in 12 ms. Twice that, with room for the few event passes
// among the days, and on a clock that moves the budget always ends the frame first. On a
// still clock a frame with the box ticked, each day drawn, then takes a few seconds.
constexpr int kFramePassCap = 5000;

// With "draw every day" unticked a frame draws nothing but, once a second, the new rate, so
// no one sees how often the canvas changes: such a frame runs for about two 60 Hz frames,
// and the next starts as soon as the browser has handled its events (the page stops
// waiting for the screen's refresh while the box is unticked), so the days get nearly all
// of the time while a click still waits no longer than a frame. Its cap is the budget's
// share of the same reckoning (210,000 days a second, twice over).
constexpr double kQuietFrameBudgetMs = 28.0;
constexpr int kQuietFramePassCap = 12000;

// The budget and the cap of a frame of the program's loop.
struct FrameBounds {
    double budgetMs;
    int maxPasses;
};
constexpr FrameBounds frameBounds(bool drawsEveryDay) {
    return drawsEveryDay ? FrameBounds{kFrameBudgetMs, kFramePassCap}
                         : FrameBounds{kQuietFrameBudgetMs, kQuietFramePassCap};
}

// Why runFrame returned.
enum class FrameEnd {
    Yielded,  // a pass asked for the frame to end (Escape, a stop, a pause)
    Spent,    // the clock had advanced the budget since the frame began
    Capped,   // maxPasses passes ran
};

// Runs pass() until it returns false, until now() has advanced budgetMs past its value at
// the start, or until maxPasses passes have run. At least one pass runs. pass: () -> bool,
// true to go on; now: () -> double, in milliseconds. REQUIRES: maxPasses >= 1.
template <typename Pass, typename Clock>
FrameEnd runFrame(Pass&& pass, Clock&& now, double budgetMs = kFrameBudgetMs,
                  int maxPasses = kFramePassCap) {
    const double start = now();
    for (int passes = 1;; ++passes) {
        if (!pass()) return FrameEnd::Yielded;
        if (now() - start >= budgetMs) return FrameEnd::Spent;
        if (passes >= maxPasses) return FrameEnd::Capped;
    }
}
