// `pondmice-lab disasm`: a genome in hex on standard input, its listing on standard output.
#include <CLI/CLI.hpp>
#include <iostream>
#include <sstream>

#include "creatures/disassembler.h"
#include "lab/commands/commands.h"

CLI::App* addDisasmCommand(CLI::App& app, DisasmSettings&) {
    CLI::App* sub = app.add_subcommand(
        "disasm", "List a genome given in hex on standard input, one instruction a line.");
    sub->footer(
        "Whitespace between bytes is ignored. The listing reads back with `asm`.\n\n"
        "Example: echo '20 c8 94 2c 0e 0f 0d' | pondmice-lab disasm");
    return sub;
}

int disasmCommand(const DisasmSettings&, std::istream& in, std::ostream& out, std::ostream& err) {
    std::ostringstream text;
    text << in.rdbuf();
    std::vector<unsigned char> genome;
    if (Error e = parseHexGenome(text.str(), genome)) {
        err << "pondmice-lab disasm: standard input, " << e.message() << "\n";
        return kBadUsage;
    }
    out << disassemble(genome) << std::flush;
    return out ? kDone : kFailed;
}
