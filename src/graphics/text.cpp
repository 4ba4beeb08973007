// Text in the bitmap font of "font.png", and the loading of that font.
#include <SDL_image.h>

#include <cstring>
#include <iostream>
#include <utility>
#include <vector>

#include "graphics/graphics.h"

namespace {

// SDL_image's PNG reader ignores short reads, so at the end of a cut file libpng goes on
// decoding whatever its buffer held before: inside an ancillary chunk that is the same chunk
// header again and again, each with a CRC warning, and the load never returns. libpng frames
// the file exactly as this walk does and stops once it has the image data, so a PNG whose
// chunks all lie inside the file, up to a whole IEND, never brings it to the file's end.
bool isWholePng(const std::vector<unsigned char>& data) {
    std::size_t at = 8;  // the signature
    while (at + 12 <= data.size()) {
        std::size_t length = (std::size_t{data[at]} << 24) | (std::size_t{data[at + 1]} << 16) |
                             (std::size_t{data[at + 2]} << 8) | std::size_t{data[at + 3]};
        if (length > data.size() - at - 12) return false;
        if (std::memcmp(data.data() + at + 4, "IEND", 4) == 0) return true;
        at += 12 + length;
    }
    return false;
}

// Far beyond any font; reading stops there, so that a file without end cannot hang the load.
constexpr std::size_t kMaxFontBytes = std::size_t{64} << 20;

// The image in the named file, or null with SDL's error text set.
SDL_Surface* loadImage(const char* path) {
    SDL_RWops* file = SDL_RWFromFile(path, "rb");
    if (file == nullptr) return nullptr;  // SDL has said why
    std::vector<unsigned char> data;
    unsigned char block[4096];
    int got;
    while (data.size() <= kMaxFontBytes && (got = SDL_RWread(file, block, 1, sizeof block)) > 0) {
        data.insert(data.end(), block, block + got);
    }
    SDL_RWclose(file);
    if (data.size() > kMaxFontBytes) {
        SDL_SetError("The file is too large for a font");
        return nullptr;
    }
    if (data.empty()) {
        SDL_SetError("The file is empty");
        return nullptr;
    }

    // The test SDL_image itself uses to recognise a PNG.
    static const unsigned char pngMagic[4] = {0x89, 'P', 'N', 'G'};
    if (data.size() >= 4 && std::memcmp(data.data(), pngMagic, 4) == 0 && !isWholePng(data)) {
        SDL_SetError("The PNG file is cut short");
        return nullptr;
    }
    SDL_RWops* stream = SDL_RWFromConstMem(data.data(), static_cast<int>(data.size()));
    if (stream == nullptr) return nullptr;
    return IMG_Load_RW(stream, 1);
}

}  // namespace

Text::Text(int x, int y, std::string initialText)
    : glyphWidth(0), fontImage(nullptr), displayFont(nullptr) {
    fontImage = loadImage("font.png");
    if (fontImage == nullptr) {
        throw GraphicsError("Couldn't load font file", "font.png", SDL_GetError());
    }
    // No destructor runs for a widget whose constructor throws, so a rejected image is
    // freed here.
    if ((fontImage->w & 127) != 0) {
        SDL_FreeSurface(fontImage);
        throw GraphicsError("Font file width is not a multiple of 128", "font.png");
    }
    if (fontImage->h <= 0) {
        SDL_FreeSurface(fontImage);
        throw GraphicsError("Font file image has no height", "font.png");
    }
    needsOptimize = true;
    visible = true;
    glyphWidth = fontImage->w / 128;
    rect.x = static_cast<Sint16>(x);
    rect.y = static_cast<Sint16>(y);
    rect.w = 0;
    rect.h = static_cast<Uint16>(fontImage->h);
    setText(std::move(initialText));
}

Text::~Text() {
    std::cout << "~Text (\"" << text << "\") " << static_cast<const void*>(this) << std::endl;
    SDL_FreeSurface(fontImage);
    if (displayFont != nullptr) SDL_FreeSurface(displayFont);
}

void Text::setText(std::string newText) {
    text = std::move(newText);
    // Only the 128 cells of the font exist.
    for (char& c : text) {
        if (static_cast<unsigned char>(c) >= 128) c = 0;
    }
    rect.w = static_cast<Uint16>(static_cast<std::size_t>(glyphWidth) * text.size());
}

void Text::optimize(SDL_Surface*) {
    if (displayFont != nullptr) SDL_FreeSurface(displayFont);
    // Follows the current video mode, whatever surface the widget is drawn on.
    displayFont = SDL_DisplayFormatAlpha(fontImage);
    needsOptimize = false;
}

SDL_Rect* Text::draw(SDL_Surface* surface) {
    if (!visible) return nullptr;
    if (needsOptimize) optimize(surface);
    // Without a video mode there is no display format to convert the font to.
    if (displayFont == nullptr) return nullptr;
    int penX = rect.x;
    for (unsigned char byte : text) {
        if (static_cast<Sint16>(penX) >= surface->w) break;
        SDL_Rect cell;
        cell.x = static_cast<Sint16>(byte * glyphWidth);
        cell.y = 0;
        cell.w = static_cast<Uint16>(glyphWidth);
        cell.h = static_cast<Uint16>(displayFont->h);
        // A fresh destination each time: the blit writes its clipped rectangle back.
        SDL_Rect at;
        at.x = static_cast<Sint16>(penX);
        at.y = rect.y;
        at.w = 0;
        at.h = 0;
        SDL_UpperBlit(displayFont, &cell, surface, &at);
        penX += glyphWidth;
    }
    return &rect;
}
