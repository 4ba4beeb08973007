// A fingerprint of a whole world between days, so that two runs can be compared day by day.
#pragma once

#include <cstdint>

class Sim;

// A 64-bit hash of everything the next day depends on and everything a user can see: the
// date, the generator's draw count, every cell's food and the spread counter, every critter
// in list order (kind, position, heading, energy, registers, program counter, genome), its
// colour point, and the genealogy tree's shape and depths with the critters its members
// stand for. Nothing in it depends on where objects live in memory.
std::uint64_t hashWorld(const Sim& sim);
