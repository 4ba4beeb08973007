// Tests of bitmap text: glyph cells, blending, clipping, the font errors and damaged fonts.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "graphics/fontfile.h"
#include "graphics/graphics.h"
#include "support.h"

// The fonts converted for the screen and not yet freed. This binary's own SDL_DisplayFormatAlpha
// and SDL_FreeSurface take the place of SDL's, on either runtime, and hand each call on.
namespace {
std::set<SDL_Surface*> liveConversions;

template <typename Fn>
Fn sdlsFunction(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" SDL_Surface* SDL_DisplayFormatAlpha(SDL_Surface* surface) {
    static auto real = sdlsFunction<SDL_Surface* (*)(SDL_Surface*)>("SDL_DisplayFormatAlpha");
    SDL_Surface* converted = real(surface);
    if (converted != nullptr) liveConversions.insert(converted);
    return converted;
}

extern "C" void SDL_FreeSurface(SDL_Surface* surface) {
    static auto real = sdlsFunction<void (*)(SDL_Surface*)>("SDL_FreeSurface");
    liveConversions.erase(surface);
    real(surface);
}

namespace {

using gfxtest::fontPixel;
using gfxtest::kFontGlyph;
using gfxtest::kFontHeight;
using gfxtest::rgbAt;

std::string show(const SDL_Rect& r) {
    return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.w) +
           ", " + std::to_string(r.h) + ")";
}

std::string hex(std::uint32_t rgb) {
    char buf[16];
    snprintf(buf, sizeof buf, "%06x", rgb);
    return buf;
}

constexpr std::uint32_t kBack = 0x10e030;  // what lies beneath the text

// Text drawn on a 32-bit canvas, with a display open for the font's conversion.
class TextTest : public gfxtest::ScratchDirTest {
protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        if (HasFatalFailure()) return;
        writeTestFont();
        gfxtest::useDummyVideo();
        display = std::make_unique<Display>(600, 400, "pondmice test");
        canvas = gfxtest::makeSurface32(600, 40);
        ASSERT_NE(canvas, nullptr);
        gfxtest::fill(canvas, kBack);
    }
    void TearDown() override {
        if (canvas != nullptr) SDL_FreeSurface(canvas);
        display.reset();
        ScratchDirTest::TearDown();
    }

    // Expects columns [first, first + count) of the cell's glyph at (x, y) of the canvas, over
    // the opaque rows.
    void expectGlyph(int cell, int x, int y, int first, int count, const std::string& what) {
        for (int row = 0; row < kFontHeight - 2; ++row) {
            for (int col = first; col < first + count; ++col) {
                std::uint32_t want = fontPixel(cell, col, row) >> 8;
                std::uint32_t got = rgbAt(canvas, x + col - first, y + row);
                ASSERT_EQ(hex(got), hex(want))
                    << what << ": cell " << cell << " column " << col << " row " << row;
            }
        }
    }

    // Expects the canvas untouched outside the given columns.
    void expectBackgroundOutside(int left, int right, const std::string& what) {
        for (int y = 0; y < canvas->h; ++y) {
            for (int x = 0; x < canvas->w; ++x) {
                if (x >= left && x < right) continue;
                ASSERT_EQ(hex(rgbAt(canvas, x, y)), hex(kBack)) << what << " at " << x << "," << y;
            }
        }
    }

    std::unique_ptr<Display> display;
    SDL_Surface* canvas = nullptr;
};

TEST_F(TextTest, DrawsEachByteFromItsCell) {
    Text text(20, 10, std::string("Az\x01~", 4));
    EXPECT_EQ(show(*text.getRect()), "(20, 10, 32, 16)");
    SDL_Rect* painted = text.draw(canvas);
    ASSERT_NE(painted, nullptr);
    EXPECT_EQ(show(*painted), "(20, 10, 32, 16)");
    expectGlyph('A', 20, 10, 0, kFontGlyph, "first byte");
    expectGlyph('z', 28, 10, 0, kFontGlyph, "second byte");
    expectGlyph(1, 36, 10, 0, kFontGlyph, "third byte");
    expectGlyph('~', 44, 10, 0, kFontGlyph, "fourth byte");
    expectBackgroundOutside(20, 52, "around the text");
}

TEST_F(TextTest, BlendsByAlpha) {
    Text text(0, 0, "A");
    text.draw(canvas);
    for (int col = 0; col < kFontGlyph; ++col) {
        // The last row is transparent.
        EXPECT_EQ(hex(rgbAt(canvas, col, kFontHeight - 1)), hex(kBack)) << "column " << col;
        // The row above it is half transparent.
        std::uint32_t glyph = fontPixel('A', col, kFontHeight - 2) >> 8;
        std::uint32_t got = rgbAt(canvas, col, kFontHeight - 2);
        for (int shift : {16, 8, 0}) {
            int want = (int((glyph >> shift) & 0xff) + int((kBack >> shift) & 0xff)) / 2;
            int channel = int((got >> shift) & 0xff);
            EXPECT_NEAR(channel, want, 2) << "column " << col << " channel shift " << shift;
        }
    }
}

TEST_F(TextTest, BytesOf128AndAboveAreCellZero) {
    Text text(0, 0,
              "a\xc8"
              "b");
    EXPECT_EQ(text.getText(), std::string("a\0b", 3));
    text.draw(canvas);
    expectGlyph(0, kFontGlyph, 0, 0, kFontGlyph, "byte 200");

    text.setText("\xff\x80\x7f");
    EXPECT_EQ(text.getText(), std::string("\0\0\x7f", 3));
}

TEST_F(TextTest, StopsAtTheRightEdgeButReturnsTheWholeText) {
    Text text(580, 10, "ABCDEFGHIJ");
    SDL_Rect* painted = text.draw(canvas);
    ASSERT_NE(painted, nullptr);
    EXPECT_EQ(show(*painted), "(580, 10, 80, 16)");
    expectGlyph('A', 580, 10, 0, kFontGlyph, "first glyph");
    expectGlyph('B', 588, 10, 0, kFontGlyph, "second glyph");
    expectGlyph('C', 596, 10, 0, 4, "third glyph, clipped");
    expectBackgroundOutside(580, 600, "around the text");
}

// Past the right edge the pen must stop: left to run, its 16-bit x would wrap round and
// bring the glyphs back in at the left.
TEST_F(TextTest, ThePenStopsBeforeItCanWrapRound) {
    Text text(32000, 0, std::string(4300, 'A'));
    SDL_Rect* painted = text.draw(canvas);
    ASSERT_NE(painted, nullptr);
    EXPECT_EQ(show(*painted), "(32000, 0, 34400, 16)");
    expectBackgroundOutside(0, 0, "a glyph came back");
}

// The blit writes its clipped rectangle back; a pen reused as its destination would jump to
// the edge.
TEST_F(TextTest, TextOverTheLeftEdgeKeepsItsSpacing) {
    Text text(-4, 0, "AB");
    text.draw(canvas);
    expectGlyph('A', 0, 0, 4, 4, "right half of the first glyph");
    expectGlyph('B', 4, 0, 0, kFontGlyph, "second glyph");
    expectBackgroundOutside(0, 12, "around the text");
}

TEST_F(TextTest, EmptyTextPaintsNothingButReturnsItsRectangle) {
    Text text(5, 6, "");
    SDL_Rect* painted = text.draw(canvas);
    ASSERT_NE(painted, nullptr);
    EXPECT_EQ(show(*painted), "(5, 6, 0, 16)");
    expectBackgroundOutside(0, 0, "empty text");
}

TEST_F(TextTest, SetTextShowsAtTheNextFrame) {
    Text text(0, 0, "A");
    text.draw(canvas);
    text.setText("xyz");
    EXPECT_EQ(show(*text.getRect()), "(0, 0, 24, 16)");
    expectGlyph('A', 0, 0, 0, kFontGlyph, "before the next frame");
    expectBackgroundOutside(0, kFontGlyph, "before the next frame");
    text.draw(canvas);
    expectGlyph('x', 0, 0, 0, kFontGlyph, "after");
    expectGlyph('z', 16, 0, 0, kFontGlyph, "after");
}

TEST_F(TextTest, DrawsOnTheScreenThroughTheDisplay) {
    SDL_Surface* screen = display->getSurface();
    SDL_FillRect(screen, nullptr, SDL_MapRGB(screen->format, 0, 0, 0));
    Text text(0, 0, "A");
    display->addWidget(&text);
    display->draw();
    ASSERT_EQ(display->lastRegions().size(), 1u);
    EXPECT_EQ(show(display->lastRegions()[0]), "(0, 0, 8, 16)");
    // Colours on the screen depend on its depth; a glyph pixel is not black on any.
    ASSERT_EQ(SDL_LockSurface(screen), 0);
    Uint8 r, g, b;
    const Uint8* pixel = static_cast<const Uint8*>(screen->pixels);
    Uint32 value = 0;
    memcpy(&value, pixel, screen->format->BytesPerPixel);
    SDL_UnlockSurface(screen);
    SDL_GetRGB(value, screen->format, &r, &g, &b);
    EXPECT_GT(r, 64) << "cell 65 has red 130";
}

// A widget that stopped freeing its converted font on a resize lost about 200 KB a resize,
// unseen while the only test that resized the window ended the program with SIGKILL.
TEST_F(TextTest, AResizeReplacesTheConvertedFontAndDestructionFreesIt) {
    liveConversions.clear();
    {
        Text text(0, 0, "A");
        display->addWidget(&text);
        for (auto [w, h] : {std::pair{640, 480}, std::pair{300, 200}, std::pair{640, 480}}) {
            SDL_Event resize{};
            resize.type = SDL_VIDEORESIZE;
            resize.resize.w = w;
            resize.resize.h = h;
            display->dispatch(resize);
            EXPECT_EQ(liveConversions.size(), 1u) << "after a resize to " << w << "x" << h;
        }
        text.draw(canvas);
        display->removeWidget(&text);
    }
    EXPECT_TRUE(liveConversions.empty()) << "the converted font outlived its widget";
}

TEST_F(TextTest, DestructionWritesTwoLinesWithOneAddress) {
    auto text = std::make_unique<Text>(0, 0, "ab");
    text->draw(canvas);
    std::string address = gfxtest::addressOf(text.get());
    testing::internal::CaptureStdout();
    text.reset();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "~Text (\"ab\") " + address + "\n~Displayable () " + address + "\n");
}

// The font errors. None needs a display: loading is independent of the video mode.
class FontErrorTest : public gfxtest::ScratchDirTest {
protected:
    // The message of the error that building a Text raised, or "built"; the trace written
    // meanwhile goes to trace.
    std::string buildError(std::string& trace) {
        std::string message = "built";
        testing::internal::CaptureStdout();
        try {
            Text text(0, 0, "x");
        } catch (const GraphicsError& error) {
            message = error.getMessage();
        }
        trace = testing::internal::GetCapturedStdout();
        return message;
    }
};

const std::string kLoadError = "GraphicsError: Couldn't load font file font.png: ";

std::vector<unsigned char> pngOfWidth(int w) {
    return gfxtest::encodePng(
        w, 4, std::vector<std::uint32_t>(static_cast<std::size_t>(w) * 4, 0xffffffff));
}

// The loader refuses every image of height 0 before it is decoded, so the height check has
// no file that reaches it.
TEST_F(FontErrorTest, ReportsAFontThatCannotServe) {
    enum Kind { kNone, kFile, kDirectory, kFifo, kSparse };
    struct Case {
        const char* name;
        Kind kind;
        std::vector<unsigned char> file;
        std::string message;
    };
    const std::string notImage = "hello, font\n";
    const Case cases[] = {
        // A missing file, a directory and an unreadable file (below) say which, in the
        // system's words.
        {"missing file", kNone, {}, kLoadError + "No such file or directory"},
        {"directory", kDirectory, {}, kLoadError + "Is a directory"},
        {"FIFO", kFifo, {}, kLoadError + "Not a regular file but a FIFO"},
        {"file past the size limit", kSparse, {}, kLoadError + "The file is too large for a font"},
        {"not an image",
         kFile,
         {notImage.begin(), notImage.end()},
         kLoadError + "Not an image format SDL_image recognises"},
        {"empty file", kFile, {}, kLoadError + "The file is empty"},
        // The image of a font rejected for its width or height was never freed; the leak
        // check of the sanitizer build sees it.
        {"width 1000", kFile, pngOfWidth(1000),
         "GraphicsError: Font file width is not a multiple of 128: font.png"},
        {"width 129", kFile, pngOfWidth(129),
         "GraphicsError: Font file width is not a multiple of 128: font.png"},
    };
    const std::regex baseLine("~Displayable \\(\\) 0x[0-9a-f]+\n");
    for (const Case& c : cases) {
        std::filesystem::remove_all("font.png");
        switch (c.kind) {
            case kNone:
                break;
            case kFile:
                gfxtest::writeFile("font.png", c.file);
                break;
            case kDirectory:
                std::filesystem::create_directory("font.png");
                break;
            case kFifo:
                ASSERT_EQ(mkfifo("font.png", 0600), 0);
                break;
            case kSparse:
                gfxtest::writeFile("font.png", gfxtest::testFontPng());
                std::filesystem::resize_file("font.png", kMaxFontBytes + 1);
                break;
        }
        std::string trace;
        std::string message = buildError(trace);
        EXPECT_EQ(message, c.message) << c.name;
        EXPECT_TRUE(std::regex_match(trace, baseLine)) << c.name << ": trace " << trace;
    }
}

int buildOnce(int fd);

TEST_F(FontErrorTest, AnUnreadableFileSaysSo) {
    gfxtest::writeFile("font.png", gfxtest::testFontPng());
    ASSERT_EQ(chmod("font.png", 0), 0);
    ASSERT_EQ(chmod(".", 0755), 0);
    gfxtest::Outcome outcome = gfxtest::inChild(10, [](int fd) {
        if (!gfxtest::dropRoot()) {
            gfxtest::say(fd, "cannot give up root");
            return 1;
        }
        return buildOnce(fd);
    });
    ASSERT_FALSE(outcome.hung);
    ASSERT_FALSE(outcome.crashed);
    EXPECT_EQ(outcome.report, kLoadError + "Permission denied");
}

// Builds one Text from the font.png in place and reports the error message, or "built".
int buildOnce(int fd) {
    try {
        Text text(0, 0, "x");
        gfxtest::say(fd, "built");
        return 0;
    } catch (const GraphicsError& error) {
        gfxtest::say(fd, error.getMessage());
        return 1;
    }
}

// A small font with an ancillary chunk, as image editors write them.
std::vector<unsigned char> fontWithText() {
    return gfxtest::encodePng(128, 2, std::vector<std::uint32_t>(256, 0xffffff80),
                              {{"tEXt", std::string("Comment\0", 8) + std::string(100, 'c')}});
}

// SDL_image's PNG reader ignored the short reads at the end of such a file, and libpng
// re-read the same chunk header for ever.
TEST_F(FontErrorTest, AFileCutInsideAnAncillaryChunkFailsToLoad) {
    std::vector<unsigned char> png = fontWithText();
    std::size_t cut = gfxtest::chunkDataOffset(png, "tEXt") + 50;
    gfxtest::writeFile("font.png", std::vector<unsigned char>(png.begin(), png.begin() + cut));
    gfxtest::Outcome outcome = gfxtest::inChild(10, buildOnce);
    ASSERT_FALSE(outcome.hung) << "the load hung";
    ASSERT_FALSE(outcome.crashed);
    EXPECT_EQ(outcome.report.rfind(kLoadError, 0), 0u) << outcome.report;
    EXPECT_GT(outcome.report.size(), kLoadError.size()) << "no reason given";
}

TEST_F(FontErrorTest, AFileCutAnywhereFailsToLoad) {
    const std::vector<unsigned char> png = fontWithText();
    gfxtest::Outcome outcome = gfxtest::inChild(30, [&png](int fd) {
        for (std::size_t n = 0; n < png.size(); ++n) {
            gfxtest::say(fd, "\ncut " + std::to_string(n) + ": ");
            gfxtest::writeFile("font.png",
                               std::vector<unsigned char>(png.begin(), png.begin() + n));
            try {
                Text text(0, 0, "x");
                gfxtest::say(fd, "built");
                return 1;
            } catch (const GraphicsError& error) {
                if (error.getMessage().rfind(kLoadError, 0) != 0) {
                    gfxtest::say(fd, error.getMessage());
                    return 1;
                }
            }
        }
        gfxtest::say(fd, "\nall failed");
        return 0;
    });
    std::string last = outcome.report.substr(outcome.report.rfind('\n') + 1);
    ASSERT_FALSE(outcome.hung) << "hung at " << last;
    ASSERT_FALSE(outcome.crashed) << "crashed at " << last;
    EXPECT_EQ(last, "all failed");
}

TEST_F(FontErrorTest, AChunkLengthPastTheEndFailsToLoad) {
    std::vector<unsigned char> png = fontWithText();
    std::size_t length = gfxtest::chunkDataOffset(png, "tEXt") - 8;
    for (int i = 0; i < 4; ++i) png[length + static_cast<std::size_t>(i)] = i == 0 ? 0x00 : 0xff;
    gfxtest::writeFile("font.png", png);
    gfxtest::Outcome outcome = gfxtest::inChild(10, buildOnce);
    ASSERT_FALSE(outcome.hung) << "the load hung";
    ASSERT_FALSE(outcome.crashed);
    EXPECT_EQ(outcome.report.rfind(kLoadError, 0), 0u) << outcome.report;
}

TEST_F(FontErrorTest, AFileWithoutEndFailsToLoad) {
    std::filesystem::create_symlink("/dev/zero", "font.png");
    gfxtest::Outcome outcome = gfxtest::inChild(10, buildOnce);
    ASSERT_FALSE(outcome.hung) << "the load hung";
    ASSERT_FALSE(outcome.crashed);
    EXPECT_EQ(outcome.report.rfind(kLoadError, 0), 0u) << outcome.report;
}

// Damage that leaves the file whole is libpng's to judge: a bad CRC on an ancillary chunk is
// only a warning, and the font loads.
TEST_F(FontErrorTest, AWholeFileWithADamagedAncillaryChunkLoads) {
    std::vector<unsigned char> png = fontWithText();
    png[gfxtest::chunkDataOffset(png, "tEXt") + 20] ^= 0xff;
    gfxtest::writeFile("font.png", png);
    gfxtest::Outcome outcome = gfxtest::inChild(10, buildOnce);
    ASSERT_FALSE(outcome.hung);
    ASSERT_FALSE(outcome.crashed);
    EXPECT_EQ(outcome.report, "built");
}

// Exposes what the widget loaded.
struct FontView : Text {
    FontView() : Text(0, 0, "") {}
    SDL_Surface* image() { return fontImage; }
    int glyph() { return glyphWidth; }
};

class RealFontTest : public gfxtest::ScratchDirTest {};

TEST_F(RealFontTest, TheShippedFontServes) {
    std::filesystem::copy_file(std::string(PONDMICE_SOURCE_DIR) + "/data/font.png", "font.png");
    FontView font;
    SDL_Surface* image = font.image();
    ASSERT_NE(image, nullptr);
    EXPECT_GE(image->w, 128);
    EXPECT_EQ(image->w % 128, 0);
    EXPECT_EQ(font.glyph(), image->w / 128);
    EXPECT_GT(image->h, 0);
    EXPECT_NE(image->format->Amask, 0u) << "no alpha channel";

    ASSERT_EQ(image->format->BytesPerPixel, 4);
    ASSERT_EQ(SDL_LockSurface(image), 0);
    int differing = 0;
    for (int y = 0; y < image->h; ++y) {
        const Uint32* row = reinterpret_cast<const Uint32*>(
            static_cast<const Uint8*>(image->pixels) + y * image->pitch);
        for (int x = 0; x < font.glyph(); ++x)
            differing += row[font.glyph() + x] != row[2 * font.glyph() + x];
    }
    SDL_UnlockSurface(image);
    EXPECT_GT(differing, 0) << "the empty and the ticked box look the same";
}

}  // namespace
