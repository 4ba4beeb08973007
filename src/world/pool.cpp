#include "world/pool.h"

#include <cstdint>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define POOL_BYPASS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define POOL_BYPASS 1
#endif
#endif

#if !defined(POOL_BYPASS)
namespace {

// Size classes step by this; ::operator new aligns slabs for any object, and every block size
// is a multiple of it, so every block is aligned for any object too.
constexpr std::size_t kGrain = 16;
constexpr std::size_t kSlab = 64 * 1024;

// One size class: a free list threaded through the free blocks, refilled a slab at a time.
// Slabs live as long as the program: the world's population rises and falls, and a block
// freed by a death is the next birth's.
struct SizeClass {
    void* freeList = nullptr;
};

struct Pools {
    SizeClass classes[kPoolLargest / kGrain + 1];
    std::vector<void*> slabs;  // never freed, and so reachable to a leak checker

    void refill(SizeClass& c, std::size_t blockSize) {
        auto* slab = static_cast<unsigned char*>(::operator new(kSlab));
        slabs.push_back(slab);
        // Threaded from the front, so that blocks are handed out in address order.
        for (std::size_t at = kSlab / blockSize * blockSize; at >= blockSize; at -= blockSize) {
            void* block = slab + at - blockSize;
            *static_cast<void**>(block) = c.freeList;
            c.freeList = block;
        }
    }
};

// Made once and never destroyed, so that objects released during the program's exit still
// find their pool.
Pools& pools() {
    static Pools* const instance = new Pools;
    return *instance;
}

}  // namespace
#endif

void* poolAllocate(std::size_t size) {
#if defined(POOL_BYPASS)
    return ::operator new(size);
#else
    if (size > kPoolLargest) return ::operator new(size);
    const std::size_t index = (size + kGrain - 1) / kGrain;
    Pools& p = pools();
    SizeClass& c = p.classes[index];
    if (c.freeList == nullptr) p.refill(c, index == 0 ? kGrain : index * kGrain);
    void* block = c.freeList;
    c.freeList = *static_cast<void**>(block);
    return block;
#endif
}

void poolRelease(void* block, std::size_t size) noexcept {
    if (block == nullptr) return;
#if defined(POOL_BYPASS)
    ::operator delete(block, size);
#else
    if (size > kPoolLargest) {
        ::operator delete(block, size);
        return;
    }
    SizeClass& c = pools().classes[(size + kGrain - 1) / kGrain];
    *static_cast<void**>(block) = c.freeList;
    c.freeList = block;
#endif
}

bool poolsInUse() {
#if defined(POOL_BYPASS)
    return false;
#else
    return true;
#endif
}
