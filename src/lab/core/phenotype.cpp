#include "lab/core/phenotype.h"

#include <algorithm>
#include <atomic>
#include <iterator>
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
    // Each distinct genome once, in order of hash, then back to the callers' order.
    std::vector<std::size_t> order(genomes.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return hashes[a] != hashes[b] ? hashes[a] < hashes[b] : a < b;
    });
    std::vector<const Genome*> distinct;
    std::vector<std::uint64_t> distinctHashes;
    std::vector<std::size_t> distinctOf(genomes.size());
    for (std::size_t i : order) {
        if (distinctHashes.empty() || distinctHashes.back() != hashes[i]) {
            distinct.push_back(genomes[i]);
            distinctHashes.push_back(hashes[i]);
        }
        distinctOf[i] = distinct.size() - 1;
    }
    std::vector<Phenotype> shown;
    phenotypesInOrder(distinct, distinctHashes, shown);
    std::vector<Phenotype> out(genomes.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = shown[distinctOf[i]];
    return out;
}

void PhenotypeCache::phenotypesInOrder(const std::vector<const Genome*>& genomes,
                                       const std::vector<std::uint64_t>& hashes,
                                       std::vector<Phenotype>& out) {
    out.resize(genomes.size());
    adding.clear();
    untested.clear();
    // One pass over the genomes, this row's entries and the last row's, all by hash.
    std::size_t m = 0, k = 0;
    for (std::size_t i = 0; i < genomes.size(); ++i) {
        const std::uint64_t h = hashes[i];
        while (m < met.size() && met[m].hash < h) ++m;
        if (m < met.size() && met[m].hash == h) {
            out[i] = met[m].phenotype;
            continue;
        }
        while (k < kept.size() && kept[k].hash < h) ++k;
        if (k < kept.size() && kept[k].hash == h) {
            out[i] = kept[k].phenotype;
        } else {
            untested.push_back(i);
        }
        adding.push_back(Entry{h, {}});
    }
    if (!untested.empty()) {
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
        // A thread the system refuses (an address-space limit, a process limit) leaves its
        // share to the others: the results are the same however many there are.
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
        testedCount += untested.size();
    }
    if (adding.empty()) return;
    // The new entries, in the genomes' order, which is the hashes'.
    std::size_t a = 0;
    for (std::size_t i = 0, m2 = 0; i < genomes.size(); ++i) {
        while (m2 < met.size() && met[m2].hash < hashes[i]) ++m2;
        if (m2 < met.size() && met[m2].hash == hashes[i]) continue;
        adding[a++].phenotype = out[i];
    }
    if (met.empty()) {
        met.swap(adding);
        return;
    }
    // A second call in one row: the two sorted lists as one.
    std::vector<Entry> merged;
    merged.reserve(met.size() + adding.size());
    std::merge(met.begin(), met.end(), adding.begin(), adding.end(), std::back_inserter(merged),
               [](const Entry& x, const Entry& y) { return x.hash < y.hash; });
    met.swap(merged);
}

void PhenotypeCache::endRow() {
    // The buffers trade places, so that a row's lists keep the capacity of the rows before.
    kept.swap(met);
    met.clear();
}
