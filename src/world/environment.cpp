/*
 * Carries out one day of a world's scheduled changes and describes what is in force as a short
 * label. applyEnvironmentDay picks the day's run out of the event list, adds its genomes, writes
 * the due values into the Config, then plays the remaining events on the Sim and its Field in list
 * order. The event list has to be sorted by day, since the run is found by scanning from the
 * front. Finished events are erased, while changes stay and are evaluated from the date alone.
 */
#include "world/environment.h"

#include <algorithm>
#include <cmath>

#include "creatures/bacteria.h"
#include "world/configcheck.h"
#include "world/sim.h"

namespace {

// cos(2 pi t) for t in [0, 1), from + - x / alone, so that every machine (the browser's
// too) rounds it the same: the library's cos may differ in its last bit between them.
double turnCosine(double t) {
    const double pi = 3.14159265358979323846;
    // Centring x on 0 keeps it within pi of 0, where twenty terms of the series are ample.
    double x = 2 * pi * (t - 0.5);  // -pi to pi; cos(x + pi) = -cos(x)
    const double x2 = x * x;
    double term = 1;
    double sum = 1;
    for (int k = 1; k <= 20; ++k) {
        term = -term * x2 / ((2.0 * k - 1) * (2.0 * k));
        sum += term;
    }
    return -sum;
}

// The reference points into config itself, so assigning to it changes the parameter. The index is
// not checked here.
std::int32_t& parameterOf(Config& config, int parameter) {
    return config.*configFields()[static_cast<std::size_t>(parameter)].member;
}

template <typename Visit>
void forRegion(const Field& field, const Event& e, Visit&& visit) {
    // The region is not clipped to the field, so it must lie inside: the visitors index cells
    // directly.
    const int x0 = e.wholeField ? 0 : e.region.x;
    const int y0 = e.wholeField ? 0 : e.region.y;
    const int x1 = e.wholeField ? field.getWidth() : e.region.x + e.region.width;
    const int y1 = e.wholeField ? field.getHeight() : e.region.y + e.region.height;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) visit(x, y);
}

void cull(Sim& sim, const Event& e) {
    auto inside = [&e](const Critter& c) {
        return e.wholeField || e.region.contains(c.getX(), c.getY());
    };
    std::int64_t n = 0;
    for (const Critter* c : sim.getCritters()) n += inside(*c) ? 1 : 0;
    // The count is fixed before anything is removed. With fraction 0.5 and 5 candidates, left
    // starts at 2 and seen at 5, so the first goes when a draw below 5 is under 2. This relies on
    // removeWhere asking about each critter once.
    std::int64_t left = cullCount(e.fraction, n);  // still to remove
    std::int64_t seen = n;                         // candidates still to meet
    Random& random = sim.getRandom();
    // Selection sampling: each candidate met goes with chance left / seen, so that exactly
    // the count goes; no draw once the rest all go or none does.
    sim.removeWhere([&](const Critter& c) {
        if (!inside(c)) return false;
        bool goes;
        if (left == 0)
            goes = false;
        else if (left == seen)
            goes = true;
        else
            goes = random.randBelow(static_cast<int>(seen)) < left;
        --seen;
        if (goes) --left;
        return goes;
    });
}

void close(Sim& sim, const Event& e) {
    Field& field = sim.getField();
    // Critters go first because setBarrier requires an unoccupied cell.
    sim.removeWhere(
        [&](const Critter& c) { return e.wholeField || e.region.contains(c.getX(), c.getY()); });
    forRegion(field, e, [&](int x, int y) { field.setBarrier(x, y, true); });
}

}  // namespace

// Needs date >= day, or the phase would be negative; both callers check this. An odd square period
// has the longer half high: with period 5, phases 0 and 1 give low, 2 to 4 high. A sine from 10 to
// 20 with period 4 gives 10, 15, 20, 15.
std::int32_t Change::valueOn(std::int64_t date) const {
    if (shape == Shape::step) return low;
    const std::int64_t phase = (date - day) % period;
    if (shape == Shape::square) return phase < period / 2 ? low : high;
    const double t = static_cast<double>(phase) / static_cast<double>(period);
    // Widening to double before subtracting keeps high - low from overflowing 32 bits.
    const double v = low + (static_cast<double>(high) - low) * (1 - turnCosine(t)) / 2;
    return static_cast<std::int32_t>(std::floor(v + 0.5));
}

// Compares member pointers rather than indices, so the answer doesn't depend on the order of
// configFields(). An index out of range gives false.
bool scheduleMayChange(int parameter) {
    static const std::int32_t Config::*const fixed[] = {
        &Config::width,        &Config::height,        &Config::initialFood,
        &Config::genomeLength, &Config::initialEnergy, &Config::maxEnergy};
    if (parameter < 0 || parameter >= kConfigFieldCount) return false;
    const auto member = configFields()[static_cast<std::size_t>(parameter)].member;
    return std::find(std::begin(fixed), std::end(fixed), member) == std::end(fixed);
}

// Rounds down, so 0.25 of 10 removes 2; the clamp keeps the result within 0 to n.
std::int64_t cullCount(double fraction, std::int64_t n) {
    const double count = std::floor(fraction * static_cast<double>(n));
    return std::clamp<std::int64_t>(static_cast<std::int64_t>(count), 0, n);
}

bool applyEnvironmentDay(Sim& sim, Config& config, Environment& environment) {
    const std::int64_t date = sim.getDate();
    std::vector<Event>& events = environment.events;
    // Events earlier than the date (a world loaded past them) are gone already.
    const auto today = std::find_if(events.begin(), events.end(),
                                    [date](const Event& e) { return e.day >= date; });
    const auto after =
        std::find_if(today, events.end(), [date](const Event& e) { return e.day > date; });
    std::int64_t joining = 0;
    for (auto e = today; e != after; ++e) joining += e->kind == Event::Kind::genome ? 1 : 0;
    const Field& field = sim.getField();
    // Tested before anything is touched, so a false return leaves world, parameters and events as
    // they were. Cells that today's open events would free don't count yet.
    if (joining > field.getOpenCells() - sim.getNumCritters()) return false;
    for (auto e = today; e != after; ++e)
        if (e->kind == Event::Kind::genome)
            sim.add(new Bacteria(-1, -1, 0, config.initialEnergy, e->genome, &config));

    for (const Change& c : environment.changes) {
        // A step writes only on its own day, a season on every day from its first. When two due
        // changes share a parameter, the later in the list wins.
        const bool due = c.shape == Change::Shape::step ? date == c.day : date >= c.day;
        if (due) parameterOf(config, c.parameter) = c.valueOn(date);
    }

    Field& cells = sim.getField();
    for (auto e = today; e != after; ++e) {
        switch (e->kind) {
            case Event::Kind::cull:
                cull(sim, *e);
                break;
            case Event::Kind::food:
                forRegion(cells, *e, [&](int x, int y) {
                    // Food saturates: 200 plus 100 leaves 255.
                    if (!cells.isBarrier(x, y))
                        cells.setFood(x, y, std::min(255, cells.getFood(x, y) + e->amount));
                });
                break;
            case Event::Kind::close:
                close(sim, *e);
                break;
            case Event::Kind::open:
                forRegion(cells, *e, [&](int x, int y) { cells.setBarrier(x, y, false); });
                break;
            // Already joined above; only its name is still recorded below.
            case Event::Kind::genome:
                break;
        }
        environment.lastEvent = e->name;
    }
    // Also drops any events dated before today, so the list again starts with what is to come.
    events.erase(events.begin(), after);
    return true;
}

std::string environmentLabel(const Environment& environment, std::int64_t date) {
    std::string label;
    auto add = [&label](const std::string& part) { label += (label.empty() ? "" : " ") + part; };
    for (std::size_t i = 0; i < environment.changes.size(); ++i) {
        const Change& c = environment.changes[i];
        if (date < c.day) continue;
        if (c.shape == Change::Shape::square) {
            add(c.name + (c.valueOn(date) == c.low ? ":low" : ":high"));
        } else if (c.shape == Change::Shape::sine) {
            add(c.name + "=" + std::to_string(c.valueOn(date)));
        } else {
            // Only the latest step of its parameter that has come.
            bool latest = true;
            for (const Change& o : environment.changes)
                if (&o != &c && o.shape == Change::Shape::step && o.parameter == c.parameter &&
                    o.day <= date && o.day > c.day)
                    latest = false;
            if (latest) add(c.name);
        }
    }
    if (!environment.lastEvent.empty()) add(environment.lastEvent);
    return label;
}
