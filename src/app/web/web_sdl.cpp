// The program's own versions of the pieces that Emscripten's SDL lacks.
#include "app/web/web_sdl.h"

// This file defines the replacements, so it calls Emscripten's originals by their names.
#undef SDL_RWFromFile
#undef SDL_RWFromConstMem
#undef SDL_SetError
#undef SDL_GetError
#undef IMG_Load_RW
#undef filledCircleRGBA
#undef SDL_SetVideoMode

#include <algorithm>
#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "app/web/disc.h"

// Declared by hand from stb_image; pondmiceWebLoadRW reads it straight after a failed decode and
// allows for a null answer.
extern "C" const char* stbi_failure_reason(void);
// In library_web.js.
extern "C" void pondmiceWebTuneSdl(void);

namespace {

// A stream of our own is the SDL_RWops that SDL's macros call through, followed by what it
// reads: a file, or bytes in memory.
struct Stream {
    // Has to stay the first member: streamOf turns a pointer to it back into the whole Stream.
    SDL_RWops ops;
    // Null for a stream over memory, which is how closeStream knows there is nothing to fclose.
    std::FILE* file;
    const unsigned char* bytes;
    long size;
    // Stays within 0 and size, so that size - at in readMemory is never negative before its cast
    // to size_t.
    long at;
};

// Valid only for a pointer that openStream returned; for any other the cast reaches past what is
// there.
Stream& streamOf(SDL_RWops* ops) {
    return *reinterpret_cast<Stream*>(ops);
}

// The streams handed out and not yet closed.
std::set<SDL_RWops*>& openStreams() {
    static std::set<SDL_RWops*> streams;
    return streams;
}

// fseek reports only success or failure, so the new position that SDL expects comes from ftell.
long seekFile(SDL_RWops* ops, long offset, int whence) {
    if (std::fseek(streamOf(ops).file, offset, whence) != 0) return -1;
    return std::ftell(streamOf(ops).file);
}

size_t readFile(SDL_RWops* ops, void* into, size_t size, size_t count) {
    return std::fread(into, size, count, streamOf(ops).file);
}

size_t writeFile(SDL_RWops* ops, const void* from, size_t size, size_t count) {
    return std::fwrite(from, size, count, streamOf(ops).file);
}

long seekMemory(SDL_RWops* ops, long offset, int whence) {
    Stream& s = streamOf(ops);
    // Any whence other than SEEK_SET and SEEK_CUR counts from the end.
    const long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s.at : s.size;
    // The end itself is a valid position, and a refused seek leaves the stream where it was. With
    // size 10 and at 4, an offset of 6 from SEEK_CUR gives 10, and one of -5 gives -1 and is
    // refused.
    if (base + offset < 0 || base + offset > s.size) return -1;
    s.at = base + offset;
    return s.at;
}

size_t readMemory(SDL_RWops* ops, void* into, size_t size, size_t count) {
    Stream& s = streamOf(ops);
    // Keeps the division below from dividing by zero.
    if (size == 0) return 0;
    // Whole items only, as fread counts them: with 10 bytes left, a request for 5 items of 4 bytes
    // copies 2 items and leaves the last 2 bytes unread.
    const size_t whole = std::min(count, static_cast<size_t>(s.size - s.at) / size);
    std::memcpy(into, s.bytes + s.at, whole * size);
    s.at += static_cast<long>(whole * size);
    return whole;
}

size_t writeNothing(SDL_RWops*, const void*, size_t, size_t) {
    return 0;
}

// Frees the stream even when fclose fails; the -1 only reports it. The pointer leaves the set
// before the delete, so that a freed address is not taken for an open stream.
int closeStream(SDL_RWops* ops) {
    openStreams().erase(ops);
    const int status = streamOf(ops).file != nullptr ? std::fclose(streamOf(ops).file) : 0;
    delete &streamOf(ops);
    return status == 0 ? 0 : -1;
}

// Takes ownership of the stream, which closeStream later deletes.
SDL_RWops* openStream(Stream* stream) {
    stream->ops.close = closeStream;
    openStreams().insert(&stream->ops);
    return &stream->ops;
}

// Until the first message is set, pondmiceWebGetError passes on Emscripten's answer.
bool errorSet = false;
char errorText[1024];

}  // namespace

extern "C" {

SDL_RWops* pondmiceWebRWFromFile(const char* file, const char* mode) {
    std::FILE* opened = std::fopen(file, mode);
    if (opened == nullptr) {
        // The words of the desktop's SDL 1.2.
        pondmiceWebSetError("Couldn't open %s", file);
        return nullptr;
    }
    auto* stream = new Stream{};
    stream->ops.seek = seekFile;
    stream->ops.read = readFile;
    stream->ops.write = writeFile;
    stream->file = opened;
    return openStream(stream);
}

SDL_RWops* pondmiceWebRWFromConstMem(const void* memory, int size) {
    auto* stream = new Stream{};
    stream->ops.seek = seekMemory;
    stream->ops.read = readMemory;
    stream->ops.write = writeNothing;
    stream->bytes = static_cast<const unsigned char*>(memory);
    stream->size = size;
    return openStream(stream);
}

void pondmiceWebSetError(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    // A longer message is cut to 1023 characters and its terminator. The buffer is shared, so text
    // obtained from pondmiceWebGetError changes with the next message.
    std::vsnprintf(errorText, sizeof errorText, format, args);
    va_end(args);
    errorSet = true;
}

const char* pondmiceWebGetError(void) {
    return errorSet ? errorText : SDL_GetError();
}

SDL_Surface* pondmiceWebLoadRW(SDL_RWops* source, int freeSource) {
    // The pointer is only looked up, not followed, because a stream from elsewhere need not be a
    // real address.
    if (openStreams().count(source) == 0) {
        pondmiceWebSetError("Not a stream of the program's");
        return nullptr;
    }
    // Emscripten's loader reads only its own streams: it gets the bytes left in ours.
    std::vector<unsigned char> bytes;
    unsigned char block[4096];
    // Items of one byte make the result a byte count, so a short last block is kept: 5000 bytes
    // arrive as 4096, then 904, then 0, which ends the loop.
    for (size_t got; (got = source->read(source, block, 1, sizeof block)) > 0;)
        bytes.insert(bytes.end(), block, block + got);
    // The bytes are already copied, so the source can go before decoding, whether or not that
    // succeeds.
    if (freeSource) closeStream(source);
    // With the macros undefined above, both calls reach Emscripten's functions. The last argument
    // has the loader free the temporary stream, while bytes lives on until the return.
    SDL_Surface* image =
        IMG_Load_RW(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())), 1);
    if (image == nullptr) {
        const char* why = stbi_failure_reason();
        pondmiceWebSetError("Couldn't decode the image (%s)",
                            why != nullptr ? why : "no reason given");
    }
    return image;
}

int pondmiceWebIsPng(SDL_RWops* source) {
    const long start = source->seek(source, 0, SEEK_CUR);
    unsigned char magic[4] = {};
    // Fewer than four bytes read means no PNG, and the count is tested before the bytes are.
    const bool png = source->read(source, magic, 1, 4) == 4 && magic[0] == 0x89 &&
                     magic[1] == 'P' && magic[2] == 'N' && magic[3] == 'G';
    source->seek(source, start, SEEK_SET);
    return png ? 1 : 0;
}

int pondmiceWebIsOther(SDL_RWops*) {
    return 0;
}

SDL_Surface* pondmiceWebLoadPng(SDL_RWops* source) {
    return pondmiceWebLoadRW(source, 0);
}

SDL_Surface* pondmiceWebLoadOther(SDL_RWops*) {
    pondmiceWebSetError("The browser build reads PNG images only");
    return nullptr;
}

SDL_Surface* pondmiceWebSetVideoMode(int width, int height, int bitsPerPixel, Uint32 flags) {
    pondmiceWebTuneSdl();
    SDL_Surface* screen = SDL_SetVideoMode(width, height, bitsPerPixel, flags);
    // The pixels are in memory only between lock and unlock, and the unlock carries the cleared
    // screen to the canvas. If the lock fails, the screen is returned without being cleared.
    if (screen != nullptr && SDL_LockSurface(screen) == 0) {
        std::memset(screen->pixels, 0, static_cast<size_t>(screen->pitch) * screen->h);
        SDL_UnlockSurface(screen);
    }
    return screen;
}

int pondmiceWebFilledCircleRGBA(SDL_Surface* surface, Sint16 x, Sint16 y, Sint16 radius, Uint8 r,
                                Uint8 g, Uint8 b, Uint8 alpha) {
    // Checked only in builds with assertions; without them alpha is ignored and the disc is drawn
    // opaque.
    assert(alpha == 255);
    (void)alpha;
    fillDisc(surface, x, y, radius, SDL_MapRGB(surface->format, r, g, b));
    return 0;
}

}  // extern "C"
