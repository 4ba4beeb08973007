// `pondmice-lab trace`: a critter's turns one instruction a line, on the world's own machine.
#include <CLI/CLI.hpp>
#include <iostream>

#include "creatures/trace.h"
#include "lab/commands/commands.h"
#include "lab/core/labsnapshot.h"
#include "lab/lone.h"
#include "world/sim.h"

CLI::App* addTraceCommand(CLI::App& app, TraceSettings& s) {
    CLI::App* sub = app.add_subcommand(
        "trace", "Show a critter's turns step by step: each instruction, what it read and did.");
    sub->footer(
        "The critter is GENOME (a hex file as asm writes it, - for standard input) as the only\n"
        "founder of a fresh world of --seed and the parameters, at a random cell facing east\n"
        "with the initial energy, or a living critter of a snapshot (--load FILE --critter\n"
        "SERIAL, the serial as watch and run's outputs print it, c12 or 12).\n\n"
        "Each step is a line: the offset and the instruction, then the program counter, the\n"
        "registers r0-r3, the heading, the energy and the nine looks (look-nw to look-se),\n"
        "each as 'before -> after' where the step changed it, the cell where it moved, 'jump\n"
        "N' for a jmp, 'blocked' for a move into a wall or a critter (the turn goes on), and\n"
        "the action that ended the turn and whether it succeeded. A line after each turn says\n"
        "how it ended and the energy left once the turn's unit is paid. The turns are those\n"
        "the world's daily loop would run, one after another; the rest of the world waits\n"
        "meanwhile (no food grows, no other critter moves). A child is made as in the world,\n"
        "but is not traced.\n\n"
        "Example: printf 'ld r1, 3\\neat\\nmove\\njmp r1\\n' | pondmice-lab asm | \\\n"
        "    pondmice-lab trace - --turns 3");
    CLI::Option* load =
        addCritterSourceOptions(sub, s.genomePath, s.loadPath, s.critter, "to trace");
    sub->add_option("--turns", s.turns, "How many turns to trace (default 1)")->type_name("N");
    sub->add_option("--seed", s.seed, "The fresh world's seed (default 1)")
        ->type_name("N")
        ->excludes(load);
    addParameterOptions(sub, s.parameters);
    return sub;
}

namespace {

// The world and the critter to trace. Errors are the line after "pondmice-lab trace: ".
Error chooseCritter(const TraceSettings& s, LoadedRun& run, Critter*& critter, std::string& name) {
    if (!s.loadPath.empty()) {
        std::uint64_t serial = 0;
        if (Error e =
                loadCritter(s.loadPath, s.critter, s.parameters, "trace", run, critter, serial))
            return e;
        name = "c" + std::to_string(serial);
        return {};
    }
    if (s.genomePath.empty()) return Error("give a GENOME file (- for standard input) or --load");
    Genome genome;
    if (Error e = readGenomeFile(s.genomePath, genome)) return e;
    if (Error e = loneGenomeFits(s.genomePath, genome.size())) return e;
    run.config = std::make_unique<Config>();
    if (Error e = parametersFromOptions(s.parameters, *run.config)) return e;
    // A lone critter's world has no top-up: its field and the one critter.
    if (Error e = memoryRefusal(
            "these parameters ask for a world of", worldStartBytes(*run.config, 1, false),
            " at its start (its field and the genome's critter)", availableBytes()))
        return e;
    std::int64_t seed = 1;
    if (s.seed) {
        if (Error e = parseWholeOption("--seed", *s.seed, 0, 4294967295LL, seed)) return e;
    }
    run.sim = loneWorld(run.config.get(), static_cast<std::uint32_t>(seed), genome);
    critter = run.sim->getCritters().front();
    name = "the genome's critter";
    return {};
}

}  // namespace

int traceCommand(const TraceSettings& s, std::ostream& out, std::ostream& err) {
    std::int64_t turns = 1;
    if (Error e = parseWholeOption("--turns", s.turns, 1, 1000000, turns)) {
        err << "pondmice-lab trace: " << e.message() << "\n";
        return kBadUsage;
    }
    LoadedRun run;
    Critter* critter = nullptr;
    std::string name;
    if (Error e = chooseCritter(s, run, critter, name)) {
        err << "pondmice-lab trace: " << e.message() << "\n";
        return kBadUsage;
    }
    const std::size_t length = critter->getGenome().size();
    out << name << " on day " << run.sim->getDate() << ": at (" << critter->getX() << ", "
        << critter->getY() << "), heading " << critter->getDirection() << ", energy "
        << critter->getEnergy() << ", " << length << " bytes, next instruction at "
        << critter->getProgramCounter() << "\n";
    for (std::int64_t t = 1; t <= turns; ++t) {
        out << "turn " << t << "\n";
        const TurnTrace turn = traceTurn(*critter);
        for (const TraceStep& step : turn.steps) out << formatStep(step, length) << "\n";
        out << formatTurnEnd(turn) << "\n";
        if (turn.end == TurnEnd::kNoEnergy) break;
    }
    out << std::flush;
    return out ? kDone : kFailed;
}
