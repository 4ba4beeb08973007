// A full consistency check of a world between days, for tests, fuzzing and soak runs.
#pragma once

#include <cstddef>
#include <string>

class Population;
class Sim;

// Empty when every link of the world agrees; otherwise a description of the first fault
// found. Costs a walk over the list, the grid, the tree and the map.
std::string checkInvariants(const Sim& sim);

// The number of members in the genealogy tree, living and dead.
std::size_t countMembers(const Population& population);
