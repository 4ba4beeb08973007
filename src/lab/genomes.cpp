#include "lab/genomes.h"

#include <algorithm>
#include <map>
#include <vector>

#include "creatures/disassembler.h"
#include "lab/labstate.h"
#include "lab/stats.h"
#include "lineage/population.h"
#include "world/sim.h"

namespace {

struct Carriers {
    std::size_t count = 0;
    const Critter* oldest = nullptr;
    std::uint64_t oldestSerial = 0;
};

}  // namespace

std::string genomeReport(const Sim& sim, const LabState& state, std::size_t top) {
    std::map<Genome, Carriers> genomes;
    for (const Critter* c : sim.getCritters()) {
        Carriers& g = genomes[c->getGenome()];
        const std::uint64_t serial = state.recordOf(c->getMember()).serial;
        if (g.count == 0 || serial < g.oldestSerial) {
            g.oldest = c;
            g.oldestSerial = serial;
        }
        ++g.count;
    }
    std::vector<std::pair<const Genome*, const Carriers*>> order;
    order.reserve(genomes.size());
    for (const auto& [genome, carriers] : genomes) order.emplace_back(&genome, &carriers);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        if (a.second->count != b.second->count) return a.second->count > b.second->count;
        return a.second->oldestSerial < b.second->oldestSerial;
    });
    const std::size_t shown = std::min(top, order.size());

    std::string out = "# pondmice-lab genomes: day " + std::to_string(sim.getDate()) +
                      ", population " + std::to_string(sim.getNumCritters()) + ", " +
                      std::to_string(genomes.size()) + " distinct genomes, the " +
                      std::to_string(shown) + " most common below\n";
    for (std::size_t i = 0; i < shown; ++i) {
        const Genome& genome = *order[i].first;
        const Carriers& g = *order[i].second;
        const Member* member = g.oldest->getMember();
        const Member* founder = member;
        while (founder->getParent() != nullptr) founder = founder->getParent();
        out += "\n# genome " + std::to_string(i + 1) + ": " + std::to_string(g.count) +
               (g.count == 1 ? " critter" : " critters") + ", hash " +
               hashText(genomeHash(genome)) + ", " + std::to_string(genome.size()) +
               " bytes, founder c" + std::to_string(state.recordOf(founder).serial) + ", depth " +
               std::to_string(member->getDepth()) + " (oldest carrier c" +
               std::to_string(g.oldestSerial) + ")\n";
        out += disassemble(genome);
    }
    return out;
}
