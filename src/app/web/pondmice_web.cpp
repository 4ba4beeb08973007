// The program in a browser: the desktop start-up and the desktop loop's passes, run from the
// browser's animation frames, since a page that never returns to the browser never paints
// and never hears a click.
#include <emscripten.h>

#include <memory>
#include <optional>

#include "app/mainloop.h"
#include "world/random.h"

namespace {

// How long one animation frame may run passes before the browser gets control back: most
// of a 60 Hz frame, leaving it the rest to paint the canvas and deliver events.
constexpr double kFrameBudgetMs = 12.0;

struct WebRun {
    Config config;
    std::unique_ptr<Pondmice> program;
};

// Tells the page that the program has ended and with which status. The page shows its note.
EM_JS(void, announceEnd, (int status), {
    if (Module["pondmiceEnded"]) Module["pondmiceEnded"](status);
});

void end(WebRun& run, int status) {
    emscripten_cancel_main_loop();
    run.program.reset();
    announceEnd(status);
}

// One animation frame: passes of the loop until Escape, a stop, a pause or the frame's
// budget.
void frame(void* arg) {
    WebRun& run = *static_cast<WebRun*>(arg);
    bool ended = false;
    const int status = runGuarded([&] {
        try {
            MainLoop& loop = run.program->getLoop();
            Display& display = run.program->getDisplay();
            const MainLoop::EventSource poll = SDL_PollEvent;
            const double start = emscripten_get_now();
            for (;;) {
                const MainLoop::Pass pass = loop.pass(display, poll);
                if (pass == MainLoop::Pass::Ended) {
                    ended = true;
                    return;
                }
                if (pass == MainLoop::Pass::Stopped || pass == MainLoop::Pass::Paused) return;
                if (emscripten_get_now() - start >= kFrameBudgetMs) return;
            }
        } catch (...) {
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
    seedRandom(launch->seed);
    // A constructor that throws has destroyed what it built before the message is written.
    const int status =
        runGuarded([&] { run.program = std::make_unique<Pondmice>(&run.config, launch->stopDay); });
    if (!run.program) {
        announceEnd(status);
        return status;
    }
    emscripten_set_main_loop_arg(frame, &run, 0, 0);
    return 0;
}
