// How fast the headless world runs, beside the limit this machine sets for it: the same
// register machine over snapshots of the same living genomes, with nothing of the world
// around it. Also how the cost of a critter's turn grows with the field. Prints figures;
// asserts nothing. Run it pinned to one core: taskset -c 2 world_bench.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_cli.h"
#include "creatures/critter.h"
#include "world/random.h"
#include "world/sim.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One critter as the floor runs it: the register map as the world's interpreter keeps it
// during a turn (0-3 registers, 4 heading, 5 energy, 7-15 the looks), whether each of the
// four cells ahead would block a move, and where its genome lies in the floor's arena.
struct Snapshot {
    unsigned char v[17];
    unsigned char blockedAhead[4];
    std::uint32_t pc;
    std::uint32_t length;
    std::uint32_t offset;
};

struct Snapshots {
    std::vector<Snapshot> critters;
    std::vector<unsigned char> genomes;  // every genome, one after the other
};

Snapshots takeSnapshots(const Sim& sim) {
    Snapshots s;
    const Field& field = sim.getField();
    for (const Critter* c : sim.getCritters()) {
        Snapshot snap{};
        for (int r = 0; r < 4; ++r) snap.v[r] = c->getReg(r);
        snap.v[4] = static_cast<unsigned char>(c->getDirection());
        snap.v[5] = static_cast<unsigned char>(c->getEnergy());
        for (int r = 7; r < 16; ++r) snap.v[r] = c->getReg(r);
        const int ax[4] = {1, 0, -1, 0};
        const int ay[4] = {0, -1, 0, 1};
        for (int d = 0; d < 4; ++d) {
            const int x = c->getX() + ax[d];
            const int y = c->getY() + ay[d];
            snap.blockedAhead[d] = x < 0 || y < 0 || x >= field.getWidth() ||
                                   y >= field.getHeight() || field.getCritter(x, y) != nullptr;
        }
        snap.pc = c->getProgramCounter();
        snap.length = static_cast<std::uint32_t>(c->getGenome().size());
        snap.offset = static_cast<std::uint32_t>(s.genomes.size());
        s.genomes.insert(s.genomes.end(), c->getGenome().begin(), c->getGenome().end());
        s.critters.push_back(snap);
    }
    return s;
}

// The limit: turns of the same sixteen-opcode machine, as tight as it can be written. The
// looks are already in place, dispatch jumps through a table of the whole instruction byte,
// and an action ends the turn without touching anything: a move when the cell ahead is
// free, any eat, any reproduce. Returns the instructions run.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#endif
std::uint64_t floorTurns(Snapshots& s, int rounds, int steps) {
#define FL_OPS                                                                                    \
    &&op0, &&op1, &&op2, &&op3, &&op4, &&op5, &&op6, &&op7, &&op8, &&op9, &&op10, &&op11, &&op12, \
        &&op13, &&op14, &&op15
#define FL_OPS6                                                                                \
    &&op0, &&nop, &&nop, &&nop, &&nop, &&nop, &&nop, &&nop, &&op8, &&nop, &&nop, &&nop, &&nop, \
        &&op13, &&op14, &&op15
    static const void* const table[256] = {FL_OPS,  FL_OPS, FL_OPS, FL_OPS, FL_OPS, FL_OPS,
                                           FL_OPS6, FL_OPS, FL_OPS, FL_OPS, FL_OPS, FL_OPS,
                                           FL_OPS,  FL_OPS, FL_OPS, FL_OPS};
#define FL_ADVANCE() pc = pc + 1 == length ? 0 : pc + 1
#define FL_FETCH() \
    b = code[pc];  \
    FL_ADVANCE();  \
    goto* table[b]
#define FL_NEXT()               \
    if (--left == 0) goto done; \
    FL_FETCH()
#define FL_G v[b >> 4]
    std::uint64_t ran = 0;
    const unsigned char* const arena = s.genomes.data();
    for (int round = 0; round < rounds; ++round) {
        for (Snapshot& snap : s.critters) {
            unsigned char* const v = snap.v;
            const unsigned char* const code = arena + snap.offset;
            const std::uint32_t length = snap.length;
            std::uint32_t pc = snap.pc;
            int left = steps;
            unsigned b;
            FL_FETCH();
        op0 : {
            const unsigned n = b >> 4;
            const unsigned char value = code[pc];
            FL_ADVANCE();
            if (n < 4) {
                v[n] = value;
            } else if (n == 4) {
                v[4] = value & 3;
            }
            FL_NEXT();
        }
        op1:
            v[1] = FL_G;
            FL_NEXT();
        op2:
            v[2] = FL_G;
            FL_NEXT();
        op3:
            v[3] = FL_G;
            FL_NEXT();
        op4:
            v[0] = static_cast<unsigned char>(v[0] + FL_G);
            FL_NEXT();
        op5:
            v[0] = static_cast<unsigned char>(v[0] - FL_G);
            FL_NEXT();
        op6:
            v[0] = static_cast<unsigned char>(v[0] * FL_G);
            FL_NEXT();
        op7 : {
            const unsigned char g = FL_G;
            v[0] = static_cast<unsigned char>(g == 0 ? 255 : v[0] / g);
            FL_NEXT();
        }
        op8:
            ++v[0];
            FL_NEXT();
        op9:
            v[0] = v[0] == FL_G ? 1 : 0;
            FL_NEXT();
        op10:
            v[0] = v[0] < FL_G ? 1 : 0;
            FL_NEXT();
        op11:
            v[0] = v[0] > FL_G ? 1 : 0;
            FL_NEXT();
        op12 : {
            const std::uint32_t target = FL_G;
            pc = target < length ? target : target % length;
            FL_NEXT();
        }
        nop:
            FL_NEXT();
        op14:
            if (snap.blockedAhead[v[4]]) {
                v[0] = 0;
                FL_NEXT();
            }
            v[0] = 1;
            goto action;
        op13:
        op15:
            v[0] = 0;
        action:
            --left;
        done:
            ran += static_cast<std::uint64_t>(steps - left);
            snap.pc = pc;
        }
    }
#undef FL_OPS
#undef FL_OPS6
#undef FL_ADVANCE
#undef FL_FETCH
#undef FL_NEXT
#undef FL_G
    return ran;
}
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

struct Steady {
    double daysPerSecond;
    double turnsPerSecond;
    double instructionsPerSecond;
    double meanPopulation;
};

// Runs `days` days after `warmup` days, timing only the former.
Steady runSteady(Sim& sim, const Config& config, int warmup, int days) {
    for (int day = 0; day < warmup; ++day) simulateDay(sim, &config);
    const std::uint64_t turns = sim.getTurnsTaken();
    const std::uint64_t instructions = sim.getInstructionsRun();
    const auto start = Clock::now();
    for (int day = 0; day < days; ++day) simulateDay(sim, &config);
    const double seconds = secondsSince(start);
    const double turnCount = static_cast<double>(sim.getTurnsTaken() - turns);
    return {days / seconds, turnCount / seconds,
            static_cast<double>(sim.getInstructionsRun() - instructions) / seconds,
            turnCount / days};
}

struct Settings {
    int firstSeed = 1;
    int lastSeed = 3;
    int warmup = 20000;
    int days = 40000;
    int chunks = 20;
    bool scaling = true;
    double scalingScale = 1.0;
};

void steadyTable(const Settings& s) {
    std::printf(
        "Steady state of the default world, days %d to %d, one row a seed. The timed days\n"
        "run in %d chunks; after each, the floor runs as many turns over snapshots of the\n"
        "critters then alive, so that both figures meet the same genomes and the same load\n"
        "of the machine.\n"
        "  pop             mean population over the timed days\n"
        "  days/s          days simulated per second (the program's own figure, headless)\n"
        "  Mturns/s        critter-turns per second, in millions\n"
        "  Minstr/s        interpreted instructions per second, in millions\n"
        "  instr/turn      mean instructions of a turn\n"
        "  ns/turn         nanoseconds per critter-turn, everything of the day included\n"
        "  floor Minstr/s  the floor: the same machine over the snapshots, genomes side by\n"
        "                  side, looks in place, nothing of the world around it\n"
        "  floor Mturns/s  turns per second of the floor\n"
        "  ratio           Minstr/s divided by floor Minstr/s; 1 is the limit\n\n",
        s.warmup + 1, s.warmup + s.days, s.chunks);
    std::printf("%-5s %6s %9s %9s %9s %10s %8s %14s %14s %6s\n", "seed", "pop", "days/s",
                "Mturns/s", "Minstr/s", "instr/turn", "ns/turn", "floor Minstr/s", "floor Mturns/s",
                "ratio");
    const Config config = defaultConfig();
    double ratioSum = 0;
    for (int seed = s.firstSeed; seed <= s.lastSeed; ++seed) {
        Sim sim(&config, static_cast<std::uint32_t>(seed));
        for (int day = 0; day < s.warmup; ++day) simulateDay(sim, &config);

        double worldSeconds = 0, floorSeconds = 0;
        double worldTurns = 0, worldInstructions = 0, floorTurnCount = 0, floorInstructions = 0;
        int daysDone = 0;
        for (int chunk = 0; chunk < s.chunks; ++chunk) {
            const int chunkDays = (s.days - daysDone) / (s.chunks - chunk);
            daysDone += chunkDays;
            const std::uint64_t turns = sim.getTurnsTaken();
            const std::uint64_t instructions = sim.getInstructionsRun();
            auto start = Clock::now();
            for (int day = 0; day < chunkDays; ++day) simulateDay(sim, &config);
            worldSeconds += secondsSince(start);
            const std::uint64_t chunkTurns = sim.getTurnsTaken() - turns;
            worldTurns += static_cast<double>(chunkTurns);
            worldInstructions += static_cast<double>(sim.getInstructionsRun() - instructions);

            Snapshots snaps = takeSnapshots(sim);
            if (snaps.critters.empty()) continue;
            const std::uint64_t count = snaps.critters.size();
            const int rounds = static_cast<int>(std::max<std::uint64_t>(1, chunkTurns / count));
            start = Clock::now();
            floorInstructions += static_cast<double>(floorTurns(snaps, rounds, config.thinkSteps));
            floorSeconds += secondsSince(start);
            floorTurnCount += static_cast<double>(rounds) * static_cast<double>(count);
        }
        const double instructionsPerSecond = worldInstructions / worldSeconds;
        const double floorPerSecond = floorInstructions / floorSeconds;
        const double ratio = instructionsPerSecond / floorPerSecond;
        ratioSum += ratio;
        std::printf("%-5d %6.0f %9.0f %9.2f %9.1f %10.2f %8.1f %14.1f %14.2f %6.2f\n", seed,
                    worldTurns / s.days, s.days / worldSeconds, worldTurns / worldSeconds / 1e6,
                    instructionsPerSecond / 1e6, worldInstructions / worldTurns,
                    worldSeconds * 1e9 / worldTurns, floorPerSecond / 1e6,
                    floorTurnCount / floorSeconds / 1e6, ratio);
        std::fflush(stdout);
    }
    std::printf("mean ratio %.2f\n", ratioSum / (s.lastSeed - s.firstSeed + 1));
}

void scalingTable(const Settings& s) {
    std::printf(
        "\nThe cost of a turn as the field grows, seed 1; minPopulation and initialFood grow\n"
        "with the area. The first row is the default world.\n"
        "  field         width x height in cells\n"
        "  minPop        the population the world is topped up to\n"
        "  days          days warmed up + days timed\n"
        "  pop           mean population over the timed days\n"
        "  instr/turn    mean instructions of a turn\n"
        "  ns/turn       nanoseconds per critter-turn over the timed days\n"
        "  vs 100x75     ns/turn divided by the first row's\n\n");
    std::printf("%-9s %7s %13s %7s %10s %8s %9s\n", "field", "minPop", "days", "pop", "instr/turn",
                "ns/turn", "vs 100x75");
    struct Size {
        int width, height, warmup, days;
    };
    const Size sizes[] = {{100, 75, 20000, 40000}, {200, 150, 5000, 10000}, {400, 300, 1500, 3000}};
    double first = 0;
    for (const Size& size : sizes) {
        Config config = defaultConfig();
        const int area = size.width * size.height / (100 * 75);
        config.width = size.width;
        config.height = size.height;
        config.minPopulation = 50 * area;
        config.initialFood = 240000 * area;
        const int warmup = std::max(1, static_cast<int>(size.warmup * s.scalingScale));
        const int days = std::max(1, static_cast<int>(size.days * s.scalingScale));
        Sim sim(&config, 1);
        const Steady world = runSteady(sim, config, warmup, days);
        const double ns = 1e9 / world.turnsPerSecond;
        if (first == 0) first = ns;
        const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
        const std::string span = std::to_string(warmup) + "+" + std::to_string(days);
        std::printf("%-9s %7d %13s %7.0f %10.2f %8.1f %9.2f\n", name.c_str(), config.minPopulation,
                    span.c_str(), world.meanPopulation,
                    world.instructionsPerSecond / world.turnsPerSecond, ns, ns / first);
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    CLI::App app{
        "Times the headless world at steady state for a range of seeds, beside the floor: the "
        "same register machine run over snapshots of the same genomes in the same process. "
        "Then times a turn on larger fields."};
    app.footer("Example, pinned to one core:\n  taskset -c 2 world_bench --seeds 1-3 --days 40000");
    std::string seeds = "1-3";
    app.add_option("--seeds", seeds, "Seeds to run, as N or N-M")->capture_default_str();
    app.add_option("--warmup", s.warmup, "Days simulated before timing starts")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_option("--days", s.days, "Days timed per seed")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--chunks", s.chunks, "Pieces of the timed days, each followed by a floor run")
        ->capture_default_str()
        ->check(CLI::Range(1, 1000));
    app.add_option("--scaling-scale", s.scalingScale, "Multiplies the days of the scaling table")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    bool noScaling = false;
    app.add_flag("--no-scaling", noScaling, "Skip the table of field sizes");
    if (const int status = bench::parse(app, argc, argv); status >= 0) return status;
    const auto dash = seeds.find('-');
    try {
        s.firstSeed = std::stoi(seeds.substr(0, dash));
        s.lastSeed = dash == std::string::npos ? s.firstSeed : std::stoi(seeds.substr(dash + 1));
    } catch (const std::exception&) {
        s.lastSeed = -1;
    }
    if (s.firstSeed < 0 || s.lastSeed < s.firstSeed) {
        std::fprintf(stderr, "--seeds: needs N or N-M with 0 <= N <= M, got %s\n", seeds.c_str());
        return 2;
    }
    s.scaling = !noScaling;
    steadyTable(s);
    if (s.scaling) scalingTable(s);
    return 0;
}
