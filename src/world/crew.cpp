#include "world/crew.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "world/field.h"
#include "world/sim.h"

namespace {

// How far ahead of the walk the helpers think: far enough that the walk seldom waits for
// them, near enough that few earlier actions fall between a plan and its turn.
constexpr std::size_t kLead = 4096;
// How many positions ahead a helper asks for the genome its machine will read.
constexpr std::size_t kGenomeAhead = 3;
// How near the walk a helper starts no plan: beyond the slots the walk asks for.
constexpr std::size_t kGap = 160;
// Spins before a waiting thread gives up its core, and before a helper sleeps between days.
constexpr int kSpins = 256;
constexpr int kSleepAfter = 2000;
// Spins the walk waits for a helper thinking its next turn before it takes the turn itself.
constexpr int kPatience = 64;

// Asks for a line to write: a slot, a critter or the food under it, which the world's thread
// may have read since it was last written, and whose copy there a plain prefetch would leave
// to be taken back at the first write.
inline void prefetchToWrite(const void* line) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(line)));
#else
    __builtin_prefetch(line, 1);
#endif
}

inline void relax(int spin) {
    if (spin < kSpins) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    } else {
        std::this_thread::yield();
    }
}

}  // namespace

Crew::Crew(int threads, bool plansAll) : planFirst(plansAll) {
    helpers.reserve(static_cast<std::size_t>(threads - 1));
    for (int i = 1; i < threads; ++i) helpers.emplace_back([this] { help(); });
}

Crew::~Crew() {
    stopping.store(true, std::memory_order_seq_cst);
    epoch.fetch_add(1, std::memory_order_release);
    epoch.notify_all();
    for (std::thread& helper : helpers) helper.join();
}

Critter** Crew::begin(std::size_t walkLength, int width, int height) {
    stampWidth = static_cast<std::size_t>(((width + 2) >> kStampShift) + 1);
    stamps.assign(stampWidth * static_cast<std::size_t>(((height + 2) >> kStampShift) + 1), 0);
    bucketShift = 0;
    while ((walkLength >> bucketShift) >= 255) ++bucketShift;
    if (slotCount < walkLength) {
        slotCount = std::max(walkLength, 2 * slotCount);
        slots = std::make_unique<Slot[]>(slotCount);
    }
    if (base > UINT32_MAX - 2 * kPhases) {
        // Once in half a billion days the bases start again, from slots cleared.
        for (std::size_t i = 0; i < slotCount; ++i)
            slots[i].state.store(0, std::memory_order_relaxed);
        base = 0;
    }
    base += kPhases;
    order.resize(walkLength);
    length = walkLength;
    nextClaim.store(0, std::memory_order_relaxed);
    walked.store(0, std::memory_order_relaxed);
    return order.data();
}

void Crew::open() {
    dayOpen.store(true, std::memory_order_seq_cst);
    epoch.fetch_add(1, std::memory_order_release);
    epoch.notify_all();
    if (!planFirst) return;
    for (std::size_t k = 0; k < length; ++k) {
        for (int spin = 0;; ++spin) {
            const std::uint32_t state = phase(slots[k].state.load(std::memory_order_acquire));
            if (state == kPlanned || state == kLeft || state == kCarried) break;
            relax(spin);
        }
    }
}

void Crew::close(std::size_t reached) {
    // A helper counts itself inside before it looks whether the day is open, and this thread
    // closes the day before it counts them: either the helper sees the day closed, or this
    // thread sees the helper and waits for it.
    dayOpen.store(false, std::memory_order_seq_cst);
    for (int spin = 0; inside.load(std::memory_order_seq_cst) != 0; ++spin) relax(spin);
    for (std::size_t k = reached; k < length; ++k)
        if (phase(slots[k].state.load(std::memory_order_acquire)) == kCarried) undo(k);
}

void Crew::undo(std::size_t position) {
    Slot& slot = slots[position];
    Critter* critter = order[position];
    TurnPlan start = slot.plan;
    std::memcpy(start.registers, slot.startRegisters, 4);
    start.direction = slot.startDirection;
    start.programCounter = slot.startCounter;
    critter->restart(start);
    if (slot.ate) {
        Field& field = critter->getSim()->getField();
        field.setFood(start.x, start.y, field.getFood(start.x, start.y) + 1);
    }
    slot.state.store(base + kLeft, std::memory_order_relaxed);
}

void Crew::carryOut(Slot& slot, Critter* critter) {
    const TurnPlan& plan = slot.plan;
    critter->carryOut(plan);
    // An eat that found food says so in the first register, as the machine's eat does.
    slot.ate = plan.ending == TurnPlan::kEat && critter->getReg(0) == 1;
}

Crew::Turn Crew::takeWaiting(std::size_t position) {
    Slot& slot = slots[position];
    std::uint32_t seen = slot.state.load(std::memory_order_acquire);
    std::uint32_t state = phase(seen);
    if (state == kFree &&
        slot.state.compare_exchange_strong(seen, base + kLeft, std::memory_order_acquire)) {
        ++totals.takenFirst;
        seen = base + kLeft;
    }
    state = phase(seen);
    // A helper that has claimed a slot copies the critter's state within a few turns, and
    // carries out a turn in moments. One thinking has copied it and reads nothing of the critter
    // that this thread writes, so a helper kept from its core holds the walk up only for a moment:
    // the turn is taken here instead, and its plan, when it comes, is left.
    for (int spin = 0; state == kCopying || state == kThinking || state == kCarrying; ++spin) {
        if (state == kThinking && spin >= kPatience &&
            slot.state.compare_exchange_strong(seen, base + kLeft, std::memory_order_acquire)) {
            ++totals.takenOver;
            state = kLeft;
            break;
        }
        relax(spin);
        seen = slot.state.load(std::memory_order_acquire);
        state = phase(seen);
    }
    reached(position);
    if (state == kCarried) return {&slot.plan, true};
    return {state == kPlanned ? &slot.plan : nullptr, false};
}

void Crew::help() {
    std::uint32_t seen = 0;
    for (;;) {
        // A short spin for a day that follows at once, then sleep until the next.
        std::uint32_t now = epoch.load(std::memory_order_acquire);
        for (int spin = 0; now == seen; ++spin) {
            if (spin < kSleepAfter) {
                relax(0);
            } else {
                epoch.wait(seen, std::memory_order_acquire);
            }
            now = epoch.load(std::memory_order_acquire);
        }
        seen = now;
        if (stopping.load(std::memory_order_seq_cst)) return;
        inside.fetch_add(1, std::memory_order_seq_cst);
        if (dayOpen.load(std::memory_order_seq_cst)) thinkAhead();
        inside.fetch_sub(1, std::memory_order_seq_cst);
    }
}

std::uint32_t Crew::claimAndAsk(std::size_t position) {
    Slot& slot = slots[position];
    std::uint32_t expected = slot.state.load(std::memory_order_relaxed);
    if (phase(expected) != kFree ||
        !slot.state.compare_exchange_strong(expected, base + kCopying, std::memory_order_acquire))
        return 0;
    const Critter* critter = order[position];
    const Field& field = critter->getSim()->getField();
    field.prefetchAround(critter->getX(), critter->getY());
    prefetchToWrite(field.getFoods() + critter->getX() +
                    static_cast<std::ptrdiff_t>(critter->getY()) * field.getWidth());
    const Genome& genome = critter->getGenome();
    const std::size_t reach = std::min<std::size_t>(genome.size(), 256);
    for (std::size_t offset = 0; offset < reach; offset += 64)
        __builtin_prefetch(genome.data() + offset);
    return 1;
}

void Crew::thinkAhead() {
    std::uint64_t planned = 0;
    for (;;) {
        const std::size_t from = nextClaim.fetch_add(kChunk, std::memory_order_relaxed);
        if (from >= length) break;
        const std::size_t to = std::min(from + kChunk, length);
        bool open = true;
        const std::size_t lead = planFirst ? length : kLead;
        // How far the walk has gone, read once a chunk: the line the world's thread writes it
        // in is one every helper would otherwise take from it at every plan. Read before the
        // looks: every position below it has changed them already, and a plan that counts
        // from a position the walk has passed since only has its looks read again sooner.
        std::size_t at = walked.load(std::memory_order_acquire);
        for (int spin = 0; from > at + lead; ++spin) {
            open = dayOpen.load(std::memory_order_relaxed);
            if (!open) break;
            relax(spin);
            at = walked.load(std::memory_order_acquire);
        }
        if (!open) break;
        // A helper that has fallen behind, to within kGap of the walk, jumps ahead of it:
        // positions the walk is about to reach it would only race the walk for, each of them
        // a line both threads write.
        const std::size_t near = at + (planFirst ? 0 : kGap);
        if (from < near) {
            std::size_t claim = nextClaim.load(std::memory_order_relaxed);
            while (claim < near &&
                   !nextClaim.compare_exchange_weak(claim, near, std::memory_order_relaxed)) {
            }
            continue;
        }
        // The chunk's slots, to write, and its critters, all at once. Each slot is claimed
        // kGenomeAhead positions before its turn is thought, and its critter, then this
        // helper's to read, asked for what the turn needs: the genome, which the machine
        // reads, and the cells around the critter, whose looks it reads and whose food an eat
        // writes. The stores of a turn must be done before the next slot changes hands, so a
        // miss they meet would hold the helper up.
        for (std::size_t k = from; k < to; ++k) {
            prefetchToWrite(&slots[k]);
            prefetchToWrite(order[k]->turnStateFirst());
            prefetchToWrite(order[k]->turnStateLast());
        }
        std::uint32_t claimed = 0;
        for (std::size_t k = from; k < std::min(from + kGenomeAhead, to); ++k)
            claimed |= claimAndAsk(k) << (k - from);
        for (std::size_t k = from; k < to; ++k) {
            if (k + kGenomeAhead < to)
                claimed |= claimAndAsk(k + kGenomeAhead) << (k + kGenomeAhead - from);
            if ((claimed >> (k - from) & 1) == 0) continue;
            Slot& slot = slots[k];
            std::uint32_t expected;
            slot.seen = static_cast<std::uint32_t>(at);
            if (!order[k]->startPlan(slot.plan)) {
                slot.state.store(base + kLeft, std::memory_order_release);
                continue;
            }
            std::memcpy(slot.startRegisters, slot.plan.registers, 4);
            slot.startDirection = slot.plan.direction;
            slot.startCounter = slot.plan.programCounter;
            slot.state.store(base + kThinking, std::memory_order_release);
            order[k]->planTurn(slot.plan);
            expected = base + kThinking;
            // A division that fails is a turn of thinking.
            const bool local =
                slot.plan.ending == TurnPlan::kEat || slot.plan.ending == TurnPlan::kThought ||
                (slot.plan.ending == TurnPlan::kDivide && order[k]->planFailedDivision(slot.plan));
            if (!slot.state.compare_exchange_strong(expected, base + (local ? kCarrying : kPlanned),
                                                    std::memory_order_acq_rel))
                continue;
            ++planned;
            if (local) {
                carryOut(slot, order[k]);
                slot.state.store(base + kCarried, std::memory_order_release);
            }
        }
    }
    plannedCount.fetch_add(planned, std::memory_order_relaxed);
}
