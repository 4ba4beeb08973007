// The helper threads of a world that takes its days on several cores. A turn is thinking,
// which reads only the critter's own state and the looks around it, followed by at most one
// action, which changes the field, the tree and the colour map. The helpers think the coming
// turns ahead, each from the field as it then stands, while the world's own thread carries the
// turns out in walk order: a plan whose looks are no longer those around its critter is
// thrown away and the turn taken afresh. So every action, every draw of the generator and
// every call of the observer comes in walk order on the world's own thread, and the world
// ends each day exactly as it would on one thread.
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
    std::uint64_t planned = 0;     // turns a helper thought ahead
    std::uint64_t used = 0;        // plans carried out as they were
    std::uint64_t redone = 0;      // plans thrown away: an earlier action changed their looks
    std::uint64_t takenFirst = 0;  // turns the world's thread reached before any helper
    std::uint64_t takenOver = 0;   // turns it took from a helper that was slow to finish
};

// Owned by the Sim while it runs on more than one thread. Its helpers wait, asleep, between
// days; destroying it stops them.
class Crew {
public:
    // threads - 1 helpers beside the world's own thread. REQUIRES: threads >= 2.
    explicit Crew(int threads);
    ~Crew();
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;

    int threads() const { return static_cast<int>(helpers.size()) + 1; }

    // The world's thread, for one day: the walk's critters go into the array begin returns,
    // in walk order, before open lets the helpers at them; then take(position) for each
    // in turn, and close once the walk is over (or cut short by a throw). Between close and
    // the next open no helper reads the world.
    Critter** begin(std::size_t walkLength, int width, int height);
    void open();
    // The plan for the turn at this walk position, waiting while a helper thinks it; null
    // when there is none: the position was reached first, or its critter is not one to plan.
    const TurnPlan* take(std::size_t position);
    // The plan at a position ahead of the walk when it is ready, to read where its critter
    // stands and how its turn ends; else null.
    const TurnPlan* peek(std::size_t position) const {
        const std::uint32_t state = phase(slots[position].state.load(std::memory_order_acquire));
        return state == kPlanned ? &slots[position].plan : nullptr;
    }
    void close();

    // Notes that the walk at this position changed the look of cell (x, y) (a cell of the
    // field or its ring).
    void changed(int x, int y, std::size_t position) {
        stamps[stampIndex(x, y)] = static_cast<std::uint32_t>(position + 1);
    }
    // Whether no cell around the planned critter's can have changed since the plan at this
    // position read the looks: no position from the one the walk had reached then changed any
    // cell of the stamp blocks around it. False says only that one may have.
    bool quietAround(std::size_t position) const {
        const Slot& slot = slots[position];
        const int x = slot.plan.x;
        const int y = slot.plan.y;
        const std::uint32_t seen = slot.seen;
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

private:
    // A walk position's state: free; a helper copying the critter's state, then thinking from
    // the copy; planned; or left to the world's thread (taken by it, or one a helper saw it
    // should not plan).
    // A slot's state is the day's base plus its phase; one below the base, of an earlier
    // day, is free, so that a day need not clear the slots the last one used.
    enum Phase : std::uint32_t { kFree, kCopying, kThinking, kPlanned, kLeft, kPhases = 8 };
    struct alignas(64) Slot {
        std::atomic<std::uint32_t> state{0};
        // How far the walk had gone, to the position, when the plan read the looks.
        std::uint32_t seen = 0;
        TurnPlan plan;
    };
    // The stamp blocks: kStampSide by kStampSide cells of the bordered grid, each holding the
    // last position of the day (plus one) that changed a look in it; 0 for none yet. Read and
    // written by the world's thread alone, and small enough to stay in its cache.
    static constexpr int kStampShift = 2;
    std::size_t stampIndex(int x, int y) const {
        return static_cast<std::size_t>((y + 1) >> kStampShift) * stampWidth +
               static_cast<std::size_t>((x + 1) >> kStampShift);
    }
    std::vector<std::uint32_t> stamps;
    std::size_t stampWidth = 0;
    std::uint32_t phase(std::uint32_t state) const { return state < base ? kFree : state - base; }

    void help();
    void thinkAhead();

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
