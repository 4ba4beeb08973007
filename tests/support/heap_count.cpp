#include "support/heap_count.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Atomic, since toolkit tests may allocate on SDL's threads.
std::atomic<bool> counting{false};
std::atomic<int> allocations{0};
std::atomic<std::size_t> held{0};
std::atomic<std::size_t> peak{0};

}  // namespace

void startCountingAllocations() {
    allocations = 0;
    counting = true;
}

int stopCountingAllocations() {
    counting = false;
    return allocations;
}

std::size_t heldBytes() {
    return held;
}

std::size_t peakBytes() {
    return peak;
}

void resetPeakBytes() {
    peak = held.load();
}

void* operator new(std::size_t size) {
    if (counting) ++allocations;
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    const std::size_t now = held += malloc_usable_size(block);
    for (std::size_t top = peak; now > top && !peak.compare_exchange_weak(top, now);) {
    }
    return block;
}

// Kept out of line: inlined, GCC takes the free for a mismatch with the new it can see.
[[gnu::noinline]] void operator delete(void* block) noexcept {
    if (block == nullptr) return;
    held -= malloc_usable_size(block);
    std::free(block);
}

[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept {
    operator delete(block);
}
