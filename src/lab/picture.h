// Pictures of a world as the program's window shows it: the field view, the counters, the
// check box and the colour map panel, drawn by the program's own widgets on SDL's dummy
// video driver at 32 bits, in the program's font, which the lab carries.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

class Sim;
class View;
class DrawColorSim;
class DayCount;
class PopulationCount;
class RateCount;
class DrawCheck;
struct SDL_Surface;
struct OutputTarget;

// The program's font, data/font.png, as the lab is built with it.
extern const unsigned char kLabFont[];
extern const std::size_t kLabFontSize;

// Owns SDL's video for its lifetime (one at a time) and the six widgets, laid out as in
// the program's window of the given size. The days per second, which measure the machine
// rather than the world, show 0, as the window does before its first second, so that a
// world gives the same pictures on every run; "draw every day" is ticked, as the program
// starts.
class Painter {
public:
    // Throws GraphicsError when SDL cannot give a 32-bit screen.
    // The counters are drawn in `font` when one is named, else in the program's font built in.
    Painter(const Sim& sim, int width, int height, const std::optional<std::string>& font = {});
    ~Painter();
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    // Paints the world as it is now and writes it as an 8-bit RGB PNG, as an output of the
    // file layer; the error is "path: what failed".
    Error writePng(const std::string& path);
    // The same to an output found before.
    Error writePng(const OutputTarget& target);

private:
    SDL_Surface* screen;
    std::unique_ptr<View> view;
    std::unique_ptr<DayCount> day;
    std::unique_ptr<PopulationCount> population;
    std::unique_ptr<RateCount> rate;
    std::unique_ptr<DrawCheck> check;
    std::unique_ptr<DrawColorSim> panel;
};

// Writes w by h pixels of 8-bit RGB, row by row from the top, as a PNG through the file
// layer, with no time or text chunks; the error is "path: what failed".
Error writeRgbPng(const std::string& path, int w, int h, std::vector<unsigned char>& rgb);
Error writeRgbPng(const OutputTarget& target, int w, int h, std::vector<unsigned char>& rgb);
