#include "lab/dish/dish_options.h"

#include <algorithm>
#include <optional>

#include "lab/core/labsnapshot.h"
#include "lab/core/parameters.h"
#include "world/configcheck.h"

Error parseDishOptions(const std::vector<std::string>& args, DishOptions& options) {
    std::vector<std::optional<std::string>> parameters(kConfigFieldCount);
    std::int64_t value = 0;
    for (std::size_t at = 0; at < args.size(); at += 2) {
        const std::string& option = args[at];
        if (at + 1 == args.size()) {
            return Error(option + " needs a value");
        }
        const std::string& text = args[at + 1];
        int field = -1;
        for (int i = 0; i < kConfigFieldCount; ++i)
            if (parameterOption(i) == option) field = i;
        if (field >= 0) {
            parameters[static_cast<std::size_t>(field)] = text;
        } else if (option == "--seed") {
            if (Error e = parseWholeOption(option, text, 0, 4294967295LL, value)) return e;
            options.seed = static_cast<std::uint32_t>(value);
            options.seedGiven = true;
        } else if (option == "--every") {
            // As many days as the lab runs at most, as its --every allows.
            if (Error e = parseWholeOption(option, text, 1, kMaxRunDays, options.every)) return e;
        } else if (option == "--paused") {
            if (Error e = parseWholeOption(option, text, 0, 1, value)) return e;
            options.paused = value == 1;
        } else if (option == "--stopday") {
            if (Error e = parseWholeOption(option, text, 0, 1000000000000LL, options.stopDay))
                return e;
        } else {
            return Error(option + " is not a parameter of the world");
        }
    }
    return parametersFromOptions(parameters, options.config);
}

std::vector<std::string> everyDishRefusal(const std::vector<std::string>& args) {
    std::vector<std::string> refusals;
    std::vector<std::optional<std::string>> parameters(kConfigFieldCount);
    std::int64_t value = 0;
    for (std::size_t at = 0; at < args.size(); at += 2) {
        std::vector<std::string> pair(
            args.begin() + static_cast<std::ptrdiff_t>(at),
            args.begin() + static_cast<std::ptrdiff_t>(std::min(at + 2, args.size())));
        int field = -1;
        for (int i = 0; i < kConfigFieldCount; ++i)
            if (parameterOption(i) == pair[0]) field = i;
        if (field >= 0 && pair.size() == 2) {
            const ConfigField& f = configFields()[static_cast<std::size_t>(field)];
            if (Error e = parseWholeOption(pair[0], pair[1], f.min, f.max, value))
                refusals.push_back(e.message());
            else
                parameters[static_cast<std::size_t>(field)] = pair[1];
            continue;
        }
        // The dish's own options, and a name it does not know, each on its own.
        DishOptions alone;
        if (Error e = parseDishOptions(pair, alone)) refusals.push_back(e.message());
    }
    // The rules between parameters name the field they refuse; that field goes back to its
    // default, and the rest are checked again, until they pass.
    for (int round = 0; round < kConfigFieldCount; ++round) {
        Config config;
        const Error refused = parametersFromOptions(parameters, config);
        if (!refused) break;
        const std::string& error = refused.message();
        refusals.push_back(error);
        int named = -1;
        for (int i = 0; i < kConfigFieldCount; ++i)
            if (error.rfind(parameterOption(i) + " ", 0) == 0) named = i;
        if (named < 0 || !parameters[static_cast<std::size_t>(named)]) break;
        parameters[static_cast<std::size_t>(named)].reset();
    }
    return refusals;
}
