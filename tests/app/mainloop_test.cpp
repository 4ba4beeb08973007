// The main loop's rule, driven by hand: the top-up, the rate measurement, the redraw
// decision, and that events are drained before the world moves on. Also the start-up's
// refusal of arguments and its clean-up when the font is missing.
#include "app/mainloop.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/launch.h"
#include "app/status.h"
#include "app/worldwindow.h"
#include "app_test_support.h"
#include "graphics/graphics.h"
#include "support.h"

using apptest::SmallWorld;
using gfxtest::Counting;

namespace {

// The loop's widgets and world, with a clock the test sets by hand.
struct Rig {
    explicit Rig(bool checked) : world(10, 10), box(20, 95, checked, "draw every day") {}
    MainLoop loop() {
        return MainLoop(&world.config, world.sim, rate, box, [this] { return now; });
    }
    SmallWorld world;
    Counting<RateCount> rate{20, 70, "days/second:"};
    DrawCheck box;
    std::uint32_t now = 0;
};

class MainLoopTest : public ::testing::Test {
protected:
    apptest::FontDir fontDir;
};

TEST_F(MainLoopTest, RateIsTheCountOfTheLastIntervalAndForcesARedraw) {
    struct Pass {
        std::uint32_t tick;
        bool update;  // a rate update happens in this pass
        int shown;    // the rate shown after the pass
        int days;     // days counted towards the next update
    };
    const Pass passes[] = {
        {0, true, 0, 1},  // the first day updates at once, with nothing counted yet
        {10, false, 0, 2},   {999, false, 0, 3},
        {1000, true, 3, 1},  // the updating day counts towards the next interval
        {1500, false, 3, 2}, {2600, true, 2, 1},  // late: the next interval runs from here, to 3600
        {3599, false, 2, 2}, {3600, true, 2, 1},
        {3600, false, 2, 2},
    };
    for (bool checked : {false, true}) {
        Rig rig(checked);
        MainLoop loop = rig.loop();
        for (const Pass& p : passes) {
            const std::string row =
                std::string(checked ? "checked" : "unchecked") + ", tick " + std::to_string(p.tick);
            rig.now = p.tick;
            rig.rate.renders = 0;
            // Checked, every day is drawn; unchecked, only the days that update the rate.
            EXPECT_EQ(loop.simulate(), checked || p.update) << row;
            EXPECT_EQ(rig.rate.getNumber(), p.shown) << row;
            EXPECT_EQ(rig.rate.getDays(), p.days) << row;
            EXPECT_FALSE(rig.rate.getForceDraw()) << row;
            // An update renders the text even when the figure is unchanged.
            if (p.update) {
                EXPECT_GE(rig.rate.renders, 1) << row;
            } else {
                EXPECT_EQ(rig.rate.renders, 0) << row;
            }
        }
        EXPECT_EQ(rig.world.sim.getDate(), 1 + static_cast<int>(std::size(passes)));
    }
}

TEST_F(MainLoopTest, UncheckingTheBoxLeavesOnlyTheOncePerSecondRedraw) {
    Rig rig(true);
    MainLoop loop = rig.loop();
    rig.now = 0;
    EXPECT_TRUE(loop.simulate());
    rig.now = 100;
    EXPECT_TRUE(loop.simulate());
    rig.box.toggle();
    rig.now = 200;
    EXPECT_FALSE(loop.simulate());
    rig.now = 1000;
    EXPECT_TRUE(loop.simulate());
    EXPECT_EQ(rig.rate.getNumber(), 3);
    rig.box.toggle();
    rig.now = 1001;
    EXPECT_TRUE(loop.simulate());
}

// A pause used to leave the last figure showing, as though the world still ran at that rate.
TEST_F(MainLoopTest, APauseShowsTheRateAsZeroAndResumingCountsAfresh) {
    Rig rig(false);
    MainLoop loop = rig.loop();
    for (std::uint32_t tick : {0u, 10u, 20u, 1000u}) {
        rig.now = tick;
        loop.simulate();
    }
    ASSERT_EQ(rig.rate.getNumber(), 3);
    rig.rate.renders = 0;
    loop.setPaused(true);
    EXPECT_EQ(rig.rate.getNumber(), 0);
    EXPECT_GE(rig.rate.renders, 1);
    EXPECT_TRUE(rig.rate.getForceDraw());
    // Pausing twice changes nothing more; resuming does not show a figure until a second of
    // days has been counted from the first day after the pause.
    loop.setPaused(true);
    loop.setPaused(false);
    struct Pass {
        std::uint32_t tick;
        bool drawn;  // unchecked, only an update draws
        int shown;
    };
    const Pass passes[] = {{9000, true, 0}, {9500, false, 0}, {9999, false, 0}, {10000, true, 3}};
    for (const Pass& p : passes) {
        rig.now = p.tick;
        EXPECT_EQ(loop.simulate(), p.drawn) << "tick " << p.tick;
        EXPECT_EQ(rig.rate.getNumber(), p.shown) << "tick " << p.tick;
    }
}

TEST_F(MainLoopTest, DaysPerDrawSpacesTheRedrawsTheBoxAsksFor) {
    struct Case {
        int daysPerDraw;
        bool checked;
        const char* drawn;  // a day's pass: 'x' redrawn, '.' not; ticks stay inside a second
    };
    const Case cases[] = {
        {1, true, "xxxxxxx"},
        {3, true, "x..x..x"},   // the first day redraws for the rate, then every third
        {3, false, "x......"},  // unchecked, only the rate's updates
        {10, true, "x......"},
    };
    for (const Case& c : cases) {
        Rig rig(c.checked);
        MainLoop loop = rig.loop();
        loop.setDaysPerDraw(c.daysPerDraw);
        std::string drawn;
        for (std::uint32_t tick = 0; drawn.size() < std::strlen(c.drawn); tick += 10) {
            rig.now = tick;
            drawn += loop.simulate() ? 'x' : '.';
        }
        EXPECT_EQ(drawn, c.drawn) << c.daysPerDraw << (c.checked ? " checked" : " unchecked");
    }
}

// Fresh critters with one unit of energy and nothing to eat spend it on the day they are
// added, and are removed the day after, so the count shows when the top-up ran.
TEST_F(MainLoopTest, TopUpFillsToExactlyTheMinimumBeforeTheDay) {
    Rig rig(false);
    Config& config = rig.world.config;
    config.minPopulation = 5;
    config.initialEnergy = 1;
    config.foodEnergy = 0;
    config.reproduceEnergy = 1000;  // nobody divides
    rig.world.place(0, 0, 0, 200);
    rig.world.place(9, 9, 0, 200);
    MainLoop loop = rig.loop();

    struct Pass {
        const char* name;
        int countAfter;
        int spentAfter;  // critters left with no energy, still on the field
    };
    const Pass passes[] = {
        {"three added to the two, and they took part in the day", 5, 3},
        {"not short before the day: none added, the spent removed", 2, 0},
        {"short again: refilled to five", 5, 3},
    };
    for (const Pass& p : passes) {
        loop.simulate();
        EXPECT_EQ(rig.world.sim.getNumCritters(), p.countAfter) << p.name;
        int spent = 0;
        for (const Critter* c : rig.world.sim.getCritters()) spent += c->getEnergy() == 0;
        EXPECT_EQ(spent, p.spentAfter) << p.name;
    }
}

SDL_Event keyEvent(Uint8 type, SDLKey key) {
    SDL_Event e{};
    e.type = type;
    e.key.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = key;
    return e;
}

SDL_Event motionEvent(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.type = SDL_MOUSEMOTION;
    e.motion.x = static_cast<Uint16>(x);
    e.motion.y = static_cast<Uint16>(y);
    return e;
}

// A scripted event queue: each entry is an event, or nothing pending. It records the date
// each time it is asked, and ends the run with a window close when the script is used up.
struct Script {
    Script(const Sim& world, std::vector<std::optional<SDL_Event>> items)
        : sim(world), queue(items.begin(), items.end()) {}
    int poll(SDL_Event* out) {
        datesSeen.push_back(sim.getDate());
        if (queue.empty()) {
            *out = SDL_Event{};
            out->type = SDL_QUIT;
            return 1;
        }
        std::optional<SDL_Event> next = queue.front();
        queue.pop_front();
        if (!next) return 0;
        *out = *next;
        return 1;
    }
    const Sim& sim;
    std::deque<std::optional<SDL_Event>> queue;
    std::vector<std::int64_t> datesSeen;
};

TEST_F(MainLoopTest, EventsAreDrainedBeforeADayAndEscapeEndsTheLoop) {
    Display display(600, 400, "loop test");
    Rig rig(true);
    MainLoop loop = rig.loop();
    Script script(rig.world.sim, {motionEvent(5, 5), motionEvent(6, 5), motionEvent(7, 5),
                                  std::nullopt, motionEvent(8, 5), keyEvent(SDL_KEYUP, SDLK_ESCAPE),
                                  keyEvent(SDL_KEYDOWN, SDLK_a), std::nullopt, std::nullopt,
                                  keyEvent(SDL_KEYDOWN, SDLK_ESCAPE), motionEvent(9, 5)});
    loop.run(display, [&script](SDL_Event* e) { return script.poll(e); });

    // A day passes only where nothing was pending; releasing Escape or pressing another key
    // does not end the loop, pressing Escape does, and nothing after it is read.
    EXPECT_EQ(script.datesSeen, (std::vector<std::int64_t>{1, 1, 1, 1, 2, 2, 2, 2, 3, 4}));
    EXPECT_EQ(script.queue.size(), 1u);
}

TEST_F(MainLoopTest, ClosingTheWindowLeavesTheLoopAsDisplayQuit) {
    Display display(600, 400, "loop test");
    Rig rig(true);
    MainLoop loop = rig.loop();
    Script script(rig.world.sim, {std::nullopt, motionEvent(1, 1)});
    EXPECT_THROW(loop.run(display, [&script](SDL_Event* e) { return script.poll(e); }),
                 DisplayQuit);
    EXPECT_EQ(rig.world.sim.getDate(), 2);
}

// A widget with the keyboard focus that claims every point, and the events it was handed.
struct EventRecorder : Displayable {
    bool inRegion(int, int) override { return true; }
    void event(SDL_Event& e, Display&) override { seen.push_back(e.type); }
    std::vector<Uint8> seen;
};

// What a tool that shows the same window adds (pondmice-lab watch): a hook that takes key
// presses before the display, a pause during which no day passes, and its own day.
TEST_F(MainLoopTest, AToolsHookPauseAndDayDriveTheSameLoop) {
    Display display(600, 400, "loop test");
    EventRecorder recorder;
    display.addWidget(&recorder);
    display.setFocus(&recorder);
    Rig rig(true);
    MainLoop loop = rig.loop();
    std::vector<SDLKey> taken;
    int toolDays = 0;
    loop.setDay([&] {
        ++toolDays;
        simulateDay(rig.world.sim, &rig.world.config);
    });
    loop.setEventHook([&](const SDL_Event& e) {
        if (e.type != SDL_KEYDOWN) return false;
        taken.push_back(e.key.keysym.sym);
        if (e.key.keysym.sym == SDLK_SPACE) loop.setPaused(!loop.isPaused());
        if (e.key.keysym.sym == SDLK_n && loop.isPaused()) loop.simulate();
        return true;
    });
    Script script(rig.world.sim,
                  {std::nullopt, keyEvent(SDL_KEYDOWN, SDLK_SPACE), std::nullopt, std::nullopt,
                   keyEvent(SDL_KEYDOWN, SDLK_n), std::nullopt, keyEvent(SDL_KEYDOWN, SDLK_SPACE),
                   std::nullopt, motionEvent(3, 3), keyEvent(SDL_KEYDOWN, SDLK_ESCAPE)});
    loop.run(display, [&script](SDL_Event* e) { return script.poll(e); });

    // Paused, the empty passes leave the day alone and N runs exactly one; Escape never
    // reaches the hook.
    EXPECT_EQ(script.datesSeen, (std::vector<std::int64_t>{1, 2, 2, 2, 2, 3, 3, 3, 4, 4}));
    EXPECT_EQ(taken, (std::vector<SDLKey>{SDLK_SPACE, SDLK_n, SDLK_SPACE}));
    EXPECT_EQ(toolDays, 3);
    // What the hook took never reached the display; what it left did.
    EXPECT_EQ(recorder.seen, (std::vector<Uint8>{SDL_MOUSEMOTION}));
    display.removeWidget(&recorder);
}

// The screen's pixels as they are stored, whatever its depth.
std::vector<Uint8> screenBytes(SDL_Surface* screen) {
    std::vector<Uint8> bytes;
    const auto* pixels = static_cast<const Uint8*>(screen->pixels);
    const int rowBytes = screen->w * screen->format->BytesPerPixel;
    for (int y = 0; y < screen->h; ++y) {
        bytes.insert(bytes.end(), pixels + y * screen->pitch,
                     pixels + y * screen->pitch + rowBytes);
    }
    return bytes;
}

// The stored value of one pixel, to compare with SDL_MapRGB's for the screen.
Uint32 storedPixel(SDL_Surface* screen, int x, int y) {
    const int depth = screen->format->BytesPerPixel;
    const auto* at = static_cast<const Uint8*>(screen->pixels) + y * screen->pitch + x * depth;
    Uint32 value = 0;
    std::memcpy(&value, at, static_cast<std::size_t>(depth));
    return value;
}

// The display outlives the windows shown on it, one after another: a window that ends
// takes all its widgets off the display, so that the next one paints as the first did, with
// its colour panel over the field. Both windows are made in the same place, as two shown in
// turn by one caller are.
TEST_F(MainLoopTest, ASecondWindowOnTheSameDisplayPaintsAsTheFirst) {
    Display display(600, 400, "loop test");
    SmallWorld world(10, 10);
    const Uint32 disc = SDL_MapRGB(display.getSurface()->format, 32, 32, 32);
    const int centreX = kWindowLayout.panel.x + kWindowLayout.panelRadius;
    const int centreY = kWindowLayout.panel.y + kWindowLayout.panelRadius;
    std::optional<WorldWindow> window;
    std::vector<std::vector<Uint8>> pictures;
    for (int shown = 1; shown <= 2; ++shown) {
        window.emplace(display, &world.config, world.sim, true);
        display.draw();
        pictures.push_back(screenBytes(display.getSurface()));
        EXPECT_EQ(storedPixel(display.getSurface(), centreX, centreY), disc)
            << "window " << shown << ": the colour panel's centre";
        window.reset();
        display.draw();
        EXPECT_TRUE(display.lastRegions().empty()) << "window " << shown << " left widgets";
    }
    EXPECT_TRUE(pictures[0] == pictures[1]) << "the second window painted another picture";
}

// A widget that counts the frames it is painted in.
struct FrameCounter : Displayable {
    SDL_Rect* draw(SDL_Surface*) override {
        ++frames;
        return nullptr;
    }
    int frames = 0;
};

// The stop day of the tests: after it no day passes, it is drawn even with the box empty,
// and events are still handled, so a test can look at the picture and then press Escape.
TEST_F(MainLoopTest, AtTheStopDayTheWorldStandsStillAndIsDrawn) {
    Display display(600, 400, "loop test");
    Rig rig(false);
    FrameCounter counter;
    display.addWidget(&counter);
    MainLoop loop = rig.loop();
    loop.setStopDay(4);
    using Pass = MainLoop::Pass;
    struct Step {
        std::optional<SDL_Event> event;
        Pass pass;
        int date;    // after the pass
        int frames;  // painted so far
    };
    const Step steps[] = {
        // The world starts on day 1.
        {std::nullopt, Pass::Day, 2, 1},  // the first day simulated is always drawn
        {std::nullopt, Pass::Day, 3, 1},  // unchecked: not drawn
        {motionEvent(5, 5), Pass::Event, 3, 1},
        {std::nullopt, Pass::Day, 4, 2},  // the stop day: drawn
        {std::nullopt, Pass::Stopped, 4, 2},
        {motionEvent(6, 5), Pass::Event, 4, 2},
        {std::nullopt, Pass::Stopped, 4, 2},
        {keyEvent(SDL_KEYDOWN, SDLK_ESCAPE), Pass::Ended, 4, 2},
    };
    int row = 0;
    for (const Step& step : steps) {
        ++row;
        const MainLoop::EventSource poll = [&step](SDL_Event* e) {
            if (!step.event) return 0;
            *e = *step.event;
            return 1;
        };
        EXPECT_EQ(loop.pass(display, poll), step.pass) << "step " << row;
        EXPECT_EQ(rig.world.sim.getDate(), step.date) << "step " << row;
        EXPECT_EQ(counter.frames, step.frames) << "step " << row;
    }
    display.removeWidget(&counter);
}

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* variable, const char* value) : name(variable) {
        if (const char* old = std::getenv(name)) before = old;
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (before) {
            setenv(name, before->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name;
    std::optional<std::string> before;
};

TEST(ProgramStart, SeedAndStopDayComeFromTheEnvironment) {
    struct Case {
        const char* name;
        const char* seed;     // PONDMICE_SEED, or null for unset
        const char* stopDay;  // PONDMICE_STOP_DAY, or null for unset
        bool accepted;
        std::uint32_t expectSeed;  // when accepted and the seed is set
        long long expectStop;
        const char* error;  // standard error when refused
    };
    const Case cases[] = {
        {"a seed", "42", nullptr, true, 42, 0, ""},
        {"the largest seed", "4294967295", nullptr, true, 4294967295u, 0, ""},
        {"seed and stop day", "7", "300", true, 7, 300, ""},
        {"no seed: the clock", nullptr, "5", true, 0, 5, ""},
        {"a seed too large", "4294967296", nullptr, false, 0, 0,
         "pondmice: PONDMICE_SEED must be a whole number from 0 to 4294967295, not "
         "\"4294967296\"\n"},
        {"a negative seed", "-1", nullptr, false, 0, 0,
         "pondmice: PONDMICE_SEED must be a whole number from 0 to 4294967295, not \"-1\"\n"},
        {"an empty seed", "", nullptr, false, 0, 0,
         "pondmice: PONDMICE_SEED must be a whole number from 0 to 4294967295, not \"\"\n"},
        {"a seed with more after it", "12x", nullptr, false, 0, 0,
         "pondmice: PONDMICE_SEED must be a whole number from 0 to 4294967295, not \"12x\"\n"},
        {"a seed with a space", " 12", nullptr, false, 0, 0,
         "pondmice: PONDMICE_SEED must be a whole number from 0 to 4294967295, not \" 12\"\n"},
        {"a stop day too large", "1", "2147483648", false, 0, 0,
         "pondmice: PONDMICE_STOP_DAY must be a whole number from 0 to 2147483647, not "
         "\"2147483648\"\n"},
    };
    char name[] = "pondmice";
    char* argv[] = {name, nullptr};
    for (const Case& c : cases) {
        ScopedEnv seed("PONDMICE_SEED", c.seed);
        ScopedEnv stop("PONDMICE_STOP_DAY", c.stopDay);
        ::testing::internal::CaptureStderr();
        const std::uint32_t clockBefore = static_cast<std::uint32_t>(std::time(nullptr));
        const std::optional<Launch> launch = prepareLaunch(1, argv);
        const std::uint32_t clockAfter = static_cast<std::uint32_t>(std::time(nullptr));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.error) << c.name;
        ASSERT_EQ(launch.has_value(), c.accepted) << c.name;
        if (!launch) continue;
        if (c.seed != nullptr) {
            EXPECT_EQ(launch->seed, c.expectSeed) << c.name;
        } else {
            EXPECT_GE(launch->seed, clockBefore) << c.name;
            EXPECT_LE(launch->seed, clockAfter) << c.name;
        }
        EXPECT_EQ(launch->stopDay, c.expectStop) << c.name;
    }
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(ProgramStart, AnyArgumentPrintsTheBannerAndFails) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"one argument", {"pondmice", "--help"}},
        {"an empty argument", {"pondmice", ""}},
        {"two arguments", {"pondmice", "a", "b"}},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv;
        std::vector<std::string> storage = c.args;
        for (std::string& s : storage) argv.push_back(s.data());
        argv.push_back(nullptr);
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        const int status = runPondmice(static_cast<int>(storage.size()), argv.data());
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 1) << c.name;
        EXPECT_EQ(out, "") << c.name;
        EXPECT_EQ(err.rfind("pondmice - ", 0), 0u) << c.name << ": " << err;
        ASSERT_GE(err.size(), 2u) << c.name;
        EXPECT_EQ(err.substr(err.size() - 2), "\n\n") << c.name;
        EXPECT_EQ(err.find('\n'), err.size() - 2) << c.name << ": one line, then an empty one";
        // No window was opened.
        EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u) << c.name;
    }
}

// The window opens, the first counter cannot load its font, and what was built is taken
// down in reverse: the half-built counter's base, the view, the world, the display.
TEST(ProgramStart, MissingFontUndoesTheStartAndFails) {
    apptest::FontDir noFont(false);
    char name[] = "pondmice";
    char* argv[] = {name, nullptr};
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    const int status = runPondmice(1, argv);
    const std::vector<std::string> out = lines(::testing::internal::GetCapturedStdout());
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(status, 1);
    EXPECT_EQ(err.rfind("GraphicsError: Couldn't load font file font.png: ", 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].rfind("~Displayable () ", 0), 0u) << out[0];
    EXPECT_EQ(out[1].rfind("~Displayable () ", 0), 0u) << out[1];
    EXPECT_NE(out[0], out[1]) << "two different widgets";
    EXPECT_EQ(out[2], "~Display ()");
}

}  // namespace
