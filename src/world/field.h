// The bounded grid of food and occupancy on which critters live.
#pragma once

#include <vector>

struct Config;
class Critter;

// Owned by value by the Sim. Records which critter stands on which cell but owns none of
// them; each critter keeps its own position in step through setPosition.
//
// Invariants: a cell holds at most one critter, and the occupant of cell (x, y) has the
// recorded position (x, y).
class Field {
public:
    // Builds the grid and scatters initialFood units, one random draw each.
    explicit Field(const Config* config);
    Field(const Field&) = delete;
    Field& operator=(const Field&) = delete;

    int getWidth() const { return width; }
    int getHeight() const { return height; }
    // REQUIRES: (x, y) inside the grid.
    int getFood(int x, int y) const { return food[index(x, y)]; }
    // REQUIRES: (x, y) inside the grid.
    Critter* getCritter(int x, int y) const { return occupants[index(x, y)]; }

    // What a critter sees in the cell: 128 outside the grid, the occupant's appearance, or
    // the food level in sixteenths rounded up (0 to 16).
    int look(int x, int y) const;

    // Places a critter at its recorded position; one at (-1, -1) goes to a random free cell.
    // REQUIRES: a free cell exists; a given position is inside the grid and free.
    void add(Critter* critter);
    // Moves a critter to (x, y) when that cell is inside the grid and unoccupied.
    bool moveCritter(Critter* critter, int x, int y);
    // Empties the critter's recorded cell.
    void remove(Critter* critter);
    // REQUIRES: (x, y) inside the grid with food above 0.
    void foodEaten(int x, int y) { --food[index(x, y)]; }

    // The daily growth: one random cell of every block of foodGrowthStride cells grows, and
    // now and then a rich cell seeds an empty neighbour.
    void growFood();
    // One day of the field.
    void update() { growFood(); }

    int getSpreadCounter() const { return spreadCounter; }
    // For tests and tools that set up a field by hand. REQUIRES: (x, y) inside the grid.
    void setFood(int x, int y, int level) { food[index(x, y)] = static_cast<unsigned char>(level); }

private:
    int index(int x, int y) const { return x + y * width; }

    int width;
    int height;
    int spreadCounter;
    std::vector<unsigned char> food;
    std::vector<Critter*> occupants;
    const Config* config;
};
