// The world's pools: every size a pooled object can have gets a whole block of its own.
#include "world/pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A size table one class short once indexed past its end for blocks of 497 to 512 bytes,
// and no test asked for them.
TEST(Pools, EverySizeUpToTheLargestGetsAWholeBlockOfItsOwn) {
    struct Held {
        unsigned char* block;
        std::size_t size;
        unsigned char mark;
    };
    Pools pools;
    std::vector<Held> held;
    // Three blocks of every size, enough to take more than one slab of the small classes,
    // each filled to its last byte with a mark of its own.
    for (int round = 0; round < 3; ++round) {
        for (std::size_t size = 1; size <= kPoolLargest + 1; ++size) {
            auto* block = static_cast<unsigned char*>(pools.allocate(size));
            const auto mark = static_cast<unsigned char>(held.size() * 7 + 1);
            std::memset(block, mark, size);
            held.push_back({block, size, mark});
        }
    }
    for (const Held& h : held) {
        for (std::size_t i = 0; i < h.size; ++i) {
            ASSERT_EQ(h.block[i], h.mark) << "byte " << i << " of a block of " << h.size;
        }
    }
    // Blocks given back are handed out again, whole.
    for (const Held& h : held) pools.release(h.block, h.size);
    for (std::size_t size = 1; size <= kPoolLargest; ++size) {
        auto* block = static_cast<unsigned char*>(pools.allocate(size));
        std::memset(block, 0xab, size);
        pools.release(block, size);
    }
}

}  // namespace
