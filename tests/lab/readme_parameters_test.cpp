// The README's table of parameters is the lab's own table: every option with its default,
// its range and its explanation, in the record's order.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "world/configcheck.h"
#include "world/sim.h"

namespace {

std::string expectedTable() {
    const Config defaults = defaultConfig();
    std::string table = "| option | default | allowed | what it does |\n|---|---|---|---|\n";
    for (const ConfigField& f : configFields()) {
        table += "| `--" + std::string(f.option) + "` | " + std::to_string(defaults.*f.member) +
                 " | " + std::to_string(f.min) + " to " + std::to_string(f.max) + " | " + f.help +
                 " |\n";
    }
    return table;
}

TEST(ReadmeParameters, TheTableIsTheLabsOwn) {
    std::ifstream in(std::string(PONDMICE_SOURCE_DIR) + "/README.md");
    ASSERT_TRUE(in) << "no README.md";
    std::stringstream text;
    text << in.rdbuf();
    const std::string table = expectedTable();
    EXPECT_NE(text.str().find(table), std::string::npos)
        << "README.md's table of parameters differs from the lab's; it should read:\n"
        << table;
}

}  // namespace
