// The environment file: a TOML description of a world's map (its food weights and barriers),
// its schedules and its events, read the same way for pondmice-lab, the dish and the Python
// module. docs/environments.md describes every key.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "world/environment.h"

struct Config;
class Sim;

// A greyscale picture, one byte a pixel, row by row.
struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> grey;
};

// Finds a picture the file names (its `image` keys) and reads it; the error is one line
// that names it. The lab reads a PNG beside the file; the dish hands over bytes it decoded.
using ImageReader = std::function<Error(const std::string& name, GreyImage& image)>;

// An environment made for one field: its terrain, one byte a cell row by row (empty for
// none), the schedules and events, and the hash that names it.
struct LoadedEnvironment {
    std::vector<unsigned char> weights;
    std::vector<unsigned char> barriers;
    Environment environment;
    // XXH3-64 of the file's text followed by every picture's grey bytes, in hex.
    std::string hash;
};

// The largest environment file read, and the most schedules and events it holds.
constexpr std::size_t kMaxEnvironmentBytes = 1 << 20;
constexpr std::size_t kMaxEnvironmentItems = 4096;

// Reads an environment's text for a world of these parameters. Every fault is one line,
// "FILE:LINE: what" (FILE as given). Refuses keys it does not know, regions outside the
// field, a schedule of a parameter that may not change or a value checkConfig refuses, and
// a map that leaves fewer open cells than the top-up needs at any time of the run.
Error readEnvironment(const std::string& text, const std::string& file, const Config& config,
                      const ImageReader& images, LoadedEnvironment& out);

// Lays the terrain on a world's field. REQUIRES: the sizes fit the field, no critter stands
// on a barrier.
void layTerrain(Sim& sim, const std::vector<unsigned char>& weights,
                const std::vector<unsigned char>& barriers);
