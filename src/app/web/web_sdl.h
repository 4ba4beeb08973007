// Emscripten's SDL 1.2 (JavaScript over a canvas) where it falls short of what the toolkit
// and the program use: the browser build includes this header first in every file of both
// (CMake's -include), and it puts the program's own versions in place of
//   - SDL_RWFromFile and SDL_RWFromConstMem: Emscripten's streams are numbers that only its
//     own image loader understands: SDL_RWread through one calls a function that does not
//     exist, and the first stream of all is numbered 0, which reads as a null pointer;
//   - SDL_SetError and SDL_GetError: Emscripten's drop every message and answer "unknown
//     SDL-emscripten error";
//   - IMG_Load_RW: Emscripten's says nothing about why an image could not be decoded;
//   - SDL_image's tests and decoders by format (IMG_isPNG, IMG_LoadPNG_RW, ...), which
//     Emscripten's lacks: the browser build reads PNG files only, decoded by stb_image, so
//     the test for PNG is SDL_image's and every other test answers no;
//   - filledCircleRGBA: Emscripten's SDL has no SDL_gfx;
//   - SDL_MUSTLOCK: Emscripten's surfaces keep their pixels in a canvas, and only a locked
//     one has them in memory, whatever its flags say;
//   - SDL_SetVideoMode: the page's canvas is refreshed from the screen's memory at every
//     unlock, and that memory is not read back at a lock (see pondmiceWebTuneSdl), so it
//     has to start cleared, as a desktop window does.
// The desktop build never sees it.
#pragma once

#include <SDL.h>
#include <SDL_gfxPrimitives.h>
#include <SDL_image.h>

#ifdef __cplusplus
extern "C" {
#endif

// A stream over a file of the page's file system, read with stdio. Null, with the error
// "Couldn't open <file>", when the file cannot be opened.
SDL_RWops* pondmiceWebRWFromFile(const char* file, const char* mode);
// A stream over the bytes given, which must outlive it.
SDL_RWops* pondmiceWebRWFromConstMem(const void* memory, int size);
void pondmiceWebSetError(const char* format, ...);
// The last message set, else Emscripten's own.
const char* pondmiceWebGetError(void);
// Emscripten's decoder (stb_image) on the bytes of one of the streams above, with the
// decoder's reason as the error when it fails.
SDL_Surface* pondmiceWebLoadRW(SDL_RWops* source, int freeSource);
SDL_Surface* pondmiceWebSetVideoMode(int width, int height, int bitsPerPixel, Uint32 flags);
// SDL_image's test for a PNG: its signature at the stream's position, which is kept.
int pondmiceWebIsPng(SDL_RWops* source);
// Every other format's test: no.
int pondmiceWebIsOther(SDL_RWops* source);
// A PNG from the stream, which stays open.
SDL_Surface* pondmiceWebLoadPng(SDL_RWops* source);
// Every other format's decoder: null, with the error that the format is not read here.
SDL_Surface* pondmiceWebLoadOther(SDL_RWops* source);
// The pixels of SDL_gfx's filledCircleRGBA. REQUIRES: alpha is 255 (no blending is done).
int pondmiceWebFilledCircleRGBA(SDL_Surface* surface, Sint16 x, Sint16 y, Sint16 radius, Uint8 r,
                                Uint8 g, Uint8 b, Uint8 alpha);

#ifdef __cplusplus
}
#endif

#define SDL_RWFromFile pondmiceWebRWFromFile
#define SDL_RWFromConstMem pondmiceWebRWFromConstMem
#define SDL_SetError pondmiceWebSetError
#define SDL_GetError pondmiceWebGetError
#define IMG_Load_RW pondmiceWebLoadRW
#define IMG_isPNG pondmiceWebIsPng
#define IMG_LoadPNG_RW pondmiceWebLoadPng
#define IMG_isBMP pondmiceWebIsOther
#define IMG_isCUR pondmiceWebIsOther
#define IMG_isGIF pondmiceWebIsOther
#define IMG_isICO pondmiceWebIsOther
#define IMG_isJPG pondmiceWebIsOther
#define IMG_isLBM pondmiceWebIsOther
#define IMG_isPCX pondmiceWebIsOther
#define IMG_isPNM pondmiceWebIsOther
#define IMG_isTIF pondmiceWebIsOther
#define IMG_isWEBP pondmiceWebIsOther
#define IMG_isXCF pondmiceWebIsOther
#define IMG_isXPM pondmiceWebIsOther
#define IMG_isXV pondmiceWebIsOther
#define IMG_LoadBMP_RW pondmiceWebLoadOther
#define IMG_LoadCUR_RW pondmiceWebLoadOther
#define IMG_LoadGIF_RW pondmiceWebLoadOther
#define IMG_LoadICO_RW pondmiceWebLoadOther
#define IMG_LoadJPG_RW pondmiceWebLoadOther
#define IMG_LoadLBM_RW pondmiceWebLoadOther
#define IMG_LoadPCX_RW pondmiceWebLoadOther
#define IMG_LoadPNM_RW pondmiceWebLoadOther
#define IMG_LoadTGA_RW pondmiceWebLoadOther
#define IMG_LoadTIF_RW pondmiceWebLoadOther
#define IMG_LoadWEBP_RW pondmiceWebLoadOther
#define IMG_LoadXCF_RW pondmiceWebLoadOther
#define IMG_LoadXPM_RW pondmiceWebLoadOther
#define IMG_LoadXV_RW pondmiceWebLoadOther
#define filledCircleRGBA pondmiceWebFilledCircleRGBA
#define SDL_SetVideoMode pondmiceWebSetVideoMode
#undef SDL_MUSTLOCK
#define SDL_MUSTLOCK(surface) 1
