// What the frame and program benchmarks share: which SDL runtime and video driver they run
// on, and a clock.
#pragma once

#include <SDL.h>

#include <chrono>
#include <fstream>
#include <string>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// "sdl12-compat" or "classic SDL", from the libraries the process has mapped.
inline std::string sdlRuntime() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("sdl12-compat") != std::string::npos) return "sdl12-compat";
    }
    return "classic SDL";
}

// Without an X server the benchmarks run on SDL's dummy driver, where an update call does
// nothing; say so rather than pass that off as a figure.
inline void chooseVideoDriver() {
    if (std::getenv("SDL_VIDEODRIVER") == nullptr && std::getenv("DISPLAY") == nullptr)
        setenv("SDL_VIDEODRIVER", "dummy", 1);
}

inline std::string videoDriverName() {
    char name[64] = "";
    return SDL_VideoDriverName(name, sizeof name) != nullptr ? name : "none";
}

}  // namespace bench
