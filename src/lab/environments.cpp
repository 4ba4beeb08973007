// Environment files as the lab reads them (environments.h).
#include "lab/environments.h"

#include <png.h>

#include <cstring>

#include "base/files.h"

namespace {

// The folder of a path, with its slash; empty for a bare name.
std::string folderPart(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

}  // namespace

Error readGreyPng(const std::string& path, GreyImage& image) {
    std::vector<unsigned char> bytes;
    if (Error e = readWholeFile(
            path, {kMaxEnvironmentPicture, "The picture is too large for a map"}, bytes))
        return e.within(path);
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()) == 0) {
        const std::string why = png.message;
        png_image_free(&png);
        return Error(path + ": not a PNG picture (" + why + ")");
    }
    if (png.width > 16384 || png.height > 16384) {
        png_image_free(&png);
        return Error(path + ": " + std::to_string(png.width) + "x" + std::to_string(png.height) +
                     " is larger than a map (16384x16384 at most)");
    }
    // Grey as libpng makes it from colour, alpha dropped over black: a map's value is its
    // brightness.
    png.format = PNG_FORMAT_GRAY;
    GreyImage read;
    read.width = static_cast<int>(png.width);
    read.height = static_cast<int>(png.height);
    read.grey.resize(PNG_IMAGE_SIZE(png));
    if (png_image_finish_read(&png, nullptr, read.grey.data(), 0, nullptr) == 0) {
        const std::string why = png.message;
        png_image_free(&png);
        return Error(path + ": the PNG picture is damaged (" + why + ")");
    }
    image = std::move(read);
    return {};
}

Error loadEnvironmentFile(const std::string& path, const Config& config, LoadedEnvironment& out) {
    std::vector<unsigned char> bytes;
    if (Error e =
            readWholeFile(path, {kMaxEnvironmentBytes, "Too large for an environment file"}, bytes))
        return e.within(path);
    const std::string folder = folderPart(path);
    const ImageReader images = [&folder](const std::string& name, GreyImage& image) {
        return readGreyPng(!name.empty() && name[0] == '/' ? name : folder + name, image);
    };
    return readEnvironment(std::string(bytes.begin(), bytes.end()), path, config, images, out);
}
