#include "lab/parameters.h"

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

}  // namespace

const std::string& parameterOption(int field) {
    return optionNames()[static_cast<std::size_t>(field)];
}

bool parseWholeOption(const std::string& option, const std::string& text, std::int64_t min,
                      std::int64_t max, std::int64_t& value, std::string& error) {
    std::int64_t parsed = 0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, parsed);
    const std::string range = "allowed " + std::to_string(min) + " to " + std::to_string(max);
    if (text.empty() || result.ptr != end) {
        error = option + " " + text + " is not a whole number: " + range;
        return false;
    }
    if (result.ec == std::errc::result_out_of_range || parsed < min || parsed > max) {
        error = option + " " + text + " is out of range: " + range;
        return false;
    }
    value = parsed;
    return true;
}

bool parametersFromOptions(const std::vector<std::optional<std::string>>& parameters,
                           Config& config, std::string& error) {
    config = defaultConfig();
    std::int64_t v = 0;
    for (int i = 0; i < kConfigFieldCount; ++i) {
        const auto& text = parameters[static_cast<std::size_t>(i)];
        if (!text) continue;
        const ConfigField& f = configFields()[static_cast<std::size_t>(i)];
        if (!parseWholeOption(parameterOption(i), *text, f.min, f.max, v, error)) return false;
        config.*f.member = static_cast<std::int32_t>(v);
    }
    std::array<std::string_view, kConfigFieldCount> names;
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = optionNames()[i];
    error = checkConfig(config, &names);
    return error.empty();
}
