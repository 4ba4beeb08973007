// Image files of every format SDL_image recognises by content, made byte by byte: small
// whole images for the fonts that load and the fuzzer's seeds, and bare headers that declare
// any size at all for the fonts that must be refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace imagefiles {

using Bytes = std::vector<unsigned char>;

// The pixel (x, y) of the pictures below, 0xRRGGBBAA: a pattern with opaque, clear and half
// transparent pixels.
std::uint32_t pixel(int x, int y);

// A whole image of w by h pixels in the format. Formats: "BMP", "GIF", "ICO", "CUR", "LBM",
// "PCX", "PNG", "PNM", "TIFF", "XPM", "XV". Sizes are written as given, even ones no
// decoder accepts; with withPixels false only the header is written (the pixel data of a
// size past any limit would be too large to make).
Bytes image(const std::string& format, long long w, long long h, bool withPixels = true);

// Formats whose headers the tests write with any declared size but whose pixels they do not
// encode: "JPEG" (a frame header and an empty scan), "WEBP" (a lossy header),
// "XCF" (a GIMP header). The rest as image() with withPixels false.
Bytes header(const std::string& format, long long w, long long h);

// Every format image() and header() know, in SDL_image's order of detection.
const std::vector<std::string>& formats();
// The formats image() writes whole.
const std::vector<std::string>& wholeFormats();

// Variants that reach fields besides the size.
// An 8-bit BMP declaring the given number of palette colours.
Bytes bmpWithPalette(int w, int h, std::uint32_t colours);
// A GIF whose image data starts with the given LZW code size.
Bytes gifWithCodeSize(int w, int h, int codeSize);
// A PCX whose rows hold the given number of bytes.
Bytes pcxWithLineBytes(int w, int h, int lineBytes);
// An LBM whose colour map holds the given number of colours.
Bytes lbmWithColours(int w, int h, int colours);

}  // namespace imagefiles
