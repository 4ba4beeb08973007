// Writes the dish's table of parameters, dish-parameters.js, from the one table the lab
// checks them with: each parameter's option name, explanation, default and fixed range, and
// the same parameter in plain words, the table's second column (lab/parameters.cpp).
// Run at build time (under Node), so the page never holds a copy made by hand.
#include <cstdio>
#include <string>

#include "lab/core/labsnapshot.h"
#include "lab/core/parameters.h"
#include "world/configcheck.h"
#include "world/sim.h"

namespace {

std::string quoted(const char* text) {
    std::string out = "\"";
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '"' || *c == '\\') out += '\\';
        out += *c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: dish_parameters OUT.js\n");
        return 2;
    }
    std::string js =
        "// Made by the build from the lab's table of parameters; do not edit.\n"
        "window.dishParameters = [\n";
    const Config defaults = defaultConfig();
    for (int i = 0; i < kConfigFieldCount; ++i) {
        const ConfigField& f = configFields()[static_cast<std::size_t>(i)];
        js += "  {option: " + quoted(f.option) + ", field: " + quoted(f.name) +
              ", help: " + quoted(f.help) + ", plain: " + quoted(parameterPlainWords(i)) +
              ", default: " + std::to_string(defaults.*f.member) +
              ", min: " + std::to_string(f.min) + ", max: " + std::to_string(f.max) + "},\n";
    }
    js += "];\n";
    // The dish's own setting of the rows, in the lab's range for --every.
    js += "window.dishEvery = {default: 100, min: 1, max: " + std::to_string(kMaxRunDays) + "};\n";
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr || std::fputs(js.c_str(), out) < 0 || std::fclose(out) != 0) {
        std::fprintf(stderr, "dish_parameters: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
