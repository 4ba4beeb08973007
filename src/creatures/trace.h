// A critter's turn taken one instruction at a time, with what each instruction saw and did:
// for reading a program as it runs, in the lab and in the browser.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "creatures/critter.h"

// What the machine holds between two instructions: the program counter, the registers the
// program reads (r0-r3, the heading, the energy), the nine looks and the cell.
struct MachineState {
    std::uint32_t pc = 0;
    unsigned char registers[6] = {};  // r0, r1, r2, r3, dir, energy (as the program reads it)
    unsigned char looks[9] = {};      // registers 7 to 15: look-nw to look-se
    int energy = 0;                   // the whole energy, which register 5 shows modulo 256
    int x = 0;
    int y = 0;
};

// How a turn ended.
enum class TurnEnd {
    kNoEnergy,  // the critter had no energy left: the world removes it before it acts
    kSteps,     // every step of the day ran without an action
    kMove,
    kEat,
    kDivide,
};

// One instruction executed.
struct TraceStep {
    std::uint32_t offset;     // where the instruction starts
    std::string instruction;  // as a listing shows it
    MachineState before;
    MachineState after;
    bool jumped;    // a jmp that ran (a jump to the next offset counts)
    bool blocked;   // a move into an occupied cell or the edge, which lets the turn go on
    TurnEnd ended;  // the action that ended the turn here, or kSteps
};

struct TurnTrace {
    MachineState before;  // at the start of the turn
    MachineState after;   // after the turn's energy was paid
    std::vector<TraceStep> steps;
    TurnEnd end = TurnEnd::kSteps;
    bool succeeded = false;  // for an action: the move, the meal or the child happened
};

// Takes the critter's turn as the world's daily loop takes it, on the world's own machine
// (Critter::think for each instruction), and records every step: the critter, the field and
// the world change just as Critter::update would change them, and a division draws the same
// values from the generator. A critter outside any world sees the outside and cannot move.
// REQUIRES: added to a world for eating and dividing.
TurnTrace traceTurn(Critter& critter);

// The same turn as traceTurn takes, recording only the offsets it read: ran[i] becomes 1 for
// every instruction's first byte and every immediate the turn read. Returns how many
// instructions ran, as Critter::update does. REQUIRES: ran as long as the genome.
int markTurn(Critter& critter, std::vector<unsigned char>& ran);

// One line a step, no newline:
//   0007  ld r2, 200  | pc 0007 -> 0009 | r0-r3 0 0 0 0 -> 0 0 200 0 | dir 1 | energy 97 |
//   looks 0 0 0 0 64 0 0 0 0
// A value that changed shows "old -> new"; a jmp adds "jump 0012", a move that was blocked
// "blocked", the step that ended the turn the action and whether it happened.
std::string formatStep(const TraceStep& step, std::size_t genomeLength);
// The line after a turn's steps, no newline: how it ended and the energy left.
std::string formatTurnEnd(const TurnTrace& turn);
