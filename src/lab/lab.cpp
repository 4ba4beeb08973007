#include <unistd.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <new>

#include "lab/commands.h"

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
    RunSettings run;
    WatchSettings watch;
    DisasmSettings disasm;
    AsmSettings assembler;
    TraceSettings trace;
    AssaySettings assay;
    StudySettings study;
    CLI::App* runApp = addRunCommand(app, run);
    CLI::App* watchApp = addWatchCommand(app, watch);
    CLI::App* disasmApp = addDisasmCommand(app, disasm);
    CLI::App* asmApp = addAsmCommand(app, assembler);
    CLI::App* traceApp = addTraceCommand(app, trace);
    CLI::App* assayApp = addAssayCommand(app, assay);
    CLI::App* studyApp = addStudyCommand(app, study);

    if (args.size() > 1 && !args[1].empty() && args[1][0] != '-' && args[1] != "run" &&
        args[1] != "watch" && args[1] != "disasm" && args[1] != "asm" && args[1] != "trace" &&
        args[1] != "assay" && args[1] != "study") {
        err << "pondmice-lab: unknown command '" << args[1]
            << "': the commands are run, watch, disasm, asm, trace, assay and study (see "
               "pondmice-lab --help)\n";
        return kBadUsage;
    }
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
        if (runApp->parsed()) {
            run.commandLine = args;
            // Progress only for a person watching standard error.
            run.progress = &err == &std::cerr && isatty(STDERR_FILENO) == 1;
            return runCommand(run, err);
        }
        if (watchApp->parsed()) {
            watch.commandLine = args;
            return watchCommand(watch, out, err);
        }
        if (disasmApp->parsed()) return disasmCommand(disasm, in, out, err);
        if (asmApp->parsed()) return asmCommand(assembler, in, out, err);
        if (traceApp->parsed()) return traceCommand(trace, out, err);
        if (assayApp->parsed()) {
            assay.commandLine = args;
            assay.progress = &err == &std::cerr && isatty(STDERR_FILENO) == 1;
            return assayCommand(assay, out, err);
        }
        if (studyApp->parsed()) {
            study.commandLine = args;
            return studyCommand(study, out, err);
        }
        return kBadUsage;
    } catch (const std::bad_alloc&) {
        // A world too large for this machine that the estimate let through: one line and
        // the status of work that failed, not an abort.
        err << "pondmice-lab: out of memory\n" << std::flush;
        return kFailed;
    }
}
