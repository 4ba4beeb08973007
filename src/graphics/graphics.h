// The widget toolkit on SDL 1.2: the display with its widget list and event routing, the
// widget base class, solid boxes, bitmap text, labelled numbers and check boxes.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/graphics_error.h"

class Displayable;

// The rectangle r clipped to a screen of maxW by maxH pixels; a rectangle wholly outside
// becomes an empty one at the nearest edge.
SDL_Rect clipRect(SDL_Rect r, int maxW, int maxH);

// Drops every rectangle that lies inside another of the list, keeping the order of the
// rest; of equal rectangles the first stays. The union of the list does not change.
void mergeContained(std::vector<SDL_Rect>& rects);

// A rectangle from int coordinates, each truncated to SDL's 16 bits. Inline: the field view
// makes one for every cell of every frame.
inline SDL_Rect makeRect(int x, int y, int w, int h) {
    SDL_Rect r;
    r.x = static_cast<Sint16>(x);
    r.y = static_cast<Sint16>(y);
    r.w = static_cast<Uint16>(w);
    r.h = static_cast<Uint16>(h);
    return r;
}

// The toolkit's one window. Holds widget pointers only: widgets belong to their creator.
// Registration order is the painting order and the order of the mouse hit test.
class Display {
public:
    // Starts SDL's video and opens a resizable window. Without SDL_VIDEODRIVER set, only a
    // driver that shows windows on a screen will do; SDL's fallbacks to the text terminal or
    // to no screen at all are refused. Sets SDL_RENDER_DRIVER to "software" unless it is set
    // and not empty, so that sdl12-compat draws without OpenGL. Throws GraphicsError.
    Display(int width, int height, const char* caption);
    ~Display();
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    SDL_Surface* getSurface() { return surface; }
    int getWidth() { return surface->w; }
    int getHeight() { return surface->h; }
    void setCaption(const char* caption);
    // Sizes below 1 become 1. Throws GraphicsError, after shutting SDL down, on failure.
    void setVideoMode(int width, int height);

    // Registers a widget once and optimizes it for the current screen.
    void addWidget(Displayable* widget);
    void removeWidget(Displayable* widget);
    // Only a registered widget can take the keyboard focus.
    void setFocus(Displayable* widget);

    // Routes one event by its type. Throws DisplayQuit when the window is closed.
    void dispatch(SDL_Event& event);
    // Hands the event to the first widget that claims the point.
    void dispatch(SDL_Event& event, int x, int y);
    // Paints every widget in order and pushes what they painted in one update call; a
    // rectangle that lies inside another is pushed as part of that one.
    void draw();
    void updateRegion(SDL_Rect& rect);

    // The rectangles pushed by the last draw, clipped and merged, for tests and tools.
    const std::vector<SDL_Rect>& lastRegions() const { return regions; }

private:
    SDL_Surface* surface;
    std::vector<Displayable*> widgets;
    Displayable* focus;
    std::vector<SDL_Rect> regions;  // kept between frames so that a frame allocates nothing
};

// The base of every widget: a rectangle, a visibility flag and a flag asking for the
// rebuilding of data that depend on the screen surface.
class Displayable {
public:
    Displayable();
    Displayable(int x, int y);
    Displayable(int x, int y, int w, int h);
    virtual ~Displayable();
    Displayable(const Displayable&) = delete;
    Displayable& operator=(const Displayable&) = delete;

    // Paints onto the surface; returns the rectangle painted, or null.
    virtual SDL_Rect* draw(SDL_Surface* surface);
    virtual void event(SDL_Event& event, Display& display);
    virtual SDL_Rect* getRect();
    // True when the screen point belongs to the widget; the base widget claims none.
    virtual bool inRegion(int x, int y);
    // Position and size are truncated to 16 bits.
    virtual void move(int x, int y);
    // Rebuilds whatever depends on the screen's pixel format or size.
    virtual void optimize(SDL_Surface* surface);
    virtual void resize(int w, int h);

    bool isVisible() const { return visible; }

protected:
    SDL_Rect rect;
    bool visible;
    bool needsOptimize;
};

// Paints the whole screen in one colour.
class Background : public Displayable {
public:
    Background(int red, int green, int blue);

    // The new colour shows from the next frame.
    void setColor(int red, int green, int blue);
    int getRed() const { return red; }
    int getGreen() const { return green; }
    int getBlue() const { return blue; }

    void optimize(SDL_Surface* surface) override;
    SDL_Rect* draw(SDL_Surface* surface) override;

protected:
    int red;
    int green;
    int blue;
    Uint32 mappedColor;
};

// Paints its own rectangle in one colour.
class Rectangle : public Background {
public:
    // Right and bottom are exclusive. REQUIRES: right >= left, bottom >= top.
    Rectangle(int left, int right, int top, int bottom, int red, int green, int blue);

    void optimize(SDL_Surface* surface) override;
    SDL_Rect* draw(SDL_Surface* surface) override;
};

// One line of text in the bitmap font of "font.png": one row of 128 equal glyph cells.
// Each widget loads its own copy of the font.
class Text : public Displayable {
public:
    // Loads "font.png" from the working directory. Throws GraphicsError.
    Text(int x, int y, std::string text);
    ~Text() override;

    // Bytes of 128 and above are stored as 0. Shows from the next frame.
    virtual void setText(std::string newText);
    std::string getText() const { return text; }

    void optimize(SDL_Surface* surface) override;
    SDL_Rect* draw(SDL_Surface* surface) override;

protected:
    int glyphWidth;
    SDL_Surface* fontImage;
    SDL_Surface* displayFont;
    std::string text;
};

// A label followed by an integer, in 64 bits so that the day can be shown however long the
// program runs. Setters render only when the value changes.
class Number : public Text {
public:
    Number(int x, int y, std::int64_t number);
    // An empty label leaves the widget blank until its next change.
    Number(int x, int y, std::int64_t number, std::string label);
    ~Number() override;

    std::int64_t getNumber() const { return number; }
    void setNumber(std::int64_t newNumber);
    void inc();
    void dec();
    std::string getLabel() const { return label; }
    void setLabel(std::string newLabel);
    // Rebuilds the text from the label and the number.
    void render();

protected:
    std::string label;
    std::int64_t number;
};

// A box glyph, a space and a label. Setters render only when the state changes.
class Check : public Text {
public:
    Check(int x, int y, bool isChecked);
    // An empty label leaves the widget blank until its next change.
    Check(int x, int y, bool isChecked, std::string label);
    ~Check() override;

    bool getIsChecked() const { return isChecked; }
    void setCheck(bool checked);
    void check();
    void uncheck();
    void toggle();
    std::string getLabel() const { return label; }
    void setLabel(std::string newLabel);
    // Rebuilds the text: byte 2 (ticked) or 1 (empty), a space, the label.
    void render();

protected:
    std::string label;
    bool isChecked;
};
