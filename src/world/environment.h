// A world that changes: parameters that take values on given days or move with the seasons,
// and events on given days (critters removed, food added, barriers raised or opened, a
// genome added). The field's terrain (weights and barriers, field.h) is the map; this is
// what happens to the world as the days go by.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "creatures/critter.h"

struct Config;
class Sim;

// A rectangle of cells: x to x + width - 1, y to y + height - 1.
struct Region {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool contains(int cx, int cy) const {
        return cx >= x && cx - x < width && cy >= y && cy - y < height;
    }
};

// A parameter's schedule. A step sets the parameter to value on its day; a season sets it
// every day from its first day on, to low or high (square: low for the first half of each
// period, high for the second) or between them (sine: low at the start of a period, high at
// its middle, rounded to the nearest whole number).
struct Change {
    enum class Shape : std::uint8_t { step = 0, square = 1, sine = 2 };
    Shape shape = Shape::step;
    std::string name;
    int parameter = 0;     // its index in configFields()
    std::int64_t day = 1;  // the step's day, or the season's first
    std::int32_t low = 0;  // the step's value, or the season's low
    std::int32_t high = 0;
    std::int64_t period = 2;  // a season's, in days: at least 2
    // The value on a day at or after day.
    std::int32_t valueOn(std::int64_t date) const;
};

// What happens on a day. A cull removes floor(fraction x n) of the n critters in its region
// (the whole field without one), chosen in walk order by selection sampling from the world's
// generator; food adds amount units to every open cell of the region (a cell holds at most
// 255); close makes the region barrier (the critters on it die, its food goes); open makes its
// barriers open cells again; genome adds one critter of that genome on a random free cell.
struct Event {
    enum class Kind : std::uint8_t { cull = 0, food = 1, close = 2, open = 3, genome = 4 };
    Kind kind = Kind::cull;
    std::string name;
    std::int64_t day = 1;
    bool wholeField = true;  // without a region
    Region region;
    double fraction = 0;      // a cull's, 0 to 1
    std::int32_t amount = 0;  // food's, 1 to 255
    Genome genome;            // genome's
};

// The parameters a schedule may change during a run: the ones the world reads afresh each
// day and that no saved critter's record is checked against. The field's size, the initial
// food (spent on the first day), the genome length and the energies a critter may hold are
// fixed for the run: a snapshot checks every critter against them.
bool scheduleMayChange(int parameter);

// Owned beside the world by its run (the lab's LabRun). The changes and the events still to
// come, in the order of their days (events of one day in the order given).
struct Environment {
    std::vector<Change> changes;
    std::vector<Event> events;
    // The latest event that has happened, for the CSV; empty before the first.
    std::string lastEvent;
};

// How many critters a cull of this fraction removes from n.
std::int64_t cullCount(double fraction, std::int64_t n);

// What the environment does when the world shows its date, before that day's top-up and
// turns: its genomes join first (every one or none: false, changing nothing, when the free
// cells are too few), then the parameters take their values, then the barriers close and
// open, critters are culled and food is added, each event in its order.
bool applyEnvironmentDay(Sim& sim, Config& config, Environment& environment);

// What is in force on the day date, as the CSV shows it: each season as "name:low" or
// "name:high" (a square one) or "name=value" (a sine), the latest step of each parameter by
// its name, and the latest event that has happened; separated by spaces.
std::string environmentLabel(const Environment& environment, std::int64_t date);
