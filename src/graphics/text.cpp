// Text in the bitmap font of "font.png".
#include <iostream>
#include <utility>

#include "graphics/fontfile.h"
#include "graphics/graphics.h"

namespace {

std::string& fontFile() {
    static std::string path = "font.png";
    return path;
}

}  // namespace

void setFontFile(std::string path) {
    fontFile() = std::move(path);
}

const std::string& getFontFile() {
    return fontFile();
}

Text::Text(int x, int y, std::string initialText)
    : glyphWidth(0), fontImage(nullptr), displayFont(nullptr) {
    const std::string& file = getFontFile();
    fontImage = loadWidgetFont(file.c_str());
    // No destructor runs for a widget whose constructor throws, so a rejected image is
    // freed here.
    if ((fontImage->w & 127) != 0) {
        SDL_FreeSurface(fontImage);
        throw GraphicsError("Font file width is not a multiple of 128", file);
    }
    if (fontImage->h <= 0) {
        SDL_FreeSurface(fontImage);
        throw GraphicsError("Font file image has no height", file);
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
