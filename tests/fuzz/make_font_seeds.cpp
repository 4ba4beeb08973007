// Writes the font fuzzer's seeds into a directory: small whole images of every format that
// SDL_image recognises by content, the headers of the rest, and the variants that reach
// the fields the loader checks besides the size.
#include <cstdio>
#include <fstream>
#include <string>

#include "imagefiles.h"

namespace {

bool save(const std::string& dir, const std::string& name, const imagefiles::Bytes& bytes) {
    std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = true;
    for (const std::string& format : imagefiles::wholeFormats()) {
        for (auto [w, h] : {std::pair{128, 2}, std::pair{5, 3}, std::pair{1, 1}}) {
            ok &= save(dir, format + "-" + std::to_string(w) + "x" + std::to_string(h),
                       imagefiles::image(format, w, h));
        }
    }
    for (const char* format : {"JPEG", "WEBP", "XCF"}) {
        ok &= save(dir, std::string(format) + "-header", imagefiles::header(format, 128, 2));
    }
    ok &= save(dir, "BMP-8bit", imagefiles::bmpWithPalette(16, 2, 4));
    ok &= save(dir, "GIF-code8", imagefiles::gifWithCodeSize(16, 2, 8));
    ok &= save(dir, "LBM-colours16", imagefiles::lbmWithColours(16, 2, 16));
    if (!ok) std::fprintf(stderr, "%s: cannot write the seeds into %s\n", argv[0], dir.c_str());
    return ok ? 0 : 1;
}
