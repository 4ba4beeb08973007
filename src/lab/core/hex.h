// Genomes in hex, as asm writes them and --add-genome reads them.
#pragma once

#include <string>
#include <vector>

// Hex text to bytes; false with error naming the character offset of the first fault.
bool parseHexGenome(const std::string& text, std::vector<unsigned char>& genome,
                    std::string& error);
// Two digits a byte, 32 bytes a line.
std::string hexGenome(const std::vector<unsigned char>& genome);
