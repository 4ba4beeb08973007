// Environment files as the lab reads them: the TOML through the core's reader, the pictures
// it names as greyscale PNGs beside it, read with libpng.
#pragma once

#include <string>

#include "base/error.h"
#include "lab/core/environment_file.h"

struct Config;

// The largest PNG an environment names.
constexpr std::uint64_t kMaxEnvironmentPicture = std::uint64_t{64} << 20;

// Reads the environment file at path for a world of these parameters; a picture it names is
// found in the file's folder. The error is one line that names the file (and its line).
Error loadEnvironmentFile(const std::string& path, const Config& config, LoadedEnvironment& out);

// A PNG's pixels as grey: a colour picture's by their mean of red, green and blue, with
// any alpha left out. The error names the file.
Error readGreyPng(const std::string& path, GreyImage& image);
