// A creature of the world: position, heading, energy, and a genome that is also its program,
// run by a small register machine.
#pragma once

#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "world/config.h"
#include "world/pool.h"

class Random;
class Sim;
class Member;
class Molecule;
struct TurnTrace;

// A turn thought ahead of its time, on another thread, from a copy of the critter's state:
// the looks it started from and where its machine stopped. The turn is the same turn whenever
// those looks are still around the critter when its time comes, since nothing else a turn
// reads can change before then: the critter's own state changes only in its own turn.
struct TurnPlan {
    // How the machine stopped: its steps ran out, or it reached an action, which is carried
    // out when the plan is.
    enum Ending : unsigned char { kThought, kDivide, kMove, kEat };
    // The critter's state when the turn starts, from startPlan; planTurn leaves in
    // registers, direction and programCounter the state it stopped in.
    int x;
    int y;
    int energy;
    unsigned char registers[4];
    unsigned char direction;
    std::uint32_t programCounter;
    unsigned char looks[9];  // the 3 by 3 block around the critter in reading order
    Ending ending;
    int ran;  // instructions, the action's own included
};

// A plain byte vector, which tools read, write and compare as it is; the one heap block of a
// birth is its copy.
using Genome = std::vector<unsigned char>;

// Ends a critter's turn: raised by think() after a successful move, any eat or any reproduce.
struct ActionPerformed {};
// Raised by getReg and setReg for a register that cannot be read or written; think() turns
// the instruction into a no-op.
struct IgnoreInstruction {};

// Owned by the Sim once added. The critter and its tree member, and the critter and its
// colour point, point at each other; the world clears those links before it destroys the
// critter, which unlinks itself from nothing.
class Critter {
public:
    // A random critter: heading and genome drawn from the generator, in that order
    // (1 + genomeLength draws), at (-1, -1), so that the field chooses its cell.
    Critter(const Config* config, Random& random);
    // A critter from parts; keeps its own copy of the genome. REQUIRES: genome not empty.
    Critter(int x, int y, int direction, int energy, Genome genome, const Config* config);
// GCC takes the deleting destructor's call of the destroying delete below for a mismatch
// with operator new; the two are a pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
    virtual ~Critter() = default;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    Critter(const Critter&) = delete;

    // A critter the world makes itself comes from the world's pools; one made with plain new,
    // as tools and tests make them, from the heap. Either way delete gives its block back to
    // where it came from. REQUIRES: T adds no data to Critter.
    template <typename T, typename... Args>
    static T* makeIn(Pools& pools, Args&&... args) {
        static_assert(sizeof(T) == sizeof(Critter), "a pooled critter has a critter's size");
        void* block = pools.allocate(sizeof(Critter));
        T* made;
        try {
            made = ::new (block) T(std::forward<Args>(args)...);
        } catch (...) {
            pools.release(block, sizeof(Critter));
            throw;
        }
        static_cast<Critter*>(made)->origin = &pools;
        return made;
    }
    static void* operator new(std::size_t size) {
        return ::operator new(size);
    }
    static void operator delete(Critter* critter, std::destroying_delete_t) noexcept;
    // Only for a plain new whose constructor throws: the block was never a critter.
    static void operator delete(void* block) noexcept {
        ::operator delete(block);
    }
    Critter& operator=(const Critter&) = delete;

    // The code under which other critters see this one.
    virtual int getAppearance() const {
        return 64;
    }
    // Division; the base critter has none.
    virtual void reproduce() {}
    // For a plan that stopped at a division: when the division, by what the plan saw (the
    // critter's energy and the looks around it), changes nothing but the critter's registers,
    // rewrites the plan into the turn of thinking it amounts to and returns true; else false.
    // The base critter's division does nothing.
    virtual bool planFailedDivision(TurnPlan& plan) const {
        plan.ending = TurnPlan::kThought;
        return true;
    }

    int getX() const {
        return x;
    }
    int getY() const {
        return y;
    }
    int getDirection() const {
        return direction;
    }
    int getEnergy() const {
        return energy;
    }
    Member* getMember() const {
        return member;
    }
    Molecule* getMolecule() const {
        return molecule;
    }
    Sim* getSim() const {
        return sim;
    }
    const Genome& getGenome() const {
        return genome;
    }
    std::uint32_t getProgramCounter() const {
        return programCounter;
    }

    // Called only by the field, which keeps its occupancy grid in step.
    void setPosition(int newX, int newY) {
        x = newX;
        y = newY;
    }
    void setSim(Sim* newSim) {
        sim = newSim;
    }
    void setMember(Member* newMember) {
        member = newMember;
    }
    void setMolecule(Molecule* newMolecule) {
        molecule = newMolecule;
    }
    // For loading a saved world. REQUIRES: pc below the genome's length.
    void setProgramCounter(std::uint32_t pc) {
        programCounter = pc;
    }
    // Where the machine marks every genome offset it reads as code (an instruction, or the
    // byte a load takes) with 1, for tools that ask what a critter has run; none (null) by
    // default, and a turn then costs nothing more. Not owned, never cleared, and not passed
    // on to a child. REQUIRES: null or genome-length bytes that outlive their time as the map.
    // A tool's instrument rather than the critter's state, so observers that see a const
    // critter may set it.
    void setExecutedMap(unsigned char* map) const {
        executedMap = map;
    }
    unsigned char* getExecutedMap() const {
        return executedMap;
    }

    // Registers 0-3 are storage, 4 the heading, 5 the energy, 6 none, 7-15 the looks at the
    // 3 by 3 block around the critter in reading order (128 outside any world). Unreadable
    // numbers raise IgnoreInstruction (6) or give 0 (outside 0-15).
    unsigned char getReg(int number) const;
    // Writable are 0-3 and the heading (4, low two bits); every other number raises
    // IgnoreInstruction.
    void setReg(int number, unsigned char value);

    // Executes the instruction at the program counter. Raises ActionPerformed when the turn
    // is over. A critter outside any world sees the outside (128) all round and cannot move.
    // REQUIRES: added to a world for eating and dividing.
    void think();
    // One day's turn: up to thinkSteps instructions, then one unit of energy. Returns how many
    // instructions ran. Inline, so that the world's daily walk calls the machine directly.
    int update() {
        if (energy <= 0) return 0;
        // The same steps as think(), without an exception to end the turn.
        bool ended;
        const int ran = executedMap == nullptr ? run<false>(config->thinkSteps, ended)
                                               : run<true>(config->thinkSteps, ended);
        --energy;
        return ran;
    }

    // Copies into `plan` the state this day's turn starts from; false, copying nothing, for
    // a critter whose turn is not to be planned: one with no energy left or with an executed
    // map.
    bool startPlan(TurnPlan& plan) const;
    // Thinks the turn ahead into `plan` from the state startPlan copied, reading nothing of
    // the critter but its genome (which no turn of the day changes) and the looks, read as
    // another thread may write them, one atomic byte at a time. REQUIRES: in a world.
    void planTurn(TurnPlan& plan) const;
    // Whether the looks around the critter are still those the plan started from.
    bool planHolds(const TurnPlan& plan) const;
    // Takes the turn as planned: the machine's state, then the action it stopped at, then
    // the unit of energy, as update() would. Returns how many instructions ran.
    // REQUIRES: planTurn's plan for this turn, which planHolds.
    int carryOut(const TurnPlan& plan);
    // Puts back the state a turn started from, as startPlan copied it into `start` (the
    // critter's cell unchanged), undoing a turn carried out from a plan that did not hold.
    void restart(const TurnPlan& start);

    // The first and the last byte of what a turn reads and writes of the critter itself
    // (its position, heading, energy, program counter and registers), for the world's walk
    // to ask for ahead of time. Reads nothing.
    const void* turnStateFirst() const {
        return &x;
    }
    const void* turnStateLast() const {
        return registers + sizeof registers - 1;
    }

protected:
    // The cell one step ahead in the heading.
    int aheadX() const {
        if (direction == 0) return x + 1;
        if (direction == 2) return x - 1;
        return x;
    }
    int aheadY() const {
        if (direction == 1) return y - 1;
        if (direction == 3) return y + 1;
        return y;
    }

    Sim* sim;
    int x;
    int y;
    int direction;
    int energy;
    std::uint32_t programCounter;
    unsigned char registers[4];
    Genome genome;
    const Config* config;
    Member* member;
    Molecule* molecule;
    mutable unsigned char* executedMap = nullptr;

private:
    // The pools the critter's block came from; null for the heap.
    Pools* origin = nullptr;

    // Take a turn through think(), one instruction at a time, and pay for it as update()
    // does.
    friend TurnTrace traceTurn(Critter& critter);
    friend int markTurn(Critter& critter, std::vector<unsigned char>& ran);

    // getReg and setReg without the exception: false for a register that cannot be read or
    // written.
    bool readReg(int number, unsigned char& value) const;
    bool writeReg(int number, unsigned char value);
    // Runs up to `steps` instructions; returns how many ran and sets `ended` when the last
    // one ended the turn. kMark: marks the offsets read in the executed map.
    template <bool kMark>
    int run(int steps, bool& ended) {
        return machine<kMark, false>(steps, ended, nullptr);
    }
    // The machine itself. kPlan: reads the looks atomically and leaves the critter as it
    // was, stopping at an action with its state written into *plan instead.
    template <bool kMark, bool kPlan>
    int machine(int steps, bool& ended, TurnPlan* plan);
    void eat();
};

// Both forms of the machine are compiled once, with the interpreter.
extern template int Critter::machine<false, false>(int steps, bool& ended, TurnPlan* plan);
extern template int Critter::machine<true, false>(int steps, bool& ended, TurnPlan* plan);
extern template int Critter::machine<false, true>(int steps, bool& ended, TurnPlan* plan);
