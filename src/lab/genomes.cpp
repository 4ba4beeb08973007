#include "lab/genomes.h"

#include <algorithm>
#include <map>
#include <vector>

#include "creatures/disassembler.h"
#include "lab/core/labstate.h"
#include "lab/core/stats.h"
#include "lineage/population.h"
#include "world/sim.h"

std::vector<GenomeCarriers> rankGenomes(const Sim& sim, const LabState& state) {
    std::map<Genome, GenomeCarriers> genomes;
    for (const Critter* c : sim.getCritters()) {
        GenomeCarriers& g = genomes[c->getGenome()];
        const std::uint64_t serial = state.recordOf(c->getMember()).serial;
        if (g.count == 0 || serial < g.oldestSerial) {
            g.genome = &c->getGenome();
            g.oldest = c;
            g.oldestSerial = serial;
        }
        ++g.count;
    }
    std::vector<GenomeCarriers> order;
    order.reserve(genomes.size());
    for (const auto& [genome, carriers] : genomes) order.push_back(carriers);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        if (a.count != b.count) return a.count > b.count;
        return a.oldestSerial < b.oldestSerial;
    });
    return order;
}

std::string genomeReport(const Sim& sim, const LabState& state, std::size_t top) {
    const std::vector<GenomeCarriers> order = rankGenomes(sim, state);
    const std::size_t shown = std::min(top, order.size());

    std::string out = "# pondmice-lab genomes: day " + std::to_string(sim.getDate()) +
                      ", population " + std::to_string(sim.getNumCritters()) + ", " +
                      std::to_string(order.size()) + " distinct genomes, the " +
                      std::to_string(shown) + " most common below\n";
    for (std::size_t i = 0; i < shown; ++i) {
        const GenomeCarriers& g = order[i];
        const Genome& genome = *g.genome;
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
