// Helpers shared by the toolkit tests: a PNG writer for fonts whose every pixel the test
// chooses, a scratch working directory, 32-bit surfaces to read colours from, and output
// capture.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace gfxtest {

// One chunk to add to a PNG, for example {"tEXt", "Comment\0hello"}.
struct PngChunk {
    std::string type;
    std::string data;
};

// An 8-bit RGBA PNG of w by h pixels. Pixels are 0xRRGGBBAA, row by row. The extra chunks
// go between IHDR and IDAT, where ancillary chunks normally sit.
std::vector<unsigned char> encodePng(int w, int h, const std::vector<std::uint32_t>& pixels,
                                     const std::vector<PngChunk>& extra = {});

// Offset of the first byte of the data of the first chunk of that type.
// REQUIRES: png holds such a chunk.
std::size_t chunkDataOffset(const std::vector<unsigned char>& png, const std::string& type);

void writeFile(const std::string& path, const std::vector<unsigned char>& bytes);
void writeFile(const std::string& path, const std::string& bytes);

// The test font: 128 cells of glyphWidth by height. Each pixel tells its cell and place so
// that a read-back pixel names where it came from: red 2 * cell, green 20 * column, blue
// 12 * row. The last row is fully transparent and the one above it half transparent
// (alpha 128), so that blending shows.
constexpr int kFontGlyph = 8;
constexpr int kFontHeight = 16;
std::uint32_t fontPixel(int cell, int column, int row);  // 0xRRGGBBAA
std::vector<std::uint32_t> fontPixels(int glyphWidth, int height);
std::vector<unsigned char> testFontPng();

// Runs each test in a fresh directory of its own, where the widgets look for "font.png".
class ScratchDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Writes the test font as font.png.
    void writeTestFont();

    std::string dir;

private:
    std::string previousDir;
};

// A 32-bit surface, so that colours read back exactly whatever the screen's depth.
// Owned by the caller (SDL_FreeSurface).
SDL_Surface* makeSurface32(int w, int h);
// The colour at (x, y) as 0xRRGGBB.
std::uint32_t rgbAt(SDL_Surface* surface, int x, int y);
void fill(SDL_Surface* surface, std::uint32_t rgb);

// Sets the dummy video driver unless the environment already chose one.
void useDummyVideo();

// What the given object's address looks like when an output stream formats it.
std::string addressOf(const void* object);

// A text widget that counts the texts handed to setText after construction.
template <typename Base>
struct Counting : Base {
    using Base::Base;
    void setText(std::string newText) override {
        ++renders;
        Base::setText(std::move(newText));
    }
    int renders = 0;
};

}  // namespace gfxtest
