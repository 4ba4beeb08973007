#include "lab/core/parameters.h"

#include <array>
#include <charconv>
#include <string_view>

#include "world/configcheck.h"
#include "world/sim.h"

namespace {

const std::array<std::string, kConfigFieldCount>& optionNames() {
    static const std::array<std::string, kConfigFieldCount> names = [] {
        std::array<std::string, kConfigFieldCount> n;
        for (std::size_t i = 0; i < n.size(); ++i)
            n[i] = std::string("--") + configFields()[i].option;
        return n;
    }();
    return names;
}

// The second column of the table in configcheck.cpp, in record order: the lab's text says
// exactly what a parameter does, these words say it to a class.
constexpr std::array<const char*, kConfigFieldCount> kPlainWords = {{
    "How many squares wide the field is. A bigger field holds more food and more critters.",
    "How many squares tall the field is.",
    "How much food is sprinkled over the field at the start. Food only grows where some "
    "already is, so with none the field stays empty and everything starves.",
    "How slowly the food grows back: a bigger number means less new food each day, a "
    "smaller one more.",
    "How slowly food creeps onto bare ground next to full squares: a bigger number means it "
    "spreads more rarely.",
    "The fewest critters the world keeps: when fewer are alive at the start of a day, new "
    "critters with random programs are dropped in until there are this many. 0 turns this "
    "off.",
    "How long a new critter's program (its genome) is, in bytes. Its children keep the same "
    "length.",
    "How much energy a new critter starts with. Every critter uses 1 energy a day and dies "
    "when it runs out.",
    "The most energy a critter can store; when it is full, it cannot eat.",
    "How many instructions of its program a critter may run each day. With 0, no critter "
    "ever does anything.",
    "How much energy a critter gets from one bite of food. Below 0, food is poison.",
    "How much energy a critter needs before it can split into two.",
    "How much energy splitting in two uses up; parent and child share what is left.",
    "How many random changes (mutations) a child's program gets when it is copied from its "
    "parent. With 0, children are perfect copies and nothing new evolves.",
}};

}  // namespace

const char* parameterPlainWords(int field) {
    return kPlainWords[static_cast<std::size_t>(field)];
}

const std::string& parameterOption(int field) {
    return optionNames()[static_cast<std::size_t>(field)];
}

Error parseWholeOption(const std::string& option, const std::string& text, std::int64_t min,
                       std::int64_t max, std::int64_t& value) {
    std::int64_t parsed = 0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, parsed);
    const std::string range = "allowed " + std::to_string(min) + " to " + std::to_string(max);
    if (text.empty() || result.ptr != end) {
        return Error(option + " " + text + " is not a whole number: " + range);
    }
    if (result.ec == std::errc::result_out_of_range || parsed < min || parsed > max) {
        return Error(option + " " + text + " is out of range: " + range);
    }
    value = parsed;
    return Error();
}

Error parametersFromOptions(const std::vector<std::optional<std::string>>& parameters,
                            Config& config) {
    config = defaultConfig();
    std::int64_t v = 0;
    for (int i = 0; i < kConfigFieldCount; ++i) {
        const auto& text = parameters[static_cast<std::size_t>(i)];
        if (!text) continue;
        const ConfigField& f = configFields()[static_cast<std::size_t>(i)];
        if (Error e = parseWholeOption(parameterOption(i), *text, f.min, f.max, v)) return e;
        config.*f.member = static_cast<std::int32_t>(v);
    }
    std::array<std::string_view, kConfigFieldCount> names;
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = optionNames()[i];
    std::string refusal = checkConfig(config, &names);
    if (!refusal.empty()) return Error(std::move(refusal));
    return Error();
}
