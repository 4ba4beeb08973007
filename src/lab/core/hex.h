// Genomes in hex, as asm writes them and --add-genome reads them.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

// Hex text to bytes; an Error naming the character offset of the first fault.
Error parseHexGenome(const std::string& text, std::vector<unsigned char>& genome);
// Two digits a byte, 32 bytes a line.
std::string hexGenome(const std::vector<unsigned char>& genome);
