// What the lab's tests share: pondmice-lab run in this process, and a file's bytes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lab/commands/commands.h"
#include "support/folder_listing.h"
#include "support/scratch_folder.h"

namespace fs = std::filesystem;

// What a run of the tool gave: its status and both of its streams.
struct Result {
    int status;
    std::string out;
    std::string err;
};

// pondmice-lab with `args` (the program's name is added), reading `input` as standard input.
inline Result lab(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), "pondmice-lab");
    std::istringstream in(input);
    std::ostringstream out, err;
    const int status = runLab(args, in, out, err);
    return {status, out.str(), err.str()};
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
