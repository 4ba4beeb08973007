#include "creatures/critter.h"

#include <utility>

#include "world/random.h"
#include "world/sim.h"

Critter::Critter(const Config* parameters)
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
    direction = randBelow(4);
    const int length = config->genomeLength;
    genome.reserve(length > 0 ? static_cast<std::size_t>(length) : 0);
    for (int i = 0; i < length; ++i) genome.push_back(static_cast<unsigned char>(randBelow(256)));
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
        value =
            static_cast<unsigned char>(sim->getField().look(x + cell % 3 - 1, y + cell / 3 - 1));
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

int Critter::aheadX() const {
    if (direction == 0) return x + 1;
    if (direction == 2) return x - 1;
    return x;
}

int Critter::aheadY() const {
    if (direction == 1) return y - 1;
    if (direction == 3) return y + 1;
    return y;
}

bool Critter::step() {
    return sim->getField().moveCritter(this, aheadX(), aheadY());
}

void Critter::eat() {
    Field& field = sim->getField();
    if (energy + config->foodEnergy > config->maxEnergy || field.getFood(x, y) == 0) {
        registers[0] = 0;
        return;
    }
    energy += config->foodEnergy;
    field.foodEaten(x, y);
    registers[0] = 1;
}

bool Critter::execute() {
    // The genome is circular, so a mutated program never runs off its end.
    const std::uint32_t length = static_cast<std::uint32_t>(genome.size());
    const unsigned char instruction = genome[programCounter];
    programCounter = (programCounter + 1) % length;
    const int opcode = instruction & 15;
    const int n = instruction >> 4;
    unsigned char& acc = registers[0];
    switch (opcode) {
        case 0: {  // load immediate: the next byte, wrapping round the genome too
            const unsigned char value = genome[programCounter];
            programCounter = (programCounter + 1) % length;
            writeReg(n, value);  // an unwritable target leaves both bytes consumed, no change
            return false;
        }
        case 8:  // increment ignores its operand, so even n = 6 increments
            ++acc;
            return false;
        case 13:
            reproduce();
            return true;
        case 14:
            acc = step() ? 1 : 0;
            return acc == 1;  // a blocked move lets the turn go on
        case 15:
            eat();
            return true;
        default:
            break;
    }
    unsigned char g;
    if (!readReg(n, g)) return false;  // register 6 cannot be read: a no-op
    switch (opcode) {
        case 1:
        case 2:
        case 3:
            registers[opcode] = g;
            break;
        case 4:
            acc = static_cast<unsigned char>(acc + g);
            break;
        case 5:
            acc = static_cast<unsigned char>(acc - g);
            break;
        case 6:
            acc = static_cast<unsigned char>(acc * g);
            break;
        case 7:  // dividing by zero gives 255, not a fault
            acc = g == 0 ? 255 : static_cast<unsigned char>(acc / g);
            break;
        case 9:
            acc = acc == g ? 1 : 0;
            break;
        case 10:
            acc = acc < g ? 1 : 0;
            break;
        case 11:
            acc = acc > g ? 1 : 0;
            break;
        case 12:
            programCounter = g % length;
            break;
    }
    return false;
}

void Critter::think() {
    if (execute()) throw ActionPerformed();
}

int Critter::update() {
    if (energy <= 0) return 0;
    // The same steps as think(), without an exception to end the turn: the daily loop
    // runs this for every critter.
    int ran = 0;
    while (ran < config->thinkSteps) {
        ++ran;
        if (execute()) break;
    }
    --energy;
    return ran;
}
