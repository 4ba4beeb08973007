#include "lab/core/hex.h"

#include <cctype>

Error parseHexGenome(const std::string& text, std::vector<unsigned char>& genome) {
    std::vector<unsigned char> bytes;
    int high = -1;
    std::size_t highAt = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isspace(c)) {
            if (high >= 0) {
                return Error("byte " + std::to_string(highAt) +
                             ": a lone hex digit; bytes are two digits");
            }
            continue;
        }
        if (!std::isxdigit(c)) {
            return Error("byte " + std::to_string(i) + ": '" +
                         std::string(1, static_cast<char>(c)) + "' is not a hex digit");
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
        return Error("byte " + std::to_string(highAt) + ": a lone hex digit; bytes are two digits");
    }
    if (bytes.empty()) {
        return Error("no bytes: a genome has at least one");
    }
    genome = std::move(bytes);
    return Error();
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
