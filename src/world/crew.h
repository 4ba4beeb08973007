// The helper threads of a world that takes its days on several cores. A turn is thinking,
// which reads only the critter's own state and the looks around it, followed by at most one
// action, which changes the field, the tree and the colour map. The helpers think the coming
// turns ahead, each from the field as it then stands, while the world's own thread carries the
// turns out in walk order: a plan whose looks are no longer those around its critter is
// thrown away and the turn taken afresh. So every move, every division, every draw of the
// generator and every call of the observer comes in walk order on the world's own thread, and
// the world ends each day exactly as it would on one thread.
//
// A turn that ends in thinking, in eating or in a division that fails (the critter says when,
// from its energy and the looks the plan saw) changes nothing another turn reads: only the
// critter's own state, and the food under it, which no other critter reaches while it stands
// there and which shows in no look. A helper carries such a turn out itself, keeping what it
// started from; the world's thread, when the walk reaches it, only checks that its looks held,
// and when they did not puts the critter and its food back and takes the turn afresh.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "creatures/critter.h"

// What became of the turns since the crew was made, for benchmarks and tests.
struct CrewCounts {
    std::uint64_t planned = 0;        // turns a helper thought ahead
    std::uint64_t used = 0;           // plans carried out as they were
    std::uint64_t redone = 0;         // plans thrown away: an earlier action changed their looks
    std::uint64_t takenFirst = 0;     // turns the world's thread reached before any helper
    std::uint64_t takenOver = 0;      // turns it took from a helper that was slow to finish
    std::uint64_t carried = 0;        // plans a helper carried out itself (used or redone)
    std::uint64_t carriedRedone = 0;  // of those, the ones put back and taken again
};

// Owned by the Sim while it runs on more than one thread. Its helpers wait, asleep, between
// days; destroying it stops them.
class Crew {
public:
    // threads - 1 helpers beside the world's own thread. planFirst, for tests: the helpers
    // think every turn of a day before the walk starts, so that as many plans as can meet an
    // earlier action do. REQUIRES: threads >= 2.
    explicit Crew(int threads, bool planFirst = false);
    ~Crew();
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;

    int threads() const { return static_cast<int>(helpers.size()) + 1; }
    bool plansFirst() const { return planFirst; }

    // The world's thread, for one day: the walk's critters go into the array begin returns,
    // in walk order, before open lets the helpers at them; then take(position) for each
    // in turn, and close once the walk is over (or cut short by a throw). Between close and
    // the next open no helper reads or writes the world.
    Critter** begin(std::size_t walkLength, int width, int height);
    void open();
    // The turn at a walk position as the helpers left it: a plan to carry out, or one a
    // helper carried out already; no plan when the position was reached first or its critter
    // is not one to plan.
    struct Turn {
        const TurnPlan* plan;
        bool carried;
    };
    // The turn at this walk position, waiting while a helper thinks it or carries it out.
    Turn take(std::size_t position) {
        Slot& slot = slots[position];
        const std::uint32_t state = slot.state.load(std::memory_order_acquire);
        if (state != base + kCarried && state != base + kPlanned) return takeWaiting(position);
        reached(position);
        return {&slot.plan, state == base + kCarried};
    }
    // Puts back what a helper carried out at this position, its plan having not held: the
    // critter's turn state and the food it ate. Once only.
    void undo(std::size_t position);
    // The turn at a position ahead of the walk as it stands, without waiting: carried when a
    // helper carries it out or has (its critter is then the helper's to write, and the walk
    // need not ask for it); the plan when one is ready for the walk to carry out, to read where
    // its critter stands. Asks for the stamps the walk will check the plan by.
    Turn peek(std::size_t position) const {
        const Slot& slot = slots[position];
        const std::uint32_t state = phase(slot.state.load(std::memory_order_acquire));
        if (state == kCarrying) return {nullptr, true};
        if (state != kPlanned && state != kCarried) return {nullptr, false};
        const std::uint8_t* row = stamps.data() + stampIndex(slot.plan.x - 1, slot.plan.y - 1);
        __builtin_prefetch(row);
        __builtin_prefetch(row + stampWidth);
        return {state == kPlanned ? &slot.plan : nullptr, state == kCarried};
    }
    // Ends the day's work of the helpers. reached: where the walk stopped, the length of the
    // walk when it was not cut short; the turns helpers carried out from there on are put
    // back, as the walk never reached them.
    void close(std::size_t reached);

    // Notes that the walk at this position changed the look of cell (x, y) (a cell of the
    // field or its ring).
    void changed(int x, int y, std::size_t position) {
        stamps[stampIndex(x, y)] = static_cast<std::uint8_t>((position >> bucketShift) + 1);
    }
    // Whether no cell around the planned critter's can have changed since the plan at this
    // position read the looks: no position from the one the walk had reached then changed any
    // cell of the stamp blocks around it. False says only that one may have.
    bool quietAround(std::size_t position) const {
        const Slot& slot = slots[position];
        const int x = slot.plan.x;
        const int y = slot.plan.y;
        const std::uint32_t seen = slot.seen >> bucketShift;
        for (int by = (y) >> kStampShift; by <= (y + 2) >> kStampShift; ++by)
            for (int bx = (x) >> kStampShift; bx <= (x + 2) >> kStampShift; ++bx)
                if (stamps[static_cast<std::size_t>(by) * stampWidth + bx] > seen) return false;
        return true;
    }

    // Counts of the world's thread; the helpers' plans are counted as they finish a day.
    CrewCounts counts() const {
        CrewCounts all = totals;
        all.planned = plannedCount.load(std::memory_order_relaxed);
        return all;
    }
    void countUsed() { ++totals.used; }
    void countRedone() { ++totals.redone; }
    void countCarried(bool held) {
        ++totals.carried;
        if (held) {
            ++totals.used;
        } else {
            ++totals.carriedRedone;
            ++totals.redone;
        }
    }

private:
    // A walk position's state: free; a helper's, to copy the critter's state into (claimed a
    // few positions before), then thinking from the copy; planned; left to the world's thread
    // (taken by it, or one a helper saw it should not plan); or a helper carrying out the turn,
    // then carried out. A slot's state is the day's base plus its phase; one below the base, of an
    // earlier day, is free, so that a day need not clear the slots the last one used.
    enum Phase : std::uint32_t {
        kFree,
        kCopying,
        kThinking,
        kPlanned,
        kLeft,
        kCarrying,
        kCarried,
        kPhases = 8
    };
    struct alignas(64) Slot {
        std::atomic<std::uint32_t> state{0};
        // How far the walk had gone, to the position, when the plan read the looks.
        std::uint32_t seen = 0;
        TurnPlan plan;
        // For a turn a helper carried out: what the plan's machine state started from, and
        // whether the turn ate a unit of food.
        std::uint32_t startCounter = 0;
        unsigned char startRegisters[4] = {};
        unsigned char startDirection = 0;
        bool ate = false;
    };
    static_assert(sizeof(Slot) == 64, "a slot fills one line");
    // The stamp blocks: 2^kStampShift by 2^kStampShift cells of the bordered grid, each holding
    // the bucket (plus one) of the last position of the day that changed a look in it; 0 for
    // none yet. A bucket is 2^bucketShift positions, as few as keep the day's buckets below
    // 255: a byte a block, so that the stamps stay in the cache of the world's thread (120 kB
    // on a 1600x1200 field). A change in the bucket of the position a plan started from counts
    // as one after it, which at worst has the looks read again. Read and written by the
    // world's thread alone.
    static constexpr int kStampShift = 2;
    std::size_t stampIndex(int x, int y) const {
        return static_cast<std::size_t>((y + 1) >> kStampShift) * stampWidth +
               static_cast<std::size_t>((x + 1) >> kStampShift);
    }
    std::vector<std::uint8_t> stamps;
    std::size_t stampWidth = 0;
    int bucketShift = 0;
    std::uint32_t phase(std::uint32_t state) const { return state < base ? kFree : state - base; }

    // Walk positions a helper claims at once.
    static constexpr std::size_t kChunk = 16;
    // How far ahead of the walk it asks for the slots, beyond where it peeks (24 ahead): a slot
    // comes from the cache of the helper that wrote it. Well within kGap, so that the walk
    // does not take a line from a helper about to write it.
    static constexpr std::size_t kSlotsAhead = 40;
    // take() for a turn not yet ready, or not planned.
    Turn takeWaiting(std::size_t position);
    // Tells the helpers how far the walk has gone, and asks for a coming slot.
    void reached(std::size_t position) {
        if (position % kChunk == 0) walked.store(position, std::memory_order_release);
        if (position + kSlotsAhead < length) __builtin_prefetch(&slots[position + kSlotsAhead]);
    }

    void help();
    void thinkAhead();
    // Takes a free slot for a helper, which copies the critter's state into it later, and asks
    // for what the critter's turn reads and writes; 1 when taken, else 0.
    std::uint32_t claimAndAsk(std::size_t position);
    // A helper's turn from its plan, when the turn ends in thinking or eating.
    void carryOut(Slot& slot, Critter* critter);
    const bool planFirst;

    std::vector<std::thread> helpers;
    // The day's walk: its critters in walk order, and a slot for each.
    std::vector<Critter*> order;
    std::unique_ptr<Slot[]> slots;
    std::size_t slotCount = 0;
    std::size_t length = 0;
    std::uint32_t base = 0;

    // Each line of what the threads share holds what one side writes often, so that the
    // world's thread does not wait for a line the helpers keep taking from it.
    // The next walk position a helper claims, which the helpers take in turn.
    alignas(64) std::atomic<std::size_t> nextClaim{0};
    // How far the walk has gone, which the helpers stay within kLead of; the world's thread
    // writes it.
    alignas(64) std::atomic<std::size_t> walked{0};
    // Whether helpers may work on the day; how many are inside it; which day it is, which
    // sleeping helpers wait on; and whether they are to end.
    alignas(64) std::atomic<bool> dayOpen{false};
    std::atomic<int> inside{0};
    std::atomic<std::uint32_t> epoch{0};
    std::atomic<bool> stopping{false};
    std::atomic<std::uint64_t> plannedCount{0};
    // The world's thread's own.
    alignas(64) CrewCounts totals;
};
