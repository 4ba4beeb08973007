#include "lineage/population.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "base/graphics_error.h"
#include "creatures/critter.h"
#include "world/sim.h"

Population::Population(const Config*, Pools& owner)
    : pools(&owner), founders(PoolAllocator<Member*>(owner)) {}

Population::~Population() {
    // Allocates nothing, since a world may go because memory ran out: each member's
    // children are spliced onto the founders' list, which moves their nodes, before it goes.
    while (!founders.empty()) {
        Member* m = founders.front();
        founders.splice(founders.end(), m->children);
        founders.pop_front();
        pools->destroy(m);
    }
}

void Population::add(Critter* founder) {
    Member* member = pools->make<Member>(founder, *pools);
    founder->setMember(member);
    member->enter(founders, founders.end());
}

void Population::add(Critter* child, Critter* parent) {
    Member* member = pools->make<Member>(child, *pools);
    child->setMember(member);
    Member* above = parent->getMember();
    member->setParent(above);
    above->addChild(member);
    if (above->getDepth() == 4294967295u) {
        // The child stays linked, at depth 0, for the tree to release later.
        throw GraphicsError("Reached maximum height of geneology tree.");
    }
    member->setDepth(above->getDepth() + 1);
}

Member* Population::restore(Critter* critter, Member* parent, std::uint32_t depth) {
    Member* member = pools->make<Member>(critter, *pools);
    if (critter != nullptr) critter->setMember(member);
    member->setDepth(depth);
    if (parent != nullptr) {
        member->setParent(parent);
        parent->addChild(member);
    } else {
        member->enter(founders, founders.end());
    }
    return member;
}

void Population::remove(Critter* critter) {
    Member* member = critter->getMember();
    // Must come before prune, which takes a member that still has a critter as alive and stops
    // there.
    member->setCritter(nullptr);
    critter->setMember(nullptr);
    contract(prune(member));
}

Member* Population::prune(Member* m) {
    while (m != nullptr && m->getCritter() == nullptr && m->getChildCount() == 0) {
        // Read before m is destroyed, since the climb goes on from here. An emptied parent is
        // tested next; after a founder the result is null.
        Member* parent = m->getParent();
        if (parent != nullptr) {
            parent->removeChild(m);
            m->setParent(nullptr);
        } else {
            removeFounder(m);
        }
        destroy(m);
        m = parent;
    }
    return m;
}

void Population::contract(Member* m) {
    while (m != nullptr) {
        Member* parent = m->getParent();
        if (m->getCritter() != nullptr || m->getChildCount() != 1 || parent == nullptr) return;
        // Fetched before the splice, which leaves m's own list empty.
        Member* only = m->childList().front();
        // The child keeps its depth: it counts divisions, not links. It moves to the end of
        // the parent's children with its list node, so that a death allocates nothing.
        parent->adoptChildren(m);
        only->setParent(parent);
        // The parent gained one child and now loses one, so its count is unchanged: 3 + 1 - 1 = 3.
        parent->removeChild(m);
        m->setParent(nullptr);
        destroy(m);
        m = parent;
    }
}

// By now m has no parent and no children, so the observer cannot learn its former place from it.
void Population::destroy(Member* m) {
    if (observer != nullptr) observer->pruned(*m);
    pools->destroy(m);
}
