// The world benchmark's floor: the register machine of a critter's turn, written as tightly
// as it can be, run over snapshots of living critters with nothing of the world around it.
// Two forms: the bare machine, and one that also keeps the rules of energy, eating and
// division. tests/creatures/floor_test.cpp holds both to the world's interpreter.
#pragma once

#include <cstdint>
#include <vector>

#include "creatures/critter.h"
#include "world/sim.h"

namespace bench {

// One critter as the floor runs it: the register map as the world's interpreter keeps it
// during a turn (0-3 registers, 4 heading, 5 energy, 7-15 the looks), whether each of the
// four cells ahead would block a move, where its genome lies in the floor's arena, and for
// the floor with rules its whole energy and the food under it.
struct Snapshot {
    unsigned char v[17];
    unsigned char blockedAhead[4];
    std::uint32_t pc;
    std::uint32_t length;
    std::uint32_t offset;
    int energy;
    int food;
};

struct Snapshots {
    std::vector<Snapshot> critters;
    std::vector<unsigned char> genomes;  // every genome, one after the other
};

// Adds one critter's snapshot, as it stands now, to s.
inline void addSnapshot(const Critter& c, const Field& field, Snapshots& s) {
    Snapshot snap{};
    for (int r = 0; r < 4; ++r) snap.v[r] = c.getReg(r);
    snap.v[4] = static_cast<unsigned char>(c.getDirection());
    snap.v[5] = static_cast<unsigned char>(c.getEnergy());
    for (int r = 7; r < 16; ++r) snap.v[r] = c.getReg(r);
    const int ax[4] = {1, 0, -1, 0};
    const int ay[4] = {0, -1, 0, 1};
    for (int d = 0; d < 4; ++d) {
        const int x = c.getX() + ax[d];
        const int y = c.getY() + ay[d];
        snap.blockedAhead[d] = x < 0 || y < 0 || x >= field.getWidth() || y >= field.getHeight() ||
                               field.getCritter(x, y) != nullptr;
    }
    snap.pc = c.getProgramCounter();
    snap.length = static_cast<std::uint32_t>(c.getGenome().size());
    snap.offset = static_cast<std::uint32_t>(s.genomes.size());
    snap.energy = c.getEnergy();
    snap.food = field.getFood(c.getX(), c.getY());
    s.genomes.insert(s.genomes.end(), c.getGenome().begin(), c.getGenome().end());
    s.critters.push_back(snap);
}

inline Snapshots takeSnapshots(const Sim& sim) {
    Snapshots s;
    for (const Critter* c : sim.getCritters()) addSnapshot(*c, sim.getField(), s);
    return s;
}

// The rules the floor with rules keeps, from the world's parameters.
struct FloorRules {
    int foodEnergy;
    int maxEnergy;
    int reproduceEnergy;
    int reproduceCost;
};

inline FloorRules rulesOf(const Config& config) {
    return {config.foodEnergy, config.maxEnergy, config.reproduceEnergy, config.reproduceCost};
}

// Turns of the same sixteen-opcode machine, as tight as it can be written. The looks are
// already in place and dispatch jumps through a table of the whole instruction byte. In the
// bare floor (kRules false) an action ends the turn without touching anything: a move when
// the cell ahead is free, any eat, any reproduce. With kRules the floor also keeps what a
// turn does to the critter itself, as the world does: an eat gains foodEnergy from the food
// underfoot unless that would pass maxEnergy or there is none, a division (with the energy
// and a free cell ahead) leaves the parent its share, a turn costs one unit, and a critter
// without energy takes no turn. Neither moves a critter, makes a child or touches a
// neighbour. Returns the instructions run.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#endif
template <bool kRules>
std::uint64_t floorTurns(Snapshots& s, int rounds, int steps, const FloorRules& rules) {
#define FL_OPS                                                                                    \
    &&op0, &&op1, &&op2, &&op3, &&op4, &&op5, &&op6, &&op7, &&op8, &&op9, &&op10, &&op11, &&op12, \
        &&op13, &&op14, &&op15
#define FL_OPS6                                                                                \
    &&op0, &&nop, &&nop, &&nop, &&nop, &&nop, &&nop, &&nop, &&op8, &&nop, &&nop, &&nop, &&nop, \
        &&op13, &&op14, &&op15
    static const void* const table[256] = {FL_OPS,  FL_OPS, FL_OPS, FL_OPS, FL_OPS, FL_OPS,
                                           FL_OPS6, FL_OPS, FL_OPS, FL_OPS, FL_OPS, FL_OPS,
                                           FL_OPS,  FL_OPS, FL_OPS, FL_OPS};
#define FL_ADVANCE() pc = pc + 1 == length ? 0 : pc + 1
#define FL_FETCH() \
    b = code[pc];  \
    FL_ADVANCE();  \
    goto* table[b]
#define FL_NEXT()               \
    if (--left == 0) goto done; \
    FL_FETCH()
#define FL_G v[b >> 4]
    std::uint64_t ran = 0;
    const unsigned char* const arena = s.genomes.data();
    for (int round = 0; round < rounds; ++round) {
        for (Snapshot& snap : s.critters) {
            if (kRules && snap.energy <= 0) continue;
            unsigned char* const v = snap.v;
            const unsigned char* const code = arena + snap.offset;
            const std::uint32_t length = snap.length;
            std::uint32_t pc = snap.pc;
            int left = steps;
            unsigned b;
            if (left <= 0) goto done;
            FL_FETCH();
        op0 : {
            const unsigned n = b >> 4;
            const unsigned char value = code[pc];
            FL_ADVANCE();
            if (n < 4) {
                v[n] = value;
            } else if (n == 4) {
                v[4] = value & 3;
            }
            FL_NEXT();
        }
        op1:
            v[1] = FL_G;
            FL_NEXT();
        op2:
            v[2] = FL_G;
            FL_NEXT();
        op3:
            v[3] = FL_G;
            FL_NEXT();
        op4:
            v[0] = static_cast<unsigned char>(v[0] + FL_G);
            FL_NEXT();
        op5:
            v[0] = static_cast<unsigned char>(v[0] - FL_G);
            FL_NEXT();
        op6:
            v[0] = static_cast<unsigned char>(v[0] * FL_G);
            FL_NEXT();
        op7 : {
            const unsigned char g = FL_G;
            v[0] = static_cast<unsigned char>(g == 0 ? 255 : v[0] / g);
            FL_NEXT();
        }
        op8:
            ++v[0];
            FL_NEXT();
        op9:
            v[0] = v[0] == FL_G ? 1 : 0;
            FL_NEXT();
        op10:
            v[0] = v[0] < FL_G ? 1 : 0;
            FL_NEXT();
        op11:
            v[0] = v[0] > FL_G ? 1 : 0;
            FL_NEXT();
        op12 : {
            const std::uint32_t target = FL_G;
            pc = target < length ? target : target % length;
            FL_NEXT();
        }
        nop:
            FL_NEXT();
        op14:
            if (snap.blockedAhead[v[4]]) {
                v[0] = 0;
                FL_NEXT();
            }
            v[0] = 1;
            goto action;
        op13:
            if (kRules) {
                if (snap.energy >= rules.reproduceEnergy && !snap.blockedAhead[v[4]]) {
                    snap.energy = (snap.energy - rules.reproduceCost) / 2;
                    v[0] = 1;
                } else {
                    v[0] = 0;
                }
                goto action;
            }
            v[0] = 0;
            goto action;
        op15:
            if (kRules) {
                if (snap.energy + rules.foodEnergy > rules.maxEnergy || snap.food == 0) {
                    v[0] = 0;
                } else {
                    snap.energy += rules.foodEnergy;
                    --snap.food;
                    v[0] = 1;
                }
                goto action;
            }
            v[0] = 0;
        action:
            --left;
        done:
            ran += static_cast<std::uint64_t>(steps - left);
            snap.pc = pc;
            if (kRules) {
                --snap.energy;
                v[5] = static_cast<unsigned char>(snap.energy);
            }
        }
    }
#undef FL_OPS
#undef FL_OPS6
#undef FL_ADVANCE
#undef FL_FETCH
#undef FL_NEXT
#undef FL_G
    return ran;
}
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

}  // namespace bench
