// Pictures of a world as the program's window shows it: the field view and the colour map
// panel, drawn by the program's own widgets on SDL's dummy video driver at 32 bits.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

class Sim;
class View;
class DrawColorSim;
struct SDL_Surface;

// Owns SDL's video for its lifetime (one at a time) and the two widgets, laid out as in
// the program's window of the given size.
class Painter {
public:
    // Throws GraphicsError when SDL cannot give a 32-bit screen.
    Painter(const Sim& sim, int width, int height);
    ~Painter();
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    // Paints the world as it is now and writes it as an 8-bit RGB PNG, as an output of the
    // file layer; the error is "path: what failed".
    Error writePng(const std::string& path);

private:
    SDL_Surface* screen;
    std::unique_ptr<View> view;
    std::unique_ptr<DrawColorSim> panel;
};

// Writes w by h pixels of 8-bit RGB, row by row from the top, as a PNG through the file
// layer, with no time or text chunks; the error is "path: what failed".
Error writeRgbPng(const std::string& path, int w, int h, std::vector<unsigned char>& rgb);
