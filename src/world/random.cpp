#include "world/random.h"

void Random::seedRandom(std::uint32_t seed) {
    state = (static_cast<std::uint64_t>(seed) << 16) ^ 0x853c49e6748fea9bULL;
    draws = 0;
    // Stir a little so that neighbouring seeds diverge at once.
    for (int i = 0; i < 4; ++i) state = state * 6364136223846793005ULL + 1442695040888963407ULL;
}
