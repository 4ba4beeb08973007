#include "world/field.h"

#include "creatures/critter.h"
#include "world/random.h"
#include "world/sim.h"

namespace {

// Room after the last entry of a bordered grid, so that the interpreter may read a row of
// three neighbours as one four-byte load.
constexpr std::size_t kTail = 4;

}  // namespace

Field::Field(const Config* parameters, Random& generator)
    : Field(parameters, generator, Unfilled{}) {
    const int cells = width * height;
    for (int unit = 0; unit < config->initialFood; ++unit) {
        unsigned char& level = food[random->randBelow(cells)];
        if (level < 255) ++level;  // a full cell simply loses the unit
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) looks[borderedIndex(x, y)] = foodLook(food[index(x, y)]);
}

Field::Field(const Config* parameters, Random& generator, Unfilled)
    : width(parameters->width),
      height(parameters->height),
      spreadCounter(0),
      food(static_cast<std::size_t>(width) * height, 0),
      config(parameters),
      random(&generator),
      stride(width + 2),
      openCells(width * height) {
    const int cells = width * height;
    occupants.assign(static_cast<std::size_t>(cells), nullptr);

    const std::size_t bordered = static_cast<std::size_t>(stride) * (height + 2) + kTail;
    looks.assign(bordered, 128);
    outgrowsCache =
        food.size() + occupants.size() * sizeof(Critter*) + looks.size() > kPrefetchFromBytes;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) looks[borderedIndex(x, y)] = foodLook(food[index(x, y)]);
}

int Field::look(int x, int y) const {
    if (x < -1 || x > width || y < -1 || y > height) return 128;
    return looks[borderedIndex(x, y)];
}

// A world on several threads reads the looks on its helper threads while the turns are carried
// out, so the two writes a turn may make of them are atomic (plain stores of a byte on the
// machines the world runs on).
void Field::occupy(std::ptrdiff_t at, unsigned char appearance) {
    __atomic_store_n(&looks[at], appearance, __ATOMIC_RELAXED);
}

void Field::vacate(int x, int y) {
    __atomic_store_n(&looks[borderedIndex(x, y)], foodLook(food[index(x, y)]), __ATOMIC_RELAXED);
}

void Field::refreshFoodLook(int i) {
    const int x = i % width;
    const int y = i / width;
    // The look itself says whether a critter hides the food, and is read where the daily
    // growth's look write goes anyway, rather than the grid of occupants.
    unsigned char& look = looks[borderedIndex(x, y)];
    if (!blocks(look)) look = foodLook(food[i]);
}

void Field::add(Critter* critter) {
    int x = critter->getX();
    int y = critter->getY();
    if (x == -1 && y == -1) {
        // An occupant or a barrier shows a blocking look.
        do {
            x = random->randBelow(width);
            y = random->randBelow(height);
        } while (blocks(looks[borderedIndex(x, y)]));
        critter->setPosition(x, y);
    }
    occupants[index(x, y)] = critter;
    occupy(borderedIndex(x, y), static_cast<unsigned char>(critter->getAppearance()));
}

bool Field::moveCritter(Critter* critter, int x, int y) {
    if (x < -1 || x > width || y < -1 || y > height) return false;
    const std::ptrdiff_t to = borderedIndex(x, y);
    if (blocks(looks[to])) return false;  // the ring, or an occupant
    const int fromX = critter->getX();
    const int fromY = critter->getY();
    const unsigned char appearance = looks[borderedIndex(fromX, fromY)];
    occupants[index(fromX, fromY)] = nullptr;
    vacate(fromX, fromY);
    critter->setPosition(x, y);
    occupants[index(x, y)] = critter;
    occupy(to, appearance);
    return true;
}

void Field::remove(Critter* critter) {
    occupants[index(critter->getX(), critter->getY())] = nullptr;
    vacate(critter->getX(), critter->getY());
}

void Field::setFood(int x, int y, int level) {
    if (isBarrier(x, y)) return;
    food[index(x, y)] = static_cast<unsigned char>(level);
    if (occupants[index(x, y)] == nullptr) looks[borderedIndex(x, y)] = foodLook(food[index(x, y)]);
}

void Field::setWeights(std::vector<unsigned char> cellWeights) {
    weights = std::move(cellWeights);
    if (barriers.empty()) barriers.assign(food.size(), 0);
}

void Field::setBarrier(int x, int y, bool barrier) {
    if (barrier == isBarrier(x, y)) return;
    // A field with terrain keeps both grids, so that the growth reads them without a check.
    if (weights.empty()) weights.assign(food.size(), 255);
    if (barriers.empty()) barriers.assign(food.size(), 0);
    const int i = index(x, y);
    barriers[i] = barrier ? 1 : 0;
    food[i] = 0;
    looks[borderedIndex(x, y)] = barrier ? 128 : foodLook(0);
    openCells += barrier ? -1 : 1;
}

void Field::growFood() {
    if (weights.empty())
        grow<false>();
    else
        grow<true>();
}

template <bool Weighted>
void Field::grow() {
    // The loop works on copies of the generator, the counter and the grids' addresses: its
    // stores are bytes, which the compiler must otherwise assume may change any of them.
    Random draw = *random;
    std::int64_t counter = spreadCounter;
    unsigned char* const levels = food.data();
    const int cells = width * height;
    const int blockSize = config->foodGrowthStride;
    const std::int64_t interval = config->foodSpreadInterval;
    draw.nextRandom();  // one draw is discarded every day
    // The rules of a block, written with few branches, since whether a cell is empty, full
    // or rich is hard to foretell: an empty cell never grows by itself and does not count,
    // a full one stays full; every other cell grows by one. A rich cell (above 64 after
    // growing) seeds an empty neighbour when more than foodSpreadInterval cells have been
    // counted since the last seeding, and restarts the count. Every cell that is not empty
    // counts.
    for (int block = 0; block < cells; block += blockSize) {
        const int i = block + draw.randBelow(blockSize);
        if (i >= cells) continue;  // only in a last, partial block
        const unsigned old = levels[i];
        unsigned grows = old - 1 < 254;  // 1 to 254; the subtraction wraps for 0
        if constexpr (Weighted) {
            // A barrier holds no food, so it neither grows nor counts, whatever its weight.
            const unsigned w = weights[i];
            if (grows && w < 255) grows = w != 0 && static_cast<unsigned>(draw.randBelow(255)) < w;
        }
        const unsigned level = old + grows;
        levels[i] = static_cast<unsigned char>(level);
        // The look, food in sixteenths rounded up, moves only when a sixteenth starts.
        if (grows & ((level & 15) == 1)) refreshFoodLook(i);
        if (level > 64 && counter > interval) {
            const int dx = draw.randBelow(3) - 1;
            const int dy = draw.randBelow(3) - 1;
            // The offset works on the row-major index, so it wraps between rows at the
            // left and right edges.
            const int j = i + dy * width + dx;
            bool seeds = j >= 0 && j < cells && levels[j] == 0;
            if constexpr (Weighted) seeds = seeds && weights[j] != 0 && barriers[j] == 0;
            if (seeds) {
                levels[j] = 1;
                refreshFoodLook(j);
            }
            counter = 0;
        }
        counter += old != 0;
    }
    // At most one a block was added today, far from the end of the type.
    spreadCounter = counter > kSpreadCounterBound ? kSpreadCounterBound : counter;
    *random = draw;
}
