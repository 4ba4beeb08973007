// The dish: the program's window on a world in a page with controls around it. The page
// drives it through the functions below, named dish_*, and gets the world's rows as the
// lab's CSV, so that its graphs and its download are the very file pondmice-lab run writes.
#include <emscripten.h>

#include <memory>
#include <string>
#include <vector>

#include "app/web/frame.h"
#include "app/worldwindow.h"
#include "creatures/disassembler.h"
#include "creatures/trace.h"
#include "graphics/graphics.h"
#include "lab/dish/dish_options.h"
#include "lab/hex.h"
#include "lab/labsnapshot.h"
#include "lab/labstate.h"
#include "lab/stats.h"
#include "lineage/population.h"
#include "world/random.h"
#include "world/sim.h"
#include "world/snapshot.h"

// The program's page's hold on the screen (library_web.js): 1 holds the screen's pixels in
// memory, 0 lets them go and answers 1 when something was drawn meanwhile.
extern "C" int pondmiceWebHoldScreen(int hold);

namespace {

// The world and its window, with the lab's record of the run beside them. Lives as long as
// the page; built in the program's order (display, world, window).
struct Dish {
    DishOptions options;
    std::unique_ptr<Config> config;  // before the world, which points at it
    LabState state;
    LabObserver observer{state};
    std::unique_ptr<Display> display;
    std::unique_ptr<Sim> sim;
    std::unique_ptr<WorldWindow> window;
    std::string csv;
    std::int64_t done = 0;                // days run, as pondmice-lab run counts them
    int daysPerFrame = 1;                 // 0: as many as the frame's time allows
    std::string answer;                   // the text of the last call that returns one
    std::vector<unsigned char> snapshot;  // the last one made for the page
};

Dish* dish = nullptr;

// Tells the page of a clicked critter (a JSON object) and of the end of the program.
EM_JS(void, announceCritter, (const char* json), {
    if (Module["dishCritter"]) Module["dishCritter"](JSON.parse(UTF8ToString(json)));
});
EM_JS(void, announceError, (const char* text), {
    if (Module["dishError"]) Module["dishError"](UTF8ToString(text));
});

std::string jsonText(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (c == '\n') {
            quoted += "\\n";
        } else if (static_cast<unsigned char>(c) >= 0x20) {
            quoted += c;
        }
    }
    return quoted + "\"";
}

// The steps of the critter's next turn, taken from where it stands now on a copy of the
// world (the world's own machine, as pondmice-lab trace runs it), so that looking changes
// nothing: the copy, made through a snapshot, has its own generator.
std::string traceOf(const Dish& d, std::uint64_t serial) {
    const RandomState before = d.sim->getRandom().getRandomState();
    LabSnapshot lab;
    lab.state = d.state;
    lab.done = d.done;
    lab.end = d.done;
    const std::vector<unsigned char> bytes = encodeSnapshot(
        *d.sim, *d.config, before, encodeLabSection(lab, *d.sim), SnapshotCompression::none);
    LoadedRun copy;
    std::string lines;
    if (!decodeLabRun(bytes.data(), bytes.size(), copy)) {
        for (Critter* critter : copy.sim->getCritters()) {
            if (copy.lab.state.recordOf(critter->getMember()).serial != serial) continue;
            const TurnTrace turn = traceTurn(*critter);
            for (const TraceStep& step : turn.steps)
                lines += formatStep(step, critter->getGenome().size()) + "\n";
            lines += formatTurnEnd(turn) + "\n";
            break;
        }
    }
    return lines;
}

std::string describe(const Dish& d, const Critter& critter) {
    const LabState& state = d.state;
    const Member* member = critter.getMember();
    const std::uint64_t serial = state.recordOf(member).serial;
    return "{\"serial\":" + std::to_string(serial) + ",\"x\":" + std::to_string(critter.getX()) +
           ",\"y\":" + std::to_string(critter.getY()) +
           ",\"energy\":" + std::to_string(critter.getEnergy()) +
           ",\"depth\":" + std::to_string(member->getDepth()) +
           ",\"bytes\":" + std::to_string(critter.getGenome().size()) +
           ",\"hex\":" + jsonText(hexGenome(critter.getGenome())) +
           ",\"listing\":" + jsonText(disassemble(critter.getGenome())) +
           ",\"trace\":" + jsonText(traceOf(d, serial)) + "}";
}

// One day as the lab runs it, with a row every options.every days.
void oneDay(Dish& d) {
    simulateLabDay(*d.sim, d.config.get(), d.state);
    ++d.done;
    if (d.done % d.options.every == 0) {
        d.csv += csvLine(measureRow(*d.sim, d.state, d.state.lastRow));
        d.state.lastRow = markOf(*d.sim, d.state);
    }
}

// The events of the canvas: a click on a critter goes to the page, and then, as every other
// event but Escape (the dish does not end), to the window's widgets.
void handleEvents(Dish& d) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE) continue;
        if (event.type == SDL_MOUSEBUTTONDOWN) {
            const Critter* critter = d.window->getView().critterAt(event.button.x, event.button.y);
            if (critter != nullptr) announceCritter(describe(d, *critter).c_str());
        }
        d.display->dispatch(event);
    }
}

// The window on the dish's world, made afresh for a world opened from a file.
void openWindow(Dish& d, std::int64_t stopDay, bool paused) {
    d.window = std::make_unique<WorldWindow>(*d.display, d.config.get(), *d.sim, true, stopDay);
    MainLoop& loop = d.window->getLoop();
    loop.setDay([] { oneDay(*dish); });
    loop.setPaused(paused);
}

// One animation frame: the canvas's events, then up to daysPerFrame days within the frame's
// time budget. As on the program's page, the days' redraws go into the screen's pixels in
// memory and reach the canvas once, when the frame ends.
void frame(void*) {
    Dish& d = *dish;
    try {
        handleEvents(d);
        MainLoop& loop = d.window->getLoop();
        const MainLoop::EventSource none = [](SDL_Event*) { return 0; };
        const int cap = d.daysPerFrame > 0 ? d.daysPerFrame : kFramePassCap;
        pondmiceWebHoldScreen(1);
        runFrame([&] { return loop.pass(*d.display, none) == MainLoop::Pass::Day; },
                 emscripten_get_now, kFrameBudgetMs, cap);
        if (pondmiceWebHoldScreen(0) != 0) {
            // A lock and an unlock of the screen copy its pixels into the canvas.
            SDL_Surface* screen = SDL_GetVideoSurface();
            if (SDL_LockSurface(screen) == 0) SDL_UnlockSurface(screen);
        }
    } catch (const GraphicsError& e) {
        pondmiceWebHoldScreen(0);
        emscripten_cancel_main_loop();
        announceError(e.getMessage().c_str());
    }
}

std::vector<std::string> splitLines(const char* text) {
    std::vector<std::string> lines;
    std::string line;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += *c;
        }
    }
    // The last line has no newline after it, and may be an empty value.
    if (*text != '\0') lines.push_back(line);
    return lines;
}

// A genome as the page is given it, in hex (as asm writes it) or as a listing; false with
// why neither reading works.
bool readPasted(const char* text, Genome& genome, std::string& error) {
    std::string hexError;
    if (parseHexGenome(text, genome, hexError)) return true;
    std::string listingError;
    if (assemble(text, genome, listingError)) {
        if (!genome.empty()) return true;
        listingError = "no instructions";
    }
    error = "neither hex (" + hexError + ") nor a listing (" + listingError + ")";
    return false;
}

}  // namespace

extern "C" {

// The message for these options (one a line, each option followed by its value, with no
// newline after the last), as the lab words it, or "" when the dish would take them.
EMSCRIPTEN_KEEPALIVE const char* dish_check(const char* lines) {
    static std::string error;
    DishOptions options;
    error.clear();
    parseDishOptions(splitLines(lines), options, error);
    return error.c_str();
}

EMSCRIPTEN_KEEPALIVE void dish_pause(int paused) {
    dish->window->getLoop().setPaused(paused != 0);
    dish->display->draw();
}

EMSCRIPTEN_KEEPALIVE int dish_paused() {
    return dish->window->getLoop().isPaused() ? 1 : 0;
}

// One day while paused, drawn.
EMSCRIPTEN_KEEPALIVE void dish_step() {
    MainLoop& loop = dish->window->getLoop();
    if (!loop.isPaused()) return;
    loop.simulate();
    dish->display->draw();
}

EMSCRIPTEN_KEEPALIVE void dish_set_speed(int daysPerFrame) {
    dish->daysPerFrame = daysPerFrame < 0 ? 0 : daysPerFrame;
}

EMSCRIPTEN_KEEPALIVE double dish_day() {
    return static_cast<double>(dish->sim->getDate());
}

EMSCRIPTEN_KEEPALIVE int dish_population() {
    return dish->sim->getNumCritters();
}

EMSCRIPTEN_KEEPALIVE double dish_seed() {
    return dish->options.seed;
}

// The CSV so far, from byte `from` on; the page keeps its own copy and asks for what is new.
EMSCRIPTEN_KEEPALIVE const char* dish_csv_from(double from) {
    const std::size_t at = static_cast<std::size_t>(from);
    dish->answer = at < dish->csv.size() ? dish->csv.substr(at) : std::string();
    return dish->answer.c_str();
}

// A snapshot of the world as pondmice-lab saves one, lab section included, stored (this
// build has zstd's decoder only), kept for the page to read (dish_snapshot_data); returns
// its size in bytes.
EMSCRIPTEN_KEEPALIVE double dish_save() {
    Dish& d = *dish;
    LabSnapshot lab;
    lab.command = {"dish"};
    lab.seed = d.options.seed;
    lab.done = d.done;
    lab.end = d.done;
    lab.state = d.state;
    lab.csvBytes = d.csv.size();
    lab.csvChecksum = csvChecksum(0, d.csv);
    d.snapshot = encodeSnapshot(*d.sim, *d.config, d.sim->getRandom().getRandomState(),
                                encodeLabSection(lab, *d.sim), SnapshotCompression::none);
    return static_cast<double>(d.snapshot.size());
}

EMSCRIPTEN_KEEPALIVE const unsigned char* dish_snapshot_data() {
    return dish->snapshot.data();
}

// Replaces the world by the snapshot in bytes (the page's copy of a file): its parameters,
// generator, critters and tree, and the lab's record, so that it goes on as pondmice-lab run
// --load would; the CSV starts afresh with its header, as run --load's does. Returns "" or
// the reason the file was refused, and then the world shown is left as it was.
EMSCRIPTEN_KEEPALIVE const char* dish_open(const unsigned char* bytes, double size) {
    Dish& d = *dish;
    LoadedRun run;
    if (Error e = decodeLabRun(bytes, static_cast<std::size_t>(size), run)) {
        d.answer = e.message();
        return d.answer.c_str();
    }
    const bool paused = d.window->getLoop().isPaused();
    d.window.reset();
    d.sim.reset();
    d.config = std::move(run.config);
    d.sim = std::move(run.sim);
    d.state = run.lab.state;
    d.sim->setObserver(&d.observer);
    // The living go on marking the bytes they run, in the maps the file kept.
    attachExecutedMaps(*d.sim, d.state);
    d.done = run.lab.done;
    d.options.config = *d.config;
    d.options.seed = run.lab.seed;
    d.csv = csvHeader();
    openWindow(d, 0, paused);
    d.display->draw();
    d.answer.clear();
    return d.answer.c_str();
}

// The genome in text (hex or a listing) as the freezer keeps it: a JSON object with its
// hex and its listing, or with the error.
EMSCRIPTEN_KEEPALIVE const char* dish_read_genome(const char* text) {
    Genome genome;
    std::string error;
    if (!readPasted(text, genome, error)) {
        dish->answer = "{\"error\":" + jsonText(error) + "}";
    } else {
        dish->answer = "{\"hex\":" + jsonText(hexGenome(genome)) +
                       ",\"listing\":" + jsonText(disassemble(genome)) + "}";
    }
    return dish->answer.c_str();
}

// One critter of the genome in text joins the world now, before the turn of the day shown,
// as pondmice-lab run --add-genome-at-day puts it in. Returns "" or why it cannot.
EMSCRIPTEN_KEEPALIVE const char* dish_join(const char* text) {
    Dish& d = *dish;
    Genome genome;
    std::string error;
    if (!readPasted(text, genome, error)) {
        d.answer = error;
    } else if (genome.size() > static_cast<std::size_t>(d.config->genomeLength)) {
        d.answer = "a genome of " + std::to_string(genome.size()) +
                   " bytes is longer than this world's genome-length " +
                   std::to_string(d.config->genomeLength);
    } else if (!joinGenome(*d.sim, d.config.get(), genome)) {
        d.answer = "the field has no free cell";
    } else {
        d.answer.clear();
        d.display->draw();
    }
    return d.answer.c_str();
}

}  // extern "C"

// The options are the lab's, handed over by the page: --seed N --mutations M ...
int main(int argc, char* argv[]) {
    static Dish run;
    dish = &run;
    std::string error;
    if (!parseDishOptions(std::vector<std::string>(argv + 1, argv + argc), run.options, error)) {
        announceError(error.c_str());
        return 2;
    }
    try {
        run.display = std::make_unique<Display>(600, 400, "pondmice dish");
        run.config = std::make_unique<Config>(run.options.config);
        run.sim = std::make_unique<Sim>(run.config.get(), run.options.seed);
        run.sim->setObserver(&run.observer);
        run.state.day = run.sim->getDate();
        run.state.lastRow = markOf(*run.sim, run.state);
        run.csv = csvHeader();
        openWindow(run, run.options.stopDay, run.options.paused);
        run.display->draw();
    } catch (const GraphicsError& e) {
        announceError(e.getMessage().c_str());
        return 1;
    }
    emscripten_set_main_loop_arg(frame, nullptr, 0, 0);
    return 0;
}
