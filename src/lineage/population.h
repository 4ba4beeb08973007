// The genealogy tree of the living critters and of the ancestors that still join them.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "world/pool.h"

struct Config;
class Critter;
class WorldObserver;

// Invariants, true after every add and remove:
// - every member is either a founder (in founders, parent null) or in exactly one other
//   member's children, and its parent names that member;
// - every leaf has a living critter;
// - a member without critter that has a parent has at least two children; a founder without
//   critter has at least one;
// - a member in a list (its parent's children or the founders) keeps its place there, so
//   that it leaves the list in constant time however many siblings it has.

class Member;

// The children of a member, in the order they were attached, or the founders; the nodes come
// from the world's pools.
using MemberList = std::list<Member*, PoolAllocator<Member*>>;

// One node of the tree. Owned by the Population. Not polymorphic.
class Member {
public:
    // The children's list nodes come from the given pools, the world's.
    Member(Critter* living, Pools& pools)
        : critter(living), parent(nullptr), children(PoolAllocator<Member*>(pools)), depth(0) {}

    Critter* getCritter() const { return critter; }
    void setCritter(Critter* newCritter) { critter = newCritter; }
    Member* getParent() const { return parent; }
    void setParent(Member* newParent) { parent = newParent; }
    // Divisions since the founder; contraction does not change it.
    std::uint32_t getDepth() const { return depth; }
    void setDepth(std::uint32_t newDepth) { depth = newDepth; }

    // Appends to the children; the caller sets the child's parent. REQUIRES: child is in no
    // list.
    void addChild(Member* child) { child->enter(children, children.end()); }
    // Takes child out of the children in constant time; a member in no list is left alone.
    // REQUIRES: child is in no other member's children and not among the founders.
    void removeChild(Member* child) { child->leave(children); }
    // A copy, in the order the children were attached.
    std::list<Member*> getChildren() const { return {children.begin(), children.end()}; }
    int getChildCount() const { return static_cast<int>(children.size()); }
    // The tree's own list, for walks that must not copy it.
    const MemberList& childList() const { return children; }
    // Forgets the children, which are left in no list.
    void clearChildren() {
        for (Member* child : children) child->listed = false;
        children.clear();
    }
    // Moves every child of `from` to the end of this member's children, in their order,
    // without allocating; each keeps its list node, and so its place. The caller sets their
    // parent. REQUIRES: both members' lists come from the same pools.
    void adoptChildren(Member* from) { children.splice(children.end(), from->children); }

private:
    friend class Population;
    // Puts the member into list before `at` and remembers where.
    void enter(MemberList& list, MemberList::iterator at) {
        place = list.insert(at, this);
        listed = true;
    }
    // Takes the member out of list, which holds it, or does nothing when it is in none.
    void leave(MemberList& list) {
        if (!listed) return;
        list.erase(place);
        listed = false;
    }

    Critter* critter;
    Member* parent;
    MemberList children;
    // The member's node in its parent's children or in the founders, when listed.
    MemberList::iterator place;
    std::uint32_t depth;
    bool listed = false;
};

// Held by value by the Sim; owns every member reachable from founders, each made in the
// world's pools.
class Population {
public:
    Population(const Config* config, Pools& pools);
    // Destroys every member, allocating nothing: a world is also torn down when memory ran
    // out.
    ~Population();
    Population(const Population&) = delete;
    Population& operator=(const Population&) = delete;

    // Records a founder.
    void add(Critter* founder);
    // Records a child under its parent's member. Throws GraphicsError when the parent's depth
    // is the largest 32-bit value. REQUIRES: parent recorded.
    void add(Critter* child, Critter* parent);
    // Forgets a dead critter, pruning and contracting what no longer joins living critters.
    // REQUIRES: critter recorded.
    void remove(Critter* critter);

    // Destroys the chain of members above m that lead to no living critter; returns the
    // nearest member left on the chain, or null when the founder went too.
    Member* prune(Member* m);
    // Replaces dead members with exactly one child and a parent by that child, going up.
    void contract(Member* m);
    // Takes m out of the founders in constant time; a member in no list is left alone.
    // REQUIRES: m is not in a member's children.
    void removeFounder(Member* m) { m->leave(founders); }

    // For loading a saved world: a member with the given depth, appended to its parent's
    // children, or to the founders when parent is null, and linked with its critter unless
    // that is null (a dead member). The loader checks the tree's shape afterwards.
    Member* restore(Critter* critter, Member* parent, std::uint32_t depth);

    const MemberList& getFounders() const { return founders; }

    // The listener told of each member that prune and contract destroy, just before it is
    // deleted; none when null. The Sim keeps it in step with its own observer.
    void setObserver(WorldObserver* newObserver) { observer = newObserver; }

private:
    // Tells the observer, if any, that m is about to be deleted.
    void destroy(Member* m);

    Pools* pools;
    MemberList founders;
    WorldObserver* observer = nullptr;
};

// Visits every member in preorder: the founders in their order, each followed by its
// children's subtrees in theirs, the order a snapshot lists them in. Without recursion,
// since a lineage can make a deep tree. visit(const Member&) returns false to end the walk
// there.
template <typename Visit>
void forEachMemberPreorder(const Population& population, Visit&& visit) {
    std::vector<const Member*> pending;
    const MemberList& founders = population.getFounders();
    for (auto it = founders.rbegin(); it != founders.rend(); ++it) pending.push_back(*it);
    while (!pending.empty()) {
        const Member* m = pending.back();
        pending.pop_back();
        if (!visit(*m)) return;
        const MemberList& children = m->childList();
        for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
    }
}
