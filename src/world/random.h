// The world's random generator: values 0 to 32767, the same sequence for a seed on every
// platform. Every world holds one of its own, so that worlds running side by side, on one
// thread or on several, each draw exactly what they would alone.
#pragma once

#include <cstdint>

// The generator's whole state: what it draws next and how many values it has drawn. Saving
// a world keeps it, so that a loaded world goes on drawing the very values it would have.
struct RandomState {
    std::uint64_t state;
    std::uint64_t draws;
};

// Owned by value by the Sim, which hands it to its field, colour map and critters. Not
// shared between threads: a world and its generator belong to whichever thread runs it.
class Random {
public:
    // Seeded with 0.
    Random() { seedRandom(0); }
    explicit Random(std::uint32_t seed) { seedRandom(seed); }

    // Seeds the generator and restarts the draw count; the program does it once, from the
    // clock in seconds.
    void seedRandom(std::uint32_t seed);

    // The next value, 0 to 32767.
    int nextRandom() {
        ++draws;
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // A permuted output (xorshift then the high bits) hides the weak low bits of the LCG.
        const std::uint64_t x = state ^ (state >> 29);
        return static_cast<int>(x >> 49);
    }

    // A value in [0, n). Up to 32768 it is one draw r mapped as the integer part of
    // r * n / 32768, so every world of the program's own size draws as it always has. Above
    // that, one draw would reach only 32768 of the n values (all multiples of 8 for n = 2^18,
    // a field of 512 by 512), so two draws make a 30-bit r, the first giving the high 15
    // bits, mapped as the integer part of r * n / 2^30: every value up to n = 2^30 can come
    // out, which covers every field and genome the parameters allow. REQUIRES: n >= 1.
    int randBelow(int n) {
        if (n <= 32768)
            return static_cast<int>(static_cast<std::int64_t>(nextRandom()) * n / 32768);
        const std::int64_t high = nextRandom();
        const std::int64_t r = (high << 15) | nextRandom();
        return static_cast<int>(r * n >> 30);
    }

    // How many values have been drawn since the generator was last seeded, modulo 2^64 (a
    // day of the largest world draws up to about 2^42, so a long enough run wraps it, as an
    // unsigned count may). Tests compare it before and after an operation to see how many
    // draws it made; the difference survives a wrap.
    std::uint64_t randomDrawCount() const { return draws; }

    RandomState getRandomState() const { return {state, draws}; }
    // Puts the generator back where getRandomState found it; any value is a valid state.
    void setRandomState(const RandomState& saved) {
        state = saved.state;
        draws = saved.draws;
    }

private:
    std::uint64_t state = 0;
    std::uint64_t draws = 0;
};
