// Image files made byte by byte, after each format's published layout.
#include "imagefiles.h"

#include <zlib.h>

#include <stdexcept>

namespace imagefiles {
namespace {

// Builds image files in memory for tests, as byte vectors that need no files on disk. A format
// name picks a builder, which writes its header field by field through the endian helpers and
// then, if asked, the samples, all derived from one formula so that every format shows the same
// pattern. Leaving the samples out lets a header declare a huge size at the cost of a few bytes.
// Further entry points bend one field, such as a palette length or code size, and keep the rest of
// the layout. The helpers write the low bytes of a value and drop the rest.
void le16(Bytes& out, long long v) {
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}
// Low half first, so 0x01020304 becomes 04 03 02 01.
void le32(Bytes& out, long long v) {
    le16(out, v);
    le16(out, v >> 16);
}
void be16(Bytes& out, long long v) {
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v));
}
void be32(Bytes& out, long long v) {
    be16(out, v >> 16);
    be16(out, v);
}
void text(Bytes& out, const std::string& s) {
    out.insert(out.end(), s.begin(), s.end());
}

// The packed value holds red in its top byte, then green, blue and alpha; the casts below keep one
// byte each.
unsigned char red(std::uint32_t p) {
    return static_cast<unsigned char>(p >> 24);
}
unsigned char green(std::uint32_t p) {
    return static_cast<unsigned char>(p >> 16);
}
unsigned char blue(std::uint32_t p) {
    return static_cast<unsigned char>(p >> 8);
}
unsigned char alpha(std::uint32_t p) {
    return static_cast<unsigned char>(p);
}
// One of four grey levels, for the palette formats.
int level(std::uint32_t p) {
    // The top two bits of red: 37 gives 0, 74 gives 1 and 255 gives 3. The palettes put grey i *
    // 85 at index i, so a level works directly as an index.
    return red(p) >> 6;
}

// The length counts the data alone, while the checksum covers the four type letters and the data
// but not the length. `type` must have at least four characters.
void pngChunk(Bytes& out, const char* type, const Bytes& data) {
    be32(out, static_cast<long long>(data.size()));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    be32(out, static_cast<long long>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

Bytes png(long long w, long long h, bool withPixels) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes ihdr;
    be32(ihdr, w);
    be32(ihdr, h);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
    pngChunk(out, "IHDR", ihdr);
    Bytes raw;
    if (withPixels) {
        for (long long y = 0; y < h; ++y) {
            // Each row starts with its filter type, 0 for none, so a row takes 1 + 4 * w bytes:
            // 1025 for 256 pixels.
            raw.push_back(0);
            for (long long x = 0; x < w; ++x) {
                std::uint32_t p = pixel(static_cast<int>(x), static_cast<int>(y));
                raw.insert(raw.end(), {red(p), green(p), blue(p), alpha(p)});
            }
        }
    }
    // compressBound gives the worst case for the buffer. compress reads that capacity from
    // packedSize and overwrites it with the length it used, to which the buffer is then trimmed.
    // With no pixels the result is still a valid zlib stream, of zero bytes.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(packedSize);
    if (compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size())) != Z_OK) {
        throw std::runtime_error("zlib compress failed");
    }
    packed.resize(packedSize);
    pngChunk(out, "IDAT", packed);
    pngChunk(out, "IEND", {});
    return out;
}

// `colours` counts only at 8 bits. Pixels then hold levels up to 3, so a palette needs at least 4
// entries to cover them.
Bytes bmp(long long w, long long h, bool withPixels, int bits, std::uint32_t colours) {
    // Rows are padded to a multiple of 4 bytes: 3 pixels of 24 bits are 9 bytes, stored as 12.
    long long row = (w * bits / 8 + 3) / 4 * 4;
    long long paletteBytes = bits == 8 ? 4LL * colours : 0;
    long long pixels = withPixels ? row * h : 0;
    Bytes out;
    text(out, "BM");
    le32(out, 54 + paletteBytes + pixels);
    le32(out, 0);
    // Where the pixels start: 14 bytes of file header, 40 of image header, then the palette. 257
    // colours move it from 54 to 1082.
    le32(out, 54 + paletteBytes);
    le32(out, 40);
    le32(out, w);
    le32(out, h);
    le16(out, 1);
    le16(out, bits);
    le32(out, 0);  // no compression
    le32(out, pixels);
    le32(out, 2835);
    le32(out, 2835);
    le32(out, bits == 8 ? colours : 0);
    le32(out, 0);
    for (long long i = 0; i < paletteBytes / 4; ++i) {
        // Past index 3 the product wraps in a byte, 4 giving 84, but no pixel uses those entries.
        unsigned char g = static_cast<unsigned char>(i * 85);
        out.insert(out.end(), {g, g, g, 0});
    }
    if (!withPixels) return out;
    // A positive height means the bottom row is stored first.
    for (long long y = h - 1; y >= 0; --y) {
        Bytes line;
        for (long long x = 0; x < w; ++x) {
            std::uint32_t p = pixel(static_cast<int>(x), static_cast<int>(y));
            if (bits == 8) {
                line.push_back(static_cast<unsigned char>(level(p)));
            } else {
                line.insert(line.end(), {blue(p), green(p), red(p)});
            }
        }
        line.resize(static_cast<std::size_t>(row), 0);
        out.insert(out.end(), line.begin(), line.end());
    }
    return out;
}

// LZW codes of codeSize + 1 bits, least significant bit first. A clear code before every
// two pixels keeps the code table from growing, so no code ever needs more bits.
Bytes gifData(long long w, long long h, int codeSize) {
    // The two codes after the colour indices are reserved: for a code size of 2, clear is 4, end
    // is 5 and each code has 3 bits.
    const unsigned clear = 1u << codeSize, end = clear + 1;
    const int width = codeSize + 1;
    Bytes packed;
    unsigned long long bits = 0;
    int count = 0;
    // Appends a code above the bits still waiting and emits whole bytes, leaving fewer than 8. At
    // code size 2, a 4 by 1 image has levels 0 0 1 1, so the codes 4 0 0 4 1 1 5 become 04 98 14.
    auto put = [&](unsigned code) {
        bits |= static_cast<unsigned long long>(code) << count;
        count += width;
        while (count >= 8) {
            packed.push_back(static_cast<unsigned char>(bits));
            bits >>= 8;
            count -= 8;
        }
    };
    long long n = 0;
    for (long long y = 0; y < h; ++y) {
        for (long long x = 0; x < w; ++x, ++n) {
            if (n % 2 == 0) put(clear);
            put(static_cast<unsigned>(level(pixel(static_cast<int>(x), static_cast<int>(y)))));
        }
    }
    put(end);
    // The last code may end inside a byte; the unused high bits are zero.
    if (count > 0) packed.push_back(static_cast<unsigned char>(bits));
    return packed;
}

Bytes gif(long long w, long long h, bool withPixels, int codeSize) {
    Bytes out;
    text(out, "GIF89a");
    le16(out, w);
    le16(out, h);
    out.insert(out.end(), {0x81, 0, 0});  // a global table of 4 colours
    out.insert(out.end(), {0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255});
    // A graphic control extension: colour 0 is transparent.
    out.insert(out.end(), {'!', 0xf9, 4, 1, 0, 0, 0, 0});
    out.push_back(',');
    le16(out, 0);
    le16(out, 0);
    le16(out, w);
    le16(out, h);
    out.push_back(0);
    out.push_back(static_cast<unsigned char>(codeSize));
    Bytes data = withPixels ? gifData(w, h, codeSize) : Bytes{};
    // Data goes out in blocks led by a length byte, so none can exceed 255: 300 bytes become
    // blocks of 255 and 45.
    for (std::size_t at = 0; at < data.size(); at += 255) {
        std::size_t n = std::min<std::size_t>(255, data.size() - at);
        out.push_back(static_cast<unsigned char>(n));
        out.insert(out.end(), data.begin() + static_cast<long>(at),
                   data.begin() + static_cast<long>(at + n));
    }
    // An empty block ends the image data. Without pixels it is the only block, and the file still
    // closes with its trailer.
    out.push_back(0);
    out.push_back(';');
    return out;
}

// A 32-bit icon or cursor: one directory entry, a BMP header, the pixels and the mask.
Bytes icon(long long w, long long h, bool withPixels, bool cursor) {
    Bytes out;
    le16(out, 0);
    le16(out, cursor ? 2 : 1);
    le16(out, 1);
    // The directory has one byte for each size, in which 0 stands for 256. Larger sizes also write
    // 0, and the BMP header below carries the real value.
    out.push_back(static_cast<unsigned char>(w >= 256 ? 0 : w));
    out.push_back(static_cast<unsigned char>(h >= 256 ? 0 : h));
    out.insert(out.end(), {0, 0});
    le16(out, cursor ? 0 : 1);  // planes, or the hot spot of a cursor
    le16(out, cursor ? 0 : 32);
    // The mask has one bit a pixel, in rows padded to 4 bytes: 256 pixels take 32. A 256 by 3 icon
    // thus has 40 + 3 * (1024 + 32) = 3208 bytes of data.
    long long mask = (w + 31) / 32 * 4;
    long long data = withPixels ? 40 + h * (4 * w + mask) : 40;
    le32(out, data);
    // The data follows the 6-byte file header and one 16-byte directory entry.
    le32(out, 22);
    le32(out, 40);
    le32(out, w);
    // The height in an icon's BMP header covers the colour rows and the mask rows together, hence
    // twice h.
    le32(out, 2 * h);
    le16(out, 1);
    le16(out, 32);
    for (int i = 0; i < 6; ++i) le32(out, 0);
    if (!withPixels) return out;
    for (long long y = h - 1; y >= 0; --y) {
        for (long long x = 0; x < w; ++x) {
            std::uint32_t p = pixel(static_cast<int>(x), static_cast<int>(y));
            out.insert(out.end(), {blue(p), green(p), red(p), alpha(p)});
        }
    }
    // A zero mask hides no pixel, which leaves transparency to the alpha bytes.
    out.insert(out.end(), static_cast<std::size_t>(mask * h), 0);
    return out;
}

// An IFF "PBM ": one byte a pixel, uncompressed.
Bytes lbm(long long w, long long h, bool withPixels, int colours) {
    Bytes body;
    // Rows are padded to an even length, so the BODY length is even too and needs no pad byte
    // after it.
    long long row = w + (w & 1);
    if (withPixels) {
        for (long long y = 0; y < h; ++y) {
            for (long long x = 0; x < row; ++x) {
                body.push_back(x < w ? static_cast<unsigned char>(
                                           level(pixel(static_cast<int>(x), static_cast<int>(y))))
                                     : 0);
            }
        }
    }
    Bytes chunks;
    text(chunks, "BMHD");
    be32(chunks, 20);
    be16(chunks, w);
    be16(chunks, h);
    be32(chunks, 0);
    chunks.insert(chunks.end(), {8, 0, 0, 0});  // 8 planes, no mask, no compression
    be16(chunks, 0);
    chunks.insert(chunks.end(), {1, 1});
    be16(chunks, w);
    be16(chunks, h);
    text(chunks, "CMAP");
    be32(chunks, 3 * colours);
    for (int i = 0; i < colours; ++i) {
        unsigned char g = static_cast<unsigned char>(i * 85);
        chunks.insert(chunks.end(), {g, g, g});
    }
    // IFF chunks start at even offsets, and the pad byte is not counted in the chunk's length: 257
    // colours declare 771 bytes and take 772.
    if ((3 * colours) & 1) chunks.push_back(0);
    text(chunks, "BODY");
    be32(chunks, static_cast<long long>(body.size()));
    chunks.insert(chunks.end(), body.begin(), body.end());
    Bytes out;
    text(out, "FORM");
    // The FORM length leaves out its own 8-byte header but includes the "PBM " type, hence the 4.
    be32(out, 4 + static_cast<long long>(chunks.size()));
    text(out, "PBM ");
    out.insert(out.end(), chunks.begin(), chunks.end());
    return out;
}

// 8 bits a pixel in one plane, run-length encoded, with its palette at the end.
Bytes pcx(long long w, long long h, bool withPixels, long long lineBytes) {
    Bytes out = {10, 5, 1, 8};
    le16(out, 0);
    le16(out, 0);
    // The header stores the last column and row, not sizes: 256 is written as 255, and 0 becomes
    // -1, stored as 0xffff.
    le16(out, w - 1);
    le16(out, h - 1);
    le16(out, 72);
    le16(out, 72);
    out.insert(out.end(), 48, 0);
    out.push_back(0);
    out.push_back(1);  // planes
    le16(out, lineBytes);
    le16(out, 1);
    out.resize(128, 0);
    if (!withPixels) return out;
    for (long long y = 0; y < h; ++y) {
        for (long long x = 0; x < lineBytes; ++x) {
            unsigned char v = x < w ? static_cast<unsigned char>(
                                          level(pixel(static_cast<int>(x), static_cast<int>(y))))
                                    : 0;
            // A byte with its top two bits set is a run whose length is in the low six, so each
            // sample takes two bytes, 16 for a 4 by 2 image.
            out.insert(out.end(), {0xc1, v});  // a run of one
        }
    }
    // The marker and 768 palette bytes must come last: the tests cut 1 or 768 bytes off the end to
    // damage just this part.
    out.push_back(12);
    for (int i = 0; i < 256; ++i) {
        unsigned char g = static_cast<unsigned char>(i < 4 ? i * 85 : 0);
        out.insert(out.end(), {g, g, g});
    }
    return out;
}

Bytes pnm(long long w, long long h, bool withPixels) {
    Bytes out;
    // One whitespace byte after 255 ends the header; the next byte is already a sample.
    text(out, "P6\n# a font\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n");
    if (!withPixels) return out;
    for (long long y = 0; y < h; ++y) {
        for (long long x = 0; x < w; ++x) {
            std::uint32_t p = pixel(static_cast<int>(x), static_cast<int>(y));
            out.insert(out.end(), {red(p), green(p), blue(p)});
        }
    }
    return out;
}

// Little-endian, 8-bit grey in one strip.
Bytes tiff(long long w, long long h, bool withPixels) {
    Bytes out = {'I', 'I', 42, 0};
    le32(out, 8);
    // Tag, type and value, in the ascending tag order TIFF requires. The strip starts after the
    // 8-byte header, the entry count, nine 12-byte entries and the next-directory offset, at 122.
    // A test turns the third entry's tag from 258 into 257 by its position, so keep the order.
    const long long entries[][3] = {
        {256, 4, w}, {257, 4, h}, {258, 3, 8},
        {259, 3, 1}, {262, 3, 1}, {273, 4, 8 + 2 + 9 * 12 + 4},
        {277, 3, 1}, {278, 4, h}, {279, 4, w * h},
    };
    le16(out, 9);
    for (const auto& e : entries) {
        le16(out, e[0]);
        le16(out, e[1]);
        le32(out, 1);
        // Type 3 is a 16-bit value, which sits in the first half of the 4-byte field; type 4 fills
        // it.
        if (e[1] == 3) {
            le16(out, e[2]);
            le16(out, 0);
        } else {
            le32(out, e[2]);
        }
    }
    le32(out, 0);
    if (!withPixels) return out;
    for (long long y = 0; y < h; ++y) {
        for (long long x = 0; x < w; ++x) {
            out.push_back(red(pixel(static_cast<int>(x), static_cast<int>(y))));
        }
    }
    return out;
}

Bytes xpm(long long w, long long h, bool withPixels) {
    std::string s = "/* XPM */\nstatic char *font[] = {\n\"" + std::to_string(w) + " " +
                    std::to_string(h) + " 2 1\",\n\"  c None\",\n\". c #FFFFFF\",\n";
    if (withPixels) {
        for (long long y = 0; y < h; ++y) {
            s += "\"";
            for (long long x = 0; x < w; ++x) {
                // There are just two colours, so alpha 128 becomes as opaque as 255.
                s += alpha(pixel(static_cast<int>(x), static_cast<int>(y))) > 0 ? '.' : ' ';
            }
            s += "\",\n";
        }
    }
    s += "};\n";
    return Bytes(s.begin(), s.end());
}

Bytes xv(long long w, long long h, bool withPixels) {
    Bytes out;
    text(out, "P7 332\n#XVVERSION:Version 2.28\n#IMGINFO:a font\n#END_OF_COMMENTS\n" +
                  std::to_string(w) + " " + std::to_string(h) + " 255\n");
    if (!withPixels) return out;
    for (long long y = 0; y < h; ++y) {
        for (long long x = 0; x < w; ++x) {
            // The byte is read as 3 bits of red, 3 of green and 2 of blue, so colours differ from
            // the other formats: 37 is 001 001 01.
            out.push_back(red(pixel(static_cast<int>(x), static_cast<int>(y))));
        }
    }
    return out;
}

// Has a frame header and a scan but no quantisation or Huffman tables, so it serves for reading
// the size, not for decoding. Height comes before width.
Bytes jpeg(long long w, long long h) {
    Bytes out = {0xff, 0xd8, 0xff, 0xc0, 0, 11, 8};
    be16(out, h);
    be16(out, w);
    out.insert(out.end(), {1, 1, 0x11, 0});
    out.insert(out.end(), {0xff, 0xda, 0, 8, 1, 1, 0, 0, 63, 0});
    out.insert(out.end(), {0x12, 0x34, 0xff, 0xd9});
    return out;
}

// A lossy key frame's header: sizes of 14 bits each way.
Bytes webp(long long w, long long h) {
    Bytes chunk = {0x10, 0x02, 0x00, 0x9d, 0x01, 0x2a};
    // The two bits above the size are a scale and stay clear. A size of 16384 would wrap to 0, so
    // the tests skip this format beyond 16383.
    le16(chunk, w & 0x3fff);
    le16(chunk, h & 0x3fff);
    chunk.insert(chunk.end(), {0, 0});
    Bytes out;
    text(out, "RIFF");
    le32(out, 12 + static_cast<long long>(chunk.size()));
    text(out, "WEBP");
    text(out, "VP8 ");
    // Bytes 16 to 19 of the file. A test sets the last of them to 0xfc to make the chunk run past
    // the end.
    le32(out, static_cast<long long>(chunk.size()));
    out.insert(out.end(), chunk.begin(), chunk.end());
    return out;
}

Bytes xcf(long long w, long long h) {
    Bytes out;
    text(out, "gimp xcf file");
    out.push_back(0);
    be32(out, w);
    be32(out, h);
    be32(out, 0);  // RGB
    be32(out, 0);  // no properties
    be32(out, 0);  // no layers
    be32(out, 0);  // no channels
    return out;
}

}  // namespace

// Shade climbs by 37 a column and 11 a row, wrapping at 256, with green its complement; alpha
// cycles through 0, 255 and 128 along each row. Pixel (1, 0) has red 37, green 218, blue 0 and
// alpha 255.
std::uint32_t pixel(int x, int y) {
    std::uint32_t shade = static_cast<std::uint32_t>((x * 37 + y * 11) & 0xff);
    std::uint32_t a = (x + y) % 3 == 0 ? 0 : (x + y) % 3 == 1 ? 255 : 128;
    return (shade << 24) | ((255 - shade) << 16) |
           (static_cast<std::uint32_t>(y * 40 & 0xff) << 8) | a;
}

// The fixed arguments are the well-formed choices: GIF code size 2 and 4 LBM colours match the
// four levels, and PCX rows are rounded up to an even length. JPEG, WEBP and XCF throw even
// without pixels; ask header() for those.
Bytes image(const std::string& format, long long w, long long h, bool withPixels) {
    if (format == "BMP") return bmp(w, h, withPixels, 24, 0);
    if (format == "GIF") return gif(w, h, withPixels, 2);
    if (format == "ICO") return icon(w, h, withPixels, false);
    if (format == "CUR") return icon(w, h, withPixels, true);
    if (format == "LBM") return lbm(w, h, withPixels, 4);
    if (format == "PCX") return pcx(w, h, withPixels, w + (w & 1));
    if (format == "PNG") return png(w, h, withPixels);
    if (format == "PNM") return pnm(w, h, withPixels);
    if (format == "TIFF") return tiff(w, h, withPixels);
    if (format == "XPM") return xpm(w, h, withPixels);
    if (format == "XV") return xv(w, h, withPixels);
    throw std::invalid_argument("no whole images of format " + format);
}

// Allocates nothing in proportion to w and h, so sizes far over the loader's limits are cheap to
// declare.
Bytes header(const std::string& format, long long w, long long h) {
    if (format == "JPEG") return jpeg(w, h);
    if (format == "WEBP") return webp(w, h);
    if (format == "XCF") return xcf(w, h);
    return image(format, w, h, false);
}

// Each name here must be one that header() accepts. The list is built once, and the reference
// stays valid until the program ends.
const std::vector<std::string>& formats() {
    static const std::vector<std::string> all = {"CUR", "ICO", "BMP", "GIF", "JPEG",
                                                 "LBM", "PCX", "PNG", "PNM", "TIFF",
                                                 "XCF", "XPM", "XV",  "WEBP"};
    return all;
}

// The names image() accepts, which are those of formats() without JPEG, WEBP and XCF. A format
// added to image() belongs in both lists.
const std::vector<std::string>& wholeFormats() {
    static const std::vector<std::string> whole = {"CUR", "ICO", "BMP",  "GIF", "LBM", "PCX",
                                                   "PNG", "PNM", "TIFF", "XPM", "XV"};
    return whole;
}

// The palette is really as long as declared, so with 257 colours the count is the only thing out
// of range.
Bytes bmpWithPalette(int w, int h, std::uint32_t colours) {
    return bmp(w, h, true, 8, colours);
}

// The colour table keeps its 4 entries whatever the code size. At 12 the clear code is 4096 and
// codes take 13 bits.
Bytes gifWithCodeSize(int w, int h, int codeSize) {
    return gif(w, h, true, codeSize);
}

// With w 16 and lineBytes 8, the header still says 16 wide but each row stores 8 samples.
Bytes pcxWithLineBytes(int w, int h, int lineBytes) {
    return pcx(w, h, true, lineBytes);
}

// The chunk length and the entries written both follow `colours`, so the chunks after the map stay
// in place.
Bytes lbmWithColours(int w, int h, int colours) {
    return lbm(w, h, true, colours);
}

}  // namespace imagefiles
