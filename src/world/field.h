// The bounded grid of food and occupancy on which critters live.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

struct Config;
class Critter;
class Random;

// Owned by value by the Sim. Records which critter stands on which cell but owns none of
// them; each critter keeps its own position in step through setPosition. Draws from the
// world's generator, which outlives it.
//
// Invariants: a cell holds at most one critter, and the occupant of cell (x, y) has the
// recorded position (x, y). Beside the food and the occupants the field keeps a bordered grid
// of looks, one byte a cell with a ring of cells outside the field: what look() answers for
// every cell, 128 on the ring, so that the interpreter reads a look with one load and no
// bounds check. Every change of food or occupancy updates it at once. A look above the
// highest food look (kHighestFoodLook) is an occupant or the ring, and blocks a move: the one
// grid says both what a critter sees and where it may go.
class Field {
public:
    // Builds the grid and scatters initialFood units, each on a cell drawn with randBelow
    // (one draw on a field of up to 32768 cells, two on a larger one).
    Field(const Config* config, Random& random);
    // A field with no food at all, for a world about to be filled from a file: it draws
    // nothing from the generator.
    struct Unfilled {};
    Field(const Config* config, Random& random, Unfilled);
    Field(const Field&) = delete;
    Field& operator=(const Field&) = delete;

    // Food shows as 0 to 16 (sixteenths, rounded up); every critter's appearance (64) and the
    // ring (128) lie above.
    static constexpr unsigned char kHighestFoodLook = 16;
    // Whether a cell with this look blocks a move: an occupied cell or the ring.
    static bool blocks(unsigned char look) { return look > kHighestFoodLook; }

    int getWidth() const { return width; }
    int getHeight() const { return height; }
    // REQUIRES: (x, y) inside the grid.
    int getFood(int x, int y) const { return food[index(x, y)]; }
    // REQUIRES: (x, y) inside the grid.
    Critter* getCritter(int x, int y) const { return occupants[index(x, y)]; }

    // What a critter sees in the cell: 128 outside the grid, the occupant's appearance, or
    // the food level in sixteenths rounded up (0 to 16). An occupant's appearance is read
    // once, when it is placed.
    int look(int x, int y) const;

    // The bordered grid. A cell's entry is at its bordered index; the ring lies one step
    // outside the field, so every neighbour of a cell inside the grid has an entry.
    // REQUIRES: (x, y) inside the grid or on the ring.
    std::ptrdiff_t borderedIndex(int x, int y) const {
        return (x + 1) + static_cast<std::ptrdiff_t>(y + 1) * stride;
    }
    // Distance between vertically neighbouring entries.
    std::ptrdiff_t getStride() const { return stride; }
    const unsigned char* getLooks() const { return looks.data(); }
    // Every cell's food, row by row (x + y * width), for a reader that shares the memory.
    const unsigned char* getFoods() const { return food.data(); }
    // Asks the processor to fetch what a turn at (x, y) reads of the grids: the looks around
    // it (on a field wider than a cache line each row a line of its own), the food under it,
    // and its occupant entry, which a move or a division rewrites. Only on a field whose
    // grids outgrow a core's second-level cache (kPrefetchFromBytes): on a smaller one the
    // loads find them there anyway, and asking costs more than it saves.
    [[gnu::always_inline]] void prefetchAround(int x, int y) const {
        if (!outgrowsCache) return;
        const std::ptrdiff_t at = borderedIndex(x, y);
        const unsigned char* here = looks.data() + at;
        __builtin_prefetch(here - stride);
        __builtin_prefetch(here);
        __builtin_prefetch(here + stride);
        __builtin_prefetch(food.data() + index(x, y));
        __builtin_prefetch(occupants.data() + index(x, y));
    }

    // The food under (x, y) alone, for a turn that eats and changes no look.
    [[gnu::always_inline]] void prefetchFood(int x, int y) const {
        if (outgrowsCache) __builtin_prefetch(food.data() + index(x, y));
    }

    // The size of the grids above which prefetchAround asks for them: about a megabyte, the
    // second-level cache of a core on the machines the world is measured on. The default
    // field's grids take 75 kB, and asking for them made its day 2-3% slower; a 1600x1200
    // field's take 19 MB, and asking made its day 20% faster.
    static constexpr std::size_t kPrefetchFromBytes = std::size_t{1} << 20;

    // Places a critter at its recorded position; one at (-1, -1) goes to a random free cell,
    // never a barrier. REQUIRES: a free cell exists; a given position is inside the grid and free;
    // the critter's appearance is above kHighestFoodLook, as every critter's is.
    void add(Critter* critter);
    // Moves a critter to (x, y) when that cell is inside the grid and unoccupied.
    bool moveCritter(Critter* critter, int x, int y);
    // Empties the critter's recorded cell.
    void remove(Critter* critter);
    // REQUIRES: (x, y) inside the grid with food above 0.
    void foodEaten(int x, int y) {
        const int i = index(x, y);
        --food[i];
        unsigned char& look = looks[borderedIndex(x, y)];
        if (!blocks(look)) look = foodLook(food[i]);
    }
    // A unit eaten by the critter standing on (x, y), whose look hides the food: one store.
    // REQUIRES: (x, y) occupied, with food above 0.
    void foodEatenUnderfoot(int x, int y) { --food[index(x, y)]; }

    // The daily growth: one random cell of every block of foodGrowthStride cells grows, and
    // now and then a rich cell seeds an empty neighbour.
    void growFood();
    // One day of the field.
    void update() { growFood(); }

    // The spread counter: cells grown since a rich cell last seeded a neighbour. Its value
    // matters only through the test "counter > foodSpreadInterval", and the interval is a
    // 32-bit number, so every count above 2^31 - 1 acts the same. A field that never seeds
    // (every growing cell poor, or a huge interval) would count without end; the counter
    // stops at kSpreadCounterBound instead, far above any interval and far below the end of
    // its type, so that it never overflows whatever the date and the field does exactly
    // what it would with an unbounded count. The bound is applied at the end of a day's
    // growth, which adds at most one a cell.
    static constexpr std::int64_t kSpreadCounterBound = std::int64_t{1} << 62;
    std::int64_t getSpreadCounter() const { return spreadCounter; }
    // For loading a saved world; a count above kSpreadCounterBound is kept as the bound,
    // which behaves the same.
    void setSpreadCounter(std::int64_t counter) {
        spreadCounter = std::min(counter, kSpreadCounterBound);
    }
    // For tests and tools that set up a field by hand; a barrier's food stays 0.
    // REQUIRES: (x, y) inside the grid.
    void setFood(int x, int y, int level);

    // The terrain of an environment. A cell's weight w (0 to 255) weighs its growth: a cell
    // picked by the daily growth grows when a draw below 255 is less than w, drawn only for
    // 0 < w < 255, so that 255 grows as a field without weights and 0 never grows; the spread
    // never seeds a cell of weight 0. A barrier is a cell no critter enters and nothing grows
    // on, whose look is the ring's (128). A field without weights grows every cell at 255 and
    // pays nothing for the rule.
    bool hasWeights() const { return !weights.empty(); }
    // REQUIRES: hasWeights(), (x, y) inside the grid.
    int getWeight(int x, int y) const { return weights[index(x, y)]; }
    // Weights row by row (x + y * width); empty for none, which is 255 everywhere. A barrier
    // keeps its weight for when it opens. REQUIRES for setWeights: one a cell.
    const std::vector<unsigned char>& getWeights() const { return weights; }
    void setWeights(std::vector<unsigned char> cellWeights);
    // REQUIRES: (x, y) inside the grid.
    bool isBarrier(int x, int y) const { return !barriers.empty() && barriers[index(x, y)] != 0; }
    // One byte a cell, 1 for a barrier, row by row; empty for none.
    const std::vector<unsigned char>& getBarriers() const { return barriers; }
    // Makes a cell a barrier (its food goes) or opens it again (it shows its food, none).
    // REQUIRES: (x, y) inside the grid and unoccupied.
    void setBarrier(int x, int y, bool barrier);
    // Cells that are not barriers.
    int getOpenCells() const { return openCells; }

private:
    int index(int x, int y) const { return x + y * width; }
    static unsigned char foodLook(int level) {
        return static_cast<unsigned char>((level + 15) / 16);
    }
    // Brings the look of the cell at row-major index i up to date with its food.
    void refreshFoodLook(int i);
    void occupy(std::ptrdiff_t at, unsigned char appearance);
    void vacate(int x, int y);

    template <bool Weighted>
    void grow();

    int width;
    int height;
    std::int64_t spreadCounter;
    std::vector<unsigned char> food;
    std::vector<Critter*> occupants;
    const Config* config;
    Random* random;
    std::ptrdiff_t stride;
    std::vector<unsigned char> looks;
    // Whether the food, occupant and look grids together take more than kPrefetchFromBytes.
    bool outgrowsCache;
    // The terrain, after what every day reads.
    std::vector<unsigned char> weights;
    std::vector<unsigned char> barriers;
    int openCells;
};
