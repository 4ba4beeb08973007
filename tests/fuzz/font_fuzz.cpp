// The font loader over arbitrary bytes: whatever a file holds, the loader returns an image
// or a reason, in bounded time and memory, with nothing the sanitizers object to.
#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "graphics/fontfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string reason;
    SDL_Surface* image = decodeFontImage(data, size, reason);
    if (image != nullptr) {
        SDL_FreeSurface(image);
    } else if (reason.empty()) {
        __builtin_trap();  // a refusal must say why
    }
    return 0;
}
