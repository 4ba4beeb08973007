// A world's small-object pools: the critters, tree members and colour points, and the nodes
// of the tree's lists and of the colour map, come from slabs kept by size, so that a birth
// seldom calls the heap and the objects of the daily walk lie close together.
#pragma once

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

inline constexpr std::size_t kPoolLargest = 512;

// Owned by value by the Sim, declared before everything that allocates from it so that it is
// destroyed last; its slabs go back to the heap with it. Not thread-safe: each world runs on
// one thread at a time, and worlds share no pool.
class Pools {
public:
    Pools() = default;
    ~Pools();
    Pools(const Pools&) = delete;
    Pools& operator=(const Pools&) = delete;

    // A block of at least `size` bytes, aligned for any object; blocks up to kPoolLargest
    // bytes come from a free list of their size class, larger ones from the heap. Under
    // AddressSanitizer every block comes from the heap, so that misuse is still caught.
    void* allocate(std::size_t size);
    // REQUIRES: block came from allocate on these pools with the same size.
    void release(void* block, std::size_t size) noexcept;
    // False when every block goes to the heap (under AddressSanitizer).
    static bool inUse();

    // An object of type T built in a block of these pools. REQUIRES: T is the object's
    // dynamic type when it is destroyed.
    template <typename T, typename... Args>
    T* make(Args&&... args) {
        void* block = allocate(sizeof(T));
        try {
            return ::new (block) T(std::forward<Args>(args)...);
        } catch (...) {
            release(block, sizeof(T));
            throw;
        }
    }
    // Destroys an object from make<T>; null is ignored.
    template <typename T>
    void destroy(T* object) noexcept {
        if (object == nullptr) return;
        object->~T();
        release(object, sizeof(T));
    }

private:
    // Size classes step by this; ::operator new aligns slabs for any object, and every block
    // size is a multiple of it, so every block is aligned for any object too.
    static constexpr std::size_t kGrain = 16;
    static constexpr std::size_t kSlab = 64 * 1024;

    void refill(void*& freeList, std::size_t blockSize);

    // One free list a size class, threaded through the free blocks, refilled a slab at a
    // time. Slabs stay until the pools go: the population rises and falls, and a block freed
    // by a death is the next birth's.
    // (Unused where the sanitizers take every block from the heap.)
    [[maybe_unused]] void* freeLists[kPoolLargest / kGrain + 1] = {};
    std::vector<void*> slabs;
};

// A standard allocator on a world's pools, for the containers of the world. Two compare
// equal when they draw on the same pools, so that lists of one world splice into each other.
template <typename T>
struct PoolAllocator {
    using value_type = T;
    explicit PoolAllocator(Pools& owner) noexcept : pools(&owner) {}
    template <typename U>
    PoolAllocator(const PoolAllocator<U>& other) noexcept : pools(other.pools) {}
    T* allocate(std::size_t n) { return static_cast<T*>(pools->allocate(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { pools->release(p, n * sizeof(T)); }
    template <typename U>
    bool operator==(const PoolAllocator<U>& other) const noexcept {
        return pools == other.pools;
    }

    Pools* pools;
};
