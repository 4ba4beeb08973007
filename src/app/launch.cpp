#include "app/launch.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>

#include "app/process.h"
#include "world/random.h"

namespace {

// The value of a variable of the environment as a number from 0 to max; nothing when the
// variable is unset. Writes why and fails when it is set to anything else.
bool readNumber(const char* name, unsigned long long max, std::optional<unsigned long long>& out) {
    const char* text = std::getenv(name);
    if (text == nullptr) return true;
    unsigned long long value = 0;
    const char* end = text + std::strlen(text);
    const auto [at, error] = std::from_chars(text, end, value);
    if (*text == '\0' || error != std::errc() || at != end || value > max) {
        std::cerr << "pondmice: " << name << " must be a whole number from 0 to " << max
                  << ", not \"" << text << "\"" << std::endl;
        return false;
    }
    out = value;
    return true;
}

}  // namespace

std::optional<Launch> prepareLaunch(int argc, [[maybe_unused]] char* argv[]) {
    if (argc != 1) {
        std::cerr << "pondmice - an artificial-life simulation, written by the pondmice "
                     "developers\n\n"
                  << std::flush;
        return std::nullopt;
    }
    std::optional<unsigned long long> seed;
    std::optional<unsigned long long> stopDay;
    if (!readNumber("PONDMICE_SEED", 0xFFFFFFFFULL, seed)) return std::nullopt;
    if (!readNumber("PONDMICE_STOP_DAY", 0x7FFFFFFFULL, stopDay)) return std::nullopt;
    Launch launch;
    launch.seed =
        seed ? static_cast<std::uint32_t>(*seed) : static_cast<std::uint32_t>(std::time(nullptr));
    launch.stopDay = stopDay ? static_cast<long long>(*stopDay) : 0;
    return launch;
}

Pondmice::Pondmice(const Config* config, std::uint32_t seed, long long stopDay)
    : display(600, 400, "pondmice"),
      sim(config, seed),
      window(display, config, sim, true, stopDay) {}

int runPondmice(int argc, char* argv[]) {
    prepareProcess();
    const std::optional<Launch> launch = prepareLaunch(argc, argv);
    if (!launch) return 1;
    const Config config = defaultConfig();

    // The objects live in the lambda's scope, so that leaving it by Escape, by the closing
    // of the window or by an error destroys what exists in the reverse order of creation
    // before the error's message is written.
    return runGuarded([&] {
        Pondmice program(&config, launch->seed, launch->stopDay);
        program.run();
    });
}
