// The allowed values of the parameter record: its invariants and a range for every field
// inside which the world's arithmetic stays within its types and every loop ends.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct Config;

// The fixed range of one field, in record order. Some fields have a further bound that
// depends on others (minPopulation below the cell count, reproduceEnergy above the cost);
// checkConfig applies those too.
//
// Why these limits:
// - width and height up to 16384 with at most 2^24 cells: every index x + y * width and the
//   growth pass's block + stride stay far below 2^31, and the grid fits in memory.
// - Energies (initialEnergy, maxEnergy, reproduceEnergy, reproduceCost) up to 10^9 and
//   foodEnergy within +-10^9: a critter's energy never exceeds the larger of initialEnergy
//   and maxEnergy, so energy + foodEnergy and energy - reproduceCost fit in 32 bits.
// - initialFood up to 10^9: one draw a unit at the start, a few seconds at most.
// - genomeLength, thinkSteps and mutations up to 65536: each costs work per critter a day
//   or per division.
// - minPopulation below width * height: a fresh critter needs a free cell, and the search
//   for one would never end on a full field.
// - foodGrowthStride at least 1: the growth pass advances by it.
struct ConfigField {
    const char* name;  // the field's name in the record
    std::int32_t Config::*member;
    std::int64_t min;
    std::int64_t max;
    const char* option;  // the name tools give it, without dashes: initialEnergy is initial-energy
    const char* help;    // what it does to the world, in a sentence or three, for the user
};

inline constexpr int kConfigFieldCount = 14;

// The fourteen fields in record order.
const std::array<ConfigField, kConfigFieldCount>& configFields();

// Empty when every field lies in its range and the record's invariants hold; otherwise one
// line about the first field found wrong: its name, its value and the allowed range, e.g.
// "minPopulation 7500 is out of range: allowed 0 to 7499 (one less than width x height)".
// names, when given, replaces the record's names in the message (field i by names[i]), so
// that a command-line tool can speak of its options.
std::string checkConfig(const Config& config,
                        const std::array<std::string_view, kConfigFieldCount>* names = nullptr);
