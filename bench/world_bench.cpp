// How fast the headless world runs, beside the limit this machine sets for it: the same
// register machine over snapshots of the same living genomes, with nothing of the world
// around it. Also how the cost of a critter's turn grows with the field. Prints figures;
// asserts nothing. Run it pinned to one core: taskset -c 2 world_bench.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_cli.h"
#include "creatures/critter.h"
#include "floor.h"
#include "world/crew.h"
#include "world/random.h"
#include "world/sim.h"
#include "world/worldhash.h"

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock never runs backwards, so a change of the system's time during a run cannot give
// a negative or inflated span.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The figures of one timed run, all taken over the same elapsed seconds, so dividing one rate by
// another cancels the time: instructionsPerSecond / turnsPerSecond is the mean instructions of a
// turn.
struct Steady {
    double daysPerSecond;
    double turnsPerSecond;
    double instructionsPerSecond;
    double meanPopulation;
};

// Runs `days` days after `warmup` days, timing only the former.
Steady runSteady(Sim& sim, const Config& config, int warmup, int days) {
    // The warm-up comes before the counters and the clock are read, so none of its days enter the
    // figures. A warmup of 0 times the world from where it stands, which threadsTable relies on.
    for (int day = 0; day < warmup; ++day) simulateDay(sim, &config);
    // The Sim's counters run on from its earlier days, so their values here are kept and
    // subtracted after the timed days.
    const std::uint64_t turns = sim.getTurnsTaken();
    const std::uint64_t instructions = sim.getInstructionsRun();
    const auto start = Clock::now();
    for (int day = 0; day < days; ++day) simulateDay(sim, &config);
    const double seconds = secondsSince(start);
    const double turnCount = static_cast<double>(sim.getTurnsTaken() - turns);
    // The mean population is turns per day: 2,000,000 turns over 40,000 days make 50. The
    // divisions need at least one day, which the callers ensure by passing 1 or more.
    return {days / seconds, turnCount / seconds,
            static_cast<double>(sim.getInstructionsRun() - instructions) / seconds,
            turnCount / days};
}

// The targets: the world's share of each floor's instructions a second.
constexpr double kFloorTarget = 0.75;
// Measured against the floor that also keeps the rules. A row of steadyTable says "yes" only when
// this target and kFloorTarget are both reached: a world at 340 Minstr/s beside a rules floor of
// 400 just makes 0.85.
constexpr double kRulesTarget = 0.85;

// The defaults double as those shown by the command line's help, since main hands these fields to
// the option parser. Both seeds are included in the range, days is the total per seed over all
// chunks, and scalingScale stretches the crowding table as well as the scaling one.
struct Settings {
    int firstSeed = 1;
    int lastSeed = 4;
    int warmup = 20000;
    int days = 40000;
    int chunks = 20;
    bool scaling = true;
    double scalingScale = 1.0;
};

// Each seed's world is warmed up once and then alternates with the two floors, chunk by chunk.
// Seconds, turns and instructions are summed over the chunks and divided only at the end, so a row
// holds ratios of totals, not means of the chunks' ratios.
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
        "  ratio           Minstr/s divided by floor Minstr/s; 1 is the limit, %.2f the target\n"
        "  rules Minstr/s  the floor that also keeps the rules of energy, eating and division\n"
        "                  for the critter itself (no child, no move, no neighbour)\n"
        "  rules ratio     Minstr/s divided by rules Minstr/s; %.2f the target\n"
        "  met             whether both ratios reach their targets\n\n",
        s.warmup + 1, s.warmup + s.days, s.chunks, kFloorTarget, kRulesTarget);
    // The widths here must match those of the row format further down, or the columns no longer
    // line up.
    std::printf("%-5s %6s %9s %9s %9s %10s %8s %14s %14s %6s %14s %11s %4s\n", "seed", "pop",
                "days/s", "Mturns/s", "Minstr/s", "instr/turn", "ns/turn", "floor Minstr/s",
                "floor Mturns/s", "ratio", "rules Minstr/s", "rules ratio", "met");
    const Config config = defaultConfig();
    // Each seed adds one ratio to these sums, so the means in the last line weigh the seeds alike,
    // however large their populations were.
    double ratioSum = 0, rulesRatioSum = 0;
    const bench::FloorRules rules = bench::rulesOf(config);
    for (int seed = s.firstSeed; seed <= s.lastSeed; ++seed) {
        Sim sim(&config, static_cast<std::uint32_t>(seed));
        for (int day = 0; day < s.warmup; ++day) simulateDay(sim, &config);

        double worldSeconds = 0, floorSeconds = 0;
        double worldTurns = 0, worldInstructions = 0, floorTurnCount = 0, floorInstructions = 0;
        double rulesSeconds = 0, rulesInstructions = 0;
        int daysDone = 0;
        for (int chunk = 0; chunk < s.chunks; ++chunk) {
            // Sharing the days left among the chunks left makes the chunks add up to exactly
            // s.days, because the last one divides by 1. With 50 days and 20 chunks the first
            // takes 50 / 20 = 2 and later ones take up the remainder. With fewer days than chunks
            // the early ones get 0 days: 10 / 20 = 0, until 10 / 10 = 1.
            const int chunkDays = (s.days - daysDone) / (s.chunks - chunk);
            daysDone += chunkDays;
            const std::uint64_t turns = sim.getTurnsTaken();
            const std::uint64_t instructions = sim.getInstructionsRun();
            auto start = Clock::now();
            for (int day = 0; day < chunkDays; ++day) simulateDay(sim, &config);
            // The clock is read before the counters and the snapshots, so only the simulated days
            // are charged to the world.
            worldSeconds += secondsSince(start);
            const std::uint64_t chunkTurns = sim.getTurnsTaken() - turns;
            worldTurns += static_cast<double>(chunkTurns);
            worldInstructions += static_cast<double>(sim.getInstructionsRun() - instructions);

            bench::Snapshots snaps = bench::takeSnapshots(sim);
            // With nobody alive there is nothing for the floor to run, and count would be a zero
            // divisor below. The chunk's world figures are already added and stay in the totals.
            if (snaps.critters.empty()) continue;
            // The copy is made before the first floor runs, so the second starts from the
            // snapshots as taken, not as the first leaves them. It is also outside both timings.
            bench::Snapshots withRules = snaps;
            const std::uint64_t count = snaps.critters.size();
            // Enough rounds over the snapshots to match the chunk's turns, rounded down: 100,000
            // turns over 60 critters give 1666 rounds, or 99,960 turns. A chunk with fewer turns
            // than critters, even one of 0 days, still gets one round.
            const int rounds = static_cast<int>(std::max<std::uint64_t>(1, chunkTurns / count));
            start = Clock::now();
            floorInstructions += static_cast<double>(
                bench::floorTurns<false>(snaps, rounds, config.thinkSteps, rules));
            floorSeconds += secondsSince(start);
            // Counts the turns the floor really ran, which the rounding above can make differ from
            // chunkTurns.
            floorTurnCount += static_cast<double>(rounds) * static_cast<double>(count);
            start = Clock::now();
            // The same rounds again with the rules switched on by the template argument, timed on
            // their own so that each floor has its own rate.
            rulesInstructions += static_cast<double>(
                bench::floorTurns<true>(withRules, rounds, config.thinkSteps, rules));
            rulesSeconds += secondsSince(start);
        }
        const double instructionsPerSecond = worldInstructions / worldSeconds;
        const double floorPerSecond = floorInstructions / floorSeconds;
        const double ratio = instructionsPerSecond / floorPerSecond;
        const double rulesPerSecond = rulesInstructions / rulesSeconds;
        const double rulesRatio = instructionsPerSecond / rulesPerSecond;
        ratioSum += ratio;
        rulesRatioSum += rulesRatio;
        // Dividing by s.days is right because the chunks add up to it exactly. The time per turn
        // spreads the whole day over the turns: 2 s for 20 million turns are 100 ns each.
        std::printf(
            "%-5d %6.0f %9.0f %9.2f %9.1f %10.2f %8.1f %14.1f %14.2f %6.2f %14.1f %11.2f %4s\n",
            seed, worldTurns / s.days, s.days / worldSeconds, worldTurns / worldSeconds / 1e6,
            instructionsPerSecond / 1e6, worldInstructions / worldTurns,
            worldSeconds * 1e9 / worldTurns, floorPerSecond / 1e6,
            floorTurnCount / floorSeconds / 1e6, ratio, rulesPerSecond / 1e6, rulesRatio,
            ratio >= kFloorTarget && rulesRatio >= kRulesTarget ? "yes" : "no");
        // Pushes each row out as soon as its seed is done, since output to a pipe or a file would
        // otherwise wait in the buffer.
        std::fflush(stdout);
    }
    // Both ends are included, so seeds 1 to 4 count 4. It is at least 1, as main turns away a
    // range whose end lies before its start.
    const int seedCount = s.lastSeed - s.firstSeed + 1;
    std::printf("mean ratio %.2f (target %.2f), mean rules ratio %.2f (target %.2f)\n",
                ratioSum / seedCount, kFloorTarget, rulesRatioSum / seedCount, kRulesTarget);
}

// Builds a separate world for each field size and sets its time per turn against the first row's,
// so the default size must stay first in the list.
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
    // The days shrink as the field grows to keep the rows about equally long: 7,500 cells over
    // 40,000 days and 30,000 cells over 10,000 days are both 300 million cell-days, and 120,000
    // cells over 3,000 days are 360 million.
    const Size sizes[] = {{100, 75, 20000, 40000}, {200, 150, 5000, 10000}, {400, 300, 1500, 3000}};
    double first = 0;
    for (const Size& size : sizes) {
        Config config = defaultConfig();
        // The area in whole default fields: 200 x 150 gives 4 and 400 x 300 gives 16, so
        // minPopulation goes from 50 to 200 and 800. The integer division would cut the fraction
        // off a size that is no multiple of the default area.
        const int area = size.width * size.height / (100 * 75);
        config.width = size.width;
        config.height = size.height;
        config.minPopulation = 50 * area;
        config.initialFood = 240000 * area;
        // A small scale can round the days down to nothing: 1500 * 0.0001 is 0.15, which becomes 0
        // and is raised to 1. For the timed days that keeps a zero out of the divisions in
        // runSteady.
        const int warmup = std::max(1, static_cast<int>(size.warmup * s.scalingScale));
        const int days = std::max(1, static_cast<int>(size.days * s.scalingScale));
        // The Sim is given the address of config, which is declared before it in the loop body and
        // so is destroyed after it.
        Sim sim(&config, 1);
        const Steady world = runSteady(sim, config, warmup, days);
        const double ns = 1e9 / world.turnsPerSecond;
        // Zero stands for "no row yet"; the first row fills it and thus shows 1.00 against itself.
        if (first == 0) first = ns;
        const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
        const std::string span = std::to_string(warmup) + "+" + std::to_string(days);
        std::printf("%-9s %7d %13s %7.0f %10.2f %8.1f %9.2f\n", name.c_str(), config.minPopulation,
                    span.c_str(), world.meanPopulation,
                    world.instructionsPerSecond / world.turnsPerSecond, ns, ns / first);
        std::fflush(stdout);
    }
}

// A line of /proc/self/status in megabytes (VmRSS, VmHWM), or -1 where there is none.
double statusMegabytes(const char* key) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    // Where the file cannot be opened the caller gets -1 and prints it as the figure, so the
    // benchmark goes on.
    if (f == nullptr) return -1;
    char line[256];
    double found = -1;
    const std::size_t keyLength = std::strlen(key);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        // The colon must follow at once, so a key that is only the beginning of a longer name does
        // not match. The loop ends at the first match.
        if (std::strncmp(line, key, keyLength) == 0 && line[keyLength] == ':') {
            // The number is in kB after some blanks; atof skips the blanks and stops at the unit.
            // A line "VmRSS:   51200 kB" gives 51200 / 1024 = 50 MB.
            found = std::atof(line + keyLength + 1) / 1024.0;
            break;
        }
    }
    std::fclose(f);
    return found;
}

// Crowded and large worlds: the cost of a turn beside the default world's, which the targets
// bound at kCrowdTarget times, and the largest world's days a second beside kLargeDaysTarget.
constexpr double kCrowdTarget = 1.3;
// Applied only to the rows of the 1600-wide field; the other rows are judged by the cost of a turn
// alone.
constexpr double kLargeDaysTarget = 550;

// The first four rows keep the field and raise the population the world is topped up to; the last
// two enlarge the field instead. The default world comes first because its time per turn is the
// measure for the rest.
void crowdTable(const Settings& s) {
    std::printf(
        "\nCrowded and large worlds, seed 1: the cost of a turn beside the default world's (the\n"
        "first row). initialFood grows with the area.\n"
        "  field, minPop, days, pop, instr/turn, ns/turn as above; days/s the world's speed\n"
        "  ns/instr      ns/turn over instr/turn: crowded critters are blocked more often, and\n"
        "                a blocked move does not end a turn, so their turns run longer\n"
        "  vs default    ns/turn divided by the first row's; the target is at most %.1f\n"
        "  met           whether it is (and, for the largest world, days/s at least %.0f)\n"
        "The largest world is timed twice: from its first day, while the population is near\n"
        "its minimum, and later, when its lineages have filled it several times over.\n\n",
        kCrowdTarget, kLargeDaysTarget);
    std::printf("%-9s %7s %13s %7s %10s %8s %8s %9s %10s %4s\n", "field", "minPop", "days", "pop",
                "instr/turn", "ns/turn", "ns/instr", "days/s", "vs default", "met");
    struct Crowd {
        int width, height, minPopulation, warmup, days;
    };
    // The crowded rows raise the minimum from 50 to 8, 32 and 64 times that on the same 7,500
    // cells. The large field is 256 times the default area and 50 * 256 = 12800, so it starts from
    // the default's density.
    const Crowd crowds[] = {{100, 75, 50, 20000, 40000}, {100, 75, 400, 5000, 10000},
                            {100, 75, 1600, 3000, 5000}, {100, 75, 3200, 2000, 3000},
                            {1600, 1200, 12800, 0, 300}, {1600, 1200, 12800, 600, 200}};
    double first = 0;
    for (const Crowd& c : crowds) {
        Config config = defaultConfig();
        config.width = c.width;
        config.height = c.height;
        config.minPopulation = c.minPopulation;
        config.initialFood = 240000 * (c.width * c.height / (100 * 75));
        // Unlike the timed days, the warm-up may be 0: the first of the two large rows needs that
        // to be timed from its first day.
        const int warmup = static_cast<int>(c.warmup * s.scalingScale);
        const int days = std::max(1, static_cast<int>(c.days * s.scalingScale));
        const bool largest = c.width == 1600;
        // Read before the Sim is made, so the memory line under a large row can show the process
        // without and with this world.
        const double before = statusMegabytes("VmRSS");
        Sim sim(&config, 1);
        const Steady world = runSteady(sim, config, warmup, days);
        const double ns = 1e9 / world.turnsPerSecond;
        if (first == 0) first = ns;
        // With a first row of 100 ns a turn, up to 130 ns passes. A large row must also reach its
        // days a second.
        const bool met =
            ns / first <= kCrowdTarget && (!largest || world.daysPerSecond >= kLargeDaysTarget);
        const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height);
        const std::string span = std::to_string(warmup) + "+" + std::to_string(days);
        const double perTurn = world.instructionsPerSecond / world.turnsPerSecond;
        // In the first row, first has just been copied from ns, so the exact comparison holds and
        // the row shows a dash: a world measured against itself earns no verdict.
        const char* verdict = first == ns ? "-" : met ? "yes" : "no";
        std::printf("%-9s %7d %13s %7.0f %10.2f %8.1f %8.2f %9.0f %10.2f %4s\n", name.c_str(),
                    c.minPopulation, span.c_str(), world.meanPopulation, perTurn, ns, ns / perTurn,
                    world.daysPerSecond, ns / first, verdict);
        // The Sim is still alive here, so the resident figure includes it. The peak belongs to the
        // whole process, earlier tables included.
        if (largest)
            std::printf(
                "  memory of the %s world: %.1f MB resident at its end (%.1f MB before it "
                "was made), process peak %.1f MB\n",
                name.c_str(), statusMegabytes("VmRSS"), before, statusMegabytes("VmHWM"));
        std::fflush(stdout);
    }
}

// The default world's resident memory as a long run goes on: flat when nothing grows with
// the days.
void memoryTable(int totalDays) {
    std::printf("\nResident memory of the default world, seed 1, as the days go by (MB):\n");
    const Config config = defaultConfig();
    Sim sim(&config, 1);
    int done = 0;
    double atFirst = -1;
    // The marks grow tenfold from 10,000, and days beyond the last mark that fits are not run: a
    // total of 500,000 stops after the mark at 100,000.
    for (int mark = 10000; mark <= totalDays; mark *= 10) {
        // One world is carried from mark to mark, since done is kept outside the loop: reaching
        // 100,000 takes only 90,000 more days.
        for (; done < mark; ++done) simulateDay(sim, &config);
        const double rss = statusMegabytes("VmRSS");
        if (atFirst < 0) atFirst = rss;
        std::printf("  day %8d: %6.1f MB (%+.1f MB since day 10000), population %d\n", done + 1,
                    rss, rss - atFirst, sim.getNumCritters());
        std::fflush(stdout);
    }
}

// The large worlds on several threads, each beside the same days on one thread in the same
// run: two worlds of one seed, warmed up alike (on the threads, which changes nothing of
// them), then timed over the same days.
constexpr double kThreadsTarget = 3.0;

// Each row runs two worlds of one seed one after the other, times the same span of days on each
// and compares their hashes at the end. The crew's figures come from the threaded world alone.
void threadsTable(int threads, double scale) {
    std::printf(
        "\nOne world on %d threads beside the same days on one (seed 1): the helpers think the\n"
        "coming turns ahead, carry out those that change no look themselves, and the world's\n"
        "thread takes the rest in walk order. initialFood grows with the area.\n"
        "  field, minPop, days, pop as above\n"
        "  1 thread      days a second on one thread\n"
        "  N threads     days a second on N threads\n"
        "  speed-up      the second over the first; the target on 1600x1200 is %.1f\n"
        "  planned       turns a helper thought ahead, of all turns\n"
        "  redone        plans thrown away (an earlier action changed their looks), of plans\n"
        "  first         turns the world's thread reached before any helper, of all turns\n"
        "  carried       turns a helper carried out itself, of all turns\n"
        "  put back      carried turns put back and taken again, of carried turns\n\n",
        threads, kThreadsTarget);
    std::printf("%-9s %7s %9s %7s %9s %9s %8s %8s %8s %8s %8s %8s\n", "field", "minPop", "days",
                "pop", "1 thread", "N threads", "speed-up", "planned", "redone", "first", "carried",
                "put back");
    struct Large {
        int width, height, minPopulation, warmup, days;
    };
    // The minimum population follows the area, as 50 * 256 = 12800 and 50 * 1024 = 51200, so the
    // rows differ in size but not in the density they are topped up to.
    const Large larges[] = {
        {100, 75, 50, 20000, 40000}, {1600, 1200, 12800, 600, 200}, {3200, 2400, 51200, 200, 100}};
    for (const Large& l : larges) {
        Config config = defaultConfig();
        config.width = l.width;
        config.height = l.height;
        config.minPopulation = l.minPopulation;
        config.initialFood = 240000 * (l.width * l.height / (100 * 75));
        const int warmup = static_cast<int>(l.warmup * scale);
        const int days = std::max(1, static_cast<int>(l.days * scale));
        Sim alone(&config, 1);
        alone.setThreads(threads);
        for (int day = 0; day < warmup; ++day) simulateDay(alone, &config);
        // Back to one thread before the timing starts; the threads only shorten the warm-up of
        // this world.
        alone.setThreads(1);
        // A warm-up of 0, because the days above have already brought the world to its starting
        // point.
        const Steady one = runSteady(alone, config, 0, days);
        Sim together(&config, 1);
        together.setThreads(threads);
        for (int day = 0; day < warmup; ++day) simulateDay(together, &config);
        // The crew's counts also run on from the warm-up, so they are taken on both sides of the
        // timed days and only the difference is shown.
        const CrewCounts before = together.getCrewCounts();
        const std::uint64_t turnsBefore = together.getTurnsTaken();
        const Steady many = runSteady(together, config, 0, days);
        const CrewCounts after = together.getCrewCounts();
        const double turns = static_cast<double>(together.getTurnsTaken() - turnsBefore);
        const double planned = static_cast<double>(after.planned - before.planned);
        const double redone = static_cast<double>(after.redone - before.redone);
        const double first = static_cast<double>(after.takenFirst - before.takenFirst);
        const double carried = static_cast<double>(after.carried - before.carried);
        const double putBack = static_cast<double>(after.carriedRedone - before.carriedRedone);
        const std::string name = std::to_string(l.width) + "x" + std::to_string(l.height);
        const std::string span = std::to_string(warmup + 1) + "-" + std::to_string(warmup + days);
        // The shares have different bases: planned, first and carried are parts of all turns,
        // while redone is a part of the plans and put back a part of the carried turns. The last
        // two show 0 when their base is empty, instead of dividing by zero.
        std::printf(
            "%-9s %7d %9s %7.0f %9.1f %9.1f %8.2f %7.1f%% %7.2f%% %7.1f%% %7.1f%% %7.2f%%\n",
            name.c_str(), l.minPopulation, span.c_str(), many.meanPopulation, one.daysPerSecond,
            many.daysPerSecond, many.daysPerSecond / one.daysPerSecond, 100 * planned / turns,
            planned > 0 ? 100 * redone / planned : 0.0, 100 * first / turns, 100 * carried / turns,
            carried > 0 ? 100 * putBack / carried : 0.0);
        // Both worlds have now lived warmup + days days, so their hashes must agree if the threads
        // change nothing. A difference adds a line under the row but does not alter the program's
        // exit status.
        if (hashWorld(alone) != hashWorld(together))
            std::printf("  the two worlds differ after day %d\n", warmup + days);
        std::fflush(stdout);
    }
}

// The default world beside the same seed's world on a field of weights: one of 255
// everywhere (the very same world, through the weighted growth), and one whose weights run
// from 0 at the left edge to 255 at the right with a wall of barrier down the middle. The
// three take their days in turns, chunk by chunk, so that they meet the same load of the
// machine; ns/turn is the measure that does not depend on the population.
void mapTable(const Settings& s) {
    std::printf(
        "\nThe default world beside the same seed on a map, days %d to %d, chunk by chunk in\n"
        "turns. 255: weights of 255 everywhere, the same world as the default, its ns/turn\n"
        "against the default's; map: weights from 0 (left) to 255 (right) and a wall of\n"
        "barrier, two cells wide, down the middle, a world of its own, so that its turns run\n"
        "other genomes: its vs is the default's instructions a second over its own, less 1.\n"
        "pop and map: the mean populations of the default world and of the map's.\n\n",
        s.warmup + 1, s.warmup + s.days);
    std::printf("%-5s %8s %8s %9s | %10s %8s %7s | %10s %8s %9s %7s %5s %5s\n", "seed", "days/s",
                "ns/turn", "Minstr/s", "255 days/s", "ns/turn", "vs", "map days/s", "ns/turn",
                "Minstr/s", "vs", "pop", "map");
    const Config config = defaultConfig();
    const std::size_t cells = static_cast<std::size_t>(config.width) * config.height;
    double firstDay = 0;  // the first seed's default world's day, in ns
    for (int seed = s.firstSeed; seed <= s.lastSeed; ++seed) {
        Sim plain(&config, static_cast<std::uint32_t>(seed));
        Sim flat(&config, static_cast<std::uint32_t>(seed));
        Sim mapped(&config, static_cast<std::uint32_t>(seed));
        flat.getField().setWeights(std::vector<unsigned char>(cells, 255));
        std::vector<unsigned char> gradient(cells);
        // The cells lie row by row, so i modulo the width is the column. On a width of 100, column
        // 0 gets 0, column 50 gets 50 * 255 / 99 = 128 and column 99 gets 255.
        for (std::size_t i = 0; i < cells; ++i)
            gradient[i] = static_cast<unsigned char>((i % static_cast<std::size_t>(config.width)) *
                                                     255 / (config.width - 1));
        mapped.getField().setWeights(gradient);
        // On a width of 100 the wall takes columns 49 and 50 in every row, from the top edge to
        // the bottom.
        for (int y = 0; y < config.height; ++y)
            for (int x = config.width / 2 - 1; x <= config.width / 2; ++x)
                mapped.getField().setBarrier(x, y, true);
        // This order fixes the indices of the arrays below: 0 is the default world, 1 the one with
        // 255 everywhere, 2 the map.
        Sim* worlds[] = {&plain, &flat, &mapped};
        double seconds[3] = {0, 0, 0};
        double turns[3] = {0, 0, 0};
        double instructions[3] = {0, 0, 0};
        // The weights and the wall are in place before the warm-up, so the map's critters have
        // lived with them all along by the time they are timed.
        for (Sim* w : worlds)
            for (int day = 0; day < s.warmup; ++day) simulateDay(*w, &config);
        int daysDone = 0;
        for (int chunk = 0; chunk < s.chunks; ++chunk) {
            // The same split as in steadyTable: the chunks add up to s.days, which the divisions
            // below depend on.
            const int chunkDays = (s.days - daysDone) / (s.chunks - chunk);
            daysDone += chunkDays;
            for (int k = 0; k < 3; ++k) {
                const std::uint64_t before = worlds[k]->getTurnsTaken();
                const std::uint64_t ran = worlds[k]->getInstructionsRun();
                const auto start = Clock::now();
                for (int day = 0; day < chunkDays; ++day) simulateDay(*worlds[k], &config);
                seconds[k] += secondsSince(start);
                turns[k] += static_cast<double>(worlds[k]->getTurnsTaken() - before);
                instructions[k] += static_cast<double>(worlds[k]->getInstructionsRun() - ran);
            }
        }
        // Kept for the growth table after the loop, whose copies are worlds of the first seed too.
        if (seed == s.firstSeed) firstDay = seconds[0] * 1e9 / s.days;
        const double ns[3] = {seconds[0] * 1e9 / turns[0], seconds[1] * 1e9 / turns[1],
                              seconds[2] * 1e9 / turns[2]};
        const double rate[3] = {instructions[0] / seconds[0] / 1e6,
                                instructions[1] / seconds[1] / 1e6,
                                instructions[2] / seconds[2] / 1e6};
        // Both comparisons are positive when the weighted world is slower. For 255 it is time per
        // turn, 105 ns against 100 giving +5.0%; for the map it is the default's rate over the
        // map's, 400 against 320 Minstr/s giving +25.0%.
        std::printf(
            "%-5d %8.0f %8.1f %9.1f | %10.0f %8.1f %+6.1f%% | %10.0f %8.1f %9.1f %+6.1f%% %5.0f "
            "%5.0f\n",
            seed, s.days / seconds[0], ns[0], rate[0], s.days / seconds[1], ns[1],
            100 * (ns[1] / ns[0] - 1), s.days / seconds[2], ns[2], rate[2],
            100 * (rate[0] / rate[2] - 1), turns[0] / s.days, turns[2] / s.days);
        std::fflush(stdout);
    }
    // The map's whole cost is in the growth pass (a barrier is a look like the ring's): the
    // pass alone, on three copies of one field (the default world after the warm-up, each
    // copy grown as many times), without weights, with 255 everywhere and with the
    // gradient, whose every grown cell draws once more; beside the default world's day.
    std::printf(
        "\nThe growth pass alone, in ns a day, on copies of seed %d's field after the warm-up,\n"
        "beside the default world's whole day above; share: the map's extra over that day.\n\n",
        s.firstSeed);
    std::printf("%10s %10s %10s %10s %8s\n", "none", "255", "map", "whole day", "share");
    Sim copies[] = {Sim(&config, static_cast<std::uint32_t>(s.firstSeed)),
                    Sim(&config, static_cast<std::uint32_t>(s.firstSeed)),
                    Sim(&config, static_cast<std::uint32_t>(s.firstSeed))};
    // Here the warm-up comes before any weights are set, the reverse of the seeds' loop above, so
    // that all three worlds reach the same field and differ only in how it grows from then on.
    for (Sim& w : copies)
        for (int day = 0; day < s.warmup; ++day) simulateDay(w, &config);
    std::vector<unsigned char> gradient(cells);
    for (std::size_t i = 0; i < cells; ++i)
        gradient[i] = static_cast<unsigned char>((i % static_cast<std::size_t>(config.width)) *
                                                 255 / (config.width - 1));
    // The first copy is left without weights as the base. No wall is set on the third, so only the
    // gradient sets it apart.
    copies[1].getField().setWeights(std::vector<unsigned char>(cells, 255));
    copies[2].getField().setWeights(gradient);
    const int passes = std::max(1, s.days / 4);
    double growth[3] = {0, 0, 0};
    for (int round = 0; round < s.chunks; ++round)
        for (int k = 0; k < 3; ++k) {
            const auto start = Clock::now();
            // Only the growth pass runs here, with no critter's turn between. The extra pass gives
            // each round at least one even when there are more chunks than passes: 40,000 days
            // make 10,000 passes, and 20 chunks of 10,000 / 20 + 1 = 501.
            for (int pass = 0; pass < passes / s.chunks + 1; ++pass)
                copies[k].getField().growFood();
            growth[k] += secondsSince(start);
        }
    // The passes each copy really ran, extra ones included: 20 * 501 = 10,020, not the 10,000
    // asked for.
    const double each = static_cast<double>(s.chunks) * (passes / s.chunks + 1);
    const double whole = firstDay;
    // The share sets the map's extra over the unweighted pass against a whole day: 1,500 ns beside
    // 1,000 is 500 more, which is 1% of a day of 50,000 ns.
    std::printf("%10.1f %10.1f %10.1f %10.1f %+7.1f%%\n", growth[0] * 1e9 / each,
                growth[1] * 1e9 / each, growth[2] * 1e9 / each, whole,
                100 * (growth[2] - growth[0]) * 1e9 / each / whole);
}

}  // namespace

// Reads the options, checks the seeds and then runs the tables in a fixed order. The two "only"
// flags return early, and --threads-only wins if both are given.
int main(int argc, char** argv) {
    Settings s;
    CLI::App app{
        "Times the headless world at steady state for a range of seeds, beside the floor: the "
        "same register machine run over snapshots of the same genomes in the same process. "
        "Then times a turn on larger fields."};
    app.footer(
        "Example, pinned to one core:\n  taskset -c 2 world_bench --seeds 1-3 --days 40000\n"
        "One world on eight threads, pinned to eight cores:\n"
        "  taskset -c 3-10 world_bench --threads-only --threads 8");
    // Kept as text, since it may be one number or a range; it is taken apart after the parsing.
    std::string seeds = "1-4";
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
    app.add_flag("--no-scaling", noScaling, "Skip the tables of field sizes and crowding");
    int threads = 0;
    app.add_option("--threads", threads,
                   "Threads of the table of one world on several, run last (0 or 1: none); "
                   "pin the benchmark to as many cores")
        ->capture_default_str()
        ->check(CLI::Range(0, 256));
    bool mapOnly = false;
    app.add_flag("--map-only", mapOnly,
                 "Only the table of the default world beside the same seed on a map");
    bool threadsOnly = false;
    app.add_flag("--threads-only", threadsOnly,
                 "Only the table of one world on several threads (--threads 8 unless given)");
    double threadsScale = 1.0;
    app.add_option("--threads-scale", threadsScale, "Multiplies the days of the threads table")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    int memoryDays = 1000000;
    app.add_option("--memory-days", memoryDays,
                   "Days of the default world over which its memory is shown (0: none)")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    // A status of 0 or more means the program is to end with that exit code; a negative one lets
    // it go on.
    if (const int status = bench::parse(app, argc, argv); status >= 0) return status;
    const auto dash = seeds.find('-');
    try {
        // "2-5" gives 2 and 5. Without a dash, find returns npos, substr takes the whole text, and
        // "3" gives 3 for both ends.
        s.firstSeed = std::stoi(seeds.substr(0, dash));
        s.lastSeed = dash == std::string::npos ? s.firstSeed : std::stoi(seeds.substr(dash + 1));
    } catch (const std::exception&) {
        // std::stoi throws on text without a number, such as the empty part before the dash in
        // "-3". An end of -1 makes the check below fail whatever firstSeed holds, so bad text and
        // a bad range share one message.
        s.lastSeed = -1;
    }
    if (s.firstSeed < 0 || s.lastSeed < s.firstSeed) {
        std::fprintf(stderr, "--seeds: needs N or N-M with 0 <= N <= M, got %s\n", seeds.c_str());
        return 2;
    }
    s.scaling = !noScaling;
    if (threadsOnly) {
        // On its own this table needs more than one thread, so 0 and 1 are replaced by 8.
        threadsTable(threads > 1 ? threads : 8, threadsScale);
        return 0;
    }
    if (mapOnly) {
        mapTable(s);
        return 0;
    }
    steadyTable(s);
    mapTable(s);
    if (s.scaling) {
        scalingTable(s);
        crowdTable(s);
    }
    // The first mark of the table is day 10,000, so a smaller total would print the heading and no
    // row.
    if (memoryDays >= 10000) memoryTable(memoryDays);
    if (threads > 1) threadsTable(threads, threadsScale);
    return 0;
}
