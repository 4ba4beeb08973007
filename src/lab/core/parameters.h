// The world's parameters as a tool spells them: option names, parsing of the values as
// typed, and the check with its message. Free of the command-line library, so that the
// browser's dish shares it with pondmice-lab.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

struct Config;

// The default record with the values given applied (field i from parameters[i], as typed;
// unset ones keep their default), checked; an Error with one line naming the option, its value
// and the allowed range. REQUIRES: one entry a field of the record.
Error parametersFromOptions(const std::vector<std::optional<std::string>>& parameters,
                            Config& config);
// The option of the record's field number `field`: initialEnergy is --initial-energy.
const std::string& parameterOption(int field);
// The same parameter in plain words, for someone meeting the world for the first time (the
// dish shows them beside the lab's exact text): what it is and what turning it up or down
// does, without the world's arithmetic.
const char* parameterPlainWords(int field);
// A whole number in [min, max]; an Error with one line naming the option and the range.
Error parseWholeOption(const std::string& option, const std::string& text, std::int64_t min,
                       std::int64_t max, std::int64_t& value);
