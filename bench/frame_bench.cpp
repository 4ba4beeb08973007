// How long a frame of the program takes on a 32-bit 600 by 400 screen, part by part, beside
// two floors measured in the same process: a memset of the field view's pixels, and a loop
// of this file's own that writes the identical picture straight into them. Then the update
// call that shows the frame. Prints figures; asserts nothing.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "app/drawcolorsim.h"
#include "app/status.h"
#include "app/view.h"
#include "app/worldwindow.h"
#include "bench_cli.h"
#include "creatures/critter.h"
#include "graphics/graphics.h"
#include "lineage/colorsim.h"
#include "sdl_bench.h"
#include "world/random.h"
#include "world/sim.h"

namespace {

using bench::Clock;
using bench::secondsSince;

struct Settings {
    int frames = 2000;
    int warmup = 40000;
    std::uint32_t seed = 2;
};

// The picture of the field view for one layout, written as directly as this file knows how:
// each cell row's first line built and copied down, then every critter of the Sim's list.
class HandLoop {
public:
    HandLoop(SDL_Surface* screen, const SDL_Rect& at, int cellW, int cellH)
        : rect(at), cw(cellW), ch(cellH) {
        const SDL_PixelFormat* f = screen->format;
        auto map = [f](int r, int g, int b) {
            return (std::uint32_t(r) << f->Rshift) | (std::uint32_t(g) << f->Gshift) |
                   (std::uint32_t(b) << f->Bshift) | f->Amask;
        };
        for (int i = 0; i < 256; ++i) {
            food[i] = map(i / 8, i / 2, i / 8);
            const int v = i < 64 ? 64 + 3 * i : i < 128 ? 447 - 3 * i : 107 - i / 3;
            shade[i] = map(v, v, v);
        }
        rshift = f->Rshift;
        gshift = f->Gshift;
        bshift = f->Bshift;
        amask = f->Amask;
    }

    void draw(SDL_Surface* s, const Sim& sim) const {
        const Field& field = sim.getField();
        const int fw = field.getWidth();
        const int fh = field.getHeight();
        const std::ptrdiff_t pitch = s->pitch;
        auto* base = static_cast<std::uint8_t*>(s->pixels) + rect.y * pitch + rect.x * 4;
        const std::size_t line = static_cast<std::size_t>(fw) * cw * 4;
        for (int y = 0; y < fh; ++y) {
            std::uint8_t* top = base + y * ch * pitch;
            auto* p = reinterpret_cast<std::uint32_t*>(top);
            for (int x = 0; x < fw; ++x) {
                const std::uint32_t c = food[field.getFood(x, y)];
                for (int i = 0; i < cw; ++i) *p++ = c;
            }
            for (int l = 1; l < ch; ++l) std::memcpy(top + l * pitch, top, line);
        }
        const int qw = cw / 4, qh = ch / 4, bw = cw - 2 * qw, bh = ch - 2 * qh;
        const int ix = qw / 3, iy = qh / 3, tw = ix > 0 ? ix : 1, th = iy > 0 ? iy : 1;
        for (const Critter* c : sim.getCritters()) {
            const Molecule* m = c->getMolecule();
            const std::uint32_t body = (std::uint32_t(m->getR()) << rshift) |
                                       (std::uint32_t(m->getG()) << gshift) |
                                       (std::uint32_t(m->getB()) << bshift) | amask;
            const int bx = c->getX() * cw + qw;
            const int by = c->getY() * ch + qh;
            put(base, pitch, bx, by, bw, bh, body);
            if (bw <= 1 || bh <= 1) continue;
            const int e = c->getEnergy();
            const std::uint32_t mark = shade[e < 0 ? 0 : e > 255 ? 255 : e];
            switch (c->getDirection()) {
                case 0:
                    put(base, pitch, bx + bw - tw - ix, by + iy, tw, bh - 2 * iy, mark);
                    break;
                case 1:
                    put(base, pitch, bx + ix, by + iy, bw - 2 * ix, th, mark);
                    break;
                case 2:
                    put(base, pitch, bx + ix, by + iy, tw, bh - 2 * iy, mark);
                    break;
                default:
                    put(base, pitch, bx + ix, by + bh - th - iy, bw - 2 * ix, th, mark);
                    break;
            }
        }
    }

private:
    static void put(std::uint8_t* base, std::ptrdiff_t pitch, int x, int y, int w, int h,
                    std::uint32_t c) {
        std::uint8_t* row = base + y * pitch + x * 4;
        for (int l = 0; l < h; ++l, row += pitch) {
            auto* p = reinterpret_cast<std::uint32_t*>(row);
            for (int i = 0; i < w; ++i) p[i] = c;
        }
    }

    SDL_Rect rect;
    int cw, ch;
    std::uint32_t food[256];
    std::uint32_t shade[256];
    int rshift, gshift, bshift;
    std::uint32_t amask;
};

// The view's pixels, for comparing two pictures.
std::vector<std::uint32_t> copyRect(SDL_Surface* s, const SDL_Rect& r) {
    std::vector<std::uint32_t> out;
    for (int y = r.y; y < r.y + r.h; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(
                              static_cast<std::uint8_t*>(s->pixels) + y * s->pitch) +
                          r.x;
        out.insert(out.end(), row, row + r.w);
    }
    return out;
}

struct Row {
    const char* name;
    double seconds = 0;
};

int run(const Settings& s) {
    bench::chooseVideoDriver();
    if (chdir(PONDMICE_DATA_DIR) != 0) {
        std::fprintf(stderr, "cannot enter %s, where font.png lies\n", PONDMICE_DATA_DIR);
        return 1;
    }
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE) < 0) {
        std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Surface* screen = SDL_SetVideoMode(600, 400, 32, SDL_SWSURFACE);
    if (screen == nullptr || screen->format->BytesPerPixel != 4) {
        std::fprintf(stderr, "no 32-bit 600x400 screen: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }

    // The widgets' trace lines would follow the figures.
    std::streambuf* const out = std::cout.rdbuf(nullptr);
    int status = 0;
    try {
        const Config config = defaultConfig();
        Sim sim(&config, s.seed);
        for (int day = 0; day < s.warmup; ++day) simulateDay(sim, &config);

        View view(sim.getField());
        View fills(sim.getField());
        fills.setDirectWrites(false);
        const WindowLayout& at = kWindowLayout;
        DayCount dayCount(at.day.x, at.day.y, "day:", &sim);
        PopulationCount populationCount(at.population.x, at.population.y, "population:", &sim);
        RateCount rateCount(at.rate.x, at.rate.y, "days/second:");
        DrawCheck drawCheck(at.check.x, at.check.y, true, "draw every day");
        DrawColorSim panel(sim);
        placeColorPanel(panel);
        Displayable* const texts[] = {&dayCount, &populationCount, &rateCount, &drawCheck};
        Displayable* const six[] = {&view,      &dayCount,  &populationCount,
                                    &rateCount, &drawCheck, &panel};
        for (Displayable* w : six) w->optimize(screen);
        fills.optimize(screen);
        const SDL_Rect viewRect = *view.getRect();
        HandLoop hand(screen, viewRect, view.getCellWidth(), view.getCellHeight());

        // The hand loop is a floor only if it paints the view's very picture.
        view.draw(screen);
        const auto byView = copyRect(screen, viewRect);
        SDL_FillRect(screen, nullptr, 0);
        hand.draw(screen, sim);
        const bool same = copyRect(screen, viewRect) == byView;

        Row memsetRow{"memset of the view's pixels (floor)"};
        Row handRow{"hand-written loop, same picture (floor)"};
        Row viewRow{"field view, direct writes"};
        Row fillsRow{"field view, rectangle fills"};
        Row textRow{"the four texts"};
        Row panelRow{"colour map panel"};
        Row frameRow{"whole frame of six widgets"};
        Row updateRow{"update call after the frame"};
        Row burstMergedRow{"update call again, merged rectangles"};
        Row burstAllRow{"update call again, six rectangles"};
        long long populationSum = 0;
        std::vector<SDL_Rect> rects;
        rects.reserve(6);
        std::vector<SDL_Rect> allRects;
        allRects.reserve(6);
        auto time = [](Row& row, auto&& f) {
            const auto start = Clock::now();
            f();
            row.seconds += secondsSince(start);
        };
        for (int frame = 0; frame < s.frames; ++frame) {
            // A day between frames, as with "draw every day" ticked; not timed.
            simulateDay(sim, &config);
            populationSum += sim.getNumCritters();
            rateCount.setNumber(frame);  // a rate that changes now and then, as in the program
            // The X server has read the pixels the last update pushed; the first writer would
            // pay for taking those lines back, so every part starts from the same state.
            std::memset(screen->pixels, 0, static_cast<std::size_t>(screen->pitch) * screen->h);
            // After an update call the X server has read the pixels; the first writer would
            // pay for taking the lines back, so every part starts from the same state.
            std::memset(screen->pixels, 0, static_cast<std::size_t>(screen->pitch) * screen->h);
            time(memsetRow, [&] {
                auto* row = static_cast<std::uint8_t*>(screen->pixels) +
                            viewRect.y * screen->pitch + viewRect.x * 4;
                for (int y = 0; y < viewRect.h; ++y, row += screen->pitch)
                    std::memset(row, frame & 0xff, static_cast<std::size_t>(viewRect.w) * 4);
            });
            time(handRow, [&] { hand.draw(screen, sim); });
            time(fillsRow, [&] { fills.draw(screen); });
            time(viewRow, [&] { view.draw(screen); });
            time(textRow, [&] {
                for (Displayable* w : texts) w->draw(screen);
            });
            time(panelRow, [&] { panel.draw(screen); });
            // The frame as Display::draw makes it, without the update call.
            time(frameRow, [&] {
                rects.clear();
                for (Displayable* w : six) {
                    if (SDL_Rect* r = w->draw(screen)) rects.push_back(clipRect(*r, 600, 400));
                }
                allRects = rects;
                mergeContained(rects);
            });
            // The update that shows the frame, as the display makes it.
            time(updateRow,
                 [&] { SDL_UpdateRects(screen, static_cast<int>(rects.size()), rects.data()); });
        }

        // The two update calls alone, back to back in turns, on an unchanged frame: the call
        // after a frame also pays for the server taking the freshly written pixels.
        const int bursts = std::max(1, s.frames / 4);
        for (int round = 0; round < 4; ++round) {
            time(burstMergedRow, [&] {
                for (int i = 0; i < bursts; ++i)
                    SDL_UpdateRects(screen, static_cast<int>(rects.size()), rects.data());
            });
            time(burstAllRow, [&] {
                for (int i = 0; i < bursts; ++i)
                    SDL_UpdateRects(screen, static_cast<int>(allRects.size()), allRects.data());
            });
        }

        std::printf(
            "One frame of the program on a %d-bit 600x400 screen: %s, video driver %s.\n"
            "Default world, seed %u, warmed up %d days, then %d frames with a day between\n"
            "each (mean population %.0f).\n"
            "  us/frame      microseconds per frame, the mean over the frames\n"
            "  x hand loop   us/frame divided by the hand-written loop's\n"
            "The update call after the frame is the program's own; the two repeated calls\n"
            "compare the merged rectangles with all six, back to back on the same pixels.\n"
            "The hand-written loop paints %s picture as the view.%s\n\n",
            screen->format->BitsPerPixel, bench::sdlRuntime().c_str(),
            bench::videoDriverName().c_str(), s.seed, s.warmup, s.frames,
            static_cast<double>(populationSum) / s.frames, same ? "the same" : "NOT the same",
            bench::videoDriverName() == "dummy"
                ? "\nOn the dummy driver an update call shows nothing: run under an X server."
                : "");
        std::printf("%-42s %10s %12s\n", "part", "us/frame", "x hand loop");
        const double handUs = handRow.seconds * 1e6 / s.frames;
        for (const Row* row : {&memsetRow, &handRow, &viewRow, &fillsRow, &textRow, &panelRow,
                               &frameRow, &updateRow, &burstMergedRow, &burstAllRow}) {
            const bool burst = row == &burstMergedRow || row == &burstAllRow;
            const double us = row->seconds * 1e6 / (burst ? 4 * bursts : s.frames);
            std::printf("%-42s %10.1f %12.2f\n", row->name, us, us / handUs);
        }
    } catch (const GraphicsError& error) {
        error.printStdErr();
        status = 1;
    }
    std::cout.rdbuf(out);
    SDL_Quit();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    CLI::App app{
        "Times a frame of the program part by part on a 32-bit 600x400 screen, beside a "
        "memset of the field view's pixels and a hand-written loop of the same picture, and "
        "the update call. Under an X server (DISPLAY set) the update reaches a real window; "
        "without one SDL's dummy driver is used. LD_LIBRARY_PATH chooses the SDL runtime."};
    app.add_option("--frames", s.frames, "Frames timed")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--warmup", s.warmup, "Days simulated before the first frame")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_option("--seed", s.seed, "Seed of the world shown")->capture_default_str();
    app.footer(
        "Example, on sdl12-compat under a private X server, pinned to one core:\n"
        "  LD_LIBRARY_PATH=/usr/lib/x86_64-linux-gnu/sdl12-compat \\\n"
        "    xvfb-run -a -s '-screen 0 1024x768x24' taskset -c 2 frame_bench --frames 2000");
    if (const int status = bench::parse(app, argc, argv); status >= 0) return status;
    return run(s);
}
