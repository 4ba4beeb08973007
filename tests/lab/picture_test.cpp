// Pictures: the PNG holds exactly the pixels the program's six widgets (the field view, the
// counters, the check box and the colour panel) paint on a 32-bit screen laid out like the
// window, in the program's font, channel for channel and row for row.
#include "lab/picture.h"

#include <gtest/gtest.h>
#include <png.h>

#include "app/drawcolorsim.h"
#include "app/status.h"
#include "app/view.h"
#include "app/worldwindow.h"
#include "app_test_support.h"
#include "lab/core/labstate.h"
#include "support/scratch_folder.h"
#include "world/random.h"

TEST(Picture, ThePngHoldsTheWidgetsPixels) {
    Config config = defaultConfig();
    config.reproduceEnergy = 40;
    config.reproduceCost = 10;
    config.foodEnergy = 8;
    Sim sim(&config, 4);
    for (int day = 0; day < 300; ++day) simulateDay(sim, &config);
    ASSERT_GT(sim.getNumCritters(), 200);

    struct Size {
        int w, h;
    };
    // The window's size, one whose field view is off-centre, and one too small for the field.
    for (const Size size : {Size{600, 400}, Size{333, 250}, Size{90, 400}}) {
        ScratchFolder scratch{"pondmice-picture"};
        const std::string path = scratch.file("picture.png");
        // The painter's video mode stays while the reference is drawn: the texts convert
        // their font to it.
        Painter painter(sim, size.w, size.h);
        const Error written = painter.writePng(path);
        ASSERT_FALSE(written) << written;
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << image.message;
        ASSERT_EQ(image.width, static_cast<png_uint_32>(size.w));
        ASSERT_EQ(image.height, static_cast<png_uint_32>(size.h));
        image.format = PNG_FORMAT_RGB;
        std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));

        // The reference: a black screen, as a fresh video mode is, painted by the widgets
        // placed as the program places them, in its order, with data/font.png read as the
        // program reads it. The days per second show 0, as before the window's first second.
        auto screen = apptest::makeSurface(size.w, size.h);
        SDL_FillRect(screen.get(), nullptr, SDL_MapRGB(screen->format, 0, 0, 0));
        std::streambuf* kept = std::cout.rdbuf(nullptr);  // the widgets' trace lines
        {
            const apptest::FontDir font;
            const WindowLayout& at = kWindowLayout;
            View view(sim.getField());
            DayCount day(at.day.x, at.day.y, "day:", &sim);
            PopulationCount population(at.population.x, at.population.y, "population:", &sim);
            RateCount rate(at.rate.x, at.rate.y, "days/second:");
            DrawCheck check(at.check.x, at.check.y, true, "draw every day");
            DrawColorSim panel(sim);
            placeColorPanel(panel);
            for (Displayable* w : std::initializer_list<Displayable*>{&view, &day, &population,
                                                                      &rate, &check, &panel}) {
                w->optimize(screen.get());
                w->draw(screen.get());
            }
        }
        std::cout.rdbuf(kept);
        std::cout.clear();

        int wrong = 0;
        for (int y = 0; y < size.h && wrong < 5; ++y) {
            for (int x = 0; x < size.w && wrong < 5; ++x) {
                const png_byte* p = &rgb[(static_cast<std::size_t>(y) * size.w + x) * 3];
                const apptest::Rgb got{p[0], p[1], p[2]};
                const apptest::Rgb want = apptest::pixelAt(screen.get(), x, y);
                if (got != want) {
                    ++wrong;
                    ADD_FAILURE() << size.w << "x" << size.h << " at (" << x << ", " << y
                                  << "): " << got << " instead of " << want;
                }
            }
        }
    }
}
