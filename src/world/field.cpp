#include "world/field.h"

#include "creatures/critter.h"
#include "world/random.h"
#include "world/sim.h"

Field::Field(const Config* parameters)
    : width(parameters->width),
      height(parameters->height),
      spreadCounter(0),
      food(static_cast<std::size_t>(width) * height, 0),
      config(parameters) {
    const int cells = width * height;
    for (int unit = 0; unit < config->initialFood; ++unit) {
        unsigned char& level = food[randBelow(cells)];
        if (level < 255) ++level;  // a full cell simply loses the unit
    }
    occupants.assign(static_cast<std::size_t>(cells), nullptr);
}

int Field::look(int x, int y) const {
    if (x < 0 || x >= width || y < 0 || y >= height) return 128;
    const Critter* occupant = occupants[index(x, y)];
    if (occupant != nullptr) return static_cast<unsigned char>(occupant->getAppearance());
    return (food[index(x, y)] + 15) / 16;
}

void Field::add(Critter* critter) {
    int x = critter->getX();
    int y = critter->getY();
    if (x == -1 && y == -1) {
        do {
            x = randBelow(width);
            y = randBelow(height);
        } while (occupants[index(x, y)] != nullptr);
        critter->setPosition(x, y);
    }
    occupants[index(x, y)] = critter;
}

bool Field::moveCritter(Critter* critter, int x, int y) {
    if (x < 0 || x >= width || y < 0 || y >= height) return false;
    if (occupants[index(x, y)] != nullptr) return false;
    occupants[index(critter->getX(), critter->getY())] = nullptr;
    critter->setPosition(x, y);
    occupants[index(x, y)] = critter;
    return true;
}

void Field::remove(Critter* critter) {
    occupants[index(critter->getX(), critter->getY())] = nullptr;
}

void Field::growFood() {
    const int cells = width * height;
    const int stride = config->foodGrowthStride;
    nextRandom();  // one draw is discarded every day
    for (int block = 0; block < cells; block += stride) {
        const int i = block + randBelow(stride);
        if (i >= cells) continue;  // only in a last, partial block
        unsigned char& level = food[i];
        if (level == 0) continue;  // an empty cell never grows by itself
        if (level < 255) ++level;
        if (level <= 64) {
            ++spreadCounter;
            continue;
        }
        if (spreadCounter > config->foodSpreadInterval) {
            const int dx = randBelow(3) - 1;
            const int dy = randBelow(3) - 1;
            // The offset works on the row-major index, so it wraps between rows at the
            // left and right edges.
            const int j = i + dy * width + dx;
            if (j >= 0 && j < cells && food[j] == 0) food[j] = 1;
            spreadCounter = 0;
        }
        ++spreadCounter;
    }
}
