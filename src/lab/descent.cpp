#include "lab/descent.h"

#include <vector>

#include "lab/genomes.h"
#include "lab/labstate.h"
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
        return ranked.empty() ? nullptr : ranked.front().oldest;
    }
    for (const Critter* c : sim.getCritters())
        if (state.recordOf(c->getMember()).serial == *serial) return c;
    return nullptr;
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
