#include "world/random.h"

namespace {

// A 64-bit linear congruential state whose top bits are well mixed; 15 of them make a value.
std::uint64_t state = 0x853c49e6748fea9bULL;
std::uint64_t draws = 0;

}  // namespace

void seedRandom(std::uint32_t seed) {
    state = (static_cast<std::uint64_t>(seed) << 16) ^ 0x853c49e6748fea9bULL;
    draws = 0;
    // Stir a little so that neighbouring seeds diverge at once.
    for (int i = 0; i < 4; ++i) state = state * 6364136223846793005ULL + 1442695040888963407ULL;
}

int nextRandom() {
    ++draws;
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // A permuted output (xorshift then the high bits) hides the weak low bits of the LCG.
    std::uint64_t x = state ^ (state >> 29);
    return static_cast<int>(x >> 49);
}

int randBelow(int n) {
    return static_cast<int>(static_cast<std::int64_t>(nextRandom()) * n / 32768);
}

std::uint64_t randomDrawCount() {
    return draws;
}

RandomState getRandomState() {
    return {state, draws};
}

void setRandomState(const RandomState& saved) {
    state = saved.state;
    draws = saved.draws;
}
