// `pondmice-lab asm`: a listing on standard input, the genome in hex on standard output.
#include <CLI/CLI.hpp>
#include <iostream>
#include <sstream>

#include "creatures/disassembler.h"
#include "lab/commands/commands.h"

CLI::App* addAsmCommand(CLI::App& app, AsmSettings&) {
    CLI::App* sub =
        app.add_subcommand("asm", "Turn a genome listing on standard input back into hex bytes.");
    sub->footer(
        "Reads what `disasm` and `run --genomes` write; offsets before ':' and comments after\n"
        "';' or '#' are ignored, so a listing can be edited by hand. The output feeds\n"
        "`run --add-genome`.\n\n"
        "Example: printf 'ld r1, 3\\neat\\nmove\\njmp r1\\n' | pondmice-lab asm > walker.hex");
    return sub;
}

int asmCommand(const AsmSettings&, std::istream& in, std::ostream& out, std::ostream& err) {
    std::ostringstream text;
    text << in.rdbuf();
    Genome genome;
    std::string error;
    if (!assemble(text.str(), genome, error)) {
        err << "pondmice-lab asm: standard input, " << error << "\n";
        return kBadUsage;
    }
    out << hexGenome(genome) << std::flush;
    return out ? kDone : kFailed;
}
