// Tests of the widget base and the solid boxes, with colours read back from 32-bit surfaces.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "graphics/graphics.h"
#include "support.h"

namespace {

using gfxtest::rgbAt;

// SDL_Rect has no operator==, so rectangles are compared as text, which also makes a failure
// readable. The position fields are signed and the size fields unsigned, both 16 bits, so a width
// of -1 prints as 65535.
std::string show(const SDL_Rect& r) {
    return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.w) +
           ", " + std::to_string(r.h) + ")";
}

// A 32-bit canvas, painted grey so that unpainted pixels show.
class BoxTest : public ::testing::Test {
protected:
    // Differs from every colour the tests count, so count() never mistakes an unpainted pixel for
    // a painted one.
    static constexpr std::uint32_t kGrey = 0x404040;

    void SetUp() override {
        canvas = gfxtest::makeSurface32(40, 30);
        // A fatal failure in SetUp skips the test body but still runs TearDown, where
        // SDL_FreeSurface accepts null.
        ASSERT_NE(canvas, nullptr);
        gfxtest::fill(canvas, kGrey);
    }
    void TearDown() override { SDL_FreeSurface(canvas); }

    // How many pixels of the canvas hold the colour.
    int count(std::uint32_t rgb) {
        int n = 0;
        for (int y = 0; y < canvas->h; ++y) {
            for (int x = 0; x < canvas->w; ++x) n += rgbAt(canvas, x, y) == rgb;
        }
        return n;
    }

    SDL_Surface* canvas = nullptr;
};

// Counts the rebuilds of the mapped colour.
struct CountingBackground : Background {
    using Background::Background;
    // Counts first and then forwards to the base, so the colour is still mapped and draw works as
    // it would without the counter.
    void optimize(SDL_Surface* surface) override {
        ++optimized;
        Background::optimize(surface);
    }
    int optimized = 0;
};

TEST_F(BoxTest, BackgroundFillsTheWholeSurfaceWithTheLowBytesOfItsColour) {
    struct Case {
        const char* name;
        int r, g, b;
        std::uint32_t rgb;
    };
    // Each component keeps its low 8 bits: 511 is 0x1ff and gives ff, 257 is 0x101 and gives 01,
    // 0x1234 gives 34, and -1 gives ff.
    const Case cases[] = {
        {"plain", 10, 200, 30, 0x0ac81e},
        {"256 is black", 256, 0, 0, 0x000000},
        {"high bits dropped", 511, 257, 0x1234, 0xff0134},
        {"negative", -1, 0, 0, 0xff0000},
    };
    for (const Case& c : cases) {
        gfxtest::fill(canvas, kGrey);
        Background background(c.r, c.g, c.b);
        SDL_Rect* painted = background.draw(canvas);
        ASSERT_NE(painted, nullptr) << c.name;
        EXPECT_EQ(show(*painted), "(0, 0, 40, 30)") << c.name;
        EXPECT_EQ(count(c.rgb), 40 * 30) << c.name;
        EXPECT_EQ(background.getRed(), c.r) << c.name << ": the component is kept as given";
    }
}

TEST_F(BoxTest, BackgroundShowsANewColourAtTheNextFrameMappedOnce) {
    CountingBackground background(255, 0, 0);
    background.draw(canvas);
    background.setColor(0, 0, 255);
    // setColor must leave the surface alone: the canvas is still wholly red, and the one optimize
    // so far came from the first draw.
    EXPECT_EQ(count(0xff0000), 40 * 30) << "setColor painted";
    EXPECT_EQ(background.optimized, 1);

    background.draw(canvas);
    EXPECT_EQ(count(0x0000ff), 40 * 30);
    EXPECT_EQ(background.optimized, 2);
    background.draw(canvas);
    EXPECT_EQ(background.optimized, 2) << "the colour was mapped again on an unchanged frame";
}

TEST_F(BoxTest, RectangleFillsItsOwnRectangle) {
    // The arguments are left, right, top and bottom, with right and bottom exclusive: 30 - 10 and
    // 25 - 5 give 20 by 20 at (10, 5).
    Rectangle rectangle(10, 30, 5, 25, 255, 0, 0);
    SDL_Rect* painted = rectangle.draw(canvas);
    ASSERT_NE(painted, nullptr);
    EXPECT_EQ(show(*painted), "(10, 5, 20, 20)");
    EXPECT_EQ(count(0xff0000), 20 * 20);
    struct Probe {
        int x, y;
        std::uint32_t rgb;
    };
    // The first two probes are opposite corners just inside; the other four lie one pixel outside
    // the left, right, top and bottom edges.
    for (const Probe& p : {Probe{10, 5, 0xff0000}, Probe{29, 24, 0xff0000}, Probe{9, 5, kGrey},
                           Probe{30, 5, kGrey}, Probe{10, 4, kGrey}, Probe{10, 25, kGrey}}) {
        EXPECT_EQ(rgbAt(canvas, p.x, p.y), p.rgb) << "at " << p.x << "," << p.y;
    }
}

// SDL_FillRect writes its clipped rectangle back into the one it is given.
TEST_F(BoxTest, RectangleOverTheEdgeKeepsItsRectangle) {
    // The rectangle is 20 by 15 at (-10, 20). On the 40 by 30 canvas only x 0 to 9 and y 20 to 29
    // show, hence 10 * 10 pixels. The second draw would start from the clipped rectangle if the
    // first had let SDL overwrite it.
    Rectangle rectangle(-10, 10, 20, 35, 0, 255, 0);
    rectangle.draw(canvas);
    rectangle.draw(canvas);
    EXPECT_EQ(show(*rectangle.getRect()), "(-10, 20, 20, 15)");
    EXPECT_EQ(count(0x00ff00), 10 * 10);
}

TEST_F(BoxTest, RectangleShowsANewColourAtTheNextFrame) {
    Rectangle rectangle(0, 5, 0, 5, 255, 0, 0);
    rectangle.draw(canvas);
    // The red of 256 wraps to 0, so the new colour is pure green.
    rectangle.setColor(256, 255, 0);
    EXPECT_EQ(count(0xff0000), 25);
    rectangle.draw(canvas);
    EXPECT_EQ(count(0x00ff00), 25);
    EXPECT_EQ(show(*rectangle.getRect()), "(0, 0, 5, 5)") << "optimize moved the rectangle";
}

TEST(DisplayableTest, MoveAndResizeTruncateTo16Bits) {
    struct Case {
        const char* name;
        int x, y, w, h;
        const char* rect;
    };
    // Positions wrap into -32768..32767 and sizes into 0..65535. For example 65546 - 65536 = 10,
    // 70000 - 65536 = 4464 and 40000 - 65536 = -25536, while a size of 65536 becomes 0.
    const Case cases[] = {
        {"in range", 5, -7, 20, 30, "(5, -7, 20, 30)"},
        {"one turn over", 65536 + 10, -65536 - 3, 65536 + 20, 70000, "(10, -3, 20, 4464)"},
        {"past the signed range", 40000, 32768, 65535, 65536, "(-25536, -32768, 65535, 0)"},
        {"negative size", 0, 0, -1, -2, "(0, 0, 65535, 65534)"},
    };
    for (const Case& c : cases) {
        Displayable widget;
        widget.move(c.x, c.y);
        widget.resize(c.w, c.h);
        EXPECT_EQ(show(*widget.getRect()), c.rect) << c.name;
        // The constructor takes a position and a size, unlike Rectangle with its four edges, and
        // must truncate just as move and resize do.
        Displayable built(c.x, c.y, c.w, c.h);
        EXPECT_EQ(show(*built.getRect()), c.rect) << c.name << " (constructor)";
    }
}

TEST(DisplayableTest, DestroyingABoxWritesOnlyTheBaseLine) {
    auto rectangle = std::make_unique<Rectangle>(10, 30, 5, 25, 255, 0, 0);
    // The address is taken while the box still exists. The comparison is exact, so a further line
    // from a derived destructor would fail the test.
    std::string address = gfxtest::addressOf(rectangle.get());
    testing::internal::CaptureStdout();
    rectangle.reset();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "~Displayable () " + address + "\n");
}

// The boxes as the display sees them.
class BoxOnDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        // This comes before the Display is built, because SDL chooses its video driver when video
        // is initialised.
        gfxtest::useDummyVideo();
        display = std::make_unique<Display>(600, 400, "pondmice test");
    }
    std::unique_ptr<Display> display;
};

// Records the events it is given, keeping the base hit test.
struct Listener : Displayable {
    // Only event is overridden, so whether a mouse event arrives is decided by the base class's
    // inRegion.
    void event(SDL_Event&, Display&) override { ++events; }
    int events = 0;
};

TEST_F(BoxOnDisplayTest, APlainWidgetPaintsNothingAndHearsNoMouse) {
    Listener plain;
    display->addWidget(&plain);
    display->draw();
    EXPECT_TRUE(display->lastRegions().empty());
    for (Uint8 type : {Uint8{SDL_MOUSEMOTION}, Uint8{SDL_MOUSEBUTTONDOWN}}) {
        // The zeroed event puts the mouse at 0,0.
        SDL_Event e{};
        e.type = type;
        display->dispatch(e);
    }
    EXPECT_EQ(plain.events, 0);
    EXPECT_FALSE(plain.isVisible());
}

TEST_F(BoxOnDisplayTest, BackgroundCoversTheScreenAfterAResize) {
    Background background(0, 0, 0);
    display->addWidget(&background);
    SDL_Event e{};
    e.type = SDL_VIDEORESIZE;
    e.resize.w = 800;
    e.resize.h = 600;
    // The resize is dispatched before the frame is drawn, so both the pushed region and the
    // widget's own rectangle must show the new size, not the 600 by 400 of SetUp.
    display->dispatch(e);
    display->draw();
    ASSERT_EQ(display->lastRegions().size(), 1u);
    EXPECT_EQ(show(display->lastRegions()[0]), "(0, 0, 800, 600)");
    EXPECT_EQ(show(*background.getRect()), "(0, 0, 800, 600)");
}

}  // namespace
