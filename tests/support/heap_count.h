// What code asks of the heap, for tests that hold it to a budget: the allocations made
// between start and stop, and the bytes held, with their peak. A test binary gets these by
// adding tests/support/heap_count.cpp to its sources, which replaces the global operator
// new and delete for the whole binary.
#pragma once

#include <cstddef>

// Counts every allocation from now on, from zero.
void startCountingAllocations();
// Stops counting and returns the allocations made since the start.
int stopCountingAllocations();
// The bytes held through operator new now.
std::size_t heldBytes();
// The most bytes held since the last resetPeakBytes.
std::size_t peakBytes();
// Sets the peak to what is held now.
void resetPeakBytes();

// The allocations f makes.
template <typename F>
int allocationsOf(F&& f) {
    startCountingAllocations();
    f();
    return stopCountingAllocations();
}
