/*
 * Takes one turn of a critter instruction by instruction through think(), either recording the
 * machine's state around each step or only marking the offsets read, and formats such records as
 * text. stepTurn is the shared loop: it calls one hook before and one after every instruction and
 * turns the ActionPerformed exception into a TurnEnd. traceTurn and markTurn supply the hooks and,
 * around the loop, repeat what Critter::update does: no turn without energy, one unit paid at the
 * end. Both really change the critter.
 */
#include "creatures/trace.h"

#include <cstdio>

#include "creatures/disassembler.h"
#include "world/sim.h"

namespace {

MachineState stateOf(const Critter& critter) {
    MachineState state;
    state.pc = critter.getProgramCounter();
    // Register 6 is left out of both loops because getReg raises IgnoreInstruction for it.
    for (int i = 0; i < 6; ++i) state.registers[i] = critter.getReg(i);
    for (int i = 0; i < 9; ++i) state.looks[i] = critter.getReg(7 + i);
    state.energy = critter.getEnergy();
    state.x = critter.getX();
    state.y = critter.getY();
    return state;
}

// Meant for an opcode that has just ended a turn; any value other than 13 or 14 comes out as kEat.
TurnEnd endOf(unsigned char opcode) {
    if (opcode == 13) return TurnEnd::kDivide;
    if (opcode == 14) return TurnEnd::kMove;
    return TurnEnd::kEat;
}

std::string offsetText(std::uint32_t offset, std::size_t length) {
    // The same width rule as in disassemble, so offsets in a trace read like those in the listing.
    int digits = 4;
    while (digits < 16 && (length - 1) >> (4 * digits) != 0) ++digits;
    char text[24];
    std::snprintf(text, sizeof text, "%0*x", digits, offset);
    return text;
}

// "a b c" from values, or "a b c -> d e f" when they changed.
template <typename T>
std::string valuesText(const T* before, const T* after, int count) {
    std::string old;
    std::string now;
    bool changed = false;
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            old += ' ';
            now += ' ';
        }
        // to_string promotes an unsigned char to int, so registers print as numbers, not
        // characters.
        old += std::to_string(before[i]);
        now += std::to_string(after[i]);
        changed = changed || before[i] != after[i];
    }
    // One changed value shows the whole group twice, as in "0 0 0 0 -> 0 0 200 0".
    return changed ? old + " -> " + now : old;
}

const char* actionName(TurnEnd end) {
    switch (end) {
        case TurnEnd::kMove:
            return "move";
        case TurnEnd::kEat:
            return "eat";
        case TurnEnd::kDivide:
            return "div";
        default:
            return "none";
    }
}

}  // namespace

namespace {

// Runs up to `steps` instructions of the critter's turn through think(), calling
// before(offset) ahead of each and after(offset, ended) behind it; returns the action that
// ended the turn, or kSteps.
template <typename Before, typename After>
TurnEnd stepTurn(Critter& critter, int steps, Before&& before, After&& after) {
    const Genome& genome = critter.getGenome();
    for (int i = 0; i < steps; ++i) {
        // Taken before think(), which moves the program counter; afterwards the offset is still
        // needed to find the opcode that ran.
        const std::uint32_t offset = critter.getProgramCounter();
        before(offset);
        bool ended = false;
        try {
            critter.think();
        } catch (const ActionPerformed&) {
            ended = true;
        }
        // Runs before the return, so the instruction that ends the turn is reported like the
        // others.
        after(offset, ended);
        if (ended) return endOf(genome[offset] & 15);
    }
    return TurnEnd::kSteps;
}

}  // namespace

TurnTrace traceTurn(Critter& critter) {
    TurnTrace turn;
    turn.before = stateOf(critter);
    if (critter.getEnergy() <= 0) {
        turn.end = TurnEnd::kNoEnergy;
        // Nothing ran and nothing is paid, so both states are equal.
        turn.after = turn.before;
        return turn;
    }
    const Genome& genome = critter.getGenome();
    // One object serves all steps: the two hooks between them set every field before the copy goes
    // into turn.steps.
    TraceStep step;
    turn.end = stepTurn(
        critter, critter.config->thinkSteps,
        [&](std::uint32_t offset) {
            step.before = stateOf(critter);
            step.offset = offset;
            step.instruction = describeInstruction(genome, offset);
        },
        [&](std::uint32_t offset, bool ended) {
            const unsigned char b = genome[offset];
            step.after = stateOf(critter);
            // Operand 6 makes every instruction that reads it a no-op, a jmp included.
            step.jumped = (b & 15) == 12 && b >> 4 != 6;
            // A move that succeeds raises ActionPerformed, so one that returns normally did not
            // happen.
            step.blocked = (b & 15) == 14 && !ended;
            step.ended = ended ? endOf(b & 15) : TurnEnd::kSteps;
            turn.steps.push_back(step);
        });
    // After an action r0 holds its result, 1 for success. When the steps ran out r0 is just
    // program data, so succeeded stays false.
    if (turn.end != TurnEnd::kSteps) turn.succeeded = critter.getReg(0) == 1;
    // Paid after the last step was recorded, so turn.after shows one unit less than that step's
    // after state.
    --critter.energy;
    turn.after = stateOf(critter);
    return turn;
}

int markTurn(Critter& critter, std::vector<unsigned char>& ran) {
    if (critter.getEnergy() <= 0) return 0;
    const Genome& genome = critter.getGenome();
    const std::size_t length = genome.size();
    int steps = 0;
    stepTurn(
        critter, critter.config->thinkSteps,
        [&](std::uint32_t offset) {
            // Entries are only ever set, never cleared, so one vector can gather the offsets of
            // several turns.
            ran[offset] = 1;
            // A load reads the byte after it, round the end too.
            if ((genome[offset] & 15) == 0) ran[offset + 1 == length ? 0 : offset + 1] = 1;
            // Counted ahead of execution, so an instruction that ends the turn by exception is
            // included.
            ++steps;
        },
        [](std::uint32_t, bool) {});
    --critter.energy;
    return steps;
}

std::string formatStep(const TraceStep& step, std::size_t genomeLength) {
    const MachineState& a = step.before;
    const MachineState& z = step.after;
    std::string line = offsetText(step.offset, genomeLength) + "  " + step.instruction;
    line += " | pc " + offsetText(a.pc, genomeLength) + " -> " + offsetText(z.pc, genomeLength);
    line += " | r0-r3 " + valuesText(a.registers, z.registers, 4);
    line += " | dir " + valuesText(a.registers + 4, z.registers + 4, 1);
    // Prints the full energy and not register 5: an energy of 300 would read 44 there.
    line += " | energy " + valuesText(&a.energy, &z.energy, 1);
    line += " | looks " + valuesText(a.looks, z.looks, 9);
    if (a.x != z.x || a.y != z.y) {
        line += " | at " + std::to_string(a.x) + "," + std::to_string(a.y) + " -> " +
                std::to_string(z.x) + "," + std::to_string(z.y);
    }
    if (step.jumped) line += " | jump " + offsetText(z.pc, genomeLength);
    if (step.blocked) line += " | blocked";
    if (step.ended != TurnEnd::kSteps) {
        line += std::string(" | ends the turn: ") + actionName(step.ended) +
                (z.registers[0] == 1 ? ", done" : ", failed");
    }
    return line;
}

std::string formatTurnEnd(const TurnTrace& turn) {
    const std::string steps = std::to_string(turn.steps.size()) +
                              (turn.steps.size() == 1 ? " instruction" : " instructions");
    std::string line;
    switch (turn.end) {
        case TurnEnd::kNoEnergy:
            // Returns early because the closing text speaks of the turn's cost, which was not paid
            // here.
            return "no turn: no energy left (" + std::to_string(turn.before.energy) +
                   "), the world removes the critter";
        case TurnEnd::kSteps:
            line = "turn over after " + steps + " without an action";
            break;
        default:
            line = std::string("turn ended by ") + actionName(turn.end) +
                   (turn.succeeded ? " (done)" : " (failed)") + " after " + steps;
    }
    return line + "; energy " + std::to_string(turn.after.energy) + " after the turn's cost";
}
