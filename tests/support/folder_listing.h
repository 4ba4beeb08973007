// What a folder holds, as one line for a test to compare: the names sorted, a link marked
// @, a FIFO |, a character device % and a folder /.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

inline std::string folderListing(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const fs::file_status st = fs::symlink_status(entry.path());
        std::string name = entry.path().filename().string();
        if (fs::is_symlink(st)) name += "@";
        if (fs::is_fifo(st)) name += "|";
        if (fs::is_character_file(st)) name += "%";
        if (fs::is_directory(st)) name += "/";
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::string line;
    for (const std::string& n : names) line += (line.empty() ? "" : " ") + n;
    return line;
}
