#include "lab/core/hex.h"

#include <cctype>

bool parseHexGenome(const std::string& text, std::vector<unsigned char>& genome,
                    std::string& error) {
    std::vector<unsigned char> bytes;
    int high = -1;
    std::size_t highAt = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isspace(c)) {
            if (high >= 0) {
                error =
                    "byte " + std::to_string(highAt) + ": a lone hex digit; bytes are two digits";
                return false;
            }
            continue;
        }
        if (!std::isxdigit(c)) {
            error = "byte " + std::to_string(i) + ": '" + std::string(1, static_cast<char>(c)) +
                    "' is not a hex digit";
            return false;
        }
        const int digit = std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10;
        if (high < 0) {
            high = digit;
            highAt = i;
        } else {
            bytes.push_back(static_cast<unsigned char>(high << 4 | digit));
            high = -1;
        }
    }
    if (high >= 0) {
        error = "byte " + std::to_string(highAt) + ": a lone hex digit; bytes are two digits";
        return false;
    }
    if (bytes.empty()) {
        error = "no bytes: a genome has at least one";
        return false;
    }
    genome = std::move(bytes);
    return true;
}

std::string hexGenome(const std::vector<unsigned char>& genome) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < genome.size(); ++i) {
        out += digits[genome[i] >> 4];
        out += digits[genome[i] & 15];
        out += (i % 32 == 31 || i + 1 == genome.size()) ? '\n' : ' ';
    }
    return out;
}
