// The program in a browser: the desktop start-up and the desktop loop's passes, run from the
// browser's animation frames, since a page that never returns to the browser never paints
// and never hears a click.
#include <emscripten.h>

#include <memory>
#include <optional>

#include "app/launch.h"
#include "app/web/frame.h"
#include "world/random.h"

// In library_web.js: while the screen is held, whatever is drawn onto it goes into its pixels
// in memory rather than into the canvas. Returns 1 when something was drawn while held since
// the last call.
extern "C" int pondmiceWebHoldScreen(int hold);

namespace {

struct WebRun {
    Config config;
    std::unique_ptr<Pondmice> program;
};

// With "draw every day" ticked the frames follow the screen's refresh, since each shows the
// day it ends on. Unticked, nothing waits for the screen: the next frame starts as soon as
// the browser has handled its events and painted whatever changed, so the days do not
// stand idle until the next refresh, which a frame that overran by a little would miss.
// A world that has stopped or is paused has no days to run, and waits for the refresh
// again rather than spinning.
void scheduleFrames(bool drawsEveryDay, FrameEnd end) {
    const bool runsDays = end != FrameEnd::Yielded;
    const int wanted = drawsEveryDay || !runsDays ? EM_TIMING_RAF : EM_TIMING_SETIMMEDIATE;
    int mode = 0;
    int value = 0;
    emscripten_get_main_loop_timing(&mode, &value);
    if (mode != wanted) emscripten_set_main_loop_timing(wanted, 1);
}

// Tells the page that the program has ended and with which status. The page shows its note.
EM_JS(void, announceEnd, (int status), {
    if (Module["pondmiceEnded"]) Module["pondmiceEnded"](status);
});

void end(WebRun& run, int status) {
    emscripten_cancel_main_loop();
    run.program.reset();
    announceEnd(status);
}

// One animation frame: passes of the loop until Escape, a stop, a pause, the frame's time
// budget or its number of passes (frame.h), both larger while the box is unticked. Every
// day the box asks for is drawn whole into the screen's pixels, but the browser shows only
// what the canvas holds when the frame ends: the screen is held while the passes run, and a
// frame that drew hands the pixels to the canvas once, at its end, rather than once a day.
void frame(void* arg) {
    WebRun& run = *static_cast<WebRun*>(arg);
    bool ended = false;
    const int status = runGuarded([&] {
        try {
            MainLoop& loop = run.program->getLoop();
            Display& display = run.program->getDisplay();
            const MainLoop::EventSource poll = SDL_PollEvent;
            pondmiceWebHoldScreen(1);
            const FrameBounds bounds = frameBounds(loop.drawsEveryDay());
            const FrameEnd end = runFrame(
                [&] {
                    const MainLoop::Pass pass = loop.pass(display, poll);
                    ended = pass == MainLoop::Pass::Ended;
                    return !ended && pass != MainLoop::Pass::Stopped &&
                           pass != MainLoop::Pass::Paused;
                },
                emscripten_get_now, bounds.budgetMs, bounds.maxPasses);
            if (pondmiceWebHoldScreen(0) != 0 && !ended) {
                // Let go, a lock and an unlock of the screen copy its pixels into the canvas.
                SDL_Surface* screen = SDL_GetVideoSurface();
                if (SDL_LockSurface(screen) == 0) SDL_UnlockSurface(screen);
            }
            if (!ended) scheduleFrames(loop.drawsEveryDay(), end);
        } catch (...) {
            pondmiceWebHoldScreen(0);
            // As on the desktop: what was built goes before the message is written.
            ended = true;
            run.program.reset();
            throw;
        }
    });
    if (ended) end(run, status);
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::optional<Launch> launch = prepareLaunch(argc, argv);
    if (!launch) {
        announceEnd(1);
        return 1;
    }
    // Lives as long as the page: the frames run after main has returned.
    static WebRun run{defaultConfig(), nullptr};
    // A constructor that throws has destroyed what it built before the message is written.
    const int status = runGuarded([&] {
        run.program = std::make_unique<Pondmice>(&run.config, launch->seed, launch->stopDay);
    });
    if (!run.program) {
        announceEnd(status);
        return status;
    }
    emscripten_set_main_loop_arg(frame, &run, 0, 0);
    return 0;
}
