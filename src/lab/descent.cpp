#include "lab/descent.h"

#include <vector>

#include "lab/core/labstate.h"
#include "lab/genomes.h"
#include "lineage/population.h"
#include "world/sim.h"

namespace {

const char kDigits[] = "0123456789abcdef";

void putHex(std::string& out, unsigned byte) {
    out += kDigits[(byte >> 4) & 15];
    out += kDigits[byte & 15];
}

std::string substitutions(const Genome& before, const Genome& after) {
    if (before.empty() || after.empty()) return "unknown";
    std::string out;
    for (std::size_t i = 0; i < after.size(); ++i) {
        const unsigned old = i < before.size() ? before[i] : 0;
        if (i < before.size() && old == after[i]) continue;
        if (!out.empty()) out += ' ';
        for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(i >> shift) & 15];
        out += ':';
        putHex(out, old);
        out += '>';
        putHex(out, after[i]);
    }
    return out;
}

const Critter* chosenCritter(const Sim& sim, const LabState& state,
                             std::optional<std::uint64_t> serial) {
    if (!serial) {
        const std::vector<GenomeCarriers> ranked = rankGenomes(sim, state);
        if (!ranked.empty() && ranked.front().count >= 2) return ranked.front().oldest;
        // Every genome has one carrier: the critter with the longest line.
        const Critter* deepest = nullptr;
        std::uint64_t deepestSerial = 0;
        for (const Critter* c : sim.getCritters()) {
            const std::uint64_t s = state.recordOf(c->getMember()).serial;
            if (deepest == nullptr ||
                c->getMember()->getDepth() > deepest->getMember()->getDepth() ||
                (c->getMember()->getDepth() == deepest->getMember()->getDepth() &&
                 s < deepestSerial)) {
                deepest = c;
                deepestSerial = s;
            }
        }
        return deepest;
    }
    for (const Critter* c : sim.getCritters())
        if (state.recordOf(c->getMember()).serial == *serial) return c;
    return nullptr;
}

void putChange(std::string& out, const ByteChange& change) {
    if (!out.empty()) out += ' ';
    for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(change.offset >> shift) & 15];
    out += ':';
    putHex(out, change.old);
    out += '>';
    putHex(out, change.now);
}

// The rows from the lab's ancestry: every division, the genomes replayed from the founder's.
void ancestryRows(const LabState& state, std::uint64_t serial, std::string& out) {
    std::vector<const AncestorRecord*> line;
    for (const AncestorRecord* a = &state.ancestry.at(serial); a != nullptr; a = state.above(*a))
        line.push_back(a);
    // Made at its length at once: a long line's text is the largest thing a run writes.
    std::size_t size = 0;
    for (const AncestorRecord* a : line) size += 64 + 2 * a->genome.size() + 11 * a->changes.size();
    out.reserve(out.size() + size + 2 * line.back()->genome.size() * line.size());
    Genome genome;  // the row's, replayed; empty when not known
    bool known = false;
    for (auto it = line.rbegin(); it != line.rend(); ++it) {
        const AncestorRecord& a = **it;
        std::string changes;
        if (a.whole) {
            if (a.parent != AncestorRecord::kNoAncestor)
                changes = substitutions(known ? genome : Genome{}, a.genome);
            genome = a.genome;
            known = !genome.empty();
        } else {
            for (const ByteChange& change : a.changes) {
                putChange(changes, change);
                if (known) genome[change.offset] = change.now;
            }
        }
        out += std::to_string(a.serial) + ',';
        if (a.parent != AncestorRecord::kNoAncestor) out += std::to_string(a.parent);
        out += ',' + std::to_string(a.born) + ',';
        if (a.died >= 0) out += std::to_string(a.died);
        out += ',' + std::to_string(a.depth) + ',';
        if (known)
            for (unsigned char b : genome) putHex(out, b);
        out += ',' + changes + '\n';
    }
}

}  // namespace

Error lineOfDescent(const Sim& sim, const LabState& state, std::optional<std::uint64_t> serial,
                    std::string& out) {
    out = "serial,parent,born,died,depth,genome,substitutions\n";
    const Critter* chosen = chosenCritter(sim, state, serial);
    if (chosen == nullptr) {
        if (!serial) return {};
        return Error("--lod-critter " + std::to_string(*serial) +
                     ": no living critter has that serial on day " + std::to_string(sim.getDate()));
    }
    if (state.keeps != Ancestry::none) {
        ancestryRows(state, state.recordOf(chosen->getMember()).serial, out);
        return {};
    }
    std::vector<const Member*> line;
    for (const Member* m = chosen->getMember(); m != nullptr; m = m->getParent()) line.push_back(m);
    const Genome* before = nullptr;
    const MemberRecord* parent = nullptr;
    for (auto it = line.rbegin(); it != line.rend(); ++it) {
        const Member* m = *it;
        const MemberRecord& r = state.recordOf(m);
        const Genome& genome = m->getCritter() ? m->getCritter()->getGenome() : r.genome;
        out += std::to_string(r.serial) + ',';
        if (parent != nullptr) out += std::to_string(parent->serial);
        out += ',' + std::to_string(r.born) + ',';
        if (r.died >= 0) out += std::to_string(r.died);
        out += ',' + std::to_string(m->getDepth()) + ',';
        for (unsigned char b : genome) putHex(out, b);
        out += ',';
        if (before != nullptr) out += substitutions(*before, genome);
        out += '\n';
        before = &genome;
        parent = &r;
    }
    return {};
}
