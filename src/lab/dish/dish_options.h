// What the dish's address asks for: the world's parameters by the lab's option names, the
// seed, the interval of the rows, a start paused and a stop day. Plain C++, so that the rule
// is tested off the browser.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "world/sim.h"

struct DishOptions {
    Config config;
    std::uint32_t seed = 0;
    bool seedGiven = false;    // else the page's clock chooses
    std::int64_t every = 100;  // days between rows of the CSV and points of the graphs
    bool paused = false;
    std::int64_t stopDay = 0;  // 0: never
};

// Reads pairs of option and value as the lab takes them ("--mutations", "2", ...): the
// fourteen parameters, --seed, --every, --paused (0 or 1) and --stopday. Returns an Error with
// one line naming the first option wrong, as the lab words it (checkConfig's and
// parseWholeOption's messages), or naming an option it does not know.
Error parseDishOptions(const std::vector<std::string>& args, DishOptions& options);

// One refusal for each option these pairs get wrong, in the lab's words, so that a form can
// mark every bad field at once: each value against its own range first, then the rules
// between parameters (min-population below width x height, reproduce-energy at least
// reproduce-cost + 2) over the values that passed, the rest at their defaults. Empty exactly
// when parseDishOptions takes them.
std::vector<std::string> everyDishRefusal(const std::vector<std::string>& args);
