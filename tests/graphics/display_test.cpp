// Tests of the display: clipping, the error types, registration, event routing and framing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "support.h"
#include "support/heap_count.h"

namespace {

// SDL_Rect is a plain C struct without operator==, so the four fields are compared one by one.
bool sameRect(const SDL_Rect& a, const SDL_Rect& b) {
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

std::string show(const SDL_Rect& r) {
    return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.w) +
           ", " + std::to_string(r.h) + ")";
}

TEST(ClipRectTest, ClipsToTheScreen) {
    struct Case {
        const char* name;
        SDL_Rect in;
        SDL_Rect out;
    };
    // A rectangle over the left edge loses what lies outside: x -10 with width 30 ends at 20, so x
    // 0 and width 20 remain. One wholly outside keeps its other dimension but gets a zero width or
    // height at the nearest edge. The last case ends at 32767 + 65535 = 98302, which fits no
    // 16-bit field, so the right edge has to be computed in a wider type.
    const Case cases[] = {
        {"inside", makeRect(10, 20, 30, 40), makeRect(10, 20, 30, 40)},
        {"over the left edge", makeRect(-10, 5, 30, 20), makeRect(0, 5, 20, 20)},
        {"over the bottom right corner", makeRect(590, 395, 20, 20), makeRect(590, 395, 10, 5)},
        {"right of the screen", makeRect(700, 10, 50, 50), makeRect(600, 10, 0, 50)},
        {"left of the screen", makeRect(-80, 10, 50, 50), makeRect(0, 10, 0, 50)},
        {"above the screen", makeRect(10, -80, 50, 50), makeRect(10, 0, 50, 0)},
        {"larger than the screen", makeRect(-5, -5, 700, 500), makeRect(0, 0, 600, 400)},
        {"widest rectangle at the far right", makeRect(32767, 0, 65535, 1), makeRect(600, 0, 0, 1)},
    };
    for (const Case& c : cases) {
        SDL_Rect got = clipRect(c.in, 600, 400);
        EXPECT_TRUE(sameRect(got, c.out)) << c.name << ": got " << show(got);
    }
}

// A rectangle inside another adds no pixel to the update, so it goes with that one.
TEST(MergeContainedTest, DropsRectanglesInsideAnother) {
    struct Case {
        const char* name;
        std::vector<SDL_Rect> in;
        std::vector<SDL_Rect> out;
    };
    // Covers x 0 to 599 and y 12 to 386; the counter at y 5 starts above it and so is not
    // contained.
    const SDL_Rect view = makeRect(0, 12, 600, 375);
    // Containment includes shared edges, so a rectangle flush with a side is dropped, while one
    // ending at 5 + 6 = 11 against an edge of 10 stays. Equal rectangles contain each other, so a
    // plain test in both directions would drop them all; the first has to survive. Survivors keep
    // their order.
    const Case cases[] = {
        {"the program's frame: counters and panel on the field",
         {view, makeRect(20, 20, 70, 14), makeRect(20, 45, 98, 14), makeRect(20, 120, 150, 150)},
         {view}},
        {"a counter over the view's edge stays",
         {view, makeRect(20, 5, 70, 14)},
         {view, makeRect(20, 5, 70, 14)}},
        {"the inner one comes first",
         {makeRect(5, 5, 2, 2), makeRect(0, 0, 10, 10)},
         {makeRect(0, 0, 10, 10)}},
        {"equal rectangles: the first stays",
         {makeRect(1, 1, 4, 4), makeRect(1, 1, 4, 4), makeRect(1, 1, 4, 4)},
         {makeRect(1, 1, 4, 4)}},
        {"overlapping, neither inside",
         {makeRect(0, 0, 10, 10), makeRect(5, 5, 10, 10)},
         {makeRect(0, 0, 10, 10), makeRect(5, 5, 10, 10)}},
        {"touching edges inside",
         {makeRect(0, 0, 10, 10), makeRect(0, 0, 10, 1), makeRect(9, 9, 1, 1)},
         {makeRect(0, 0, 10, 10)}},
        {"one pixel past the right edge",
         {makeRect(0, 0, 10, 10), makeRect(5, 5, 6, 1)},
         {makeRect(0, 0, 10, 10), makeRect(5, 5, 6, 1)}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) {
        // mergeContained edits the vector in place, so it works on a copy of the const case.
        std::vector<SDL_Rect> got = c.in;
        mergeContained(got);
        // Fatal, because the loop below indexes both vectors by the same position.
        ASSERT_EQ(got.size(), c.out.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE(sameRect(got[i], c.out[i]))
                << c.name << ", rectangle " << i << ": " << show(got[i]);
    }
}

TEST(GraphicsErrorTest, ComposesItsMessage) {
    struct Case {
        const char* name;
        GraphicsError error;
        const char* message;
    };
    // With two strings the second follows a colon; with three, the second joins the first after a
    // space and only the third follows the colon. DisplayQuit is sliced to a GraphicsError when
    // stored here, so its text must live in the base object, not in an override.
    const Case cases[] = {
        {"no argument", GraphicsError(), "GraphicsError!"},
        {"one string", GraphicsError("Tree too deep"), "GraphicsError: Tree too deep"},
        {"two strings", GraphicsError("Couldn't set video mode", "no memory"),
         "GraphicsError: Couldn't set video mode: no memory"},
        {"three strings", GraphicsError("Couldn't load font file", "font.png", "not found"),
         "GraphicsError: Couldn't load font file font.png: not found"},
        {"quit", DisplayQuit(), "DisplayQuit!"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.getMessage(), c.message) << c.name;
        // printStdErr must write the same message plus one newline, and nothing else, to standard
        // error.
        testing::internal::CaptureStderr();
        c.error.printStdErr();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(c.message) + "\n") << c.name;
    }
}

TEST(GraphicsErrorTest, QuitIsCaughtAsAGraphicsError) {
    try {
        throw DisplayQuit();
    } catch (GraphicsError error) {
        // The catch is by value, so this is a sliced copy, and the message still has to be the one
        // DisplayQuit set.
        EXPECT_EQ(error.getMessage(), "DisplayQuit!");
        return;
    }
    FAIL() << "DisplayQuit was not caught as a GraphicsError";
}

// What the display did to one widget.
struct Probe : Displayable {
    // The log is held by reference and shared by the probes of a test, so calls to different
    // widgets land in one sequence and their order can be checked.
    Probe(std::string widgetName, std::vector<std::string>& sharedLog)
        : name(std::move(widgetName)), log(sharedLog) {}

    // Logs the call even when nothing is painted; null tells the display that there is no
    // rectangle to push. The returned pointer refers to a member refreshed from paints on every
    // call, so a display that clipped through it would leave a visible change in painted.
    SDL_Rect* draw(SDL_Surface*) override {
        log.push_back("draw " + name);
        if (!paints) return nullptr;
        painted = *paints;
        return &painted;
    }
    // The number logged is SDL's event type: 2 key down, 3 key up, 4 motion, 5 button down, 6
    // button up.
    void event(SDL_Event& e, Display& display) override {
        log.push_back("event " + name + " " + std::to_string(e.type));
        seenDisplay = &display;
    }
    // Every question is logged, including those answered no, so the log shows whom the display
    // asked and where it stopped.
    bool inRegion(int x, int y) override {
        log.push_back("ask " + name + " " + std::to_string(x) + "," + std::to_string(y));
        return claimsLeftOf > x;
    }
    // Counted rather than logged, so log entries come only from drawing, hit tests and events.
    void optimize(SDL_Surface* surface) override {
        ++optimized;
        optimizedFor = surface;
    }

    std::string name;
    std::vector<std::string>& log;
    // Left unset, the probe paints nothing and draw returns null.
    std::optional<SDL_Rect> paints;
    SDL_Rect painted{};
    // Mouse coordinates are never negative, so the default of -1 claims no point.
    int claimsLeftOf = -1;  // claims the points whose x is below this
    int optimized = 0;
    SDL_Surface* optimizedFor = nullptr;
    Display* seenDisplay = nullptr;
};

SDL_Event mouseEvent(Uint8 type, int x, int y) {
    SDL_Event e{};
    e.type = type;
    // SDL_Event is a union and motion and button events place x and y differently, so the type
    // decides which member is filled. Coordinates are unsigned 16-bit values, up to 65535.
    if (type == SDL_MOUSEMOTION) {
        e.motion.x = static_cast<Uint16>(x);
        e.motion.y = static_cast<Uint16>(y);
    } else {
        e.button.x = static_cast<Uint16>(x);
        e.button.y = static_cast<Uint16>(y);
        e.button.button = SDL_BUTTON_LEFT;
    }
    return e;
}

SDL_Event eventOfType(Uint8 type) {
    SDL_Event e{};
    e.type = type;
    return e;
}

// The sizes are plain ints in SDL 1.2, so zero and negative ones reach the display unchanged.
SDL_Event resizeEvent(int w, int h) {
    SDL_Event e{};
    e.type = SDL_VIDEORESIZE;
    e.resize.w = w;
    e.resize.h = h;
    return e;
}

class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        gfxtest::useDummyVideo();
        display = std::make_unique<Display>(600, 400, "pondmice test");
    }

    // Creates a probe without registering it, so a test can also use it as a stranger. Each one is
    // allocated on its own, so the references and pointers already handed out stay valid when the
    // vector grows.
    Probe& probe(const std::string& name) {
        probes.push_back(std::make_unique<Probe>(name, log));
        return *probes.back();
    }

    std::vector<std::string> log;
    std::unique_ptr<Display> display;
    std::vector<std::unique_ptr<Probe>> probes;  // outlive the display, as in the program
};

TEST_F(DisplayTest, OpensTheWindowWithItsCaption) {
    EXPECT_EQ(display->getWidth(), 600);
    EXPECT_EQ(display->getHeight(), 400);
    ASSERT_EQ(display->getSurface(), SDL_GetVideoSurface());
    char* title = nullptr;
    char* icon = nullptr;
    // The returned strings belong to SDL and must not be freed here.
    SDL_WM_GetCaption(&title, &icon);
    ASSERT_NE(title, nullptr);
    EXPECT_STREQ(title, "pondmice test");
    ASSERT_NE(icon, nullptr);
    EXPECT_STREQ(icon, "pondmice test");
}

TEST_F(DisplayTest, RegistrationOrderIsPaintOrder) {
    display->addWidget(&probe("a"));
    display->addWidget(&probe("b"));
    display->addWidget(&probe("c"));
    // Only the calls made by draw are to be compared.
    log.clear();
    display->draw();
    EXPECT_EQ(log, (std::vector<std::string>{"draw a", "draw b", "draw c"}));
}

TEST_F(DisplayTest, RegistersAndOptimizesAWidgetOnce) {
    Probe& a = probe("a");
    display->addWidget(&a);
    // The second registration must change nothing: no further optimize, and one draw per frame
    // instead of two.
    display->addWidget(&a);
    EXPECT_EQ(a.optimized, 1);
    EXPECT_EQ(a.optimizedFor, display->getSurface());
    display->draw();
    EXPECT_EQ(log, (std::vector<std::string>{"draw a"}));
}

TEST_F(DisplayTest, RemovingKeepsTheOrderOfTheOthers) {
    Probe& a = probe("a");
    Probe& b = probe("b");
    Probe& c = probe("c");
    Probe& stranger = probe("stranger");
    display->addWidget(&a);
    display->addWidget(&b);
    display->addWidget(&c);
    display->removeWidget(&b);
    // Removing a widget that was never added must leave the list as it is.
    display->removeWidget(&stranger);
    display->draw();
    EXPECT_EQ(log, (std::vector<std::string>{"draw a", "draw c"}));
}

TEST_F(DisplayTest, MouseEventsGoToTheFirstWidgetThatClaimsThePoint) {
    // Registered first, so it is asked first each time; its refusals show that the search moves on
    // to the next widget.
    Probe& none = probe("none");  // keeps claiming nothing
    Probe& left = probe("left");
    left.claimsLeftOf = 100;
    Probe& all = probe("all");
    all.claimsLeftOf = 1 << 20;
    display->addWidget(&none);
    display->addWidget(&left);
    display->addWidget(&all);

    struct Case {
        const char* name;
        SDL_Event event;
        std::vector<std::string> log;
    };
    // Widgets are asked in registration order and the search ends at the first claim, so left wins
    // over all wherever both claim. The bound is exclusive: x 99 is below 100 and goes to left, x
    // 100 falls through to all. At 40000 a signed 16-bit coordinate would turn negative and left
    // would wrongly claim it.
    const Case cases[] = {
        {"motion on both",
         mouseEvent(SDL_MOUSEMOTION, 50, 7),
         {"ask none 50,7", "ask left 50,7", "event left 4"}},
        {"press on both",
         mouseEvent(SDL_MOUSEBUTTONDOWN, 99, 8),
         {"ask none 99,8", "ask left 99,8", "event left 5"}},
        {"release on both",
         mouseEvent(SDL_MOUSEBUTTONUP, 0, 9),
         {"ask none 0,9", "ask left 0,9", "event left 6"}},
        {"press on the last only",
         mouseEvent(SDL_MOUSEBUTTONDOWN, 100, 10),
         {"ask none 100,10", "ask left 100,10", "ask all 100,10", "event all 5"}},
        {"coordinates beyond 32767",
         mouseEvent(SDL_MOUSEMOTION, 40000, 65535),
         {"ask none 40000,65535", "ask left 40000,65535", "ask all 40000,65535", "event all 4"}},
    };
    for (const Case& c : cases) {
        log.clear();
        // The cases are const while a widget's event takes a non-const reference, so a copy is
        // dispatched.
        SDL_Event e = c.event;
        display->dispatch(e);
        EXPECT_EQ(log, c.log) << c.name;
    }
    EXPECT_EQ(left.seenDisplay, display.get());
}

TEST_F(DisplayTest, MouseEventsClaimedByNobodyAreDropped) {
    Probe& left = probe("left");
    left.claimsLeftOf = 100;
    display->addWidget(&left);
    SDL_Event e = mouseEvent(SDL_MOUSEBUTTONDOWN, 300, 10);
    display->dispatch(e);
    // The widget is asked once, and no event line follows.
    EXPECT_EQ(log, (std::vector<std::string>{"ask left 300,10"}));
}

TEST_F(DisplayTest, KeyEventsGoOnlyToARegisteredFocus) {
    Probe& focused = probe("focused");
    focused.claimsLeftOf = 1 << 20;  // a claim on every point does not draw key events
    Probe& stranger = probe("stranger");
    display->addWidget(&focused);

    SDL_Event down = eventOfType(SDL_KEYDOWN);
    SDL_Event up = eventOfType(SDL_KEYUP);
    display->dispatch(down);
    EXPECT_TRUE(log.empty()) << "no focus yet";

    // Neither call may set a focus: the first widget is not registered and the second is null.
    display->setFocus(&stranger);
    display->setFocus(nullptr);
    display->dispatch(down);
    EXPECT_TRUE(log.empty()) << "an unregistered widget or null took the focus";

    display->setFocus(&focused);
    // Once a focus is set, a refused request must leave it in place rather than clear it.
    display->setFocus(&stranger);
    display->setFocus(nullptr);
    display->dispatch(down);
    display->dispatch(up);
    // There are no ask lines, so keys go to the focus without a hit test.
    EXPECT_EQ(log, (std::vector<std::string>{"event focused 2", "event focused 3"}));
    EXPECT_EQ(focused.seenDisplay, display.get());
}

TEST_F(DisplayTest, IgnoresOtherEvents) {
    Probe& all = probe("all");
    // The widget claims every likely point and also holds the focus, so an event routed by mistake
    // through either path would show up in the log.
    all.claimsLeftOf = 1 << 20;
    display->addWidget(&all);
    display->setFocus(&all);
    log.clear();
    for (Uint8 type : {Uint8{SDL_ACTIVEEVENT}, Uint8{SDL_JOYAXISMOTION}, Uint8{SDL_SYSWMEVENT},
                       Uint8{SDL_VIDEOEXPOSE}, Uint8{SDL_USEREVENT}}) {
        SDL_Event e = eventOfType(type);
        display->dispatch(e);
        EXPECT_TRUE(log.empty()) << "event type " << int{type};
        // The single optimize comes from addWidget; in particular an expose event must not trigger
        // another.
        EXPECT_EQ(all.optimized, 1) << "event type " << int{type};
    }
}

TEST_F(DisplayTest, QuitThrowsDisplayQuit) {
    SDL_Event quit = eventOfType(SDL_QUIT);
    try {
        display->dispatch(quit);
    } catch (const DisplayQuit& error) {
        EXPECT_EQ(error.getMessage(), "DisplayQuit!");
        return;
    }
    // Reached only if dispatch returns normally; an exception of another type would leave the test
    // and be reported by the framework.
    FAIL() << "no DisplayQuit";
}

TEST_F(DisplayTest, ResizeSetsTheModeAndOptimizesEveryWidget) {
    Probe& a = probe("a");
    Probe& b = probe("b");
    display->addWidget(&a);
    display->addWidget(&b);

    struct Case {
        const char* name;
        int w, h;
        int wantW, wantH;
    };
    // Each dimension is raised to at least 1 on its own, so -5 by 30 becomes 1 by 30.
    const Case cases[] = {
        {"larger", 800, 600, 800, 600},
        {"zero by zero", 0, 0, 1, 1},
        {"negative width", -5, 30, 1, 30},
    };
    // Starts at 1 because addWidget has already optimized each probe once; the three resizes bring
    // the count to 2, 3 and 4.
    int round = 1;
    for (const Case& c : cases) {
        ++round;
        SDL_Event e = resizeEvent(c.w, c.h);
        log.clear();
        display->dispatch(e);
        EXPECT_EQ(display->getWidth(), c.wantW) << c.name;
        EXPECT_EQ(display->getHeight(), c.wantH) << c.name;
        EXPECT_EQ(a.optimized, round) << c.name;
        EXPECT_EQ(b.optimized, round) << c.name;
        // Setting a video mode can replace the surface, so widgets must be given the current one,
        // not the one they saw at registration.
        EXPECT_EQ(a.optimizedFor, display->getSurface()) << c.name;
        EXPECT_EQ(b.optimizedFor, display->getSurface()) << c.name;
        EXPECT_TRUE(log.empty()) << c.name << ": a resize does not redraw";
    }
}

TEST_F(DisplayTest, DrawPushesTheClippedRectanglesOfTheWidgets) {
    Probe& left = probe("left");
    left.paints = makeRect(-10, 5, 30, 20);
    Probe& blank = probe("blank");
    Probe& corner = probe("corner");
    corner.paints = makeRect(590, 395, 20, 20);
    Probe& beyond = probe("beyond");
    beyond.paints = makeRect(700, 10, 50, 50);
    for (Probe* p : {&left, &blank, &corner, &beyond}) display->addWidget(p);

    display->draw();
    // The left widget loses 10 columns and the corner one keeps 600 - 590 by 400 - 395. The blank
    // widget adds no entry, whereas the one beyond the right edge still adds an entry of zero
    // width.
    const std::vector<SDL_Rect> want = {makeRect(0, 5, 20, 20), makeRect(590, 395, 10, 5),
                                        makeRect(600, 10, 0, 50)};
    const std::vector<SDL_Rect>& got = display->lastRegions();
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_TRUE(sameRect(got[i], want[i])) << "rectangle " << i << ": " << show(got[i]);
    }
    // The display has to clip a copy, since the pointer returned by draw refers to the widget's
    // own rectangle.
    EXPECT_TRUE(sameRect(left.painted, makeRect(-10, 5, 30, 20)))
        << "the widget's rectangle was clipped in place: " << show(left.painted);

    // The next frame starts afresh.
    left.paints.reset();
    corner.paints.reset();
    beyond.paints.reset();
    display->draw();
    EXPECT_TRUE(display->lastRegions().empty());
}

TEST_F(DisplayTest, DrawPushesARectangleInsideAnotherAsPartOfIt) {
    Probe& back = probe("back");
    back.paints = makeRect(0, 12, 600, 375);
    Probe& counter = probe("counter");
    counter.paints = makeRect(20, 20, 70, 14);
    Probe& above = probe("above");
    above.paints = makeRect(20, 2, 70, 14);
    // The back covers rows 12 to 386. The counter, rows 20 to 33, lies inside it and is dropped;
    // the one above spans rows 2 to 15, crosses the edge and stays.
    for (Probe* p : {&back, &counter, &above}) display->addWidget(p);
    display->draw();
    const std::vector<SDL_Rect>& got = display->lastRegions();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(sameRect(got[0], makeRect(0, 12, 600, 375))) << show(got[0]);
    EXPECT_TRUE(sameRect(got[1], makeRect(20, 2, 70, 14))) << show(got[1]);
}

TEST_F(DisplayTest, DrawWithoutWidgetsPushesNothing) {
    display->draw();
    EXPECT_TRUE(display->lastRegions().empty());
}

TEST_F(DisplayTest, ClipsToTheScreenAfterAResize) {
    Probe& big = probe("big");
    big.paints = makeRect(0, 0, 1000, 1000);
    display->addWidget(&big);
    // The resize must also move the clipping bounds: a stale size would give 600 by 400 here.
    SDL_Event e = resizeEvent(800, 600);
    display->dispatch(e);
    display->draw();
    ASSERT_EQ(display->lastRegions().size(), 1u);
    EXPECT_TRUE(sameRect(display->lastRegions()[0], makeRect(0, 0, 800, 600)));
}

TEST_F(DisplayTest, AFrameAllocatesNothing) {
    for (int i = 0; i < 6; ++i) {
        Probe& p = probe("p" + std::to_string(i));
        // The rectangles sit side by side, so none contains another and all six survive merging.
        p.paints = makeRect(10 * i, 0, 10, 10);
        display->addWidget(&p);
    }
    // The probes log too, and a growing vector would count against the display. Eleven frames of
    // six entries need 66 places, and names this short fit the in-place buffer of the common
    // std::string implementations.
    log.reserve(1000);
    display->draw();  // the first frame may size the rectangle storage
    startCountingAllocations();
    for (int i = 0; i < 10; ++i) display->draw();
    EXPECT_EQ(stopCountingAllocations(), 0);
    EXPECT_EQ(display->lastRegions().size(), 6u);
}

TEST(DisplayStartTest, ReportsThatSdlCannotStart) {
    const char* previous = std::getenv("SDL_VIDEODRIVER");
    // Copied because setenv may invalidate the pointer getenv returned.
    std::string saved = previous != nullptr ? previous : "";
    setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
    std::string message;
    try {
        Display display(600, 400, "pondmice test");
        // Not fatal, so the environment is still restored below.
        ADD_FAILURE() << "the display opened on a driver that does not exist";
    } catch (const GraphicsError& error) {
        message = error.getMessage();
    }
    // Read before SDL_Quit, while the error from the failed start is still the latest one.
    std::string reason = SDL_GetError();
    if (previous != nullptr) {
        setenv("SDL_VIDEODRIVER", saved.c_str(), 1);
    } else {
        // An unset variable is not the same as an empty one, so it is removed again instead of
        // being set to the empty copy.
        unsetenv("SDL_VIDEODRIVER");
    }
    SDL_Quit();
    EXPECT_EQ(message, "GraphicsError: Couldn't initialize SDL: " + reason);
    // Without this, an empty reason on both sides would satisfy the comparison above.
    EXPECT_FALSE(reason.empty());
}

TEST(DisplayStartTest, DestructionWritesItsTraceLine) {
    gfxtest::useDummyVideo();
    auto display = std::make_unique<Display>(600, 400, "pondmice test");
    testing::internal::CaptureStdout();
    display.reset();
    // The comparison is exact, so any further output during destruction fails the test.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "~Display ()\n");
    // SDL_WasInit returns the mask of the requested subsystems that are running, so 0 means video
    // has stopped.
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u) << "SDL was not shut down";
}

// The compat run must run on sdl12-compat, not on the classic library found first.
TEST(RuntimeTest, RunsOnTheExpectedSdl) {
    const char* expected = std::getenv("PONDMICE_EXPECT_SDL");
    if (expected == nullptr) GTEST_SKIP() << "PONDMICE_EXPECT_SDL is not set";
    // Asks the library loaded at run time; the version macros would only tell which headers the
    // test was built with.
    const SDL_version* v = SDL_Linked_Version();
    ASSERT_EQ(v->major, 1);
    ASSERT_EQ(v->minor, 2);
    if (std::string(expected) == "classic") {
        // The classic library ends its 1.2 line at patch 15, while sdl12-compat reports patch
        // numbers from 50 up, so the patch number tells them apart.
        EXPECT_EQ(v->patch, 15);
    } else {
        // Any value other than the two known ones fails here, so a misspelt setting cannot pass
        // unnoticed.
        ASSERT_EQ(std::string(expected), "compat");
        EXPECT_GE(v->patch, 50);
    }
}

}  // namespace
