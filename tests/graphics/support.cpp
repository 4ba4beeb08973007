// Helpers shared by the toolkit tests.
#include "support.h"

#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace gfxtest {
namespace {

// Appends the highest byte first, the order PNG uses for its integers: 0x11223344 becomes 11 22 33
// 44. The same order turns a 0xRRGGBBAA pixel into the bytes R, G, B, A.
void putU32(std::vector<unsigned char>& out, std::uint32_t v) {
    out.push_back(static_cast<unsigned char>(v >> 24));
    out.push_back(static_cast<unsigned char>(v >> 16));
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v));
}

// The length written counts the data alone, but the CRC covers type and data, hence the joined
// copy. An empty chunk such as IEND still takes 12 bytes.
void putChunk(std::vector<unsigned char>& out, const std::string& type,
              const std::vector<unsigned char>& data) {
    putU32(out, static_cast<std::uint32_t>(data.size()));
    std::vector<unsigned char> typed(type.begin(), type.end());
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    putU32(out,
           static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

}  // namespace

// The pixels are indexed without a check, so the vector must hold at least w * h of them.
std::vector<unsigned char> encodePng(int w, int h, const std::vector<std::uint32_t>& pixels,
                                     const std::vector<PngChunk>& extra) {
    std::vector<unsigned char> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

    std::vector<unsigned char> header;
    putU32(header, static_cast<std::uint32_t>(w));
    putU32(header, static_cast<std::uint32_t>(h));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter, no interlace
    putChunk(out, "IHDR", header);

    for (const PngChunk& c : extra) {
        putChunk(out, c.type, std::vector<unsigned char>(c.data.begin(), c.data.end()));
    }

    // Each row is one filter byte and 4 * w colour bytes, so a 128 by 2 image gives 2 * 513 = 1026
    // bytes to compress.
    std::vector<unsigned char> raw;
    for (int y = 0; y < h; ++y) {
        raw.push_back(0);  // filter type none
        for (int x = 0; x < w; ++x) {
            putU32(raw, pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                               static_cast<std::size_t>(x)]);
        }
    }
    // compressBound gives the worst case. compress then overwrites packedSize with the size used,
    // and the buffer is cut to it so that IDAT holds no bytes after the zlib stream.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<unsigned char> packed(packedSize);
    if (compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size())) != Z_OK) {
        throw std::runtime_error("zlib compress failed");
    }
    packed.resize(packedSize);
    putChunk(out, "IDAT", packed);
    putChunk(out, "IEND", {});
    return out;
}

std::size_t chunkDataOffset(const std::vector<unsigned char>& png, const std::string& type) {
    // Skips the signature, which is 8 bytes long.
    std::size_t at = 8;
    while (at + 8 <= png.size()) {
        std::uint32_t length = (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) |
                               (std::uint32_t{png[at + 2]} << 8) | std::uint32_t{png[at + 3]};
        if (std::string(png.begin() + static_cast<long>(at) + 4,
                        png.begin() + static_cast<long>(at) + 8) == type) {
            return at + 8;
        }
        // Length, type and CRC take 4 bytes each around the data. IHDR at 8 holds 13 bytes, so the
        // next chunk starts at 8 + 12 + 13 = 33 and its data at 41.
        at += 12 + length;
    }
    throw std::runtime_error("no " + type + " chunk");
}

void writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    // A failed open leaves the stream in a failed state, so this one check reports it as well.
    if (!out) throw std::runtime_error("cannot write " + path);
}

void writeFile(const std::string& path, const std::string& bytes) {
    writeFile(path, std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

// Cell 65, column 3, row 2 gives red 130, green 60, blue 24, alpha 255: 0x823c18ff. Columns above
// 12 or rows above 21 would pass 255 and spill into the neighbouring channel.
std::uint32_t fontPixel(int cell, int column, int row) {
    // The faded rows are 14 and 15 whatever height fontPixels is given; rows further down are
    // opaque again.
    std::uint32_t alpha = row == kFontHeight - 1 ? 0 : row == kFontHeight - 2 ? 128 : 255;
    return (static_cast<std::uint32_t>(2 * cell) << 24) |
           (static_cast<std::uint32_t>(20 * column) << 16) |
           (static_cast<std::uint32_t>(12 * row) << 8) | alpha;
}

std::vector<std::uint32_t> fontPixels(int glyphWidth, int height) {
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < height; ++y) {
        // Walks across all cells for each row, as encodePng expects. With glyphs 8 wide, x = 523
        // is cell 65, column 3.
        for (int x = 0; x < 128 * glyphWidth; ++x) {
            pixels.push_back(fontPixel(x / glyphWidth, x % glyphWidth, y));
        }
    }
    return pixels;
}

std::vector<unsigned char> testFontPng() {
    return encodePng(128 * kFontGlyph, kFontHeight, fontPixels(kFontGlyph, kFontHeight));
}

void ScratchDirTest::writeTestFont() {
    writeFile("font.png", testFontPng());
}

void useDummyVideo() {
    // The final 0 keeps a value already set. SDL reads the variable when video starts, so this
    // must run before a Display is opened.
    setenv("SDL_VIDEODRIVER", "dummy", 0);
}

// Taking const void* makes the stream print an address whatever the object's type, in the form the
// trace lines are compared with.
std::string addressOf(const void* object) {
    std::ostringstream out;
    out << object;
    return out.str();
}

}  // namespace gfxtest
