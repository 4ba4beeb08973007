// How many days a second the real program runs: its window, its six widgets and its main
// loop, for a fixed number of days with "draw every day" ticked and unticked, beside the
// headless world over the very same days in the same process. Prints figures; asserts
// nothing.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "app/launch.h"
#include "bench_cli.h"
#include "graphics/graphics.h"
#include "sdl_bench.h"
#include "world/random.h"
#include "world/sim.h"

namespace {

using bench::Clock;
using bench::secondsSince;

struct Settings {
    int tickedDays = 10000;
    int untickedDays = 40000;
    int warmup = 20000;
    std::uint32_t seed = 1;
};

// Days per second of the program's loop over `days` days after a headless warm-up. The
// loop is fed SDL's own events; once it has asked for an event `days` times without one
// pending, it gets an Escape.
double programRate(Display& display, const Settings& s, int days, bool ticked) {
    const Config config = defaultConfig();
    Sim sim(&config, s.seed);
    for (int day = 0; day < s.warmup; ++day) simulateDay(sim, &config);
    int simulated = 0;
    Clock::time_point start;
    auto poll = [&](SDL_Event* event) {
        if (SDL_PollEvent(event)) return 1;
        if (simulated == 0) start = Clock::now();
        if (simulated++ < days) return 0;
        SDL_Event escape{};
        escape.type = SDL_KEYDOWN;
        escape.key.keysym.sym = SDLK_ESCAPE;
        *event = escape;
        return 1;
    };
    showWorld(display, &config, sim, poll, ticked);
    return days / secondsSince(start);
}

// Days per second of the world alone over the same days.
double headlessRate(const Settings& s, int days) {
    const Config config = defaultConfig();
    Sim sim(&config, s.seed);
    for (int day = 0; day < s.warmup; ++day) simulateDay(sim, &config);
    const auto start = Clock::now();
    for (int day = 0; day < days; ++day) simulateDay(sim, &config);
    return days / secondsSince(start);
}

int run(const Settings& s) {
    bench::chooseVideoDriver();
    if (chdir(PONDMICE_DATA_DIR) != 0) {
        std::fprintf(stderr, "cannot enter %s, where font.png lies\n", PONDMICE_DATA_DIR);
        return 1;
    }
    // The widgets' and the display's trace lines would come between the figures.
    std::streambuf* const out = std::cout.rdbuf(nullptr);
    struct Restore {
        std::streambuf* out;
        ~Restore() { std::cout.rdbuf(out); }
    } restore{out};
    try {
        Display display(600, 400, "pondmice");
        const int depth = display.getSurface()->format->BitsPerPixel;
        std::printf(
            "The program's main loop on a %d-bit 600x400 window: %s, video driver %s.\n"
            "Default world, seed %u, warmed up %d days headless, then the loop runs on.%s\n"
            "  days          days the loop simulated\n"
            "  days/s        days per second of the loop\n"
            "  headless      days per second of the world alone over the same days\n"
            "  ratio         days/s divided by headless\n\n",
            depth, bench::sdlRuntime().c_str(), bench::videoDriverName().c_str(), s.seed, s.warmup,
            bench::videoDriverName() == "dummy"
                ? "\nOn the dummy driver nothing reaches a screen: run under an X server."
                : "");
        std::printf("%-22s %7s %9s %9s %6s\n", "draw every day", "days", "days/s", "headless",
                    "ratio");
        for (const bool ticked : {true, false}) {
            const int days = ticked ? s.tickedDays : s.untickedDays;
            const double program = programRate(display, s, days, ticked);
            const double headless = headlessRate(s, days);
            std::printf("%-22s %7d %9.0f %9.0f %6.2f\n", ticked ? "ticked" : "unticked", days,
                        program, headless, program / headless);
            std::fflush(stdout);
        }
    } catch (const GraphicsError& error) {
        error.printStdErr();
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    CLI::App app{
        "Times the program's main loop with its window and widgets, ticked and unticked, "
        "beside the headless world over the same days. Under an X server (DISPLAY set) the "
        "window is real; without one SDL's dummy driver is used. LD_LIBRARY_PATH chooses the "
        "SDL runtime."};
    app.add_option("--ticked-days", s.tickedDays, "Days with \"draw every day\" ticked")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--unticked-days", s.untickedDays, "Days with the box unticked")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--warmup", s.warmup, "Days simulated headless before the loop starts")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_option("--seed", s.seed, "Seed of the world")->capture_default_str();
    app.footer(
        "Example, on the classic SDL under a private X server, pinned to one core:\n"
        "  xvfb-run -a -s '-screen 0 1024x768x24' taskset -c 2 program_bench");
    if (const int status = bench::parse(app, argc, argv); status >= 0) return status;
    return run(s);
}
