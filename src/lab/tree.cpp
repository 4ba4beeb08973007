#include "lab/tree.h"

#include <vector>

#include "lab/core/labstate.h"
#include "lineage/population.h"
#include "world/sim.h"

namespace {

std::string name(const LabState& state, const Member* m) {
    return "c" + std::to_string(state.recordOf(m).serial);
}

}  // namespace

std::string newickTree(const Sim& sim, const LabState& state) {
    const MemberList& founders = sim.getPopulation().getFounders();
    if (founders.empty()) return ";\n";
    // Without recursion: a lineage can be thousands of members deep.
    struct Frame {
        const Member* member;
        MemberList::const_iterator next;
        bool first;
    };
    std::string out = "(";
    bool firstFounder = true;
    for (const Member* founder : founders) {
        if (!firstFounder) out += ',';
        firstFounder = false;
        std::vector<Frame> stack;
        auto enter = [&](const Member* m) {
            if (m->getChildCount() == 0) {
                out += name(state, m);
                const Member* parent = m->getParent();
                out += ':' + std::to_string(parent ? m->getDepth() - parent->getDepth() : 0);
                return;
            }
            out += '(';
            stack.push_back(Frame{m, m->childList().begin(), true});
        };
        enter(founder);
        while (!stack.empty()) {
            Frame& top = stack.back();
            if (top.next != top.member->childList().end()) {
                if (!top.first) out += ',';
                top.first = false;
                const Member* child = *top.next++;
                enter(child);
                continue;
            }
            const Member* m = top.member;
            stack.pop_back();
            if (m->getCritter() != nullptr) out += ',' + name(state, m) + ":0";
            out += ')' + name(state, m);
            const Member* parent = m->getParent();
            out += ':' + std::to_string(parent ? m->getDepth() - parent->getDepth() : 0);
        }
    }
    out += ");\n";
    return out;
}

std::string phylogenyCsv(const Sim& sim, const LabState& state) {
    std::string out = "id,ancestor_list,origin_time,destruction_time,depth,alive,serial\n";
    std::size_t nextId = 0;
    struct Pending {
        const Member* member;
        std::size_t parentId;  // meaningless for a founder
    };
    std::vector<Pending> stack;
    for (const Member* founder : sim.getPopulation().getFounders()) {
        stack.push_back(Pending{founder, 0});
        while (!stack.empty()) {
            const Pending p = stack.back();
            stack.pop_back();
            const std::size_t id = nextId++;
            const MemberRecord& r = state.recordOf(p.member);
            out += std::to_string(id) + ',';
            out += p.member->getParent() ? '[' + std::to_string(p.parentId) + ']' : "[none]";
            out += ',' + std::to_string(r.born) + ',';
            out += r.died < 0 ? "inf" : std::to_string(r.died);
            out += ',' + std::to_string(p.member->getDepth()) + ',';
            out += p.member->getCritter() ? "True," : "False,";
            out += std::to_string(r.serial) + '\n';
            // Pushed in reverse, so the children come out in the tree's order.
            const auto& children = p.member->childList();
            for (auto it = children.rbegin(); it != children.rend(); ++it) {
                stack.push_back(Pending{*it, id});
            }
        }
    }
    return out;
}
