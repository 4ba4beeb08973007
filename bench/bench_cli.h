// Command-line parsing shared by the benchmarks: usage errors end with status 2.
#pragma once

#include <CLI/CLI.hpp>

namespace bench {

// Parses the command line. Returns -1 to go on, or the status to end with: 0 after --help,
// 2 after a wrong command line, whose message names the option.
inline int parse(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return 2;
    }
    return -1;
}

}  // namespace bench
