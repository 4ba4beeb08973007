// The font loader: every format SDL_image recognises loads when whole, declared sizes no
// font can have are refused before decoding, the fields the decoders trust are checked, and
// the fuzzer's kept corpus loads or is refused without a crash or a hang.
#include "graphics/fontfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imagefiles.h"
#include "support.h"

namespace {

using imagefiles::Bytes;

const std::string kTooSmall = "; a font image is at least 1 by 1";
const std::string kTooLarge =
    "; a font image has at most 1048576 pixels, 16383 wide and 32767 high";

// The file without its last `bytes` bytes.
Bytes cut(Bytes file, std::size_t bytes) {
    file.resize(file.size() - bytes);
    return file;
}

std::string decodeReason(const Bytes& file) {
    std::string reason;
    SDL_Surface* image = decodeFontImage(file.data(), file.size(), reason);
    if (image == nullptr) return reason;
    SDL_FreeSurface(image);
    return "decoded";
}

TEST(FontFile, AWholeImageOfEveryFormatLoads) {
    for (const std::string& format : imagefiles::wholeFormats()) {
        const Bytes file = imagefiles::image(format, 256, 3);
        const DeclaredImage declared = declaredImage(file.data(), file.size());
        ASSERT_NE(declared.format, nullptr) << format;
        EXPECT_EQ(declared.format, format);
        EXPECT_EQ(declared.problem, "") << format;
        std::string reason;
        SDL_Surface* image = decodeFontImage(file.data(), file.size(), reason);
        ASSERT_NE(image, nullptr) << format << ": " << reason;
        EXPECT_EQ(image->w, 256) << format;
        EXPECT_EQ(image->h, 3) << format;
        SDL_FreeSurface(image);
    }
}

// A GIF of height 0 crashed SDL_image, and a PNG of 16256 by 16000 pixels cost gigabytes.
TEST(FontFile, SizesNoFontCanHaveAreRefusedInEveryFormat) {
    struct Size {
        long long w, h;
        const std::string& reason;
    };
    const Size sizes[] = {
        {0, 5, kTooSmall},      {896, 0, kTooSmall},   {16256, 16000, kTooLarge},
        {8192, 129, kTooLarge}, {1, 32768, kTooLarge}, {16384, 1, kTooLarge},
    };
    for (const std::string& format : imagefiles::formats()) {
        if (format == "XCF") continue;  // refused whatever its size, below
        for (const Size& s : sizes) {
            // A lossy WEBP has 14 bits for each size.
            if (format == "WEBP" && (s.w > 16383 || s.h > 16383)) continue;
            const Bytes file = imagefiles::header(format, s.w, s.h);
            const std::string want = "The " + format + " image is " + std::to_string(s.w) + " by " +
                                     std::to_string(s.h) + " pixels" + s.reason;
            const std::string row = format + " " + std::to_string(s.w) + "x" + std::to_string(s.h);
            EXPECT_EQ(declaredImage(file.data(), file.size()).problem, want) << row;
            EXPECT_EQ(decodeReason(file), want) << row;
        }
    }
}

TEST(FontFile, TheLimitsThemselvesPass) {
    for (auto [w, h] :
         {std::pair{8192LL, 128LL}, std::pair{16383LL, 64LL}, std::pair{128LL, 8192LL}}) {
        const Bytes file = imagefiles::header("PNG", w, h);
        EXPECT_EQ(declaredImage(file.data(), file.size()).problem, "") << w << "x" << h;
    }
}

// Files the fuzzer brought SDL_image down with, or made it allocate without bound, and fields
// its decoders would trust past their buffers.
TEST(FontFile, FieldsTheDecodersTrustAreChecked) {
    const char gif35Bytes[] =
        "GIF89a\x80\x03\x00\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff,\x00\x00\x00\x00\x80\x03"
        "\x00\x00\x00\x02\x02L\x01\x00;";
    const std::string gif35(gif35Bytes, sizeof gif35Bytes - 1);
    const std::string xpmUnknownPixel =
        "/* XPM */\nstatic char *font[] = {\n\"1 1 2 1\",\n\"  c None\",\n\". c #FFFFFF\",\n"
        "\",\",\n};\n";
    const std::string xpmCut =
        "/* XPM */\nstatic char *font[] = {\n\"2 2 2 1\",\n\"  c None\",\n\". c #FFFFFF\",\n"
        "\"..\",\n";
    // The third entry of the directory, bits a sample, made a second image height.
    Bytes tiffTwice = imagefiles::image("TIFF", 4, 2);
    tiffTwice[8 + 2 + 2 * 12] = 1;
    Bytes webpLongChunk = imagefiles::header("WEBP", 128, 2);
    webpLongChunk[19] = 0xfc;
    struct Case {
        const char* name;
        Bytes file;
        std::string reason;
    };
    const char gifWideBytes[] =
        "GIF89a\x01\x00\x01\x00\x81\x00\x00\x00\x00\x00UUU\xaa\xaa\xaa\xff\xff\xff!\xf9\x04"
        "\x01\x00\x00\x00\x00,\x00\x00"
        "CMAP\x01\x00\x00\x02\x02"
        "D\x01";
    const std::string gifWide(gifWideBytes, sizeof gifWideBytes - 1);
    // SDL_image's PNM reader takes the byte after a number as its end and reads the next
    // number from the comment that follows: a 2 by 5 image, where the header says 2 by 3.
    const std::string pnmCommentBytes = "P6\n2#5\n3\n255\n" + std::string(2 * 5 * 3, '\x40');
    const Bytes pnmComment(pnmCommentBytes.begin(), pnmCommentBytes.end());
    // The runs of 4 by 2 pixels, then 769 bytes: a marker and 256 colours.
    const Bytes pcx = imagefiles::image("PCX", 4, 2);
    const Case cases[] = {
        {"the 35-byte GIF of height 0", Bytes(gif35.begin(), gif35.end()),
         "The GIF image is 896 by 0 pixels" + kTooSmall},
        {"a GIF wider than SDL makes surfaces", Bytes(gifWide.begin(), gifWide.end()),
         "The GIF image is 20545 by 1 pixels" + kTooLarge},
        {"BMP palette of 257 colours", imagefiles::bmpWithPalette(4, 2, 257),
         "The BMP file declares 257 palette colours; at most 256 are read"},
        {"GIF code size 12", imagefiles::gifWithCodeSize(4, 2, 12),
         "The GIF image has a code size of 12 bits"},
        {"GIF code size 0", imagefiles::gifWithCodeSize(4, 2, 0),
         "The GIF image has a code size of 0 bits"},
        {"PCX rows shorter than the image", imagefiles::pcxWithLineBytes(16, 2, 8),
         "The PCX file's rows are shorter than its width"},
        {"PCX without the last byte of its palette", cut(pcx, 1),
         "The PCX file is cut short before its palette"},
        {"PCX with its palette's marker only", cut(pcx, 768),
         "The PCX file is cut short before its palette"},
        {"PNM that decodes to another size", pnmComment,
         "The PNM file decodes to another size than it declares"},
        {"LBM colour map of 257 colours", imagefiles::lbmWithColours(4, 2, 257),
         "The LBM file's colour map has more than 256 colours"},
        {"XPM pixel of no colour", Bytes(xpmUnknownPixel.begin(), xpmUnknownPixel.end()),
         "The XPM file has pixels of no colour it declares"},
        {"XPM cut before its last row", Bytes(xpmCut.begin(), xpmCut.end()),
         "The XPM file is cut short"},
        {"TIFF height given twice", tiffTwice, "The TIFF file gives a size or a strip twice"},
        {"WEBP chunk past the end", webpLongChunk, "The WEBP file's chunks run past its end"},
        {"XCF", imagefiles::header("XCF", 128, 2),
         "GIMP's XCF files are not read as fonts; export the font as PNG"},
        {"PNG cut inside its data", cut(imagefiles::image("PNG", 128, 2), 20),
         "The PNG file is cut short"},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeReason(c.file), c.reason) << c.name;
}

Bytes corpusFile(const std::string& name) {
    std::ifstream in(std::filesystem::path(PONDMICE_SOURCE_DIR) / "tests/fuzz/corpus/font" / name,
                     std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What the fuzzer found inside SDL_image, kept in its corpus under these names: each is now
// refused before SDL_image sees it.
TEST(FontFile, TheFuzzersFindingsAreRefusedFirst) {
    struct Case {
        const char* file;
        const char* fault;
        std::string reason;
    };
    const Case cases[] = {
        {"xpm-pixel-of-no-colour", "SIGSEGV", "The XPM file has pixels of no colour it declares"},
        {"webp-chunk-past-end", "an allocation of 4 GB", "The WEBP file's chunks run past its end"},
        {"gif-wider-than-sdl", "SIGSEGV on the surface SDL would not make",
         "The GIF image is 20545 by 1 pixels" + kTooLarge},
        {"tiff-height-twice", "an allocation of 2^64 - 3068 bytes",
         "The TIFF file gives a size or a strip twice"},
        // A graphic control extension's first block is taken whatever its length, so the
        // image SDL_image finds is another than the one a plain walk finds, and its data
        // runs to the end of the file, where the decoder asks for more for ever.
        {"gif-control-extension-swallows-image", "a hang",
         "The GIF file is cut short before its image size"},
    };
    for (const Case& c : cases) {
        const Bytes file = corpusFile(c.file);
        ASSERT_FALSE(file.empty()) << c.file;
        EXPECT_EQ(decodeReason(file), c.reason) << c.file << ", which caused " << c.fault;
    }
}

// Every file the fuzzer kept: each loads or is refused with a reason, in a child process
// so that a crash names the file instead of ending the test run.
TEST(FontFile, TheFuzzersCorpusLoadsOrIsRefused) {
    const std::filesystem::path corpus =
        std::filesystem::path(PONDMICE_SOURCE_DIR) / "tests/fuzz/corpus/font";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    ASSERT_GT(files.size(), 20u) << "the corpus is missing";
    gfxtest::Outcome outcome = gfxtest::inChild(240, [&files](int fd) {
        for (const auto& path : files) {
            gfxtest::say(fd, "\n" + path.filename().string() + ": ");
            std::ifstream in(path, std::ios::binary);
            Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::string reason;
            SDL_Surface* image = decodeFontImage(file.data(), file.size(), reason);
            if (image != nullptr) {
                SDL_FreeSurface(image);
            } else if (reason.empty()) {
                gfxtest::say(fd, "refused without a reason");
                return 1;
            }
        }
        gfxtest::say(fd, "\nall done");
        return 0;
    });
    const std::string last = outcome.report.substr(outcome.report.rfind('\n') + 1);
    EXPECT_FALSE(outcome.hung) << "hung at " << last;
    EXPECT_FALSE(outcome.crashed) << "crashed at " << last;
    EXPECT_EQ(last, "all done");
}

}  // namespace
