// What the lab's tests share: pondmice-lab run in this process, and a file's bytes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "creatures/disassembler.h"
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

// A genome from its listing, as asm reads one; a listing that does not assemble fails the test.
inline Genome assembled(const char* listing) {
    Genome genome;
    std::string error;
    EXPECT_TRUE(assemble(listing, genome, error)) << error;
    return genome;
}

// Eats four times, steps, divides, and goes round again; the last two bytes never run.
inline const char* const kWalker = "ld r1, 2\neat\neat\neat\neat\nmove\ndiv\njmp r1\ninc\ninc\n";
// Eats and walks but never divides; the last two bytes never run.
inline const char* const kNeverDivides = "ld r1, 2\neat\nmove\njmp r1\ninc\ninc\n";
