// The display: SDL's video start-up, the widget list, event routing and framing.
#include <stdlib.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <string>

#include "graphics/graphics.h"

#ifndef __EMSCRIPTEN__  // the browser's SDL numbers its flags as SDL 2 does
static_assert(SDL_RESIZABLE == 16, "the window is a plain resizable software surface");
#endif

SDL_Rect clipRect(SDL_Rect r, int maxW, int maxH) {
    int left = std::clamp(int{r.x}, 0, maxW);
    int top = std::clamp(int{r.y}, 0, maxH);
    int right = std::clamp(int{r.x} + int{r.w}, 0, maxW);
    int bottom = std::clamp(int{r.y} + int{r.h}, 0, maxH);
    SDL_Rect clipped;
    clipped.x = static_cast<Sint16>(left);
    clipped.y = static_cast<Sint16>(top);
    clipped.w = static_cast<Uint16>(right - left);
    clipped.h = static_cast<Uint16>(bottom - top);
    return clipped;
}

namespace {

bool contains(const SDL_Rect& outer, const SDL_Rect& inner) {
    return inner.x >= outer.x && inner.y >= outer.y &&
           int{inner.x} + int{inner.w} <= int{outer.x} + int{outer.w} &&
           int{inner.y} + int{inner.h} <= int{outer.y} + int{outer.h};
}

}  // namespace

void mergeContained(std::vector<SDL_Rect>& rects) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rects.size(); ++i) {
        bool inside = false;
        for (std::size_t j = 0; j < rects.size() && !inside; ++j) {
            // Of two equal rectangles the first stays.
            if (j != i && contains(rects[j], rects[i]))
                inside = !contains(rects[i], rects[j]) || j < i;
        }
        if (!inside) rects[kept++] = rects[i];
    }
    rects.resize(kept);
}

namespace {

// The drivers that show a window on a screen, in SDL's own order of preference. Left to
// itself, SDL goes on past them to drivers that paint the terminal as text (caca, aalib) or
// draw nowhere (offscreen, dummy), and the program runs unseen.
// The classic SDL 1.2 is tried one driver at a time.
const char* const kClassicScreenDrivers[] = {"x11", "fbcon", "directfb"};
// SDL2 under sdl12-compat takes a list, and must: after one failed SDL_Init there, the next
// one reports success without a driver. Wayland is asked only where a session could exist:
// without XDG_RUNTIME_DIR its library writes an error of its own on standard error.
std::string compatScreenDrivers() {
    const bool session =
        getenv("WAYLAND_DISPLAY") != nullptr || getenv("XDG_RUNTIME_DIR") != nullptr;
    return session ? "x11,wayland,KMSDRM" : "x11,KMSDRM";
}

constexpr int kInitFlags = SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE;

bool isSet(const char* name) {
    const char* value = getenv(name);
    return value != nullptr && *value != '\0';
}

// SDL_Init on the given drivers; when none starts, SDL's reason goes into `reason`.
bool initWith(const char* drivers, std::string& reason) {
    setenv("SDL_VIDEODRIVER", drivers, 1);
    const bool started = SDL_Init(kInitFlags) == 0;
    if (!started) {
        reason = SDL_GetError();
        if (reason.empty()) reason = "SDL gave no reason";
    }
    unsetenv("SDL_VIDEODRIVER");
    return started;
}

// SDL_Init with the user's driver, or with the first screen driver that starts. On failure
// returns why, in SDL's words: each classic driver's own reason, since the last one tried
// would otherwise hide why x11 failed. Only when the environment names no screen at all is
// the advice on what to set put first.
std::optional<std::string> initVideo() {
    std::string reason;
    if (isSet("SDL_VIDEODRIVER")) {
        if (SDL_Init(kInitFlags) == 0) return std::nullopt;
        return std::string(SDL_GetError());
    }
    // sdl12-compat calls itself 1.2.50 and later.
    if (SDL_Linked_Version()->patch >= 50) {
        if (initWith(compatScreenDrivers().c_str(), reason)) return std::nullopt;
    } else {
        for (const char* driver : kClassicScreenDrivers) {
            std::string failed;
            if (initWith(driver, failed)) return std::nullopt;
            reason += (reason.empty() ? "" : "; ") + std::string(driver) + ": " + failed;
        }
    }
    if (isSet("DISPLAY") || isSet("WAYLAND_DISPLAY")) return reason;
    return "No screen to show a window on; set DISPLAY to an X display, or SDL_VIDEODRIVER "
           "to the SDL video driver to use (" +
           reason + ")";
}

// sdl12-compat draws through an SDL2 renderer, and SDL2 takes OpenGL where it can: under an
// X server without a GPU that is Mesa's software OpenGL, several times slower for a window
// redrawn every day than SDL2's own software renderer. The program asks for that one unless
// the user has chosen a renderer; the classic SDL has none and never reads the variable.
void preferSoftwareRenderer() {
    if (!isSet("SDL_RENDER_DRIVER")) setenv("SDL_RENDER_DRIVER", "software", 1);
}

}  // namespace

Display::Display(int width, int height, const char* caption) : surface(nullptr), focus(nullptr) {
    preferSoftwareRenderer();
    if (const std::optional<std::string> failure = initVideo())
        throw GraphicsError("Couldn't initialize SDL", *failure);
    SDL_WM_SetCaption(caption, caption);
    setVideoMode(width, height);
}

Display::~Display() {
    std::cout << "~Display ()" << std::endl;
    widgets.clear();
    SDL_Quit();
}

void Display::setCaption(const char* caption) {
    SDL_WM_SetCaption(caption, nullptr);
}

void Display::setVideoMode(int width, int height) {
    width = std::max(width, 1);
    height = std::max(height, 1);
    surface = SDL_SetVideoMode(width, height, 0, SDL_RESIZABLE);
    if (surface == nullptr) {
        // SDL_Quit may overwrite the error text.
        std::string reason = SDL_GetError();
        SDL_Quit();
        throw GraphicsError("Couldn't set video mode", reason);
    }
}

void Display::addWidget(Displayable* widget) {
    if (std::find(widgets.begin(), widgets.end(), widget) != widgets.end()) return;
    widgets.push_back(widget);
    widget->optimize(surface);
}

void Display::removeWidget(Displayable* widget) {
    auto found = std::find(widgets.begin(), widgets.end(), widget);
    if (found != widgets.end()) widgets.erase(found);
}

void Display::setFocus(Displayable* widget) {
    if (std::find(widgets.begin(), widgets.end(), widget) != widgets.end()) focus = widget;
}

void Display::dispatch(SDL_Event& event) {
    switch (event.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            if (focus != nullptr) focus->event(event, *this);
            break;
        case SDL_MOUSEMOTION:
            dispatch(event, event.motion.x, event.motion.y);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            dispatch(event, event.button.x, event.button.y);
            break;
        case SDL_QUIT:
            throw DisplayQuit();
        case SDL_VIDEORESIZE:
            setVideoMode(event.resize.w, event.resize.h);
            for (Displayable* widget : widgets) widget->optimize(surface);
            break;
        default:
            break;
    }
}

void Display::dispatch(SDL_Event& event, int x, int y) {
    for (Displayable* widget : widgets) {
        if (widget->inRegion(x, y)) {
            // Return at once: the widget may add or remove widgets from its handler.
            widget->event(event, *this);
            return;
        }
    }
}

void Display::draw() {
    regions.clear();
    regions.reserve(widgets.size());
    for (Displayable* widget : widgets) {
        if (SDL_Rect* painted = widget->draw(surface)) {
            regions.push_back(clipRect(*painted, surface->w, surface->h));
        }
    }
    mergeContained(regions);
    if (!regions.empty()) {
        SDL_UpdateRects(surface, static_cast<int>(regions.size()), regions.data());
    }
}

void Display::updateRegion(SDL_Rect& rect) {
    SDL_UpdateRect(surface, rect.x, rect.y, rect.w, rect.h);
}
