// The dish: the program's window on a world in a page with controls around it. The page
// drives it through the functions below, named dish_*, and gets the world's rows as the
// lab's CSV, so that its graphs and its download are the very file pondmice-lab run writes.
//
// Text from the page (options, a paste) comes in the module's heap, where the page puts it
// (malloc and free): the stack holds a few megabytes, and a long paste copied onto it
// would overrun it. What the world and its snapshots will take is estimated before they
// are made (dish_memory.h), as the module's memory has a fixed most.
#include <emscripten.h>
#include <emscripten/heap.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/web/frame.h"
#include "app/worldwindow.h"
#include "creatures/disassembler.h"
#include "creatures/trace.h"
#include "graphics/graphics.h"
#include "lab/core/arena.h"
#include "lab/core/environment_file.h"
#include "lab/core/hex.h"
#include "lab/core/labrun.h"
#include "lab/core/labsnapshot.h"
#include "lab/core/labstate.h"
#include "lab/core/parameters.h"
#include "lab/core/stats.h"
#include "lab/dish/dish_memory.h"
#include "lab/dish/dish_options.h"
#include "lineage/population.h"
#include "world/configcheck.h"
#include "world/random.h"
#include "world/sim.h"
#include "world/snapshot.h"

// The program's page's hold on the screen (library_web.js): 1 holds the screen's pixels in
// memory, 0 lets them go and answers 1 when something was drawn meanwhile.
extern "C" int pondmiceWebHoldScreen(int hold);

namespace {

// The world and its window, with the lab's record of the run in the lab's run of it. Lives as
// long as the page; built in the program's order (display, world, window).
struct Dish {
    DishOptions options;
    LabRun run;  // the parameters, the world and the lab's record, days and rows
    std::unique_ptr<Display> display;
    std::unique_ptr<WorldWindow> window;
    // The CSV: the page takes the rows as they come (dish_rows) and keeps the file; the
    // module keeps only what the page has not taken yet, and the length and checksum of the
    // whole, which a snapshot records.
    std::string rows;
    std::uint64_t csvBytes = 0;
    std::uint32_t csvSum = 0;
    int daysPerFrame = 1;                 // 0: as many as the frame's time allows
    bool broken = false;                  // a day failed half done: the world is left alone
    std::string answer;                   // the text of the last call that returns one
    std::vector<unsigned char> snapshot;  // the last one made for the page
    // The first day's founders stand on the plate before that day's turns, born on it: a
    // snapshot, whose records are of days gone by, waits for the day.
    bool foundersEarly = false;
};

Dish* dish = nullptr;

// The environment the next dish_start makes its world in: the file's text and the pictures
// the page decoded, by the names the file gives them.
struct PendingEnvironment {
    bool given = false;
    std::string text;
    std::vector<std::pair<std::string, GreyImage>> pictures;
};
PendingEnvironment pending;

// Room kept free for what the page needs besides a world and its snapshot: the window's
// surfaces, the rows between two reads, a paste, a critter's description.
constexpr std::uint64_t kReserveBytes = std::uint64_t{64} << 20;

// What the module can still allocate: its most memory less what is in use (static data,
// the stack and the allocator's blocks in use), less the reserve.
std::uint64_t freeBytes() {
    const std::uint64_t top = reinterpret_cast<std::uintptr_t>(sbrk(0));
    const std::uint64_t unused = static_cast<std::uint64_t>(mallinfo().fordblks);
    const std::uint64_t used = top - std::min(top, unused) + kReserveBytes;
    const std::uint64_t most = emscripten_get_heap_max();
    return most > used ? most - used : 0;
}

// No error when `bytes` fit what the module can still allocate; otherwise why not, the
// estimate between before and after ("these parameters ask for a world of 13.0 GiB at its
// start ..., more than the page can hold (1.9 GiB free of its 2.0 GiB)").
Error fitsPage(std::uint64_t bytes, const std::string& before, const std::string& after) {
    const std::uint64_t free = freeBytes();
    if (bytes <= free) return Error();
    return Error(before + memoryText(bytes) + after + ", more than the page can hold (" +
                 memoryText(free) + " free of its " + memoryText(emscripten_get_heap_max()) + ")");
}

// The CSV starts afresh with its header: at the start, and for a world opened from a file.
void startCsv(Dish& d) {
    d.rows = LabRun::header();
    d.csvBytes = d.rows.size();
    d.csvSum = csvChecksum(0, d.rows);
}

// Tells the page of a clicked critter (a JSON object), of a message, and of the end of the
// world.
EM_JS(void, announceCritter, (const char* json), {
    if (Module["dishCritter"]) Module["dishCritter"](JSON.parse(UTF8ToString(json)));
});
EM_JS(void, announceError, (const char* text), {
    if (Module["dishError"]) Module["dishError"](UTF8ToString(text));
});
// The world has stopped for good, its frames ended.
EM_JS(void, announceStop, (const char* text), {
    if (Module["dishStopped"]) Module["dishStopped"](UTF8ToString(text));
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
    const LabRun& run = d.run;
    // The copy: the snapshot's bytes and the world read back from them.
    SnapshotSizes copy;
    copy.config = run.getConfig();
    copy.world = snapshotContentBytes(run.getSim(), run.getConfig(), run.getState());
    copy.file = copy.world;
    const Error refused = fitsPage(copy.world + openBytes(copy),
                                   "the turn is traced on a copy of the world, of ", "");
    if (refused) return "(" + refused.message() + ")\n";
    LabRun other;
    std::string lines;
    if (!run.copyTo(other)) {
        for (Critter* critter : other.getSim().getCritters()) {
            if (other.getState().recordOf(critter->getMember()).serial != serial) continue;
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
    const LabState& state = d.run.getState();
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

// A day that failed: the world's last date, or the genealogy tree's depth limit.
struct DayFailed {
    Error error;
};

// One day as the lab runs it, with a row every options.every days.
void oneDay(Dish& d) {
    if (Error e = d.run.day()) throw DayFailed{e};
    d.foundersEarly = false;
    if (d.run.rowDue()) {
        const std::string line = csvLine(d.run.row());
        d.rows += line;
        d.csvBytes += line.size();
        d.csvSum = csvChecksum(d.csvSum, line);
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
            if (critter != nullptr) {
                // Looking needs memory of its own (a copy of the world for the trace); when it
                // runs out, nothing of the world has changed.
                try {
                    announceCritter(describe(d, *critter).c_str());
                } catch (const std::exception&) {
                    announceError("the page ran out of memory describing a critter");
                }
            }
        }
        d.display->dispatch(event);
    }
}

// The window on the dish's world, made afresh for a world opened from a file.
void openWindow(Dish& d, std::int64_t stopDay, bool paused) {
    d.window = std::make_unique<WorldWindow>(*d.display, &d.run.getConfig(), d.run.getSim(), true,
                                             stopDay);
    MainLoop& loop = d.window->getLoop();
    loop.setDay([] { oneDay(*dish); });
    loop.setPaused(paused);
}

// A day ran out of memory half done: the world is stopped where it stands and left alone.
// (The world raises nothing but GraphicsError; what else comes out of it is the standard
// library's failure to allocate: bad_alloc, or length_error for a size past what 32 bits
// hold. Each call below that allocates catches both as std::exception.)
void outgrown(Dish& d) {
    pondmiceWebHoldScreen(0);
    emscripten_cancel_main_loop();
    d.broken = true;
    const std::string text = "the world outgrew the page's memory (" +
                             memoryText(emscripten_get_heap_max()) + " at most) on day " +
                             std::to_string(d.run.getSim().getDate()) + ", and stopped there";
    announceStop(text.c_str());
}

// With "draw every day" ticked, or at a set number of days a frame, the frames follow the
// screen's refresh. Unticked and as fast as it goes, nothing waits for the screen: the next
// frame starts as soon as the browser has handled its events and the page its graphs, so
// the days do not stand idle until the next refresh. A world that is paused or stopped
// waits for the refresh again rather than spinning.
void scheduleFrames(const Dish& d, bool drawsEveryDay, FrameEnd end) {
    const bool quiet = !drawsEveryDay && d.daysPerFrame == 0 && end != FrameEnd::Yielded;
    const int wanted = quiet ? EM_TIMING_SETIMMEDIATE : EM_TIMING_RAF;
    int mode = 0;
    int value = 0;
    emscripten_get_main_loop_timing(&mode, &value);
    if (mode != wanted) emscripten_set_main_loop_timing(wanted, 1);
}

// One frame: the canvas's events, then up to daysPerFrame days (as many as the frame's
// bounds allow at 0, larger while the box is unticked: frame.h) within the frame's time
// budget. As on the program's page, the days' redraws go into the screen's pixels in memory
// and reach the canvas once, when the frame ends.
void frame(void*) {
    Dish& d = *dish;
    try {
        handleEvents(d);
        MainLoop& loop = d.window->getLoop();
        const MainLoop::EventSource none = [](SDL_Event*) { return 0; };
        const bool drawsEveryDay = loop.drawsEveryDay();
        const FrameBounds bounds = frameBounds(drawsEveryDay || d.daysPerFrame > 0);
        const int cap = d.daysPerFrame > 0 ? d.daysPerFrame : bounds.maxPasses;
        pondmiceWebHoldScreen(1);
        const FrameEnd end =
            runFrame([&] { return loop.pass(*d.display, none) == MainLoop::Pass::Day; },
                     emscripten_get_now, bounds.budgetMs, cap);
        if (pondmiceWebHoldScreen(0) != 0) {
            // A lock and an unlock of the screen copy its pixels into the canvas.
            SDL_Surface* screen = SDL_GetVideoSurface();
            if (SDL_LockSurface(screen) == 0) SDL_UnlockSurface(screen);
        }
        scheduleFrames(d, drawsEveryDay, end);
    } catch (const GraphicsError& e) {
        pondmiceWebHoldScreen(0);
        emscripten_cancel_main_loop();
        announceStop(e.getMessage().c_str());
    } catch (const DayFailed& f) {
        pondmiceWebHoldScreen(0);
        emscripten_cancel_main_loop();
        announceStop(f.error.message().c_str());
    } catch (const std::exception&) {
        outgrown(d);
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

// A genome as the page is given it, in hex (as asm writes it) or as a listing; an Error
// with why neither reading works.
Error readPasted(const char* text, Genome& genome) {
    const Error hexError = parseHexGenome(text, genome);
    if (!hexError) return Error();
    std::string listingError;
    if (assemble(text, genome, listingError)) {
        if (!genome.empty()) return Error();
        listingError = "no instructions";
    }
    return Error("neither hex (" + hexError.message() + ") nor a listing (" + listingError + ")");
}

// The page's competition: arena 0 of pondmice-lab assay GENOME --against REFERENCE
// --arenas 1 --seed S, on the parameters of the page's world, stepped by the page. Each
// critter of either lineage is listed for the page to draw as x, y and 1 (the genome's) or
// 2 (the reference's).
struct Competition {
    Config config;
    Genome genome;
    Genome reference;
    std::unique_ptr<Arena> arena;
    std::vector<std::int32_t> cells;
    std::string answer;
};

Competition competition;

}  // namespace

extern "C" {

// The longest paste the dish reads, in characters: the listing of the longest genome the
// world allows, at the longest line the listing writes for any byte (its hex takes less).
// A longer paste cannot be a genome of any world, and the page refuses it without handing
// it over.
EMSCRIPTEN_KEEPALIVE double dish_paste_limit() {
    std::int64_t mostBytes = 0;
    for (const ConfigField& f : configFields())
        if (f.member == &Config::genomeLength) mostBytes = f.max;
    std::size_t longest = 0;
    for (int b = 0; b < 256; ++b) {
        const unsigned char byte = static_cast<unsigned char>(b);
        // Alone, a load takes byte 0 for its immediate; before 255, the widest immediate.
        for (const Genome& genome : {Genome{byte}, Genome{byte, 255}}) {
            const std::string listing = disassemble(genome);
            for (std::size_t at = 0, end; at < listing.size(); at = end + 1) {
                end = listing.find('\n', at);
                longest = std::max(longest, end - at + 1);
            }
        }
    }
    return static_cast<double>(mostBytes) * static_cast<double>(longest);
}

// The messages for these options (one a line, each option followed by its value, with no
// newline after the last), as the lab words them, one a line for each option refused, or ""
// when the dish would take them.
EMSCRIPTEN_KEEPALIVE const char* dish_check(const char* lines) {
    static std::string error;
    error.clear();
    for (const std::string& refusal : everyDishRefusal(splitLines(lines)))
        error += (error.empty() ? "" : "\n") + refusal;
    return error.c_str();
}

// The environment of the world dish_start makes next: an environment file's text, as
// pondmice-lab run --environment reads it (docs/environments.md), whose faults dish_start
// tells as it tells the options'. Each picture the file names is handed over before, by
// dish_environment_picture. An empty text makes worlds without one again.
EMSCRIPTEN_KEEPALIVE void dish_environment(const char* text) {
    pending.text = text;
    pending.given = !pending.text.empty();
    if (!pending.given) pending.pictures.clear();
}

// A picture the environment file names (its `image` keys), as the page decoded it: width x
// height bytes of grey, row by row. Returns 1, or 0 for a size no picture has.
EMSCRIPTEN_KEEPALIVE int dish_environment_picture(const char* name, const unsigned char* grey,
                                                  int width, int height) {
    if (width < 1 || height < 1 || width > 16384 || height > 16384) return 0;
    GreyImage image;
    image.width = width;
    image.height = height;
    image.grey.assign(grey,
                      grey + static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (auto& [given, picture] : pending.pictures)
        if (given == name) {
            picture = std::move(image);
            return 1;
        }
    pending.pictures.emplace_back(name, std::move(image));
    return 1;
}

// Where the window draws the field and what its terrain is, for the page to draw the map
// over the window: "x,y,cellWidth,cellHeight,width,height" (the view's rectangle's corner
// and its pixels per cell, then the field's cells), then dish_weights and dish_barriers: a
// byte a cell, row by row, or null for a field without weights (255 everywhere) or without
// barriers. The pointers hold until the next day.
EMSCRIPTEN_KEEPALIVE const char* dish_terrain() {
    Dish& d = *dish;
    const View& view = d.window->getView();
    const SDL_Rect* rect = const_cast<View&>(view).getRect();
    const Field& field = d.run.getSim().getField();
    d.answer = std::to_string(rect->x) + "," + std::to_string(rect->y) + "," +
               std::to_string(view.getCellWidth()) + "," + std::to_string(view.getCellHeight()) +
               "," + std::to_string(field.getWidth()) + "," + std::to_string(field.getHeight());
    return d.answer.c_str();
}

EMSCRIPTEN_KEEPALIVE const unsigned char* dish_weights() {
    const std::vector<unsigned char>& weights = dish->run.getSim().getField().getWeights();
    return weights.empty() ? nullptr : weights.data();
}

EMSCRIPTEN_KEEPALIVE const unsigned char* dish_barriers() {
    const std::vector<unsigned char>& barriers = dish->run.getSim().getField().getBarriers();
    return barriers.empty() ? nullptr : barriers.data();
}

// Makes the world of these options (as dish_check takes them: --seed N --mutations M ...)
// and starts its frames. Returns 1, or 0 once the page has been told why not: the lab's
// message for the options, or that the world would not fit the page's memory.
EMSCRIPTEN_KEEPALIVE int dish_start(const char* lines) {
    static Dish run;
    dish = &run;
    if (Error e = parseDishOptions(splitLines(lines), run.options)) {
        announceError(e.message().c_str());
        return 0;
    }
    if (Error e =
            fitsPage(worldStartBytes(run.options.config), "these parameters ask for a world of ",
                     " at its start (its field and first population)")) {
        announceError(e.message().c_str());
        return 0;
    }
    LoadedEnvironment environment;
    if (pending.given) {
        const ImageReader pictures = [](const std::string& name, GreyImage& image) {
            for (const auto& [given, picture] : pending.pictures)
                if (given == name) {
                    image = picture;
                    return Error();
                }
            return Error("the page gave no picture " + name);
        };
        if (Error e = readEnvironment(pending.text, "the environment", run.options.config, pictures,
                                      environment)) {
            announceError(e.message().c_str());
            return 0;
        }
    }
    try {
        run.display = std::make_unique<Display>(600, 400, "pondmice dish");
        if (Error e = run.run.start(run.options.config, run.options.seed, {}, false,
                                    pending.given ? &environment : nullptr)) {
            announceError(e.message().c_str());
            return 0;
        }
        run.run.setEvery(run.options.every);
        // The plate shows the founders before the first day's turns.
        run.foundersEarly = run.run.foundersNow() > 0;
        startCsv(run);
        openWindow(run, run.options.stopDay, run.options.paused);
        run.display->draw();
    } catch (const GraphicsError& e) {
        announceError(e.getMessage().c_str());
        return 0;
    } catch (const std::exception&) {
        announceError("the world did not fit the page's memory as it was made");
        return 0;
    }
    emscripten_set_main_loop_arg(frame, nullptr, 0, 0);
    return 1;
}

EMSCRIPTEN_KEEPALIVE void dish_pause(int paused) {
    if (dish->broken) return;
    dish->window->getLoop().setPaused(paused != 0);
    dish->display->draw();
}

EMSCRIPTEN_KEEPALIVE int dish_paused() {
    return dish->broken || dish->window->getLoop().isPaused() ? 1 : 0;
}

// One day while paused, drawn.
EMSCRIPTEN_KEEPALIVE void dish_step() {
    if (dish->broken) return;
    MainLoop& loop = dish->window->getLoop();
    if (!loop.isPaused()) return;
    try {
        loop.simulate();
        dish->display->draw();
    } catch (const DayFailed& f) {
        announceStop(f.error.message().c_str());
    } catch (const std::exception&) {
        outgrown(*dish);
    }
}

EMSCRIPTEN_KEEPALIVE void dish_set_speed(int daysPerFrame) {
    dish->daysPerFrame = daysPerFrame < 0 ? 0 : daysPerFrame;
}

EMSCRIPTEN_KEEPALIVE double dish_day() {
    return static_cast<double>(dish->run.getSim().getDate());
}

EMSCRIPTEN_KEEPALIVE int dish_population() {
    return dish->run.getSim().getNumCritters();
}

EMSCRIPTEN_KEEPALIVE double dish_seed() {
    return dish->options.seed;
}

// The world's parameters, in the order of the lab's table, separated by commas: those of
// the address, or of the snapshot opened.
// The hash of the world's environment, as the lab's manifest records it; "" without one.
EMSCRIPTEN_KEEPALIVE const char* dish_environment_hash() {
    dish->answer = dish->run.hasEnvironment() ? dish->run.environmentHash() : "";
    return dish->answer.c_str();
}

EMSCRIPTEN_KEEPALIVE const char* dish_parameters() {
    dish->answer.clear();
    for (const ConfigField& f : configFields())
        dish->answer +=
            (dish->answer.empty() ? "" : ",") + std::to_string(dish->run.getConfig().*f.member);
    return dish->answer.c_str();
}

// Where the living critter of this serial stands, as the box of its cell in the window's
// pixels "x,y,w,h", or "" once it has died.
EMSCRIPTEN_KEEPALIVE const char* dish_critter_box(double serial) {
    Dish& d = *dish;
    d.answer.clear();
    const View& view = d.window->getView();
    const SDL_Rect* rect = const_cast<View&>(view).getRect();
    for (const Critter* critter : d.run.getSim().getCritters()) {
        if (critter == nullptr ||
            static_cast<double>(d.run.getState().recordOf(critter->getMember()).serial) != serial)
            continue;
        const int w = view.getCellWidth();
        const int h = view.getCellHeight();
        d.answer = std::to_string(rect->x + critter->getX() * w) + "," +
                   std::to_string(rect->y + critter->getY() * h) + "," + std::to_string(w) + "," +
                   std::to_string(h);
        break;
    }
    return d.answer.c_str();
}

// Tells the page of the living critter at place `at` of the world's list (from 0), as a
// click on it does, so that critters can be looked at without a pointer; returns how many
// critters live.
EMSCRIPTEN_KEEPALIVE int dish_look_at(int at) {
    Dish& d = *dish;
    int place = 0;
    for (const Critter* critter : d.run.getSim().getCritters()) {
        if (critter == nullptr || place++ != at) continue;
        try {
            announceCritter(describe(d, *critter).c_str());
        } catch (const std::exception&) {
            announceError("the page ran out of memory describing a critter");
        }
    }
    return place;
}

// The CSV's rows made since the last call, whole lines (the header first, at the start and
// for an opened world); the page keeps the file. What the module held for them is let go.
EMSCRIPTEN_KEEPALIVE const char* dish_rows() {
    Dish& d = *dish;
    d.answer.swap(d.rows);
    d.rows.clear();
    // A long wait between two reads (a fast world at every=1) leaves a large buffer behind.
    if (d.rows.capacity() > (std::size_t{1} << 20)) std::string().swap(d.rows);
    return d.answer.c_str();
}

// A snapshot of the world as pondmice-lab saves one, lab section included, stored (this
// build has zstd's decoder only), kept for the page to read (dish_snapshot_data and
// dish_snapshot_size, then dish_snapshot_release). Returns "" or why it was not made.
EMSCRIPTEN_KEEPALIVE const char* dish_save() {
    Dish& d = *dish;
    d.snapshot = {};
    if (d.broken) {
        d.answer = "the world stopped half way through a day, and has no snapshot";
        return d.answer.c_str();
    }
    if (d.foundersEarly) {
        d.answer =
            "the plate before its first day has no snapshot yet: step one day, or share "
            "the link to this world";
        return d.answer.c_str();
    }
    // Written twice over: the world part, then the file that seals it with the section.
    LabRun& run = d.run;
    d.answer = fitsPage(2 * snapshotContentBytes(run.getSim(), run.getConfig(), run.getState()),
                        "a snapshot of this world takes ", " while it is written")
                   .message();
    if (!d.answer.empty()) return d.answer.c_str();
    try {
        // The page's world ends where it stands, saved by the dish.
        run.getRecord().command = {"dish"};
        run.setEnd(run.getDone());
        if (Error e = run.save(d.csvBytes, d.csvSum, SnapshotCompression::none, d.snapshot)) {
            d.snapshot = {};
            d.answer = e.message();
        }
    } catch (const std::exception&) {
        d.snapshot = {};
        d.answer = "the page ran out of memory writing the snapshot";
    }
    return d.answer.c_str();
}

EMSCRIPTEN_KEEPALIVE const unsigned char* dish_snapshot_data() {
    return dish->snapshot.data();
}

EMSCRIPTEN_KEEPALIVE double dish_snapshot_size() {
    return static_cast<double>(dish->snapshot.size());
}

EMSCRIPTEN_KEEPALIVE void dish_snapshot_release() {
    std::vector<unsigned char>().swap(dish->snapshot);
}

// Whether a snapshot file of `size` bytes, whose first bytes are header (headerSize of
// them), can be opened in the page's memory: "" or why not. Asked before the page copies
// the file into the module.
EMSCRIPTEN_KEEPALIVE const char* dish_open_fits(const unsigned char* header, double headerSize,
                                                double size) {
    Dish& d = *dish;
    SnapshotSizes sizes;
    const std::uint64_t fileSize = static_cast<std::uint64_t>(size);
    if (readSnapshotSizes(header, static_cast<std::size_t>(headerSize), fileSize, sizes))
        d.answer = fitsPage(openBytes(sizes), "opening this world takes ", "").message();
    else
        d.answer = fitsPage(fileSize, "the file takes ", "").message();
    return d.answer.c_str();
}

// Replaces the world by the snapshot in bytes (the page's copy of a file): its parameters,
// generator, critters and tree, and the lab's record, so that it goes on as pondmice-lab run
// --load would; the CSV starts afresh with its header, as run --load's does. Returns "" or
// the reason the file was refused, and then the world shown is left as it was.
EMSCRIPTEN_KEEPALIVE const char* dish_open(const unsigned char* bytes, double size) {
    Dish& d = *dish;
    if (d.broken) {
        d.answer = "this page's world stopped: open the snapshot in a new page";
        return d.answer.c_str();
    }
    LoadedRun run;
    try {
        if (Error e = decodeLabRun(bytes, static_cast<std::size_t>(size), run)) {
            d.answer = e.message();
            return d.answer.c_str();
        }
    } catch (const std::exception&) {
        d.answer = "the page ran out of memory opening this world";
        return d.answer.c_str();
    }
    const bool paused = d.window->getLoop().isPaused();
    d.window.reset();
    d.run.adopt(std::move(run));
    d.foundersEarly = false;
    d.options.config = d.run.getConfig();
    d.options.seed = d.run.getRecord().seed;
    startCsv(d);
    openWindow(d, 0, paused);
    d.display->draw();
    d.answer.clear();
    return d.answer.c_str();
}

// The genome in text (hex or a listing) as the freezer keeps it: a JSON object with its
// hex and its listing, or with the error.
EMSCRIPTEN_KEEPALIVE const char* dish_read_genome(const char* text) {
    Genome genome;
    if (Error e = readPasted(text, genome)) {
        dish->answer = "{\"error\":" + jsonText(e.message()) + "}";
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
    Error pasted;
    if (d.broken) {
        d.answer = "this page's world stopped";
    } else if ((pasted = readPasted(text, genome))) {
        d.answer = pasted.message();
    } else {
        try {
            if (Error e = d.run.join(genome)) {
                d.answer = e.message();
            } else {
                d.answer.clear();
                d.display->draw();
            }
        } catch (const std::exception&) {
            outgrown(d);
            d.answer = "the page ran out of memory";
        }
    }
    return d.answer.c_str();
}

// Starts the competition of "SEED\nGENOME\nREFERENCE" (the genomes in hex, one line each)
// on the parameters of the page's world. Returns
// a JSON object: the field's width and height and the lab's options for those parameters
// that differ from the defaults, or the error.
EMSCRIPTEN_KEEPALIVE const char* dish_competition_start(const char* text) {
    Competition& c = competition;
    c.arena.reset();
    const std::vector<std::string> lines = splitLines(text);
    std::uint32_t seed = 0;
    if (lines.size() != 3) {
        c.answer = "{\"error\":\"give a seed and two genomes\"}";
        return c.answer.c_str();
    }
    std::int64_t value = 0;
    if (Error e = parseWholeOption("--seed", lines[0], 0, 4294967295LL, value)) {
        c.answer = "{\"error\":" + jsonText(e.message()) + "}";
        return c.answer.c_str();
    }
    seed = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 2; ++i) {
        Genome& genome = i == 0 ? c.genome : c.reference;
        if (Error e = parseHexGenome(lines[1 + i], genome)) {
            c.answer = "{\"error\":" +
                       jsonText((i == 0 ? "the first genome: " : "its rival: ") + e.message()) +
                       "}";
            return c.answer.c_str();
        }
    }
    c.config = dish->run.getConfig();
    if (Error e = fitsPage(worldStartBytes(c.config), "the competition asks for a world of ",
                           " at its start")) {
        c.answer = "{\"error\":" + jsonText(e.message()) + "}";
        return c.answer.c_str();
    }
    try {
        c.arena = std::make_unique<Arena>(&c.config, seed, 0, c.genome, &c.reference);
    } catch (const std::exception&) {
        c.answer = "{\"error\":\"the competition did not fit the page's memory\"}";
        return c.answer.c_str();
    }
    std::string options;
    const Config defaults = defaultConfig();
    for (const ConfigField& f : configFields()) {
        if (c.config.*f.member == defaults.*f.member) continue;
        options += std::string(options.empty() ? "" : " ") + "--" + f.option + " " +
                   std::to_string(c.config.*f.member);
    }
    c.answer = "{\"width\":" + std::to_string(c.config.width) +
               ",\"height\":" + std::to_string(c.config.height) +
               ",\"options\":" + jsonText(options) + "}";
    return c.answer.c_str();
}

// Up to `days` more days, none once both lineages have died out or `last` days have run;
// then the census: "days run,size,reference,extinct" (extinct 1 or 0), or "" after an error
// (told to the page).
EMSCRIPTEN_KEEPALIVE const char* dish_competition_days(int days, double last) {
    Competition& c = competition;
    c.answer.clear();
    if (!c.arena) return c.answer.c_str();
    try {
        for (int day = 0;
             day < days && !c.arena->extinct() && static_cast<double>(c.arena->days()) < last;
             ++day)
            c.arena->day();
    } catch (const GraphicsError& e) {
        c.arena.reset();
        announceError(e.getMessage().c_str());
        return c.answer.c_str();
    } catch (const std::exception&) {
        c.arena.reset();
        announceError("the competition outgrew the page's memory");
        return c.answer.c_str();
    }
    c.answer = std::to_string(c.arena->days()) + "," + std::to_string(c.arena->size()) + "," +
               std::to_string(c.arena->referenceSize()) + "," + (c.arena->extinct() ? "1" : "0");
    return c.answer.c_str();
}

// The critters of both lineages now, three numbers each (see Competition), in the module's
// memory until the next call; dish_competition_cell_count() of them.
EMSCRIPTEN_KEEPALIVE const std::int32_t* dish_competition_cells() {
    Competition& c = competition;
    c.cells.clear();
    if (!c.arena) return c.cells.data();
    for (const Critter* critter : c.arena->world().getCritters()) {
        const ArenaSide side = c.arena->sideOf(*critter);
        if (side == ArenaSide::kNeither) continue;
        c.cells.push_back(critter->getX());
        c.cells.push_back(critter->getY());
        c.cells.push_back(side == ArenaSide::kGenome ? 1 : 2);
    }
    return c.cells.data();
}

EMSCRIPTEN_KEEPALIVE int dish_competition_cell_count() {
    return static_cast<int>(competition.cells.size() / 3);
}

// The competition's fitness now, ln((n + 1) / (r + 1)), to every digit.
EMSCRIPTEN_KEEPALIVE double dish_competition_fitness() {
    const Competition& c = competition;
    return c.arena ? competitionFitness(c.arena->size(), c.arena->referenceSize()) : 0;
}

}  // extern "C"
