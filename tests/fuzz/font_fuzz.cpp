// The font loader over arbitrary bytes: whatever a file holds, the loader returns an image
// or a reason, in bounded time and memory, with nothing the sanitizers object to. Every
// input is also loaded as a file, through the reading rules of the file layer, and must
// come out the same way.
#include <SDL.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/graphics_error.h"
#include "graphics/fontfile.h"

namespace {

// The input as a file in memory, so that no run writes to the disk.
std::string asFile(const std::uint8_t* data, std::size_t size) {
    static const int fd = memfd_create("font", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        __builtin_trap();
    return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string reason;
    SDL_Surface* image = decodeFontImage(data, size, reason);
    const bool decoded = image != nullptr;
    if (image != nullptr) {
        SDL_FreeSurface(image);
    } else if (reason.empty()) {
        __builtin_trap();  // a refusal must say why
    }
    const std::string path = asFile(data, size);
    try {
        SDL_Surface* loaded = loadFontImage(path.c_str());
        SDL_FreeSurface(loaded);
        if (!decoded) __builtin_trap();  // the file loads where the bytes did not
    } catch (const GraphicsError& e) {
        // Only the file's reason may differ: the same refusal, named by its path.
        if (decoded ||
            e.getMessage() != "GraphicsError: Couldn't load font file " + path + ": " + reason)
            __builtin_trap();
    }
    return 0;
}
