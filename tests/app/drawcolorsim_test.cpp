// The colour map panel: the grey disc at its place and radius, and each critter's pixel at
// its point of the colour square in its shown colour.
#include "app/drawcolorsim.h"

#include <gtest/gtest.h>

#include <vector>

#include "app_test_support.h"

using apptest::kSentinel;
using apptest::makeSurface;
using apptest::pixelAt;
using apptest::Rgb;
using apptest::SmallWorld;

namespace {

constexpr Rgb kDisc{32, 32, 32};

// The panel as the program places it: box (20, 120) to (170, 270), disc centre (95, 195).
void placeAsTheProgramDoes(DrawColorSim& panel) {
    panel.move(20, 120);
    panel.resize(150, 150);
    panel.setRadius(75);
}

TEST(DrawColorSim, EmptyMapShowsOnlyTheDisc) {
    SmallWorld world(10, 10);
    DrawColorSim panel(world.sim);
    placeAsTheProgramDoes(panel);
    auto screen = makeSurface(200, 300);
    ASSERT_FALSE(panel.isVisible());  // and it paints all the same
    EXPECT_EQ(panel.draw(screen.get()), panel.getRect());

    struct Case {
        const char* name;
        int x, y;
        Rgb color;
    };
    const Case cases[] = {
        {"centre", 95, 195, kDisc},
        {"just inside the right edge", 95 + 74, 195, kDisc},
        {"just inside the left edge", 95 - 74, 195, kDisc},
        {"just inside the top", 95, 195 - 74, kDisc},
        {"just inside the bottom", 95, 195 + 74, kDisc},
        {"beyond the right edge", 95 + 77, 195, kSentinel},
        {"beyond the top", 95, 195 - 77, kSentinel},
        {"top-left corner of the box", 20, 120, kSentinel},
        {"bottom-right corner of the box", 169, 269, kSentinel},
        {"diagonal just outside the disc", 95 + 55, 195 + 55, kSentinel},
        {"diagonal just inside the disc", 95 + 51, 195 + 51, kDisc},
    };
    for (const Case& c : cases) EXPECT_EQ(pixelAt(screen.get(), c.x, c.y), c.color) << c.name;
}

TEST(DrawColorSim, PlotsEachCritterAtItsPointInItsColour) {
    struct Case {
        const char* name;
        float x, y;
        int energy;
        int px, py;
        int nx, ny;  // a neighbouring pixel inside the disc
    };
    const Case cases[] = {
        {"centre of the square", 0.5f, 0.5f, 200, 95, 195, 96, 195},
        {"left rim", 0.0f, 0.5f, 255, 20, 195, 21, 195},
        {"top rim", 0.5f, 0.0f, 255, 95, 120, 95, 121},
        {"inside, truncated towards zero", 0.751f, 0.21f, 100, 132, 151, 133, 151},
        {"no energy", 0.3f, 0.6f, 0, 65, 210, 65, 211},
    };
    for (const Case& c : cases) {
        SmallWorld world(10, 10);
        Bacteria* critter = world.place(1, 1, 0, c.energy);
        critter->getMolecule()->setPos(c.x, c.y);
        DrawColorSim panel(world.sim);
        placeAsTheProgramDoes(panel);
        auto screen = makeSurface(200, 300);
        panel.draw(screen.get());

        const Rgb shown = apptest::shownColor(critter);
        ASSERT_NE(shown, kDisc) << c.name;
        EXPECT_EQ(pixelAt(screen.get(), c.px, c.py), shown) << c.name;
        // A single pixel: its neighbour keeps the disc's grey.
        EXPECT_EQ(pixelAt(screen.get(), c.nx, c.ny), kDisc) << c.name << ": neighbour";
        if (c.energy == 0) {
            EXPECT_EQ(shown, (Rgb{63, 63, 63})) << c.name;
        }
    }
}

TEST(DrawColorSim, EveryCritterOfTheMapIsPlotted) {
    SmallWorld world(10, 10);
    const float xs[] = {0.2f, 0.5f, 0.8f};
    std::vector<Bacteria*> critters;
    for (int i = 0; i < 3; ++i) {
        critters.push_back(world.place(i, 0, 0, 150));
        critters.back()->getMolecule()->setPos(xs[i], 0.5f);
    }
    DrawColorSim panel(world.sim);
    panel.move(0, 0);
    panel.resize(100, 100);
    panel.setRadius(50);
    auto screen = makeSurface(100, 100);
    panel.draw(screen.get());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(pixelAt(screen.get(), static_cast<int>(xs[i] * 100.0f), 50),
                  apptest::shownColor(critters[i]))
            << "critter " << i;
    }
}

TEST(DrawColorSim, WhereTwoPointsShareAPixelTheOlderCritterShows) {
    // The points were once drawn in the colour map's order, by address, so which of two
    // critters on one pixel showed changed with the allocator. Now the critter list decides:
    // it is newest first, so the oldest critter is painted last and shows.
    for (bool dimFirst : {true, false}) {
        SmallWorld world(10, 10);
        Bacteria* older = world.place(1, 1, 0, dimFirst ? 10 : 250);
        Bacteria* newer = world.place(2, 2, 0, dimFirst ? 250 : 10);
        older->getMolecule()->setPos(0.5f, 0.5f);
        newer->getMolecule()->setPos(0.5f, 0.5f);
        ASSERT_NE(apptest::shownColor(older), apptest::shownColor(newer));
        DrawColorSim panel(world.sim);
        placeAsTheProgramDoes(panel);
        auto screen = makeSurface(200, 300);
        panel.draw(screen.get());
        EXPECT_EQ(pixelAt(screen.get(), 95, 195), apptest::shownColor(older))
            << (dimFirst ? "dim one older" : "bright one older");
    }
}

}  // namespace
