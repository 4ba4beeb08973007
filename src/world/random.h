// The program's one random generator: values 0 to 32767, the same sequence for a seed on
// every platform.
#pragma once

#include <cstdint>

// Seeds the generator and restarts the draw count; the program does it once, from the clock
// in seconds.
void seedRandom(std::uint32_t seed);

// The next value, 0 to 32767.
int nextRandom();

// One draw r mapped to [0, n) as the integer part of r * n / 32768. REQUIRES: n >= 1.
int randBelow(int n);

// How many values have been drawn since the generator was last seeded, modulo 2^64 (a day
// of the largest world draws up to about 2^42, so a long enough run wraps it, as an unsigned
// count may). Tests compare it before and after an operation to see how many draws it made;
// the difference survives a wrap.
std::uint64_t randomDrawCount();

// The generator's whole state: what it draws next and how many values it has drawn. Saving
// a world keeps it, so that a loaded world goes on drawing the very values it would have.
struct RandomState {
    std::uint64_t state;
    std::uint64_t draws;
};

RandomState getRandomState();
// Puts the generator back where getRandomState found it; any value is a valid state.
void setRandomState(const RandomState& saved);
