// The font loader. SDL_image's decoders trust the sizes and counts a file declares: a GIF
// of height 0 brings its decoder down, a PNG of 16256 by 16000 pixels costs gigabytes, a
// palette longer than 256 colours is written past its array. So the loader recognises the
// format with SDL_image's own tests, in SDL_image's order, reads the declared size and the
// fields its decoder would trust from the header, and hands the bytes to that one decoder
// only when they are fit for a font.
#include "graphics/fontfile.h"

#include <SDL_image.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/files.h"
#include "base/graphics_error.h"

namespace {

using Bytes = ByteView;

std::string sizeProblem(const DeclaredImage& image);

// True when a font may have this size; the checks of a file's data come after its size's.
bool fits(long long w, long long h) {
    return w >= 1 && h >= 1 && w <= kMaxFontWidth && h <= kMaxFontHeight && w * h <= kMaxFontPixels;
}

DeclaredImage sized(const char* format, long long w, long long h) {
    return {format, w, h, ""};
}

DeclaredImage refused(const char* format, std::string problem) {
    return {format, 0, 0, std::move(problem)};
}

DeclaredImage cutShort(const char* format) {
    return refused(format,
                   std::string("The ") + format + " file is cut short before its image size");
}

// SDL_image's PNG reader ignores short reads, so at the end of a cut file libpng goes on
// decoding whatever its buffer held before: inside an ancillary chunk that is the same chunk
// header again and again, each with a CRC warning, and the load never returns. libpng frames
// the file exactly as this walk does and stops once it has the image data, so a PNG whose
// chunks all lie inside the file, up to a whole IEND, never brings it to the file's end.
bool isWholePng(const Bytes& b) {
    std::size_t at = 8;  // the signature
    while (b.has(at, 12)) {
        std::size_t length = b.be32(at);
        if (length > b.length() - at - 12) return false;
        if (b.equals(at + 4, "IEND")) return true;
        at += 12 + length;
    }
    return false;
}

DeclaredImage png(const Bytes& b) {
    if (!b.has(8, 16) || !b.equals(12, "IHDR")) return cutShort("PNG");
    if (!isWholePng(b)) return refused("PNG", "The PNG file is cut short");
    return sized("PNG", b.be32(16), b.be32(20));
}

// The palette of a BMP, an ICO or a CUR is read into room for 256 colours.
std::string paletteProblem(const char* format, unsigned bits, std::uint32_t colours) {
    if (bits <= 8 && colours > 256) {
        return std::string("The ") + format + " file declares " + std::to_string(colours) +
               " palette colours; at most 256 are read";
    }
    return "";
}

DeclaredImage bmp(const Bytes& b) {
    if (!b.has(14, 4)) return cutShort("BMP");
    std::uint32_t header = b.le32(14);
    long long w, h;
    unsigned bits;
    std::uint32_t colours = 0;
    if (header == 12) {
        if (!b.has(18, 8)) return cutShort("BMP");
        w = b.le16(18);
        h = b.le16(20);
        bits = b.le16(24);
    } else {
        if (!b.has(18, 32)) return cutShort("BMP");
        w = static_cast<std::int32_t>(b.le32(18));
        h = static_cast<std::int32_t>(b.le32(22));
        bits = b.le16(28);
        colours = b.le32(46);
        // A negative height is a picture stored top row first.
        if (h < 0) h = -h;
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        return refused("BMP", "The BMP file has " + std::to_string(bits) + " bits a pixel");
    }
    std::string palette = paletteProblem("BMP", bits, colours);
    if (!palette.empty()) return refused("BMP", palette);
    // Uncompressed rows must all be there: the decoder fills a short file's rows with
    // whatever it read last.
    std::uint32_t compression = header == 12 ? 0 : b.le32(30);
    if ((compression == 0 || compression == 3) && fits(w, h)) {
        long long rows = (w * bits + 31) / 32 * 4 * h;
        if (static_cast<long long>(b.le32(10)) + rows > static_cast<long long>(b.length())) {
            return refused("BMP", "The BMP file is cut short");
        }
    }
    return sized("BMP", w, h);
}

// ICO and CUR: a directory of images, of which SDL_image decodes the one with the most
// colours, a BMP without its file header.
DeclaredImage iconFile(const Bytes& b, const char* format) {
    if (!b.has(0, 6)) return cutShort(format);
    unsigned count = b.le16(4);
    unsigned mostColours = 0;
    std::uint32_t offset = 0;
    for (unsigned i = 0; i < count; ++i) {
        std::size_t entry = 6 + 16 * std::size_t{i};
        if (!b.has(entry, 16)) return cutShort(format);
        unsigned colours = b.u8(entry + 2) == 0 ? 256 : b.u8(entry + 2);
        if (colours > mostColours) {
            mostColours = colours;
            offset = b.le32(entry + 12);
        }
    }
    if (!b.has(offset, 40)) return cutShort(format);
    if (b.le32(offset) != 40) {
        return refused(format, std::string("The ") + format + " image has an unknown header");
    }
    long long w = static_cast<std::int32_t>(b.le32(offset + 4));
    // The height counts the image and its mask.
    long long h = static_cast<std::int32_t>(b.le32(offset + 8)) >> 1;
    unsigned bits = b.le16(offset + 14);
    std::uint32_t colours = b.le32(offset + 32);
    std::string palette = paletteProblem(format, bits, colours);
    if (!palette.empty()) return refused(format, palette);
    if (fits(w, h) && bits <= 32) {
        long long paletteBytes = bits <= 8 ? 4LL * (colours != 0 ? colours : 1u << bits) : 0;
        long long rows = (w * bits + 31) / 32 * 4 * h;
        long long mask = (w + 31) / 32 * 4 * h;
        if (offset + 40LL + paletteBytes + rows + mask > static_cast<long long>(b.length())) {
            return refused(format, std::string("The ") + format + " file is cut short");
        }
    }
    return sized(format, w, h);
}

// The first image of a GIF, which is the one SDL_image decodes.
DeclaredImage gif(const Bytes& b) {
    if (!b.has(6, 7)) return cutShort("GIF");
    std::size_t at = 13;
    if (b.u8(10) & 0x80) at += 3 * (std::size_t{2} << (b.u8(10) & 7));
    for (;;) {
        if (!b.has(at, 1)) return cutShort("GIF");
        unsigned kind = b.u8(at++);
        if (kind == ';') return refused("GIF", "The GIF file holds no image");
        if (kind == '!') {
            // An extension: its label, then blocks up to an empty one. SDL_image takes the
            // first block of a graphic control extension whatever its length, even an
            // empty one, and then reads blocks up to an empty one as for the others.
            if (!b.has(at, 1)) return cutShort("GIF");
            if (b.u8(at++) == 0xf9) {
                if (!b.has(at, 1)) return cutShort("GIF");
                at += 1 + b.u8(at);
            }
            for (;;) {
                if (!b.has(at, 1)) return cutShort("GIF");
                unsigned length = b.u8(at++);
                if (length == 0) break;
                at += length;
            }
            continue;
        }
        if (kind != ',') continue;  // SDL_image skips stray bytes too
        if (!b.has(at, 9)) return cutShort("GIF");
        long long w = b.le16(at + 4), h = b.le16(at + 6);
        unsigned flags = b.u8(at + 8);
        at += 9;
        if (flags & 0x80) at += 3 * (std::size_t{2} << (flags & 7));
        if (!b.has(at, 1)) return cutShort("GIF");
        // The decoder's code table has room for codes of up to 12 bits only.
        unsigned codeSize = b.u8(at);
        if (codeSize < 2 || codeSize > 8) {
            return refused(
                "GIF", "The GIF image has a code size of " + std::to_string(codeSize) + " bits");
        }
        if (!fits(w, h)) return sized("GIF", w, h);
        // At the end of the file SDL_image's decoder asks for more image data for ever, so
        // the image's blocks must end, with an empty one, inside the file.
        ++at;
        for (;;) {
            if (!b.has(at, 1)) return refused("GIF", "The GIF file is cut short");
            unsigned length = b.u8(at++);
            if (length == 0) break;
            if (!b.has(at, length)) return refused("GIF", "The GIF file is cut short");
            at += length;
        }
        return sized("GIF", w, h);
    }
}

// The frame header, which libjpeg reads before the first scan.
DeclaredImage jpeg(const Bytes& b) {
    std::size_t at = 2;
    for (;;) {
        if (!b.has(at, 2)) return cutShort("JPEG");
        if (b.u8(at) != 0xff) return refused("JPEG", "The JPEG file has no frame header");
        unsigned marker = b.u8(at + 1);
        if (marker == 0xff) {
            ++at;  // fill bytes
            continue;
        }
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) {
            at += 2;
            continue;
        }
        if (marker == 0xd9 || marker == 0xda) {
            return refused("JPEG", "The JPEG file has no frame header");
        }
        if (!b.has(at + 2, 2)) return cutShort("JPEG");
        bool frame =
            marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frame) {
            if (!b.has(at, 10)) return cutShort("JPEG");
            // libjpeg only warns of a file that ends early, and shows the rest grey.
            if (b.u8(b.length() - 2) != 0xff || b.u8(b.length() - 1) != 0xd9) {
                return refused("JPEG", "The JPEG file is cut short");
            }
            return sized("JPEG", b.be16(at + 7), b.be16(at + 5));
        }
        at += 2 + b.be16(at + 2);
    }
}

// IFF: the bitmap header, and the colour map that SDL_image reads into room for 256
// colours, in the chunks before the body.
DeclaredImage lbm(const Bytes& b) {
    std::size_t at = 12;
    bool haveHeader = false;
    long long w = 0, h = 0;
    for (;;) {
        if (!b.has(at, 8)) return cutShort("LBM");
        std::size_t length = b.be32(at + 4);
        if (b.equals(at, "BODY")) {
            if (!b.has(at + 8, length)) return refused("LBM", "The LBM file is cut short");
            break;
        }
        if (b.equals(at, "BMHD")) {
            if (length < 20 || !b.has(at + 8, 20)) return cutShort("LBM");
            w = b.be16(at + 8);
            h = b.be16(at + 10);
            unsigned planes = b.u8(at + 16);
            if ((planes < 1 || planes > 8) && planes != 24) {
                return refused("LBM", "The LBM file has " + std::to_string(planes) + " bit planes");
            }
            haveHeader = true;
        }
        if (b.equals(at, "CMAP") && length > 3 * 256) {
            return refused("LBM", "The LBM file's colour map has more than 256 colours");
        }
        if (length > b.length()) return cutShort("LBM");
        at += 8 + length + (length & 1);
    }
    if (!haveHeader) return refused("LBM", "The LBM file has no bitmap header");
    return sized("LBM", w, h);
}

DeclaredImage pcx(const Bytes& b) {
    if (!b.has(0, 128)) return cutShort("PCX");
    auto s16 = [&b](std::size_t at) { return static_cast<std::int16_t>(b.le16(at)); };
    unsigned bits = b.u8(3), planes = b.u8(65);
    long long w = s16(8) - s16(4) + 1;
    long long h = s16(10) - s16(6) + 1;
    long long lineBytes = s16(66);
    bool supported = (bits == 1 && planes >= 1 && planes <= 4) || (bits == 8 && planes == 1) ||
                     (bits == 8 && planes == 3);
    if (!supported) {
        return refused("PCX", "The PCX file has " + std::to_string(planes) + " planes of " +
                                  std::to_string(bits) + " bits");
    }
    // Each plane's row is read whole; a row shorter than the image is read past its end.
    if (w > 0 && lineBytes * 8 < w * bits) {
        return refused("PCX", "The PCX file's rows are shorter than its width");
    }
    if (fits(w, h)) {
        // The decoder takes what a short read leaves, so the runs must cover every row, and
        // an 8-bit image must end with its palette.
        long long needed = h * planes * lineBytes;
        std::size_t at = 128;
        while (needed > 0) {
            if (!b.has(at, 1)) return refused("PCX", "The PCX file is cut short");
            unsigned c = b.u8(at++);
            if ((c & 0xc0) == 0xc0) {
                if (!b.has(at++, 1)) return refused("PCX", "The PCX file is cut short");
                needed -= c & 0x3f;
            } else {
                --needed;
            }
        }
        if (bits == 8 && planes == 1 && !b.has(at, 769)) {
            return refused("PCX", "The PCX file is cut short before its palette");
        }
    }
    return sized("PCX", w, h);
}

// Reads an unsigned decimal of at most nine digits; false if there is none or it is longer.
bool decimal(const Bytes& b, std::size_t& at, long long& value) {
    std::size_t digits = 0;
    value = 0;
    while (b.has(at, 1) && b.u8(at) >= '0' && b.u8(at) <= '9') {
        if (++digits > 9) return false;
        value = value * 10 + (b.u8(at++) - '0');
    }
    return digits > 0;
}

bool space(unsigned c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

DeclaredImage pnm(const Bytes& b) {
    std::size_t at = 2;
    const unsigned kind = b.u8(1);
    long long values[3] = {0, 0, 1};
    for (long long& value : values) {
        if (&value == &values[2] && (kind == '1' || kind == '4')) break;  // no maximum
        // Blanks and comments up to the number, as SDL_image skips them.
        for (;;) {
            if (!b.has(at, 1)) return cutShort("PNM");
            if (space(b.u8(at))) {
                ++at;
            } else if (b.u8(at) == '#') {
                while (b.has(at, 1) && b.u8(at) != '\n' && b.u8(at) != '\r') ++at;
            } else {
                break;
            }
        }
        if (!decimal(b, at, value)) {
            if (b.has(at, 1) && b.u8(at) >= '0' && b.u8(at) <= '9') {
                return refused("PNM", "The PNM file declares a size of more than nine digits");
            }
            return refused("PNM", "The PNM file has no image size");
        }
    }
    const long long w = values[0], h = values[1];
    if (kind >= '4' && fits(w, h)) {
        // The binary kinds: one blank after the header, then the rows.
        long long rows = kind == '4' ? (w + 7) / 8 * h : w * h * (kind == '6' ? 3 : 1);
        if (static_cast<long long>(at) + 1 + rows > static_cast<long long>(b.length())) {
            return refused("PNM", "The PNM file is cut short");
        }
    }
    return sized("PNM", w, h);
}

DeclaredImage tiff(const Bytes& b) {
    if (!b.has(0, 8)) return cutShort("TIFF");
    bool little = b.u8(0) == 'I';
    auto u16 = [&](std::size_t at) { return little ? b.le16(at) : b.be16(at); };
    auto u32 = [&](std::size_t at) { return little ? b.le32(at) : b.be32(at); };
    std::size_t dir = u32(4);
    if (!b.has(dir, 2)) return cutShort("TIFF");
    unsigned entries = u16(dir);
    long long w = -1, h = -1;
    // The strips' offsets and sizes: where each lies, its type and how many there are.
    std::size_t stripEntry[2] = {0, 0};
    for (unsigned i = 0; i < entries; ++i) {
        std::size_t entry = dir + 2 + 12 * std::size_t{i};
        if (!b.has(entry, 12)) return cutShort("TIFF");
        unsigned tag = u16(entry), type = u16(entry + 2);
        // libtiff keeps the first of two entries for a tag; which one counts is not worth
        // guessing.
        const bool twice = tag == 256   ? w >= 0
                           : tag == 257 ? h >= 0
                           : tag == 273 ? stripEntry[0] != 0
                           : tag == 279 ? stripEntry[1] != 0
                                        : false;
        if (twice) return refused("TIFF", "The TIFF file gives a size or a strip twice");
        if (tag == 273 || tag == 279) stripEntry[tag == 279] = entry;
        if (tag != 256 && tag != 257) continue;
        long long value = type == 3 ? u16(entry + 8) : type == 4 ? u32(entry + 8) : -1;
        if (value < 0) return refused("TIFF", "The TIFF file's image size is not a number");
        (tag == 256 ? w : h) = value;
    }
    if (w < 0 || h < 0) return refused("TIFF", "The TIFF file has no image size");
    // libtiff reads a strip that the file cuts short as far as it goes, without an error.
    if (fits(w, h) && stripEntry[0] != 0 && stripEntry[1] != 0) {
        auto values = [&](std::size_t entry, std::vector<long long>& out) {
            unsigned type = u16(entry + 2);
            std::size_t count = u32(entry + 4), size = type == 3 ? 2 : 4;
            if ((type != 3 && type != 4) || count > b.length()) return false;
            std::size_t at = count * size <= 4 ? entry + 8 : u32(entry + 8);
            if (!b.has(at, count * size)) return false;
            for (std::size_t i = 0; i < count; ++i) {
                out.push_back(type == 3 ? u16(at + 2 * i) : u32(at + 4 * i));
            }
            return true;
        };
        std::vector<long long> offsets, counts;
        if (!values(stripEntry[0], offsets) || !values(stripEntry[1], counts) ||
            offsets.size() != counts.size()) {
            return refused("TIFF", "The TIFF file's strips cannot be read");
        }
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            if (offsets[i] + counts[i] > static_cast<long long>(b.length())) {
                return refused("TIFF", "The TIFF file is cut short");
            }
        }
    }
    return sized("TIFF", w, h);
}

// The strings of an XPM as SDL_image reads them: from the next double quote, either up to
// the following one or, for a row of pixels, a fixed number of bytes whatever they are.
class XpmStrings {
public:
    explicit XpmStrings(const Bytes& bytes) : b(bytes) {}

    bool next(std::string& text, std::size_t fixed = 0) {
        while (b.has(at, 1) && b.u8(at) != '"') ++at;
        if (!b.has(at, 1)) return false;
        ++at;
        text.clear();
        if (fixed > 0) {
            // The row, then the closing quote, a comma and a line end.
            if (!b.has(at, fixed + 3)) return false;
            text.assign(reinterpret_cast<const char*>(b.at(at)), fixed);
            at += fixed + 3;
            return true;
        }
        while (b.has(at, 1) && b.u8(at) != '"') text += static_cast<char>(b.u8(at++));
        if (!b.has(at, 1)) return false;
        ++at;
        return true;
    }

private:
    const Bytes& b;
    std::size_t at = 0;
};

// The XPM decoder trusts its strings: a pixel whose characters name no colour brings it
// down, and so does a file that ends before its last row. So the whole file is walked as
// the decoder walks it before it is handed over.
DeclaredImage xpm(const Bytes& b) {
    XpmStrings strings(b);
    std::string line;
    if (!strings.next(line)) return refused("XPM", "The XPM file has no image size");
    Bytes head(reinterpret_cast<const unsigned char*>(line.data()), line.size());
    std::size_t at = 0;
    long long values[4];
    for (long long& value : values) {
        while (head.has(at, 1) && space(head.u8(at))) ++at;
        if (!decimal(head, at, value)) return refused("XPM", "The XPM file has no image size");
    }
    const long long w = values[0], h = values[1], colours = values[2], cpp = values[3];
    if (cpp < 1 || cpp > 8) {
        return refused("XPM", "The XPM file has " + std::to_string(cpp) + " characters a pixel");
    }
    // No font needs this many; it also bounds the decoder's colour tables.
    if (colours < 1 || colours > 65536) {
        return refused("XPM", "The XPM file has " + std::to_string(colours) + " colours");
    }
    DeclaredImage image = sized("XPM", w, h);
    if (!sizeProblem(image).empty()) return image;

    std::vector<std::string> keys;
    for (long long i = 0; i < colours; ++i) {
        if (!strings.next(line)) return refused("XPM", "The XPM file is cut short");
        // The colour is read from after the key and a blank, as a C string.
        if (std::strlen(line.c_str()) < static_cast<std::size_t>(cpp) + 1) {
            return refused("XPM", "The XPM file has a colour line without a colour");
        }
        keys.push_back(line.substr(0, static_cast<std::size_t>(cpp)));
    }
    std::sort(keys.begin(), keys.end());
    for (long long y = 0; y < h; ++y) {
        if (!strings.next(line, static_cast<std::size_t>(w * cpp))) {
            return refused("XPM", "The XPM file is cut short");
        }
        for (long long x = 0; x < w; ++x) {
            std::string key =
                line.substr(static_cast<std::size_t>(x * cpp), static_cast<std::size_t>(cpp));
            if (!std::binary_search(keys.begin(), keys.end(), key)) {
                return refused("XPM", "The XPM file has pixels of no colour it declares");
            }
        }
    }
    return image;
}

// XV thumbnails: a line "P7 332", comment lines up to "#END_OF_COMMENTS", then the size.
DeclaredImage xv(const Bytes& b) {
    std::size_t at = 0;
    auto line = [&b, &at](std::string& text) {
        text.clear();
        while (b.has(at, 1) && b.u8(at) != '\n') {
            if (b.u8(at) != '\r') text += static_cast<char>(b.u8(at));
            ++at;
        }
        if (!b.has(at, 1) || text.size() >= 1024) return false;
        ++at;
        return true;
    };
    std::string text;
    line(text);
    while (line(text)) {
        if (text.rfind("#BUILTIN:", 0) == 0) break;
        if (text.rfind("#END_OF_COMMENTS", 0) == 0) {
            if (!line(text)) break;
            Bytes numbers(reinterpret_cast<const unsigned char*>(text.data()), text.size());
            std::size_t pos = 0;
            long long values[2];
            for (long long& value : values) {
                while (numbers.has(pos, 1) && space(numbers.u8(pos))) ++pos;
                if (!decimal(numbers, pos, value)) {
                    return refused("XV", "The XV file has no image size");
                }
            }
            const long long w = values[0], h = values[1];
            if (fits(w, h) &&
                static_cast<long long>(at) + w * h > static_cast<long long>(b.length())) {
                return refused("XV", "The XV file is cut short");
            }
            return sized("XV", w, h);
        }
    }
    return refused("XV", "The XV file has no image size");
}

// SDL_image recognises only lossy WEBP files ("VP8 "): a frame tag, a start code, then
// 14 bits of width and of height. The decoder allocates what the chunk sizes say.
DeclaredImage webp(const Bytes& b) {
    if (!b.has(20, 10)) return cutShort("WEBP");
    if (b.le32(4) > b.length() - 8 || b.le32(16) > b.length() - 20) {
        return refused("WEBP", "The WEBP file's chunks run past its end");
    }
    return sized("WEBP", b.le16(26) & 0x3fff, b.le16(28) & 0x3fff);
}

using Test = int (*)(SDL_RWops*);
using Decoder = SDL_Surface* (*)(SDL_RWops*);

struct Format {
    const char* name;
    Test is;
    Decoder decode;  // null: never decoded
    DeclaredImage (*declared)(const Bytes&);
};

DeclaredImage cur(const Bytes& b) {
    return iconFile(b, "CUR");
}
DeclaredImage ico(const Bytes& b) {
    return iconFile(b, "ICO");
}
// GIMP's files hold layers, each with a size and tiles of its own, which the decoder trusts.
DeclaredImage xcf(const Bytes&) {
    return refused("XCF", "GIMP's XCF files are not read as fonts; export the font as PNG");
}

// SDL_image's order of detection, for the formats it recognises by their content (TGA,
// which has no signature, is only ever read by name).
const Format kFormats[] = {
    {"CUR", IMG_isCUR, IMG_LoadCUR_RW, cur},   {"ICO", IMG_isICO, IMG_LoadICO_RW, ico},
    {"BMP", IMG_isBMP, IMG_LoadBMP_RW, bmp},   {"GIF", IMG_isGIF, IMG_LoadGIF_RW, gif},
    {"JPEG", IMG_isJPG, IMG_LoadJPG_RW, jpeg}, {"LBM", IMG_isLBM, IMG_LoadLBM_RW, lbm},
    {"PCX", IMG_isPCX, IMG_LoadPCX_RW, pcx},   {"PNG", IMG_isPNG, IMG_LoadPNG_RW, png},
    {"PNM", IMG_isPNM, IMG_LoadPNM_RW, pnm},   {"TIFF", IMG_isTIF, IMG_LoadTIF_RW, tiff},
    {"XCF", IMG_isXCF, nullptr, xcf},          {"XPM", IMG_isXPM, IMG_LoadXPM_RW, xpm},
    {"XV", IMG_isXV, IMG_LoadXV_RW, xv},       {"WEBP", IMG_isWEBP, IMG_LoadWEBP_RW, webp},
};

const Format* detect(const unsigned char* data, std::size_t size) {
    SDL_RWops* stream = SDL_RWFromConstMem(data, static_cast<int>(size));
    if (stream == nullptr) return nullptr;
    const Format* found = nullptr;
    for (const Format& format : kFormats) {
        SDL_RWseek(stream, 0, RW_SEEK_SET);
        if (format.is(stream)) {
            found = &format;
            break;
        }
    }
    SDL_RWclose(stream);
    return found;
}

std::string sizeProblem(const DeclaredImage& image) {
    std::string size = std::to_string(image.width) + " by " + std::to_string(image.height);
    std::string head = std::string("The ") + image.format + " image is " + size + " pixels";
    if (image.width < 1 || image.height < 1) return head + "; a font image is at least 1 by 1";
    if (image.width > kMaxFontWidth || image.height > kMaxFontHeight ||
        image.width * image.height > kMaxFontPixels) {
        return head + "; a font image has at most " + std::to_string(kMaxFontPixels) + " pixels, " +
               std::to_string(kMaxFontWidth) + " wide and " + std::to_string(kMaxFontHeight) +
               " high";
    }
    return "";
}

const Format* formatNamed(const char* name) {
    for (const Format& format : kFormats) {
        if (std::strcmp(format.name, name) == 0) return &format;
    }
    return nullptr;
}

}  // namespace

DeclaredImage declaredImage(const unsigned char* data, std::size_t size) {
    if (size == 0) return refused(nullptr, "The file is empty");
    if (size > kMaxFontBytes) return refused(nullptr, "The file is too large for a font");
    const Format* format = detect(data, size);
    if (format == nullptr) return refused(nullptr, "Not an image format SDL_image recognises");
    DeclaredImage image = format->declared(Bytes(data, size));
    if (image.problem.empty()) image.problem = sizeProblem(image);
    return image;
}

SDL_Surface* decodeFontImage(const unsigned char* data, std::size_t size, std::string& reason) {
    DeclaredImage image = declaredImage(data, size);
    if (!image.problem.empty()) {
        reason = image.problem;
        return nullptr;
    }
    SDL_RWops* stream = SDL_RWFromConstMem(data, static_cast<int>(size));
    if (stream == nullptr) {
        reason = SDL_GetError();
        return nullptr;
    }
    SDL_Surface* surface = formatNamed(image.format)->decode(stream);
    SDL_RWclose(stream);
    if (surface == nullptr) {
        reason = SDL_GetError();
        if (reason.empty()) reason = std::string("The ") + image.format + " file cannot be read";
        return nullptr;
    }
    // A decoder that made a surface of another size than its file declares is not trusted.
    if (surface->w != image.width || surface->h != image.height) {
        reason =
            std::string("The ") + image.format + " file decodes to another size than it declares";
        SDL_FreeSurface(surface);
        return nullptr;
    }
    return surface;
}

SDL_Surface* loadFontImage(const char* path) {
    std::vector<unsigned char> data;
    std::string reason;
    SDL_Surface* image = nullptr;
    const Error read =
        readWholeFile(path, {kMaxFontBytes, "The file is too large for a font"}, data);
    if (read)
        reason = read.message();
    else
        image = decodeFontImage(data.data(), data.size(), reason);
    if (image == nullptr) throw GraphicsError("Couldn't load font file", path, reason);
    return image;
}

namespace {

const unsigned char* fontBytes = nullptr;
std::size_t fontSize = 0;

}  // namespace

void useFontBytes(const unsigned char* data, std::size_t size) {
    fontBytes = data;
    fontSize = data != nullptr ? size : 0;
}

SDL_Surface* loadWidgetFont(const char* path) {
    if (fontBytes == nullptr) return loadFontImage(path);
    std::string reason;
    SDL_Surface* image = decodeFontImage(fontBytes, fontSize, reason);
    if (image == nullptr) throw GraphicsError("Couldn't load the built-in font", reason);
    return image;
}
