// Where the lab's window and pictures find their font: wherever pondmice-lab is started.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "lab/commands/commands.h"

namespace {

bool isRegularFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string workingFolder() {
    std::vector<char> name(4096);
    if (getcwd(name.data(), name.size()) == nullptr) return ".";
    return name.data();
}

// The installed data folder, found from where the running executable is, so that a tree
// installed under any prefix (or moved whole) finds its own font.
std::string installedDataFolder() {
    std::error_code failed;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (failed) return PONDMICE_INSTALLED_DATA_DIR;
    return (exe.parent_path() / PONDMICE_DATA_FROM_BIN).lexically_normal().string();
}

}  // namespace

std::vector<std::string> fontFolders() {
    return {installedDataFolder(), PONDMICE_BUILD_DATA_DIR, workingFolder()};
}

Error chooseFont(const std::optional<std::string>& given) {
    if (given) {
        // The loader says what is wrong with a file named by hand.
        setFontFile(*given);
        return {};
    }
    const std::vector<std::string> folders = fontFolders();
    for (const std::string& folder : folders) {
        const std::string path = folder + "/font.png";
        if (isRegularFile(path)) {
            setFontFile(path);
            return {};
        }
    }
    return Error("no font.png in " + folders[0] + ", in " + folders[1] +
                 " or in the working folder " + folders[2] + "; --font FILE names one");
}
