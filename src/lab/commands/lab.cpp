#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <new>

#include "lab/commands/commands.h"

namespace {

// The commands, in the order --help and the unknown-command line name them.
const std::vector<std::string> kCommands = {"run",   "watch", "disasm", "asm",
                                            "trace", "assay", "study"};

// Every command's settings and its part of the command line.
struct Commands {
    RunSettings run;
    WatchSettings watch;
    DisasmSettings disasm;
    AsmSettings assembler;
    TraceSettings trace;
    AssaySettings assay;
    StudySettings study;
    CLI::App* runApp = nullptr;
    CLI::App* watchApp = nullptr;
    CLI::App* disasmApp = nullptr;
    CLI::App* asmApp = nullptr;
    CLI::App* traceApp = nullptr;
    CLI::App* assayApp = nullptr;
    CLI::App* studyApp = nullptr;

    explicit Commands(CLI::App& app)
        : runApp(addRunCommand(app, run)),
          watchApp(addWatchCommand(app, watch)),
          disasmApp(addDisasmCommand(app, disasm)),
          asmApp(addAsmCommand(app, assembler)),
          traceApp(addTraceCommand(app, trace)),
          assayApp(addAssayCommand(app, assay)),
          studyApp(addStudyCommand(app, study)) {}
};

// "run, watch, ... and study".
std::string commandList() {
    std::string list;
    for (std::size_t i = 0; i < kCommands.size(); ++i) {
        if (i > 0) list += i + 1 == kCommands.size() ? " and " : ", ";
        list += kCommands[i];
    }
    return list;
}

// A first word that names no command gets one line of its own, before CLI11's.
bool unknownCommand(const std::vector<std::string>& args, std::ostream& err) {
    if (args.size() <= 1 || args[1].empty() || args[1][0] == '-') return false;
    if (std::find(kCommands.begin(), kCommands.end(), args[1]) != kCommands.end()) return false;
    err << "pondmice-lab: unknown command '" << args[1] << "': the commands are " << commandList()
        << " (see pondmice-lab --help)\n";
    return true;
}

// Runs the command the line named; its status.
int dispatch(Commands& c, const std::vector<std::string>& args, std::istream& in, std::ostream& out,
             std::ostream& err) {
    // Progress only for a person watching standard error.
    const bool watched = &err == &std::cerr && isatty(STDERR_FILENO) == 1;
    if (c.runApp->parsed()) {
        c.run.commandLine = args;
        c.run.progress = watched;
        return runCommand(c.run, err);
    }
    if (c.watchApp->parsed()) {
        c.watch.commandLine = args;
        return watchCommand(c.watch, out, err);
    }
    if (c.disasmApp->parsed()) return disasmCommand(c.disasm, in, out, err);
    if (c.asmApp->parsed()) return asmCommand(c.assembler, in, out, err);
    if (c.traceApp->parsed()) return traceCommand(c.trace, out, err);
    if (c.assayApp->parsed()) {
        c.assay.commandLine = args;
        c.assay.progress = watched;
        return assayCommand(c.assay, out, err);
    }
    if (c.studyApp->parsed()) {
        c.study.commandLine = args;
        return studyCommand(c.study, out, err);
    }
    return kBadUsage;
}

}  // namespace

int runLab(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err) {
    CLI::App app{
        "pondmice-lab: the pondmice world without a window, for repeatable runs, statistics,\n"
        "lineages, readable genomes, traces, assays and pictures.",
        "pondmice-lab"};
    app.require_subcommand(1);
    app.footer(
        "Run `pondmice-lab COMMAND --help` for a command's options.\n"
        "Exit status: 0 done, 1 the work failed (a file could not be written), 2 a bad\n"
        "command line or input.\n\n"
        "Example: 2000 days of seed 7, a row every 100 days, the top genomes and a picture:\n"
        "  pondmice-lab run --seed 7 --days 2000 --csv run.csv --genomes top.txt \\\n"
        "      --picture day2000.png --manifest run.json");
    Commands commands(app);
    if (unknownCommand(args, err)) return kBadUsage;
    std::vector<std::string> reversed(args.rbegin(), args.rend() - (args.empty() ? 0 : 1));
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        // The help of the command named, or of the tool.
        out << app.help();
        return kDone;
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) {
            out << app.help();
            return kDone;
        }
        err << "pondmice-lab: " << e.what() << "\n";
        if (args.size() <= 1) err << "Try pondmice-lab --help\n";
        return kBadUsage;
    }
    try {
        return dispatch(commands, args, in, out, err);
    } catch (const std::bad_alloc&) {
        // A world too large for this machine that the estimate let through: one line and
        // the status of work that failed, not an abort.
        err << "pondmice-lab: out of memory\n" << std::flush;
        return kFailed;
    }
}
