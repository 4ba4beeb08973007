// The loading of the font image: the file is read whole, with a size limit, and the image
// size it declares is checked before SDL_image decodes anything.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <string>

// Limits of a font image, ample for any real font: 128 glyph cells of 64 by 128 pixels fit,
// and the shipped font (896 by 14) uses about one per cent of them. Each text widget keeps
// two copies of its font, so the pixel limit bounds what fonts cost: 4 MB a copy.
constexpr long long kMaxFontPixels = 1 << 20;
// SDL 1.2 makes no surface 16384 pixels wide or wider, and SDL_image's GIF decoder writes
// into the surface it failed to make.
constexpr long long kMaxFontWidth = 16383;
constexpr long long kMaxFontHeight = 32767;
// Far beyond any font file; the file is refused at this size, so that a file without end
// cannot hang the load.
constexpr std::size_t kMaxFontBytes = std::size_t{16} << 20;

// What a file claims to be, read from its first bytes as SDL_image reads them.
struct DeclaredImage {
    const char* format;  // "PNG", "GIF", ...; null when SDL_image reads no such image
    long long width;
    long long height;
    std::string problem;  // empty when the file may be decoded
};

// The format SDL_image would pick for these bytes and the image size the file declares,
// with the first reason to refuse it (a size no font can have, a header that cannot be read,
// a field that SDL_image's decoder would trust past its buffers).
DeclaredImage declaredImage(const unsigned char* data, std::size_t size);

// The image in the bytes, or null with the reason set. Decodes only what declaredImage
// lets through, with the decoder of the format it names.
SDL_Surface* decodeFontImage(const unsigned char* data, std::size_t size, std::string& reason);

// The image in the named file. Only a regular file is read; it is opened without blocking,
// so that a FIFO or a device of that name cannot stall the program. The surface belongs
// to the caller. Throws GraphicsError: "Couldn't load font file", the path and the reason.
SDL_Surface* loadFontImage(const char* path);

// The font that every text widget made from now on reads: the image in these bytes, in
// place of the file "font.png" of the working directory, for a tool that carries its own
// font; null goes back to the file. The bytes are not copied and must outlive the widgets
// made meanwhile.
void useFontBytes(const unsigned char* data, std::size_t size);
// The font for a text widget: the bytes given to useFontBytes, else the file. Throws
// GraphicsError as loadFontImage does.
SDL_Surface* loadWidgetFont(const char* path);
