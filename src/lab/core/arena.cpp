#include "lab/core/arena.h"

#include <cmath>

#include "creatures/bacteria.h"
#include "creatures/trace.h"
#include "lab/core/environment_file.h"

std::uint32_t arenaSeed(std::uint32_t seed, int arena) {
    return seed + static_cast<std::uint32_t>(arena);
}

bool referenceFirst(int arena) {
    return arena % 2 == 1;
}

double competitionFitness(std::int64_t size, std::int64_t referenceSize) {
    return std::log(static_cast<double>(size + 1) / static_cast<double>(referenceSize + 1));
}

void addLoneFounder(Sim& sim, const Config* config, const Genome& genome) {
    sim.add(new Bacteria(-1, -1, 0, config->initialEnergy, genome, config));
}

// Follows the founder's lineage (and, with a reference, the second founder's) through the
// world's events and takes its turns, counting what the first lineage ate and ran; the other
// critters' turns are the world's own.
class ArenaWatch : public WorldObserver, public TurnTaker {
public:
    ArenaWatch(const Sim& world, std::vector<unsigned char>* marks) : sim(world), ran(marks) {
        if (ran != nullptr) {
            own.assign(ran->size(), 0);
            others.assign(ran->size(), 0);
        }
    }
    // Whose the next founder set down is; a founder of neither (the top-up's) otherwise.
    void expect(ArenaSide side) { next = side; }

    void founded(const Critter& founder) override {
        if (next == ArenaSide::kGenome) {
            lineage.insert(&founder);
            carriers.insert(&founder);
        } else if (next == ArenaSide::kReference) {
            rivals.insert(&founder);
        }
        next = ArenaSide::kNeither;
    }
    void born(const Critter& child, const Critter& parent) override {
        if (rivals.count(&parent) != 0) rivals.insert(&child);
        if (lineage.count(&parent) == 0) return;
        lineage.insert(&child);
        if (carriers.count(&parent) != 0 && child.getGenome() == parent.getGenome())
            carriers.insert(&child);
        if (result.firstDivision < 0) result.firstDivision = sim.getDate();
        ++result.divisions;
    }
    void died(const Critter& critter) override {
        lineage.erase(&critter);
        carriers.erase(&critter);
        rivals.erase(&critter);
    }

    int takeTurn(Critter& critter) override {
        if (lineage.count(&critter) == 0) return critter.update();
        const int x = critter.getX();
        const int y = critter.getY();
        const int food = sim.getField().getFood(x, y);
        const int steps = ran == nullptr
                              ? critter.update()
                              : markTurn(critter, carriers.count(&critter) != 0 ? own : others);
        // Only a meal leaves the critter where it was with less food under it.
        if (critter.getX() == x && critter.getY() == y && sim.getField().getFood(x, y) < food)
            ++result.meals;
        result.instructions += static_cast<std::uint64_t>(steps);
        return steps;
    }

    // Called at the end of each day: the lineage's peak.
    void dayEnded() {
        const auto size = static_cast<std::int64_t>(lineage.size());
        if (size > result.peak) {
            result.peak = size;
            result.peakDay = sim.getDate();
        }
    }
    bool extinct() const { return lineage.empty() && rivals.empty(); }
    std::int64_t size() const { return static_cast<std::int64_t>(lineage.size()); }
    std::int64_t referenceSize() const { return static_cast<std::int64_t>(rivals.size()); }
    ArenaSide sideOf(const Critter& critter) const {
        if (lineage.count(&critter) != 0) return ArenaSide::kGenome;
        if (rivals.count(&critter) != 0) return ArenaSide::kReference;
        return ArenaSide::kNeither;
    }
    ArenaResult finish() {
        for (std::size_t i = 0; ran != nullptr && i < ran->size(); ++i) {
            (*ran)[i] = static_cast<unsigned char>((own[i] != 0 ? kReadByGenome : 0) |
                                                   (others[i] != 0 ? kReadByMutants : 0));
        }
        ArenaResult census = result;
        census.size = size();
        census.alive = census.size > 0;
        census.referenceSize = referenceSize();
        return census;
    }

private:
    const Sim& sim;
    std::vector<unsigned char>* ran;
    std::unordered_set<const Critter*> lineage;
    std::unordered_set<const Critter*> carriers;  // the lineage's critters of the genome itself
    std::unordered_set<const Critter*> rivals;    // the reference's lineage
    std::vector<unsigned char> own;
    std::vector<unsigned char> others;
    ArenaSide next = ArenaSide::kNeither;
    ArenaResult result;
};

Arena::Arena(const Config* worldConfig, std::uint32_t seed, int arena, const Genome& genome,
             const Genome* reference, bool topUp, std::vector<unsigned char>* ran,
             const LoadedEnvironment* loaded)
    : config(*worldConfig),
      withFounders(topUp),
      changes(loaded != nullptr),
      sim(std::make_unique<Sim>(&config, arenaSeed(seed, arena))),
      watch(std::make_unique<ArenaWatch>(*sim, ran)) {
    if (loaded != nullptr) {
        layTerrain(*sim, loaded->weights, loaded->barriers);
        environment = loaded->environment;
    }
    sim->setObserver(watch.get());
    const bool rivalFirst = reference != nullptr && referenceFirst(arena);
    if (rivalFirst) {
        watch->expect(ArenaSide::kReference);
        addLoneFounder(*sim, &config, *reference);
    }
    watch->expect(ArenaSide::kGenome);
    addLoneFounder(*sim, &config, genome);
    if (reference != nullptr && !rivalFirst) {
        watch->expect(ArenaSide::kReference);
        addLoneFounder(*sim, &config, *reference);
    }
}

Arena::~Arena() {
    sim->setObserver(nullptr);
}

void Arena::day() {
    // A day whose genomes find no free cell passes with none of its events.
    if (changes) applyEnvironmentDay(*sim, config, environment);
    if (withFounders) topUpPopulation(*sim, &config);
    sim->update(*watch);
    watch->dayEnded();
    ++daysRun;
}

bool Arena::extinct() const {
    return watch->extinct();
}
std::int64_t Arena::size() const {
    return watch->size();
}
std::int64_t Arena::referenceSize() const {
    return watch->referenceSize();
}
ArenaSide Arena::sideOf(const Critter& critter) const {
    return watch->sideOf(critter);
}
ArenaResult Arena::finish() {
    return watch->finish();
}
