// The world's small-object pools: critters, genomes, tree members, colour points and the
// nodes of the lists and the map that link them come from slabs kept by size, so that a birth
// seldom calls the heap and the objects of the daily walk lie close together.
#pragma once

#include <cstddef>
#include <new>

// Not thread-safe: the world runs on one thread.

// A block of at least `size` bytes, aligned for any object; blocks up to kPoolLargest bytes
// come from a free list of their size class, larger ones from the heap. Under
// AddressSanitizer every block comes from the heap, so that misuse is still caught.
void* poolAllocate(std::size_t size);
// REQUIRES: block came from poolAllocate with the same size.
void poolRelease(void* block, std::size_t size) noexcept;
// False when every block goes to the heap (under AddressSanitizer).
bool poolsInUse();

inline constexpr std::size_t kPoolLargest = 512;

// A standard allocator on the pools, for the containers of the world.
template <typename T>
struct PoolAllocator {
    using value_type = T;
    PoolAllocator() = default;
    template <typename U>
    PoolAllocator(const PoolAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(poolAllocate(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { poolRelease(p, n * sizeof(T)); }
    template <typename U>
    bool operator==(const PoolAllocator<U>&) const noexcept {
        return true;
    }
};

// Class-wide operators for a pooled object; the sized delete hands the size back.
#define POOLED_OBJECT                                                     \
    static void* operator new(std::size_t size) {                         \
        return poolAllocate(size);                                        \
    }                                                                     \
    static void operator delete(void* block, std::size_t size) noexcept { \
        poolRelease(block, size);                                         \
    }
