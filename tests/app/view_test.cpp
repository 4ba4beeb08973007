// The field view: layout for various screens, food and energy colours, the critter's body
// and facing mark, and that nothing outside the view's rectangle is painted.
#include "app/view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "world/field.h"

using apptest::kSentinel;
using apptest::makeSurface;
using apptest::pixelAt;
using apptest::Rgb;
using apptest::SmallWorld;

namespace {

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kBlue{0, 0, 255};

struct Box {
    int x, y, w, h;
    bool contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

// Every pixel outside the box still holds the sentinel.
void expectUntouchedOutside(SDL_Surface* s, Box box, const char* name) {
    int stray = 0;
    for (int y = 0; y < s->h; ++y) {
        for (int x = 0; x < s->w; ++x) {
            if (!box.contains(x, y) && !(pixelAt(s, x, y) == kSentinel)) ++stray;
        }
    }
    EXPECT_EQ(stray, 0) << name << ": pixels painted outside the view";
}

TEST(ViewLayout, FitsCellsToTheScreen) {
    struct Case {
        const char* name;
        int screenW, screenH, fieldW, fieldH;
        bool tooSmall;
        int cellW, cellH;
        Box rect;
    };
    const Case cases[] = {
        {"default window", 600, 400, 100, 75, false, 6, 5, {0, 12, 600, 375}},
        {"exactly the field's size", 100, 75, 100, 75, true, -1, -1, {0, 0, 100, 75}},
        {"wide enough, too low", 600, 75, 100, 75, true, -1, -1, {0, 0, 600, 75}},
        {"one pixel more each way", 101, 76, 100, 75, false, 1, 1, {0, 0, 100, 75}},
        {"2 by 2 cells", 9, 9, 4, 4, false, 2, 2, {0, 0, 8, 8}},
        {"12 by 12 cells, odd spare pixel right", 49, 50, 4, 4, false, 12, 12, {0, 1, 48, 48}},
    };
    for (const Case& c : cases) {
        SmallWorld world(c.fieldW, c.fieldH);
        View view(world.sim.getField());
        auto screen = makeSurface(c.screenW, c.screenH);
        view.optimize(screen.get());
        EXPECT_EQ(view.isTooSmall(), c.tooSmall) << c.name;
        EXPECT_EQ(view.getCellWidth(), c.cellW) << c.name;
        EXPECT_EQ(view.getCellHeight(), c.cellH) << c.name;
        const SDL_Rect* r = view.getRect();
        EXPECT_EQ(r->x, c.rect.x) << c.name;
        EXPECT_EQ(r->y, c.rect.y) << c.name;
        EXPECT_EQ(r->w, c.rect.w) << c.name;
        EXPECT_EQ(r->h, c.rect.h) << c.name;
    }
}

// A point on the screen names the critter of its cell, and nothing off the field.
TEST(ViewLayout, APointNamesTheCritterOfItsCell) {
    SmallWorld world(100, 75);
    View view(world.sim.getField());
    EXPECT_EQ(view.critterAt(0, 12), nullptr) << "before any layout";
    auto screen = makeSurface(600, 400);
    view.optimize(screen.get());  // 6 by 5 pixels a cell, from (0, 12)
    const Critter* corner = world.place(0, 0, 0, 10);
    const Critter* inside = world.place(42, 30, 1, 10);
    const Critter* last = world.place(99, 74, 2, 10);
    struct Case {
        int x, y;
        const Critter* expected;
    };
    const Case cases[] = {
        {0, 12, corner},    {5, 16, corner},    {6, 12, nullptr},    {0, 11, nullptr},
        {252, 162, inside}, {257, 166, inside}, {258, 162, nullptr}, {252, 167, nullptr},
        {599, 386, last},   {594, 382, last},   {599, 387, nullptr}, {600, 386, nullptr},
        {-1, 20, nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(view.critterAt(c.x, c.y), c.expected) << "(" << c.x << ", " << c.y << ")";
}

TEST(ViewLayout, TooSmallScreenIsBlueUntilALayoutSucceeds) {
    SmallWorld world(100, 75);
    world.sim.getField().setFood(3, 3, 255);
    View view(world.sim.getField());

    auto small = makeSurface(100, 75);
    view.optimize(small.get());
    ASSERT_NE(view.draw(small.get()), nullptr);
    int notBlue = 0;
    for (int y = 0; y < small->h; ++y) {
        for (int x = 0; x < small->w; ++x) notBlue += !(pixelAt(small.get(), x, y) == kBlue);
    }
    EXPECT_EQ(notBlue, 0);

    // The window grows again: the next frame shows the field laid out anew.
    auto large = makeSurface(600, 400);
    view.optimize(large.get());
    ASSERT_FALSE(view.isTooSmall());
    view.draw(large.get());
    EXPECT_EQ(pixelAt(large.get(), 3 * 6, 12 + 3 * 5), (Rgb{31, 127, 31}));
    EXPECT_EQ(pixelAt(large.get(), 0, 12), kBlack);
    expectUntouchedOutside(large.get(), {0, 12, 600, 375}, "after growing");
}

TEST(ViewPaint, FoodColoursFillWholeCellsAndNothingOutside) {
    SmallWorld world(100, 75);
    Field& field = world.sim.getField();
    struct Case {
        int level;
        Rgb color;
    };
    const Case cases[] = {
        {0, {0, 0, 0}}, {7, {0, 3, 0}}, {8, {1, 4, 1}}, {100, {12, 50, 12}}, {255, {31, 127, 31}}};
    // One cell per level on the top row, and the far corner at full food.
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i)
        field.setFood(i, 0, cases[i].level);
    field.setFood(99, 74, 255);

    View view(field);
    auto screen = makeSurface(600, 400);
    view.optimize(screen.get());
    SDL_Rect* painted = view.draw(screen.get());
    ASSERT_EQ(painted, view.getRect());

    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
        for (int py = 0; py < 5; ++py) {
            for (int px = 0; px < 6; ++px) {
                EXPECT_EQ(pixelAt(screen.get(), i * 6 + px, 12 + py), cases[i].color)
                    << "level " << cases[i].level << " at cell pixel (" << px << ", " << py << ")";
            }
        }
    }
    EXPECT_EQ(pixelAt(screen.get(), 599, 386), (Rgb{31, 127, 31}));
    // The strips of 12 pixels above and 13 below belong to no cell.
    expectUntouchedOutside(screen.get(), {0, 12, 600, 375}, "default window");
}

// The grey of the facing mark, read from the right-hand column of an east-facing critter's
// body on 6 by 5 cells.
TEST(ViewPaint, FacingMarkShadeFollowsEnergy) {
    struct Case {
        int energy;
        int grey;
    };
    const Case cases[] = {
        {0, 64},
        {1, 67},
        {63, 253},
        {64, 255},
        {65, 252},
        {127, 66},
        {128, 65},
        {131, 64},
        {255, 22},
        // Beyond the table: an energy above 255 used to read past its end. Each end's
        // shade now serves everything beyond it.
        {256, 22},
        {300, 22},
        {100000, 22},
        {-1, 64},
        {-300, 64},
    };
    SmallWorld world(100, 75);
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
        world.place(i, 0, 0, cases[i].energy);
    }
    View view(world.sim.getField());
    auto screen = makeSurface(600, 400);
    view.optimize(screen.get());
    view.draw(screen.get());
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
        const Rgb grey{cases[i].grey, cases[i].grey, cases[i].grey};
        for (int py = 1; py <= 3; ++py) {
            EXPECT_EQ(pixelAt(screen.get(), i * 6 + 4, 12 + py), grey)
                << "energy " << cases[i].energy << ", mark row " << py;
        }
    }
}

// Each geometry places four critters, one per direction, on a field of 4 by 4 cells without
// food, and checks every pixel of their cells: mark, body or the black food border.
TEST(ViewPaint, BodyAndFacingMarkForEveryDirection) {
    struct Geometry {
        const char* name;
        int screenW, screenH;
        int cellW, cellH, originX, originY;
        Box body;
        Box marks[4];  // east, north, west, south, in cell coordinates
    };
    const Geometry geometries[] = {
        {"6 by 5 cells",
         25,
         21,
         6,
         5,
         0,
         0,
         {1, 1, 4, 3},
         {{4, 1, 1, 3}, {1, 1, 4, 1}, {1, 1, 1, 3}, {1, 3, 4, 1}}},
        {"2 by 2 cells",
         9,
         9,
         2,
         2,
         0,
         0,
         {0, 0, 2, 2},
         {{1, 0, 1, 2}, {0, 0, 2, 1}, {0, 0, 1, 2}, {0, 1, 2, 1}}},
        {"12 by 12 cells",
         49,
         50,
         12,
         12,
         0,
         1,
         {3, 3, 6, 6},
         {{7, 4, 1, 4}, {4, 4, 4, 1}, {4, 4, 1, 4}, {4, 7, 4, 1}}},
    };
    const int cellsX[4] = {0, 2, 0, 2};
    const int cellsY[4] = {0, 0, 2, 2};
    const Rgb markWhite{255, 255, 255};  // energy 64 has the brightest shade

    for (const Geometry& g : geometries) {
        SmallWorld world(4, 4);
        std::vector<Bacteria*> critters;
        for (int d = 0; d < 4; ++d) {
            critters.push_back(world.place(cellsX[d], cellsY[d], d, 64));
            // A rim point, so that the body cannot be mistaken for the mark or the food.
            critters.back()->getMolecule()->setPos(1.0f, 0.5f);
        }
        View view(world.sim.getField());
        auto screen = makeSurface(g.screenW, g.screenH);
        view.optimize(screen.get());
        ASSERT_EQ(view.getCellWidth(), g.cellW) << g.name;
        ASSERT_EQ(view.getCellHeight(), g.cellH) << g.name;
        view.draw(screen.get());

        for (int d = 0; d < 4; ++d) {
            const Rgb body = apptest::shownColor(critters[d]);
            ASSERT_NE(body, markWhite) << g.name;
            ASSERT_NE(body, kBlack) << g.name;
            const int left = g.originX + cellsX[d] * g.cellW;
            const int top = g.originY + cellsY[d] * g.cellH;
            for (int py = 0; py < g.cellH; ++py) {
                for (int px = 0; px < g.cellW; ++px) {
                    const Rgb want = g.marks[d].contains(px, py) ? markWhite
                                     : g.body.contains(px, py)   ? body
                                                                 : kBlack;
                    EXPECT_EQ(pixelAt(screen.get(), left + px, top + py), want)
                        << g.name << ", direction " << d << ", cell pixel (" << px << ", " << py
                        << ")";
                }
            }
        }
        expectUntouchedOutside(screen.get(), {g.originX, g.originY, 4 * g.cellW, 4 * g.cellH},
                               g.name);
    }
}

TEST(ViewPaint, OnePixelCellsShowBodiesWithoutMark) {
    SmallWorld world(100, 75);
    Bacteria* critter = world.place(5, 7, 0, 64);
    critter->getMolecule()->setPos(0.0f, 0.5f);
    View view(world.sim.getField());
    auto screen = makeSurface(101, 76);
    view.optimize(screen.get());
    view.draw(screen.get());
    EXPECT_EQ(pixelAt(screen.get(), 5, 7), apptest::shownColor(critter));
    EXPECT_EQ(pixelAt(screen.get(), 6, 7), kBlack);
    EXPECT_EQ(pixelAt(screen.get(), 5, 8), kBlack);
    expectUntouchedOutside(screen.get(), {0, 0, 100, 75}, "1 by 1 cells");
}

}  // namespace

namespace {

struct Format {
    const char* name;
    Uint32 r, g, b, a;
};

apptest::SurfacePtr makeFormatted(const Format& f, int w, int h) {
    apptest::SurfacePtr s(SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, 32, f.r, f.g, f.b, f.a));
    if (s) SDL_FillRect(s.get(), nullptr, SDL_MapRGB(s->format, 201, 13, 177));
    return s;
}

// The first pixel that differs between two surfaces of one size and format, as text, or "".
std::string firstDifference(SDL_Surface* a, SDL_Surface* b) {
    for (int y = 0; y < a->h; ++y) {
        const auto* ra =
            reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(a->pixels) + y * a->pitch);
        const auto* rb =
            reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(b->pixels) + y * b->pitch);
        for (int x = 0; x < a->w; ++x) {
            if (ra[x] != rb[x]) {
                std::ostringstream out;
                out << "pixel (" << x << ", " << y << "): fills " << std::hex << ra[x]
                    << ", direct " << rb[x];
                return out.str();
            }
        }
    }
    return "";
}

}  // namespace

// On a 32-bit surface the view writes its pixels itself. The picture must be the one the
// rectangle fills paint, pixel for pixel, on every layout and for every cell and critter.
TEST(ViewDirect, SamePixelsAsTheFills) {
    struct Layout {
        const char* name;
        int screenW, screenH, fieldW, fieldH;
    };
    const Layout layouts[] = {
        {"default window, 6 by 5 cells", 600, 400, 100, 75},
        {"1 by 1 cells", 101, 76, 100, 75},
        {"too small", 100, 75, 100, 75},
        {"wide enough, too low", 600, 75, 100, 75},
        {"2 by 2 cells", 9, 9, 4, 4},
        {"12 by 12 cells, odd spare pixel", 49, 50, 4, 4},
        {"6 by 5 cells, small field", 25, 21, 4, 4},
        {"4 by 4 cells", 17, 17, 4, 4},
        {"7 by 10 cells", 31, 43, 4, 4},
        {"3 by 1 cells", 301, 76, 100, 75},
        {"1 by 6 cells, field of 13 by 9", 14, 60, 13, 9},
    };
    const Format formats[] = {
        {"xrgb", 0x00FF0000, 0x0000FF00, 0x000000FF, 0},
        {"argb", 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
        {"xbgr", 0x000000FF, 0x0000FF00, 0x00FF0000, 0},
        {"rgba", 0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF},
    };
    // Energies inside and outside the shade table's 0 to 255.
    const int energies[] = {-300, -1, 0, 1, 63, 64, 65, 127, 128, 200, 255, 256, 1000};
    const int kinds = 4 * static_cast<int>(std::size(energies));

    for (const Layout& l : layouts) {
        SmallWorld world(l.fieldW, l.fieldH);
        Field& field = world.sim.getField();
        // Every food level, and critters of every direction and energy on most cells,
        // the corners included; the free cells show their food.
        int kind = 0;
        for (int y = 0; y < l.fieldH; ++y) {
            for (int x = 0; x < l.fieldW; ++x) {
                const int i = x + y * l.fieldW;
                field.setFood(x, y, (i * 37) % 256);
                if (i % 5 == 4 && x != l.fieldW - 1) continue;
                const int k = kind++ % kinds;
                Bacteria* critter = world.place(x, y, k % 4, energies[k / 4]);
                const float angle = static_cast<float>(i) * 0.7f;
                const float reach = static_cast<float>(i % 3);
                critter->getMolecule()->setPos(0.5f + 0.45f * std::cos(angle) * reach / 2,
                                               0.5f + 0.45f * std::sin(angle) * reach / 2);
            }
        }
        // A critter on the field outside any world has no colour point.
        Bacteria stray(l.fieldW - 2, l.fieldH - 1, 1, 64, Genome{0}, &world.config);
        if (field.getCritter(stray.getX(), stray.getY()) == nullptr) field.add(&stray);

        for (const Format& f : formats) {
            auto byFills = makeFormatted(f, l.screenW, l.screenH);
            auto direct = makeFormatted(f, l.screenW, l.screenH);
            ASSERT_TRUE(byFills && direct) << SDL_GetError();
            View fills(field);
            fills.setDirectWrites(false);
            fills.optimize(byFills.get());
            View view(field);
            view.optimize(direct.get());
            EXPECT_EQ(fills.draw(byFills.get()), fills.getRect());
            EXPECT_EQ(view.draw(direct.get()), view.getRect());
            EXPECT_EQ(firstDifference(byFills.get(), direct.get()), "") << l.name << ", " << f.name;
        }
        // A clip rectangle that cuts the view: the direct writes step aside for the fills.
        auto byFills = makeSurface(l.screenW, l.screenH);
        auto direct = makeSurface(l.screenW, l.screenH);
        SDL_Rect clip = makeRect(1, 2, l.screenW / 2, l.screenH / 2);
        SDL_SetClipRect(byFills.get(), &clip);
        SDL_SetClipRect(direct.get(), &clip);
        View fills(field);
        fills.setDirectWrites(false);
        fills.optimize(byFills.get());
        View view(field);
        view.optimize(direct.get());
        fills.draw(byFills.get());
        view.draw(direct.get());
        EXPECT_EQ(firstDifference(byFills.get(), direct.get()), "") << l.name << ", clipped";

        if (field.getCritter(stray.getX(), stray.getY()) == &stray) field.remove(&stray);
    }
}
