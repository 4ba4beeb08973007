/*
 * Serves small blocks from free lists, one a size class, cut from slabs that are freed only with
 * the pools. The link to the next free block lies in the block's own first bytes, so allocate pops
 * and release pushes without further bookkeeping.
 */
#include "world/pool.h"

#if defined(__SANITIZE_ADDRESS__)
#define POOL_BYPASS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define POOL_BYPASS 1
#endif
#endif

Pools::~Pools() {
    for (void* slab : slabs) ::operator delete(slab);
}

void Pools::refill(void*& freeList, std::size_t blockSize) {
    auto* slab = static_cast<unsigned char*>(::operator new(kSlab));
    slabs.push_back(slab);
    // Threaded from the front, so that blocks are handed out in address order.
    for (std::size_t at = kSlab / blockSize * blockSize; at >= blockSize; at -= blockSize) {
        // Any remainder of the slab stays unused: 48-byte blocks fill 65520 of 65536 bytes.
        void* block = slab + at - blockSize;
        *static_cast<void**>(block) = freeList;
        freeList = block;
    }
}

void* Pools::allocate(std::size_t size) {
#if defined(POOL_BYPASS)
    return ::operator new(size);
#else
    if (size > kPoolLargest) return ::operator new(size);
    // Rounds up to a class: 104 bytes give index 7, blocks of 112.
    const std::size_t index = (size + kGrain - 1) / kGrain;
    void*& freeList = freeLists[index];
    if (freeList == nullptr) refill(freeList, index == 0 ? kGrain : index * kGrain);
    void* block = freeList;
    freeList = *static_cast<void**>(block);
    return block;
#endif
}

void Pools::release(void* block, std::size_t size) noexcept {
    if (block == nullptr) return;
#if defined(POOL_BYPASS)
    ::operator delete(block, size);
#else
    if (size > kPoolLargest) {
        ::operator delete(block, size);
        return;
    }
    // The same rounding as in allocate, so an equal size finds the same list.
    void*& freeList = freeLists[(size + kGrain - 1) / kGrain];
    *static_cast<void**>(block) = freeList;
    freeList = block;
#endif
}

bool Pools::inUse() {
#if defined(POOL_BYPASS)
    return false;
#else
    return true;
#endif
}
