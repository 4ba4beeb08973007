// The guide's tables of the lab (docs/lab.md) are the lab's own: every parameter's option with
// its default, its range and its explanation, in the record's order; and the CSV's columns, as
// the header names them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "lab/core/stats.h"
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

std::string guidePage() {
    std::ifstream in(std::string(PONDMICE_SOURCE_DIR) + "/docs/lab.md");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(GuideParameters, TheTableIsTheLabsOwn) {
    const std::string text = guidePage();
    ASSERT_FALSE(text.empty()) << "no docs/lab.md";
    const std::string table = expectedTable();
    EXPECT_NE(text.find(table), std::string::npos)
        << "docs/lab.md's table of parameters differs from the lab's; it should read:\n"
        << table;
}

TEST(GuideColumns, TheTableIsTheCsvsOwn) {
    const std::string text = guidePage();
    ASSERT_FALSE(text.empty()) << "no docs/lab.md";
    const std::string table = csvColumnTable();
    EXPECT_NE(text.find("## The CSV's columns\n\n" + table), std::string::npos)
        << "docs/lab.md's table of the CSV's columns differs from the lab's; it should read:\n"
        << table;
    // Every column of the header is in it, in the header's order.
    std::size_t at = 0;
    std::string header = csvHeader();
    header.pop_back();
    for (std::size_t start = 0, end; start <= header.size(); start = end + 1) {
        end = std::min(header.find(',', start), header.size());
        const std::string name = "`" + header.substr(start, end - start) + "`";
        at = table.find(name, at);
        ASSERT_NE(at, std::string::npos) << name << " is not in the table, or out of order";
    }
}

}  // namespace
