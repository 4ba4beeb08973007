#include "creatures/critter.h"

#include <cstring>
#include <utility>

#include "world/random.h"
#include "world/sim.h"

Critter::Critter(const Config* parameters, Random& random)
    : sim(nullptr),
      x(-1),
      y(-1),
      direction(0),
      energy(parameters->initialEnergy),
      programCounter(0),
      registers{0, 0, 0, 0},
      config(parameters),
      member(nullptr),
      molecule(nullptr) {
    direction = random.randBelow(4);
    const int length = config->genomeLength;
    genome.reserve(length > 0 ? static_cast<std::size_t>(length) : 0);
    for (int i = 0; i < length; ++i)
        genome.push_back(static_cast<unsigned char>(random.randBelow(256)));
}

Critter::Critter(int atX, int atY, int heading, int startEnergy, Genome code,
                 const Config* parameters)
    : sim(nullptr),
      x(atX),
      y(atY),
      direction(heading),
      energy(startEnergy),
      programCounter(0),
      registers{0, 0, 0, 0},
      genome(std::move(code)),
      config(parameters),
      member(nullptr),
      molecule(nullptr) {}

void Critter::operator delete(Critter* critter, std::destroying_delete_t) noexcept {
    Pools* pools = critter->origin;
    critter->~Critter();
    if (pools != nullptr) {
        pools->release(critter, sizeof(Critter));
    } else {
        ::operator delete(critter);
    }
}

bool Critter::readReg(int number, unsigned char& value) const {
    if (number >= 0 && number <= 3) {
        value = registers[number];
    } else if (number == 4) {
        value = static_cast<unsigned char>(direction);
    } else if (number == 5) {
        value = static_cast<unsigned char>(energy);
    } else if (number >= 7 && number <= 15) {
        // The senses: the 3 by 3 block around the critter in reading order, by compass.
        const int cell = number - 7;
        value = sim == nullptr ? 128
                               : static_cast<unsigned char>(
                                     sim->getField().look(x + cell % 3 - 1, y + cell / 3 - 1));
    } else if (number == 6) {
        return false;
    } else {
        value = 0;
    }
    return true;
}

bool Critter::writeReg(int number, unsigned char value) {
    if (number >= 0 && number <= 3) {
        registers[number] = value;
    } else if (number == 4) {
        direction = value & 3;
    } else {
        return false;
    }
    return true;
}

unsigned char Critter::getReg(int number) const {
    unsigned char value;
    if (!readReg(number, value)) throw IgnoreInstruction();
    return value;
}

void Critter::setReg(int number, unsigned char value) {
    if (!writeReg(number, value)) throw IgnoreInstruction();
}

// Folded into the interpreter's eat instruction, the one place it is called.
[[gnu::always_inline]] inline void Critter::eat() {
    Field& field = sim->getField();
    if (energy + config->foodEnergy > config->maxEnergy || field.getFood(x, y) == 0) {
        registers[0] = 0;
        return;
    }
    energy += config->foodEnergy;
    field.foodEatenUnderfoot(x, y);
    registers[0] = 1;
}

// The machine runs with the register map in one array, so that an operand is an index:
// 0-3 the storage registers, 4 the heading, 5 the energy, 7-15 the looks, 16 scratch for the
// four-byte loads of the look rows. The looks are read once, when the turn starts: nothing
// the critter sees can change before its turn ends, since every instruction that changes its
// cell, its food or its energy ends the turn, and the other critters wait for theirs. So the
// look of the cell ahead, in the register map already, also says whether a move is blocked.
//
// Dispatch jumps through a table indexed by the whole instruction byte. Bytes that read
// register 6 lead straight to a no-op, and every handler ends with its own jump, which the
// processor predicts per handler.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#endif
template <bool kMark, bool kPlan>
int Critter::machine(int steps, bool& ended, [[maybe_unused]] TurnPlan* plan) {
    ended = false;
    if (!kPlan && steps <= 0) return 0;
    // A critter outside any world sees only the outside, and every move is blocked.
    static const unsigned char kOutside[3 * 3 + 4] = {128, 128, 128, 128, 128, 128, 128,
                                                      128, 128, 128, 128, 128, 128};
    const unsigned char* around = kOutside + 4;
    std::ptrdiff_t rowStep = 3;
    if (sim != nullptr) {
        const Field& field = sim->getField();
        rowStep = field.getStride();
        if constexpr (kPlan) {
            around = field.getLooks() + field.borderedIndex(plan->x, plan->y);
        } else {
            around = field.getLooks() + field.borderedIndex(x, y);
        }
    }
    // The register of the look one step ahead in each heading: east, north, west, south.
    static const unsigned char kAhead[4] = {12, 8, 10, 14};

    unsigned char v[17];
    std::uint32_t pc;
    if constexpr (kPlan) {
        // A plan starts from the state startPlan copied.
        std::memcpy(v, plan->registers, 4);
        v[4] = plan->direction;
        v[5] = static_cast<unsigned char>(plan->energy);
        pc = plan->programCounter;
    } else {
        std::memcpy(v, registers, 4);
        v[4] = static_cast<unsigned char>(direction);
        v[5] = static_cast<unsigned char>(energy);
        pc = programCounter;
    }
    v[6] = 0;
    if constexpr (kPlan) {
        // The thread that carries out the turns writes the looks as this one reads them.
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 3; ++column)
                v[7 + 3 * row + column] =
                    __atomic_load_n(around + (row - 1) * rowStep + column - 1, __ATOMIC_RELAXED);
        v[16] = 0;
        std::memcpy(plan->looks, v + 7, 9);
        if (steps <= 0) {
            std::memcpy(plan->registers, v, 4);
            plan->direction = v[4];
            plan->ending = TurnPlan::kThought;
            plan->ran = 0;
            return 0;
        }
    } else {
        std::memcpy(v + 7, around - rowStep - 1, 4);
        std::memcpy(v + 10, around - 1, 4);
        std::memcpy(v + 13, around + rowStep - 1, 4);
    }

    const unsigned char* const code = genome.data();
    const std::uint32_t length = static_cast<std::uint32_t>(genome.size());
    int left = steps;
    unsigned b;

#define PM_OPS                                                                                    \
    &&op0, &&op1, &&op2, &&op3, &&op4, &&op5, &&op6, &&op7, &&op8, &&op9, &&op10, &&op11, &&op12, \
        &&op13, &&op14, &&op15
#define PM_OPS6                                                                                \
    &&op0, &&nop, &&nop, &&nop, &&nop, &&nop, &&nop, &&nop, &&op8, &&nop, &&nop, &&nop, &&nop, \
        &&op13, &&op14, &&op15
    static const void* const table[256] = {PM_OPS,  PM_OPS, PM_OPS, PM_OPS, PM_OPS, PM_OPS,
                                           PM_OPS6, PM_OPS, PM_OPS, PM_OPS, PM_OPS, PM_OPS,
                                           PM_OPS,  PM_OPS, PM_OPS, PM_OPS};
#undef PM_OPS
#undef PM_OPS6
    // The genome is circular, so a mutated program never runs off its end.
#define PM_ADVANCE() pc = pc + 1 == length ? 0 : pc + 1
// Marking is compiled in only for critters that keep an executed map.
#define PM_MARK() \
    if constexpr (kMark) executedMap[pc] = 1
#define PM_FETCH() \
    PM_MARK();     \
    b = code[pc];  \
    PM_ADVANCE();  \
    goto* table[b]
#define PM_NEXT()               \
    if (--left == 0) goto done; \
    PM_FETCH()
#define PM_G v[b >> 4]
// A plan keeps the machine's state and how it stopped, and the critter stays as it was.
#define PM_PLAN(how, count)                          \
    if constexpr (kPlan) {                           \
        std::memcpy(plan->registers, v, 4);          \
        plan->direction = v[4];                      \
        plan->programCounter = pc;                   \
        plan->ending = TurnPlan::how;                \
        plan->ran = count;                           \
        ended = TurnPlan::how != TurnPlan::kThought; \
        return count;                                \
    }

    PM_FETCH();
op0 : {  // load immediate: the next byte, wrapping round the genome too
    const unsigned n = b >> 4;
    PM_MARK();
    const unsigned char value = code[pc];
    PM_ADVANCE();
    // An unwritable target leaves both bytes consumed and nothing changed.
    if (n < 4) {
        v[n] = value;
    } else if (n == 4) {
        v[4] = value & 3;
    }
    PM_NEXT();
}
op1:
    v[1] = PM_G;
    PM_NEXT();
op2:
    v[2] = PM_G;
    PM_NEXT();
op3:
    v[3] = PM_G;
    PM_NEXT();
op4:
    v[0] = static_cast<unsigned char>(v[0] + PM_G);
    PM_NEXT();
op5:
    v[0] = static_cast<unsigned char>(v[0] - PM_G);
    PM_NEXT();
op6:
    v[0] = static_cast<unsigned char>(v[0] * PM_G);
    PM_NEXT();
op7 : {  // dividing by zero gives 255, not a fault
    const unsigned char g = PM_G;
    v[0] = static_cast<unsigned char>(g == 0 ? 255 : v[0] / g);
    PM_NEXT();
}
op8:  // increment ignores its operand, so even n = 6 increments
    ++v[0];
    PM_NEXT();
op9:
    v[0] = v[0] == PM_G ? 1 : 0;
    PM_NEXT();
op10:
    v[0] = v[0] < PM_G ? 1 : 0;
    PM_NEXT();
op11:
    v[0] = v[0] > PM_G ? 1 : 0;
    PM_NEXT();
op12
    : {  // a target below the length, always so in a genome of 256 bytes or more, needs no division
    const std::uint32_t target = PM_G;
    pc = target < length ? target : target % length;
    PM_NEXT();
}
nop:
    PM_NEXT();
op13:
    PM_PLAN(kDivide, steps - left + 1)
    std::memcpy(registers, v, 4);
    direction = v[4];
    programCounter = pc;
    reproduce();
    ended = true;
    return steps - left + 1;
op14:
    // A blocked move lets the turn go on.
    if (Field::blocks(v[kAhead[v[4]]])) {
        v[0] = 0;
        PM_NEXT();
    }
    PM_PLAN(kMove, steps - left + 1)
    std::memcpy(registers, v, 4);
    direction = v[4];
    programCounter = pc;
    registers[0] = sim->getField().moveCritter(this, aheadX(), aheadY()) ? 1 : 0;
    ended = true;
    return steps - left + 1;
op15:
    PM_PLAN(kEat, steps - left + 1)
    std::memcpy(registers, v, 4);
    direction = v[4];
    programCounter = pc;
    eat();
    ended = true;
    return steps - left + 1;
done:
    PM_PLAN(kThought, steps)
    std::memcpy(registers, v, 4);
    direction = v[4];
    programCounter = pc;
    return steps;
#undef PM_ADVANCE
#undef PM_MARK
#undef PM_FETCH
#undef PM_NEXT
#undef PM_G
#undef PM_PLAN
}
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

template int Critter::machine<false, false>(int steps, bool& ended, TurnPlan* plan);
template int Critter::machine<true, false>(int steps, bool& ended, TurnPlan* plan);
template int Critter::machine<false, true>(int steps, bool& ended, TurnPlan* plan);

bool Critter::startPlan(TurnPlan& plan) const {
    if (energy <= 0 || executedMap != nullptr) return false;
    plan.x = x;
    plan.y = y;
    plan.energy = energy;
    std::memcpy(plan.registers, registers, 4);
    plan.direction = static_cast<unsigned char>(direction);
    plan.programCounter = programCounter;
    return true;
}

void Critter::planTurn(TurnPlan& plan) const {
    bool ended;
    // The planning machine writes nothing of the critter.
    const_cast<Critter*>(this)->machine<false, true>(config->thinkSteps, ended, &plan);
}

bool Critter::planHolds(const TurnPlan& plan) const {
    const Field& field = sim->getField();
    const std::ptrdiff_t rowStep = field.getStride();
    const unsigned char* around = field.getLooks() + field.borderedIndex(x, y);
    return std::memcmp(plan.looks, around - rowStep - 1, 3) == 0 &&
           std::memcmp(plan.looks + 3, around - 1, 3) == 0 &&
           std::memcmp(plan.looks + 6, around + rowStep - 1, 3) == 0;
}

int Critter::carryOut(const TurnPlan& plan) {
    std::memcpy(registers, plan.registers, 4);
    direction = plan.direction;
    programCounter = plan.programCounter;
    switch (plan.ending) {
        case TurnPlan::kThought:
            break;
        case TurnPlan::kDivide:
            reproduce();
            break;
        case TurnPlan::kMove:
            registers[0] = sim->getField().moveCritter(this, aheadX(), aheadY()) ? 1 : 0;
            break;
        case TurnPlan::kEat:
            eat();
            break;
    }
    --energy;
    return plan.ran;
}

void Critter::restart(const TurnPlan& start) {
    energy = start.energy;
    std::memcpy(registers, start.registers, 4);
    direction = start.direction;
    programCounter = start.programCounter;
}

void Critter::think() {
    bool ended;
    if (executedMap == nullptr)
        run<false>(1, ended);
    else
        run<true>(1, ended);
    if (ended) throw ActionPerformed();
}
