// The genealogy tree: recording births, pruning dead branches, contracting single-child
// chains, and the depth limit.
#include "lineage/population.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/graphics_error.h"
#include "creatures/critter.h"
#include "support/heap_count.h"
#include "world/sim.h"

namespace {

class Tree : public ::testing::Test {
protected:
    Critter* critter() {
        critters.push_back(std::make_unique<Critter>(0, 0, 0, 1, Genome{0x08}, nullptr));
        return critters.back().get();
    }
    Critter* founder() {
        Critter* c = critter();
        tree.add(c);
        return c;
    }
    Critter* birth(Critter* parent) {
        Critter* c = critter();
        tree.add(c, parent);
        return c;
    }
    // The member stays reachable through `m` only while the tree keeps it.
    Member* die(Critter* c) {
        Member* m = c->getMember();
        tree.remove(c);
        EXPECT_EQ(c->getMember(), nullptr);
        return m;
    }
    std::vector<Member*> childrenOf(Critter* c) {
        auto list = c->getMember()->getChildren();
        return {list.begin(), list.end()};
    }
    std::vector<Member*> founders() {
        return {tree.getFounders().begin(), tree.getFounders().end()};
    }

    Pools pools;
    std::vector<std::unique_ptr<Critter>> critters;
    Population tree{nullptr, pools};
};

// Writes down the members it is told of, in order.
struct PruneLog : WorldObserver {
    void pruned(const Member& member) override { told.push_back(&member); }
    std::vector<const Member*> told;
};

}  // namespace

TEST_F(Tree, RecordsFoundersAndChildrenWithDepths) {
    Critter* a = founder();
    Critter* b = founder();
    Critter* k1 = birth(a);
    Critter* k2 = birth(a);
    Critter* g = birth(k2);
    EXPECT_EQ(founders(), (std::vector<Member*>{a->getMember(), b->getMember()}));
    EXPECT_EQ(childrenOf(a), (std::vector<Member*>{k1->getMember(), k2->getMember()}));
    EXPECT_EQ(g->getMember()->getParent(), k2->getMember());
    EXPECT_EQ(a->getMember()->getDepth(), 0u);
    EXPECT_EQ(k1->getMember()->getDepth(), 1u);
    EXPECT_EQ(g->getMember()->getDepth(), 2u);
    EXPECT_EQ(g->getMember()->getCritter(), g);
}

TEST_F(Tree, AChildlessFounderThatDiesLeavesNothing) {
    Critter* a = founder();
    Critter* b = founder();
    die(a);
    EXPECT_EQ(founders(), (std::vector<Member*>{b->getMember()}));
}

TEST_F(Tree, ADeadFounderWithOneChildStaysAsARoot) {
    Critter* a = founder();
    Member* root = a->getMember();
    Critter* k = birth(a);
    die(a);
    ASSERT_EQ(founders(), (std::vector<Member*>{root}));
    EXPECT_EQ(root->getCritter(), nullptr);
    EXPECT_EQ(k->getMember()->getParent(), root) << "a founder is never contracted";
}

TEST_F(Tree, ADeadParentWithOneChildIsContractedUnderTheGrandparent) {
    Critter* g = founder();
    Critter* sibling = birth(g);
    Critter* p = birth(g);
    Critter* k = birth(p);
    die(p);
    EXPECT_EQ(childrenOf(g), (std::vector<Member*>{sibling->getMember(), k->getMember()}))
        << "K is appended after G's other children";
    EXPECT_EQ(k->getMember()->getParent(), g->getMember());
    EXPECT_EQ(k->getMember()->getDepth(), 2u) << "depth counts divisions, not links";
}

TEST_F(Tree, ABranchingPointStaysUntilOnlyOneBranchIsLeft) {
    Critter* g = founder();
    Critter* other = birth(g);
    Critter* p = birth(g);
    Critter* k1 = birth(p);
    Critter* k2 = birth(p);
    Member* pm = p->getMember();
    die(p);
    EXPECT_EQ(childrenOf(g), (std::vector<Member*>{other->getMember(), pm}));
    EXPECT_EQ(pm->getChildCount(), 2);
    die(k1);  // pruned; P is left with K2 alone and is contracted
    EXPECT_EQ(childrenOf(g), (std::vector<Member*>{other->getMember(), k2->getMember()}));
    EXPECT_EQ(k2->getMember()->getParent(), g->getMember());
}

TEST_F(Tree, TheLastOfALineagePrunesEveryDeadAncestor) {
    Critter* a = founder();
    Critter* b = founder();
    Critter* k1 = birth(a);
    Critter* k2 = birth(a);
    Critter* g1 = birth(k1);
    Critter* g2 = birth(k1);
    die(a);
    die(k1);
    die(k2);
    die(g1);  // k1 is contracted away: g2 now hangs under the dead founder
    EXPECT_EQ(childrenOf(b).size(), 0u);
    ASSERT_EQ(founders().size(), 2u);
    EXPECT_EQ(founders().front()->getChildCount(), 1);
    EXPECT_EQ(founders().front()->getChildren().front(), g2->getMember());
    Member* last = g2->getMember();
    last->setCritter(nullptr);
    g2->setMember(nullptr);
    EXPECT_EQ(tree.prune(last), nullptr) << "the whole chain, founder included, is gone";
    EXPECT_EQ(founders(), (std::vector<Member*>{b->getMember()}));
}

// The observer hears of each member as prune or contract destroys it, bottom up, and of no
// member that stays: not of a dead founder kept as a root, not of a dead branching point.
TEST_F(Tree, TheObserverIsToldOfEachDestroyedMemberInTheOrderTheyGo) {
    PruneLog log;
    tree.setObserver(&log);
    Critter* a = founder();
    founder();
    Critter* k1 = birth(a);
    Critter* k2 = birth(a);
    Critter* g1 = birth(k1);
    Critter* g2 = birth(k1);
    const Member* am = a->getMember();
    const Member* k1m = k1->getMember();
    struct Step {
        Critter* dies;
        std::vector<const Member*> told;
    };
    const Step steps[] = {
        {a, {}},                       // two children: stays
        {k1, {}},                      // two children: stays
        {k2, {k2->getMember()}},       // pruned; A is a founder and is not contracted
        {g1, {g1->getMember(), k1m}},  // pruned, then K1 contracted under A
        {g2, {g2->getMember(), am}},   // the last of the lineage and its founder
    };
    for (const Step& step : steps) {
        log.told.clear();
        die(step.dies);
        EXPECT_EQ(log.told, step.told) << "step " << (&step - steps);
    }
    EXPECT_EQ(founders().size(), 1u);

    tree.setObserver(nullptr);
    log.told.clear();
    die(birth(founders().front()->getCritter()));
    EXPECT_TRUE(log.told.empty()) << "no calls once unset";
}

TEST_F(Tree, PruneStopsAtAMemberThatStillLeadsSomewhere) {
    Critter* a = founder();
    Critter* k1 = birth(a);
    Critter* k2 = birth(a);
    Member* m = k1->getMember();
    m->setCritter(nullptr);
    k1->setMember(nullptr);
    EXPECT_EQ(tree.prune(m), a->getMember());
    EXPECT_EQ(childrenOf(a), (std::vector<Member*>{k2->getMember()}));
}

// A member leaves its list through the place it keeps there, not by a search: whichever
// entry goes, the others stay in order, also after a splice moved the entries to another
// member, and a member in no list is left alone.
TEST_F(Tree, RemoveChildAndRemoveFounderTakeExactlyThatEntry) {
    struct Case {
        const char* name;
        int removed;        // index among the three
        bool adoptedFirst;  // the three moved to another member before the removal
    };
    const Case cases[] = {
        {"first", 0, false},         {"middle", 1, false},         {"last", 2, false},
        {"first, adopted", 0, true}, {"middle, adopted", 1, true}, {"last, adopted", 2, true},
    };
    for (const Case& c : cases) {
        Member first(nullptr, pools), second(nullptr, pools),
            kids[3] = {Member(nullptr, pools), Member(nullptr, pools), Member(nullptr, pools)};
        Member* holder = &first;
        for (Member& kid : kids) first.addChild(&kid);
        if (c.adoptedFirst) {
            second.adoptChildren(&first);
            holder = &second;
            EXPECT_EQ(first.getChildCount(), 0) << c.name;
        }
        holder->removeChild(&kids[c.removed]);
        std::list<Member*> left;
        for (int i = 0; i < 3; ++i)
            if (i != c.removed) left.push_back(&kids[i]);
        EXPECT_EQ(holder->getChildren(), left) << c.name;
        holder->removeChild(&kids[c.removed]);  // in no list now: nothing happens
        EXPECT_EQ(holder->getChildren(), left) << c.name;
        holder->clearChildren();  // the members are on the stack, not the tree's
    }

    Member stray(nullptr, pools);
    auto copy = stray.getChildren();
    copy.push_back(&stray);
    EXPECT_EQ(stray.getChildCount(), 0) << "getChildren returns a copy";

    for (int removed = 0; removed < 3; ++removed) {
        std::vector<Critter*> made = {founder(), founder(), founder()};
        const std::size_t before = founders().size();
        tree.removeFounder(&stray);  // not a founder: nothing happens
        EXPECT_EQ(founders().size(), before);
        Member* gone = made[static_cast<std::size_t>(removed)]->getMember();
        tree.removeFounder(gone);
        const std::vector<Member*> now = founders();
        std::vector<Member*> expected(now.begin(), now.end() - 2);
        for (int i = 0; i < 3; ++i)
            if (i != removed) expected.push_back(made[static_cast<std::size_t>(i)]->getMember());
        EXPECT_EQ(founders(), expected) << "founder " << removed << " of three";
        tree.removeFounder(gone);  // taken out already: nothing happens
        EXPECT_EQ(founders(), expected);
        pools.destroy(gone);
        made[static_cast<std::size_t>(removed)]->setMember(nullptr);
    }
}

TEST_F(Tree, TheDepthLimitRaisesItsErrorAndLeavesTheChildLinked) {
    Critter* a = founder();
    a->getMember()->setDepth(4294967294u);
    Critter* b = birth(a);
    EXPECT_EQ(b->getMember()->getDepth(), 4294967295u);
    Critter* c = critter();
    try {
        tree.add(c, b);
        FAIL() << "no error at the depth limit";
    } catch (const GraphicsError& error) {
        EXPECT_EQ(error.getMessage(), "GraphicsError: Reached maximum height of geneology tree.");
    }
    ASSERT_NE(c->getMember(), nullptr);
    EXPECT_EQ(c->getMember()->getDepth(), 0u);
    EXPECT_EQ(b->getMember()->getChildren().back(), c->getMember());
}

// A world torn down because memory ran out once grew a list of its members while it
// unwound, and the second std::bad_alloc ended the program with "terminate called".
TEST(TreeTeardown, DestroyingATreeOrAWorldAllocatesNothing) {
    Pools pools;
    std::vector<std::unique_ptr<Critter>> critters;
    for (int i = 0; i < 300; ++i)
        critters.push_back(std::make_unique<Critter>(0, 0, 0, 1, Genome{0x08}, nullptr));
    const std::size_t held = heldBytes();
    auto tree = std::make_unique<Population>(nullptr, pools);
    // Three founders: a long chain under the first, a bush under the second, the third
    // alone; every fourth critter dies, leaving dead members where lineages branch.
    for (int i = 0; i < 3; ++i) tree->add(critters[static_cast<std::size_t>(i)].get());
    for (std::size_t i = 3; i < critters.size(); ++i) {
        Critter* parent = i % 2 == 0 ? critters[i - 2].get() : critters[(i - 1) / 3].get();
        tree->add(critters[i].get(), parent);
    }
    for (std::size_t i = 4; i < critters.size(); i += 4) tree->remove(critters[i].get());
    EXPECT_EQ(allocationsOf([&] { tree.reset(); }), 0);
    // Where every block comes from the heap, each member went back to it.
    if (!Pools::inUse()) {
        EXPECT_EQ(heldBytes(), held);
    }

    // A whole world after days of births and deaths, with the top-up's founders.
    Config config = defaultConfig();
    config.width = 40;
    config.height = 30;
    auto world = std::make_unique<Sim>(&config, 5);
    for (int day = 0; day < 300; ++day) simulateDay(*world, &config);
    ASSERT_GT(world->getNumCritters(), 10);
    EXPECT_EQ(allocationsOf([&] { world.reset(); }), 0);
}
