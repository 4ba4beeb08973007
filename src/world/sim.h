// The world: the parameter record and the driver that owns the field, the critters, the
// genealogy tree and the colour map, and advances them one day at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

#include "lineage/colorsim.h"
#include "lineage/population.h"
#include "world/config.h"
#include "world/field.h"
#include "world/pool.h"
#include "world/random.h"

class Critter;
class Crew;
struct CrewCounts;

// Helper threads are for the desktop and the lab: the browser's build runs on its one thread.
#if !defined(__EMSCRIPTEN__)
#define PONDMICE_WORLD_THREADS 1
#endif

// The critters of the world in walk order, newest first, side by side in one array, so that
// the daily walk reads them in order and looks ahead by position. New critters go in at the
// front; the loader's go at the back. A critter that dies during the walk leaves an empty
// entry, closed up when the walk ends (or, when a turn threw, before the next walk starts):
// iterating skips empty entries, so that a listener called in the middle of a day sees
// exactly the critters in the world.
class CritterList {
public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Critter*;
        using difference_type = std::ptrdiff_t;
        using pointer = Critter* const*;
        using reference = Critter* const&;

        const_iterator() = default;
        reference operator*() const { return *at; }
        const_iterator& operator++() {
            at = firstIn(at + 1, end);
            return *this;
        }
        const_iterator operator++(int) {
            const const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator& other) const { return at == other.at; }

    private:
        friend class CritterList;
        const_iterator(Critter* const* from, Critter* const* last)
            : at(firstIn(from, last)), end(last) {}
        static Critter* const* firstIn(Critter* const* from, Critter* const* last) {
            while (from != last && *from == nullptr) ++from;
            return from;
        }
        Critter* const* at = nullptr;
        Critter* const* end = nullptr;
    };

    const_iterator begin() const { return {first(), last()}; }
    const_iterator end() const { return {last(), last()}; }
    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    // The newest and the oldest. REQUIRES: not empty.
    Critter* front() const { return *begin(); }
    Critter* back() const {
        Critter* const* at = last() - 1;
        while (*at == nullptr) --at;
        return *at;
    }

private:
    friend class Sim;
    Critter* const* first() const { return slots.data() + head; }
    Critter* const* last() const { return slots.data() + slots.size(); }
    void pushFront(Critter* critter);
    void pushBack(Critter* critter);
    // Entries, empty ones included, counted from the back: a push at the front moves no
    // entry's place so counted, so the walk keeps its own while children arrive.
    std::size_t entries() const { return slots.size() - head; }
    Critter* fromBack(std::size_t place) const { return slots[slots.size() - place]; }
    // Empties the entry at the place counted from the back.
    void emptyAt(std::size_t place) {
        slots[slots.size() - place] = nullptr;
        --count;
        if (place > emptiedFrom) emptiedFrom = place;
    }
    // Removes every empty entry.
    void closeUp() {
        if (emptiedFrom != 0) closeUpFrom();
    }
    void closeUpFrom();

    // The entries are slots[head] to the last slot; the room before head takes new critters.
    std::vector<Critter*> slots;
    std::size_t head = 0;
    std::size_t count = 0;  // entries that are not empty
    // The place, counted from the back, of the frontmost empty entry; 0 when none is.
    std::size_t emptiedFrom = 0;
};

// Told of every founder, birth and death, and of every member the genealogy tree destroys,
// in the order they happen. The world never owns it; set it to nullptr to stop listening.
// Each call about a critter sees it linked into every structure: a founder or child just
// after it was added, a dead critter just before it is unlinked and destroyed. A death's
// pruning and contraction come after its died call; each member they destroy is told once,
// already out of the tree (no critter, parent or children) and just before it is deleted.
// The members a tree holds when the world itself is destroyed are not told.
class WorldObserver {
public:
    virtual ~WorldObserver() = default;
    virtual void founded(const Critter& /*founder*/) {}
    virtual void born(const Critter& /*child*/, const Critter& /*parent*/) {}
    virtual void died(const Critter& /*critter*/) {}
    virtual void pruned(const Member& /*member*/) {}
};

// Takes each critter's turn in place of Critter::update, for tools that watch or step the
// turns one by one (Sim::update(TurnTaker&)).
class TurnTaker {
public:
    virtual ~TurnTaker() = default;
    // The turn as Critter::update takes it, or the same turn taken another way; returns how
    // many instructions ran.
    virtual int takeTurn(Critter& critter) = 0;
};

// Owned by the entry point. Owns every critter in its list, and holds the field, the tree and
// the colour map by value, with the generator they all draw from and the pools they allocate
// from. Between days every critter in the list is its cell's occupant, has a colour point and
// a tree member, and points back at this Sim. Worlds share nothing: several may run at once,
// on one thread or on several (each on one thread at a time), each exactly as it would alone.
class Sim {
public:
    // A fresh world whose generator starts from seed; its field draws the initial food.
    Sim(const Config* config, std::uint32_t seed);
    // A world with no food and no critters, to be filled from a file (Field::Unfilled): it
    // draws nothing from the generator, whose state the loader sets.
    Sim(const Config* config, Field::Unfilled);
    ~Sim();
    Sim(const Sim&) = delete;
    Sim& operator=(const Sim&) = delete;

    // Brings a critter without parent into the world and takes ownership of it. A critter at
    // (-1, -1) goes to a random free cell. REQUIRES: a free cell exists.
    void add(Critter* critter);
    // Brings a child into the world under its parent, at the position it already holds.
    void add(Critter* critter, Critter* parent);
    // For loading a saved world: appends a critter at the back of the list and occupies its
    // recorded cell, with no colour point and no tree member; the loader gives it both
    // (ColorSim::restore, Population::restore) before the next day. Draws nothing.
    // REQUIRES: the critter's cell is inside the field and free.
    void append(Critter* critter);

    // Between days: removes, in walk order, every critter for which pick says so (pick may
    // draw from the generator); each is told to the observer as a death. Returns how many.
    int removeWhere(const std::function<bool(const Critter&)>& pick);

    // One day: the date advances, food grows, every critter takes its turn; critters found
    // with no energy are removed before they act. Throws GraphicsError, changing nothing,
    // when the date is kLastDate.
    void update();
    // The same day with taker.takeTurn in place of every Critter::update call; the day
    // without a taker is compiled apart, so that its loop pays nothing for this one.
    void update(TurnTaker& taker);

    // How many threads take the days of update(): 1, the default, takes every turn on the calling
    // thread. n > 1 starts n - 1 helper threads that think the coming turns ahead while the calling
    // thread carries them out in walk order, throwing away a plan whose looks an earlier action
    // changed; every day ends exactly as on one thread, with every draw and every observer call in
    // the same order, on the calling thread. A turn that ends in thinking, eating or a failed
    // division a helper carries out itself, and the calling thread puts it back and takes it again
    // when its looks changed before its time: so during such a day an observer's call sees the
    // critters it is told of as on one thread, but must read nothing of the others, whose energy
    // and machine state a helper may be writing. A day cut short by a throw leaves the turns ahead
    // of it untaken, as on one thread. The helpers sleep between days. A day with a TurnTaker, and
    // a critter with an executed map, are taken on the calling thread alone. Not a parameter of the
    // world: the hash and the snapshot do not see it. Numbers below 1 count as 1; the browser's
    // build stays at 1.
    void setThreads(int n);
    // setThreads(n) for tests, with helpers that think every turn of a day before its walk
    // starts, so that as many plans as can meet an earlier action do; setThreads goes back.
    void setThreadsPlanningFirst(int n);
    int getThreads() const;
    // What became of the turns since the threads were last set: zeros on one thread.
    CrewCounts getCrewCounts() const;

    // The listener told of every addition and death and of every member the tree destroys;
    // none by default. It must outlive its time as the observer.
    void setObserver(WorldObserver* newObserver) {
        observer = newObserver;
        population.setObserver(newObserver);
    }
    WorldObserver* getObserver() const { return observer; }

    // Kept in 64 bits: at tens of thousands of days a second, 2^31 days pass in a day of
    // running.
    std::int64_t getDate() const { return date; }
    // Moves the calendar, for runs that start far into it.
    void setDate(std::int64_t day) { date = day; }
    // The last day the calendar holds: a loaded world may stand on it, but has no day after.
    static constexpr std::int64_t kLastDate = std::numeric_limits<std::int64_t>::max();
    // Throws GraphicsError when the date is kLastDate, so that a caller can refuse the next
    // day before it changes anything.
    void requireNextDay() const;
    // Every critter holds a cell of its own, so at most width * height of them.
    int getNumCritters() const { return numCritters; }
    Field& getField() { return field; }
    const Field& getField() const { return field; }
    ColorSim& getColorSim() { return colorSim; }
    const ColorSim& getColorSim() const { return colorSim; }
    Population& getPopulation() { return population; }
    const Population& getPopulation() const { return population; }
    // The world's generator: every draw the world makes comes from it.
    Random& getRandom() { return random; }
    const Random& getRandom() const { return random; }
    // The pools the world's lists, tree members and colour points come from.
    Pools& getPools() { return pools; }
    // Newest first.
    const CritterList& getCritters() const { return critters; }

    // Totals since construction, for benchmarks: turns taken, and instructions run in them.
    // Both count modulo 2^64: a day adds at most a turn a cell and thinkSteps instructions a
    // turn (2^24 and 2^16 at the largest parameters), so a long enough run wraps them, as
    // unsigned totals may. What reads them takes differences, which a wrap leaves right.
    std::uint64_t getTurnsTaken() const { return turnsTaken; }
    std::uint64_t getInstructionsRun() const { return instructionsRun; }
    // For loading a saved world.
    void setTotals(std::uint64_t turns, std::uint64_t instructions) {
        turnsTaken = turns;
        instructionsRun = instructions;
    }

private:
    void prefetchAhead(std::size_t place) const;
    template <typename TakeTurn>
    void day(TakeTurn&& take);
    // The day with the helpers thinking ahead.
    void crewDay();
    // Removes the critter found dead at this place of the walk.
    void bury(std::size_t place, Critter* critter);

    // First, so that everything allocated from them is gone before them.
    Pools pools;
    Random random;
    std::int64_t date;
    int numCritters;
    CritterList critters;
    Field field;
    Population population;
    ColorSim colorSim;
    WorldObserver* observer;
    std::uint64_t turnsTaken = 0;
    std::uint64_t instructionsRun = 0;
#if defined(PONDMICE_WORLD_THREADS)
    // Between days the helpers read nothing; declared last, they stop before the rest goes.
    std::unique_ptr<Crew> crew;
#endif
};

// Adds fresh random critters, drawn from the world's generator, until the population reaches
// minPopulation; returns how many.
int topUpPopulation(Sim& sim, const Config* config);

// One day as the program runs it: the top-up, then Sim::update. Returns how many fresh
// critters the top-up added. On the last date it throws GraphicsError before the top-up.
int simulateDay(Sim& sim, const Config* config);
