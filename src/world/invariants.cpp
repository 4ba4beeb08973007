/*
 * Checks that the structures which refer to a critter agree about it, and returns the first
 * disagreement as text. The pass over the critter list comes first and builds the set of known
 * addresses. The grid scan, the size check on the colour map and the tree walk then test against
 * that set, so a stray pointer is found by comparing addresses, without reading through it.
 * Nothing in the world is changed. A separate walk of the tree counts its members.
 */
#include "world/invariants.h"

#include <sstream>
#include <unordered_set>
#include <vector>

#include "creatures/critter.h"
#include "world/sim.h"

namespace {

std::string describe(const Critter* critter) {
    std::ostringstream out;
    out << "critter " << static_cast<const void*>(critter) << " at (" << critter->getX() << ", "
        << critter->getY() << ")";
    return out.str();
}

// Walks the tree from the founders; checks the parent links and the shape rules, and
// collects the living critters that members stand for.
std::string checkTree(const Population& population,
                      const std::unordered_set<const Critter*>& listed,
                      std::unordered_set<const Critter*>& alive) {
    // The walk below compares parent links only from a parent down to its children, so a founder's
    // own link has to be tested here.
    for (const Member* founder : population.getFounders())
        if (founder->getParent() != nullptr) return "a founder has a parent";
    std::unordered_set<const Member*> seen;
    auto check = [&](const Member& m) -> std::string {
        // A member met twice would send the walk round for ever: it ends there.
        if (!seen.insert(&m).second) return "a member is reachable twice";
        const int children = m.getChildCount();
        if (m.getCritter() != nullptr) {
            // Only a listed critter is known to be alive and safe to read.
            if (listed.count(m.getCritter()) == 0)
                return "a member stands for a critter outside the list";
            if (m.getCritter()->getMember() != &m) return "a member's critter points elsewhere";
            if (!alive.insert(m.getCritter()).second) return "two members share a critter";
        } else if (children == 0) {
            // The shape rule depends on the parent: a dead founder with one child passes, while a
            // dead member with a parent and one child fails.
            return "a leaf member has no living critter";
        } else if (m.getParent() != nullptr && children < 2) {
            return "a dead member with a parent has fewer than two children";
        }
        for (const Member* child : m.childList())
            if (child->getParent() != &m) return "a child's parent link is wrong";
        return "";
    };
    std::string fault;
    // Returning false at the first fault ends the walk; otherwise the next sound member would
    // overwrite fault with an empty string.
    forEachMemberPreorder(population, [&](const Member& m) {
        fault = check(m);
        return fault.empty();
    });
    return fault;
}

}  // namespace

std::string checkInvariants(const Sim& sim) {
    const Field& field = sim.getField();
    const auto& molecules = sim.getColorSim().getMolecules();
    std::unordered_set<const Critter*> listed;
    int length = 0;
    for (const Critter* critter : sim.getCritters()) {
        ++length;
        if (!listed.insert(critter).second) return describe(critter) + " is listed twice";
        if (critter->getSim() != &sim) return describe(critter) + " does not point at its world";
        const int x = critter->getX();
        const int y = critter->getY();
        // Must precede the grid lookups below, which take x and y as cell coordinates.
        if (x < 0 || x >= field.getWidth() || y < 0 || y >= field.getHeight())
            return describe(critter) + " is outside the field";
        if (field.getCritter(x, y) != critter)
            return describe(critter) + " is not its cell's occupant";
        if (field.isBarrier(x, y)) return describe(critter) + " stands on a barrier";
        // The map's keys are non-const pointers, hence the cast; the lookup modifies nothing.
        auto entry = molecules.find(const_cast<Critter*>(critter));
        if (entry == molecules.end()) return describe(critter) + " is not in the colour map";
        if (entry->second != critter->getMolecule() || entry->second->getCritter() != critter)
            return describe(critter) + " and its colour point do not point at each other";
        const float dx = entry->second->getX() - 0.5f;
        const float dy = entry->second->getY() - 0.5f;
        // The disc has centre (0.5, 0.5) and radius 0.5, so the squared distance is held against
        // 0.25, with a little slack for float rounding. A point at (1, 0.5) gives 0.25 and passes;
        // (1, 1) gives 0.5 and fails.
        if (dx * dx + dy * dy > 0.25f + 1e-6f)
            return describe(critter) + " has a colour point outside the disc";
        if (critter->getMember() == nullptr) return describe(critter) + " has no tree member";
        if (critter->getMember()->getCritter() != critter)
            return describe(critter) + " and its tree member do not point at each other";
        if (critter->getDirection() < 0 || critter->getDirection() > 3)
            return describe(critter) + " has a heading outside 0 to 3";
        // A counter equal to the size fails too: a genome of 256 accepts 0 to 255.
        if (critter->getProgramCounter() >= critter->getGenome().size())
            return describe(critter) + " has its program counter past the genome";
    }
    if (length != sim.getNumCritters()) {
        std::ostringstream out;
        out << "numCritters is " << sim.getNumCritters() << " but the list holds " << length;
        return out.str();
    }
    int occupied = 0;
    for (int y = 0; y < field.getHeight(); ++y) {
        for (int x = 0; x < field.getWidth(); ++x) {
            const Critter* occupant = field.getCritter(x, y);
            if (occupant == nullptr) continue;
            ++occupied;
            // Compared by address only: a cell pointing outside the list may point at freed
            // memory.
            if (listed.count(occupant) == 0) return "a cell points at a critter outside the list";
        }
    }
    // Each listed critter was found in its own cell and each occupant is listed, so a difference
    // means that some critter fills more than one cell: three critters, one of them in two cells,
    // give 4 against 3.
    if (occupied != length) return "the field holds a different number of critters";
    if (!field.getBarriers().empty()) {
        int open = 0;
        for (int y = 0; y < field.getHeight(); ++y) {
            for (int x = 0; x < field.getWidth(); ++x) {
                if (!field.isBarrier(x, y)) {
                    ++open;
                    continue;
                }
                const std::string at = " (" + std::to_string(x) + ", " + std::to_string(y) + ")";
                if (field.getFood(x, y) != 0) return "food lies on the barrier at" + at;
                if (field.look(x, y) != 128)
                    return "the barrier at" + at + " does not look like the ring";
            }
        }
        if (open != field.getOpenCells()) return "the field counts its open cells wrong";
    }
    // Every listed critter was found in the map above, so a size difference can only come from
    // extra keys, which need not be read.
    if (molecules.size() != listed.size()) return "the colour map holds critters outside the list";
    std::unordered_set<const Critter*> alive;
    const std::string tree = checkTree(sim.getPopulation(), listed, alive);
    if (!tree.empty()) return "genealogy tree: " + tree;
    // checkTree puts only listed critters in alive, so a difference means a listed critter whose
    // member cannot be reached from the founders.
    if (alive != listed) return "the genealogy tree's living critters differ from the list";
    return "";
}

std::size_t countMembers(const Population& population) {
    std::size_t members = 0;
    // Returning true keeps the walk going. Unlike checkTree, it keeps no set of members already
    // met, so it relies on each being reachable once.
    forEachMemberPreorder(population, [&](const Member&) {
        ++members;
        return true;
    });
    return members;
}
