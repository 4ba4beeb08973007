// The display asks SDL for its software renderer, which sdl12-compat would otherwise replace
// with OpenGL (Mesa's software one, without a GPU), unless the user has chosen a renderer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "graphics/graphics.h"

namespace {

// The variable as it was, put back at the end of the test.
class SavedVariable {
public:
    explicit SavedVariable(const char* variable) : name(variable) {
        if (const char* value = std::getenv(name)) before = value;
    }
    ~SavedVariable() {
        if (before) {
            setenv(name, before->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }

private:
    const char* name;
    std::optional<std::string> before;
};

TEST(RenderHint, TheUsersRendererWinsAndOtherwiseSoftwareIsAsked) {
    ASSERT_NE(std::getenv("SDL_VIDEODRIVER"), nullptr) << "the test runs on SDL's dummy driver";
    SavedVariable saved("SDL_RENDER_DRIVER");
    struct Case {
        const char* name;
        const char* given;  // null: not set
        const char* seen;   // while the window is open
    };
    const Case cases[] = {
        {"not set", nullptr, "software"},
        {"set empty, which chooses nothing", "", "software"},
        {"the user's opengl", "opengl", "opengl"},
        {"the user's software", "software", "software"},
        {"the user's opengles2", "opengles2", "opengles2"},
    };
    for (const Case& c : cases) {
        if (c.given) {
            setenv("SDL_RENDER_DRIVER", c.given, 1);
        } else {
            unsetenv("SDL_RENDER_DRIVER");
        }
        try {
            Display display(60, 40, "render hint");
            const char* seen = std::getenv("SDL_RENDER_DRIVER");
            ASSERT_NE(seen, nullptr) << c.name;
            EXPECT_EQ(std::string(seen), c.seen) << c.name;
        } catch (const GraphicsError& e) {
            ADD_FAILURE() << c.name << ": " << e.getMessage();
        }
    }
}

}  // namespace
