// `pondmice-lab watch`: the program's own window on a saved or seeded world, with a pause,
// single days, snapshots and a look at any critter's genome.
#include <CLI/CLI.hpp>
#include <ctime>
#include <iostream>
#include <new>

#include "app/view.h"
#include "app/worldwindow.h"
#include "base/files.h"
#include "creatures/disassembler.h"
#include "graphics/graphics.h"
#include "lab/commands/commands.h"
#include "lab/core/labrun.h"
#include "lab/core/labsnapshot.h"
#include "lab/core/labstate.h"
#include "lab/environments.h"
#include "lineage/population.h"
#include "world/configcheck.h"
#include "world/random.h"
#include "world/sim.h"
#include "world/snapshot.h"

namespace {

// The snapshot that S writes: beside the loaded file, or in the working directory for a
// seeded world, with the day in its name: evolved.pmw on day 5001 gives evolved-day5001.pmw.
std::string snapshotName(const std::string& loaded, std::uint32_t seed, std::int64_t day) {
    if (loaded.empty())
        return "seed" + std::to_string(seed) + "-day" + std::to_string(day) + ".pmw";
    const std::size_t slash = loaded.find_last_of('/');
    std::string stem = loaded;
    const std::size_t dot = stem.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) stem.erase(dot);
    // A snapshot of a snapshot names its own day, not both.
    const std::size_t mark = stem.rfind("-day");
    if (mark != std::string::npos && (slash == std::string::npos || mark > slash) &&
        mark + 4 < stem.size() &&
        stem.find_first_not_of("0123456789", mark + 4) == std::string::npos) {
        stem.erase(mark);
    }
    return stem + "-day" + std::to_string(day) + ".pmw";
}

// What a click on a critter prints.
void describe(const Critter& critter, const LabState& state, std::ostream& out) {
    const Member* member = critter.getMember();
    out << "critter c" << state.recordOf(member).serial << " at (" << critter.getX() << ", "
        << critter.getY() << "), energy " << critter.getEnergy() << ", depth " << member->getDepth()
        << ", " << critter.getGenome().size() << " bytes\n"
        << disassemble(critter.getGenome()) << std::flush;
}

}  // namespace

CLI::App* addWatchCommand(CLI::App& app, WatchSettings& s) {
    CLI::App* watch =
        app.add_subcommand("watch", "Show a saved or a seeded world in the program's window.");
    watch->footer(
        "Keys: Space pauses and resumes (paused, the rate reads 0); N, while paused, runs one\n"
        "day; + and - change how many days pass between redraws while \"draw every day\" is\n"
        "ticked (1, 2, 5, 10, 20, 50, ... up to 10000); S saves a snapshot beside the loaded\n"
        "file with the day in its name (seedN-dayD.pmw in the working directory for a seeded\n"
        "world). A click on a critter prints its serial number, position, energy, depth and\n"
        "genome listing. Escape or closing the window ends it.\n"
        "The font: --font FILE, else the first font.png in the installed data folder, in\n"
        "the build's data folder and in the working directory.\n\n"
        "Example: evolve 500,000 days headless, then watch where it got to:\n"
        "  pondmice-lab run --seed 42 --days 500000 --save evolved.pmw\n"
        "  pondmice-lab watch --load evolved.pmw");
    auto* load = watch->add_option("--load", s.loadPath, "The snapshot to show")
                     ->type_name("FILE")
                     ->check(nonEmptyPath());
    watch->add_option("--seed", s.seed, "A fresh world of this seed (default: the clock)")
        ->type_name("N")
        ->excludes(load);
    watch
        ->add_option("--environment", s.environmentPath,
                     "A fresh world in this environment, as for run (docs/environments.md)")
        ->type_name("FILE")
        ->check(nonEmptyPath())
        ->excludes(load);
    watch->add_flag("--paused", s.paused, "Open the window paused (Space resumes)");
    watch->add_option("--font", s.font, "The font image for the window (default: found)")
        ->type_name("FILE")
        ->check(nonEmptyPath());
    addWorldThreadsOption(watch, s.threads);
    addParameterOptions(watch, s.parameters);
    return watch;
}

namespace {

// The world to show: the loaded one, or the parameters and seed of a fresh one, made once
// the window is open. Errors are the line to print after "pondmice-lab watch: ".
Error chooseWorld(const WatchSettings& s, LabRun& run, Config& config, std::uint32_t& seed,
                  LoadedEnvironment& environment, std::ostream& err) {
    int threads = 1;
    if (Error e = parseThreads("--threads", s.threads, threads)) return e;
    run.setThreads(threads);
    if (!s.loadPath.empty()) {
        if (Error e = parametersWithLoad(s.parameters)) return e;
        LoadedRun loaded;
        if (Error e = loadLabRun(s.loadPath, loaded)) return e;
        run.adopt(std::move(loaded));
        seed = run.getRecord().seed;
        err << "pondmice-lab watch: " << s.loadPath << ", day " << run.getSim().getDate() << "\n";
        return {};
    }
    if (Error e = parametersFromOptions(s.parameters, config)) return e;
    if (Error e = worldFitsMachine(config)) return e;
    if (!s.environmentPath.empty()) {
        if (Error e = loadEnvironmentFile(s.environmentPath, config, environment))
            return Error("--environment " + e.message());
    }
    std::int64_t v = static_cast<std::uint32_t>(std::time(nullptr));
    if (s.seed) {
        if (Error e = parseWholeOption("--seed", *s.seed, 0, 4294967295LL, v)) return e;
    }
    seed = static_cast<std::uint32_t>(v);
    err << "pondmice-lab watch: seed " << seed << "\n";
    return {};
}

}  // namespace

int nextDaysPerDraw(int days, bool more) {
    // 1, 2, 5, 10, 20, 50, ...: each step about doubles or halves.
    int steps[16];
    int count = 0;
    for (int decade = 1; decade <= kMostDaysPerDraw; decade *= 10)
        for (int m : {1, 2, 5})
            if (m * decade <= kMostDaysPerDraw) steps[count++] = m * decade;
    if (more) {
        for (int i = 0; i < count; ++i)
            if (steps[i] > days) return steps[i];
        return steps[count - 1];
    }
    for (int i = count - 1; i >= 0; --i)
        if (steps[i] < days) return steps[i];
    return 1;
}

namespace {

// Watch's keys and clicks on the window: Space, N and S, and a critter's listing.
class WatchKeys {
public:
    WatchKeys(const WatchSettings& settings, LabRun& shown, std::uint32_t worldSeed,
              std::ostream& output, std::ostream& errors)
        : s(settings), run(shown), seed(worldSeed), out(output), err(errors) {}

    // True when the event was watch's own.
    bool handle(const SDL_Event& event, const WorldTool::Window& window) {
        if (event.type == SDL_MOUSEBUTTONDOWN) {
            const Critter* critter = window.view.critterAt(event.button.x, event.button.y);
            if (critter != nullptr) describe(*critter, run.getState(), out);
            return false;  // the check box still gets its click
        }
        if (event.type != SDL_KEYDOWN) return false;
        switch (event.key.keysym.sym) {
            case SDLK_SPACE:
                window.loop.setPaused(!window.loop.isPaused());
                return true;
            case SDLK_n:
                if (window.loop.isPaused()) {
                    window.loop.simulate();
                    window.display.draw();
                }
                return true;
            case SDLK_s:
                save();
                return true;
            case SDLK_PLUS:
            case SDLK_EQUALS:  // + on most keyboards is Shift and =
            case SDLK_KP_PLUS:
                setDaysPerDraw(window, nextDaysPerDraw(window.loop.getDaysPerDraw(), true));
                return true;
            case SDLK_MINUS:
            case SDLK_KP_MINUS:
                setDaysPerDraw(window, nextDaysPerDraw(window.loop.getDaysPerDraw(), false));
                return true;
            default:
                return false;
        }
    }

private:
    void setDaysPerDraw(const WorldTool::Window& window, int days) {
        window.loop.setDaysPerDraw(days);
        err << "pondmice-lab watch: " << days << (days == 1 ? " day" : " days")
            << " between redraws\n"
            << std::flush;
    }

    void save() {
        const std::string path = snapshotName(s.loadPath, seed, run.getSim().getDate());
        std::vector<unsigned char> bytes;
        // The file is found before the world is encoded, so that a place that cannot be
        // written is told at once.
        OutputFile file;
        Error failed = file.open(path);
        // A loaded world keeps the count of the CSV its run wrote.
        const LabSnapshot& lab = run.getRecord();
        if (!failed)
            failed = run.save(lab.csvBytes, lab.csvChecksum, SnapshotCompression::zstd, bytes)
                         .within(path);
        if (!failed) {
            file.write(bytes.data(), bytes.size());
            failed = file.commit();
        }
        if (!failed) {
            err << "pondmice-lab watch: saved " << path << "\n" << std::flush;
        } else {
            err << "pondmice-lab watch: " << failed << "\n" << std::flush;
        }
    }

    const WatchSettings& s;
    LabRun& run;
    std::uint32_t seed;
    std::ostream& out;
    std::ostream& err;
};

}  // namespace

namespace {

// A day of the world that failed: its message, as the program prints a GraphicsError.
struct DayFailed {
    Error error;
};

int watchWorld(const WatchSettings& s, LabRun& run, std::ostream& out, std::ostream& err) {
    std::uint32_t seed = 0;
    Config config;
    LoadedEnvironment environment;
    const Error chosen = chooseWorld(s, run, config, seed, environment, err);
    err << std::flush;
    if (chosen) {
        err << "pondmice-lab watch: " << chosen.message() << "\n";
        return kBadUsage;
    }
    if (Error e = chooseFont(s.font)) {
        err << "pondmice-lab watch: " << e.message() << "\n";
        return kBadUsage;
    }
    std::vector<std::string> command;
    for (std::size_t i = 1; i < s.commandLine.size(); ++i) command.push_back(s.commandLine[i]);

    // The same objects in the same order as the program (display, then world), so that
    // leaving by Escape, by the window's close or by an error tears them down as it does.
    try {
        Display display(600, 400, "pondmice");
        if (run.empty()) {
            if (Error e = run.start(config, seed, {}, false,
                                    s.environmentPath.empty() ? nullptr : &environment)) {
                err << "pondmice-lab watch: " << e.message() << "\n";
                return kBadUsage;
            }
            run.getRecord().seedFromClock = !s.seed;
        }
        run.getRecord().command = command;

        WatchKeys keys(s, run, seed, out, err);
        WorldTool tool;
        tool.day = [&] {
            if (Error e = run.day()) throw DayFailed{e};
            run.setEnd(run.getDone());
        };
        tool.event = [&](const SDL_Event& event, const WorldTool::Window& window) {
            return keys.handle(event, window);
        };
        tool.startPaused = s.paused;
        showWorld(display, &run.getConfig(), run.getSim(), SDL_PollEvent, true, &tool);
    } catch (const DisplayQuit&) {
        return kDone;
    } catch (const GraphicsError& e) {
        e.printStdErr();
        return kFailed;
    } catch (const DayFailed& f) {
        std::cerr << f.error.message() << std::endl;
        return kFailed;
    }
    return kDone;
}

}  // namespace

int watchCommand(const WatchSettings& s, std::ostream& out, std::ostream& err) {
    // Declared out here so that the day it reached can still be told once memory ran out;
    // the world stays until the line is written.
    LabRun run;
    try {
        return watchWorld(s, run, out, err);
    } catch (const std::bad_alloc&) {
        // Nothing here allocates: the line is written from its parts.
        err << "pondmice-lab watch: out of memory";
        if (!run.empty()) err << " on day " << run.getSim().getDate();
        err << "\n" << std::flush;
        return kFailed;
    }
}
