// The widget base class and the solid boxes.
#include <iostream>

#include "graphics/graphics.h"

namespace {

Uint32 mapLowBytes(SDL_Surface* surface, int red, int green, int blue) {
    return SDL_MapRGB(surface->format, static_cast<Uint8>(red & 0xff),
                      static_cast<Uint8>(green & 0xff), static_cast<Uint8>(blue & 0xff));
}

}  // namespace

Displayable::Displayable() : Displayable(0, 0, 0, 0) {}

Displayable::Displayable(int x, int y) : Displayable(x, y, 0, 0) {}

Displayable::Displayable(int x, int y, int w, int h)
    : rect(makeRect(x, y, w, h)), visible(false), needsOptimize(false) {}

Displayable::~Displayable() {
    std::cout << "~Displayable () " << static_cast<const void*>(this) << std::endl;
}

SDL_Rect* Displayable::draw(SDL_Surface*) {
    return nullptr;
}

void Displayable::event(SDL_Event&, Display&) {}

SDL_Rect* Displayable::getRect() {
    return &rect;
}

bool Displayable::inRegion(int, int) {
    return false;
}

void Displayable::move(int x, int y) {
    rect.x = static_cast<Sint16>(x);
    rect.y = static_cast<Sint16>(y);
}

void Displayable::optimize(SDL_Surface*) {}

void Displayable::resize(int w, int h) {
    rect.w = static_cast<Uint16>(w);
    rect.h = static_cast<Uint16>(h);
}

Background::Background(int r, int g, int b) : red(r), green(g), blue(b), mappedColor(0) {
    visible = true;
    needsOptimize = true;
}

void Background::setColor(int r, int g, int b) {
    red = r;
    green = g;
    blue = b;
    needsOptimize = true;
}

void Background::optimize(SDL_Surface* surface) {
    mappedColor = mapLowBytes(surface, red, green, blue);
    move(0, 0);
    resize(surface->w, surface->h);
    needsOptimize = false;
}

SDL_Rect* Background::draw(SDL_Surface* surface) {
    if (!visible) return nullptr;
    if (needsOptimize) optimize(surface);
    SDL_FillRect(surface, nullptr, mappedColor);
    return &rect;
}

Rectangle::Rectangle(int left, int right, int top, int bottom, int r, int g, int b)
    : Background(r, g, b) {
    rect = makeRect(left, top, right - left, bottom - top);
}

void Rectangle::optimize(SDL_Surface* surface) {
    mappedColor = mapLowBytes(surface, red, green, blue);
    needsOptimize = false;
}

SDL_Rect* Rectangle::draw(SDL_Surface* surface) {
    if (!visible) return nullptr;
    if (needsOptimize) optimize(surface);
    // SDL_FillRect clips the rectangle it is given; the widget's own must stay as it is.
    SDL_Rect area = rect;
    SDL_FillRect(surface, &area, mappedColor);
    return &rect;
}
