#include "lab/core/phenotype.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>

#ifndef __EMSCRIPTEN__
#include <thread>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "creatures/bacteria.h"
#include "world/sim.h"

Config standardTestConfig() {
    Config config = defaultConfig();
    const Config whole = defaultConfig();
    config.width = kTestSide;
    config.height = kTestSide;
    // The default world's food a cell, so that the founder finds what it would in a new world.
    config.initialFood =
        static_cast<std::int32_t>(std::int64_t{whole.initialFood} * kTestSide * kTestSide /
                                  (std::int64_t{whole.width} * whole.height));
    config.minPopulation = 0;
    return config;
}

TestArena::TestArena() : config(standardTestConfig()) {
    Sim fresh(&config, kTestSeed);
    const Field& field = fresh.getField();
    food.reserve(static_cast<std::size_t>(kTestSide) * kTestSide);
    for (int y = 0; y < kTestSide; ++y)
        for (int x = 0; x < kTestSide; ++x)
            food.push_back(static_cast<unsigned char>(field.getFood(x, y)));
    spreadCounter = field.getSpreadCounter();
    const RandomState r = fresh.getRandom().getRandomState();
    randomState = r.state;
    randomDraws = r.draws;
}

namespace {

// Gives the founder its turns and no one else any: children stand as they were born. Keeps
// what the founder was after each of its turns.
class FounderOnly : public TurnTaker {
public:
    FounderOnly(Critter* critter, const Sim& world, std::vector<TestTurn>& record)
        : founder(critter), sim(world), turns(record) {}
    int takeTurn(Critter& critter) override {
        if (&critter != founder) return 0;
        // A child joins the world's count as it is born, within the turn.
        const int before = sim.getNumCritters();
        const int ran = critter.update();
        turns.push_back(TestTurn{critter.getX(), critter.getY(), critter.getDirection(),
                                 critter.getEnergy(), sim.getNumCritters() - before});
        // Its energy is spent: the next day's walk removes it, and the test is over.
        if (critter.getEnergy() <= 0) over = true;
        return ran;
    }
    bool over = false;

private:
    Critter* founder;
    const Sim& sim;
    std::vector<TestTurn>& turns;
};

}  // namespace

std::uint64_t behaviourHash(const std::vector<TestTurn>& turns) {
    // Field by field, so that nothing of the struct's layout enters the hash.
    std::vector<std::int32_t> fields;
    fields.reserve(turns.size() * 5);
    for (const TestTurn& t : turns)
        fields.insert(fields.end(), {t.x, t.y, t.direction, t.energy, t.children});
    return XXH3_64bits(fields.data(), fields.size() * sizeof(std::int32_t));
}

TestRun TestArena::run(const Genome& genome, int days) const {
    // The arena as the constructor left it: the same food, spread counter and generator,
    // which is all a world holds before its first critter.
    Sim sim(&config, Field::Unfilled{});
    Field& field = sim.getField();
    for (int y = 0; y < kTestSide; ++y)
        for (int x = 0; x < kTestSide; ++x)
            field.setFood(x, y, food[static_cast<std::size_t>(y) * kTestSide + x]);
    field.setSpreadCounter(spreadCounter);
    sim.getRandom().setRandomState(RandomState{randomState, randomDraws});

    TestRun out;
    out.executed.assign(genome.size(), 0);
    out.turns.reserve(static_cast<std::size_t>(std::max(days, 0)));
    Critter* founder =
        Critter::makeIn<Bacteria>(sim.getPools(), -1, -1, 0, config.initialEnergy, genome, &config);
    sim.add(founder);
    founder->setExecutedMap(out.executed.data());
    FounderOnly taker(founder, sim, out.turns);
    for (int day = 0; day < days && !taker.over; ++day) sim.update(taker);
    return out;
}

Phenotype TestArena::test(const Genome& genome) const {
    const TestRun ran = run(genome, kTestDays);
    Phenotype p;
    p.hash = behaviourHash(ran.turns);
    p.complexity = static_cast<std::uint32_t>(std::count_if(
        ran.executed.begin(), ran.executed.end(), [](unsigned char b) { return b != 0; }));
    return p;
}

namespace {

const TestArena& sharedArena() {
    static const TestArena arena;
    return arena;
}

// A test's world takes fresh slabs for its pools and frees them at its end. glibc hands a
// freed top of the heap back to the system at once and faults it in again for the next
// test, which between a row's tests (the run's world allocating in between) costs several
// times the tests themselves; a megabyte kept at the top stops that. It changes nothing
// but when memory goes back.
void keepTestMemory() {
#ifdef __GLIBC__
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_TOP_PAD, 1 << 20); });
#endif
}

}  // namespace

Phenotype standardPhenotype(const Genome& genome) {
    return sharedArena().test(genome);
}

unsigned PhenotypeCache::threadsToUse(std::size_t work) {
#ifdef __EMSCRIPTEN__
    (void)work;
    return 1;
#else
    // A thread earns its start only with some dozens of tests to do. The cores are asked for
    // once: the system answers from a file, which a row a day would open every day.
    static const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t byWork = work / 64 + 1;
    return static_cast<unsigned>(std::min<std::size_t>({cores, byWork, 8}));
#endif
}

std::vector<Phenotype> PhenotypeCache::phenotypes(const std::vector<const Genome*>& genomes,
                                                  const std::vector<std::uint64_t>& hashes) {
    std::vector<Phenotype> out(genomes.size());
    // Each genome not kept is tested once, however many carry it.
    std::vector<std::size_t> untested;
    std::unordered_map<std::uint64_t, std::size_t> firstOf;
    for (std::size_t i = 0; i < genomes.size(); ++i) {
        const std::uint64_t h = hashes[i];
        if (const auto m = met.find(h); m != met.end()) {
            out[i] = m->second;
        } else if (const auto k = kept.find(h); k != kept.end()) {
            out[i] = k->second;
            met.emplace(h, k->second);
        } else if (firstOf.emplace(h, i).second) {
            untested.push_back(i);
        }
    }
    if (untested.empty()) return out;
    const TestArena& arena = sharedArena();
    keepTestMemory();
    const unsigned threads = threadsToUse(untested.size());
    // Each test writes its own entry of out, taken in turn from one counter.
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t at = next++; at < untested.size(); at = next++)
            out[untested[at]] = arena.test(*genomes[untested[at]]);
    };
#ifndef __EMSCRIPTEN__
    // A thread the system refuses (an address-space limit, a process limit) leaves its share
    // to the others: the results are the same however many there are.
    std::vector<std::thread> workers;
    try {
        for (unsigned t = 1; t < threads; ++t) workers.emplace_back(work);
    } catch (const std::system_error&) {
    }
    work();
    for (std::thread& w : workers) w.join();
#else
    (void)threads;
    work();
#endif
    for (std::size_t i : untested) met.emplace(hashes[i], out[i]);
    testedCount += untested.size();
    for (std::size_t i = 0; i < genomes.size(); ++i)
        if (firstOf.count(hashes[i]) != 0) out[i] = met.at(hashes[i]);
    return out;
}

void PhenotypeCache::endRow() {
    kept = std::move(met);
    met = {};
}
