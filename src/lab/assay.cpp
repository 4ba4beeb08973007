#include "lab/assay.h"

#include <algorithm>
#include <atomic>
#include <boost/math/distributions/students_t.hpp>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "creatures/trace.h"
#include "lab/lone.h"

namespace {

// Student's t at 97.5% for the given degrees of freedom (at least 1), exact.
double tQuantile(std::size_t freedom) {
    return boost::math::quantile(boost::math::students_t(static_cast<double>(freedom)), 0.975);
}

Estimate estimate(const std::vector<double>& values) {
    Estimate e;
    const std::size_t n = values.size();
    if (n == 0) return e;
    double sum = 0;
    for (double v : values) sum += v;
    e.mean = sum / static_cast<double>(n);
    double squares = 0;
    for (double v : values) squares += (v - e.mean) * (v - e.mean);
    const double half = n > 1 ? tQuantile(n - 1) * std::sqrt(squares / static_cast<double>(n - 1) /
                                                             static_cast<double>(n))
                              : 0;
    e.low = e.mean - half;
    e.high = e.mean + half;
    return e;
}

// Follows the founder's lineage through the world's events and takes its turns, counting
// what it ate and ran; the other critters' turns are the world's own.
class LineageWatch : public WorldObserver, public TurnTaker {
public:
    LineageWatch(const Sim& world, std::vector<unsigned char>* marks) : sim(world), ran(marks) {
        if (ran != nullptr) {
            own.assign(ran->size(), 0);
            others.assign(ran->size(), 0);
        }
    }

    void founded(const Critter& founder) override {
        if (!foundedOurs) {
            lineage.insert(&founder);
            carriers.insert(&founder);
        }
        foundedOurs = true;
    }
    void born(const Critter& child, const Critter& parent) override {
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

    bool extinct() const { return lineage.empty(); }
    ArenaResult finish() {
        for (std::size_t i = 0; ran != nullptr && i < ran->size(); ++i) {
            (*ran)[i] = static_cast<unsigned char>((own[i] != 0 ? kReadByGenome : 0) |
                                                   (others[i] != 0 ? kReadByMutants : 0));
        }
        result.size = static_cast<std::int64_t>(lineage.size());
        result.alive = result.size > 0;
        return result;
    }

private:
    const Sim& sim;
    std::vector<unsigned char>* ran;
    std::unordered_set<const Critter*> lineage;
    std::unordered_set<const Critter*> carriers;  // the lineage's critters of the genome itself
    std::vector<unsigned char> own;
    std::vector<unsigned char> others;
    bool foundedOurs = false;
    ArenaResult result;
};

}  // namespace

double fitnessOf(const ArenaResult& arena) {
    return static_cast<double>(arena.size);
}

Estimate meanFitness(const std::vector<ArenaResult>& arenas) {
    std::vector<double> values;
    for (const ArenaResult& a : arenas) values.push_back(fitnessOf(a));
    return estimate(values);
}

Estimate fitnessChange(const std::vector<ArenaResult>& original,
                       const std::vector<ArenaResult>& mutant) {
    std::vector<double> values;
    for (std::size_t k = 0; k < original.size(); ++k)
        values.push_back(fitnessOf(mutant[k]) - fitnessOf(original[k]));
    return estimate(values);
}

const char* effectName(Effect effect) {
    switch (effect) {
        case Effect::kLethal:
            return "lethal";
        case Effect::kDeleterious:
            return "deleterious";
        case Effect::kBeneficial:
            return "beneficial";
        default:
            return "neutral";
    }
}

Effect classify(const std::vector<ArenaResult>& original, const std::vector<ArenaResult>& mutant) {
    bool originalDivides = false;
    bool mutantDivides = false;
    for (const ArenaResult& a : original) originalDivides = originalDivides || a.divisions > 0;
    for (const ArenaResult& a : mutant) mutantDivides = mutantDivides || a.divisions > 0;
    if (originalDivides && !mutantDivides) return Effect::kLethal;
    const Estimate change = fitnessChange(original, mutant);
    if (change.low <= 0 && change.high >= 0) return Effect::kNeutral;
    return change.mean < 0 ? Effect::kDeleterious : Effect::kBeneficial;
}

ArenaMeans meanCounts(const std::vector<ArenaResult>& arenas) {
    ArenaMeans m;
    for (const ArenaResult& a : arenas) {
        m.alive += a.alive ? 1 : 0;
        m.divisions += static_cast<double>(a.divisions);
        m.meals += static_cast<double>(a.meals);
        m.instructions += static_cast<double>(a.instructions);
        if (a.firstDivision >= 0) {
            m.firstDivision += static_cast<double>(a.firstDivision);
            ++m.divided;
        }
    }
    const double n = arenas.empty() ? 1 : static_cast<double>(arenas.size());
    m.divisions /= n;
    m.meals /= n;
    m.instructions /= n;
    if (m.divided > 0) m.firstDivision /= m.divided;
    return m;
}

ArenaResult runArena(const AssayPlan& plan, int arena, const Genome& genome,
                     std::vector<unsigned char>* ran, const std::atomic<bool>* stop) {
    const std::uint32_t seed = plan.seed + static_cast<std::uint32_t>(arena);
    Sim sim(&plan.config, seed);
    LineageWatch watch(sim, ran);
    sim.setObserver(&watch);
    addLoneFounder(sim, &plan.config, genome);
    for (std::int64_t day = 0; day < plan.days && !watch.extinct(); ++day) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) break;
        if (plan.withFounders) topUpPopulation(sim, &plan.config);
        sim.update(watch);
    }
    sim.setObserver(nullptr);
    return watch.finish();
}

void runAssay(const AssayPlan& plan, const Genome& genome, const std::vector<Substitution>& mutants,
              int threads, std::vector<std::vector<ArenaResult>>& results,
              std::vector<unsigned char>& ran,
              const std::function<void(std::int64_t, std::int64_t)>& done) {
    const std::int64_t arenas = plan.arenas;
    const std::int64_t total = static_cast<std::int64_t>(mutants.size() + 1) * arenas;
    results.assign(mutants.size() + 1, std::vector<ArenaResult>(static_cast<std::size_t>(arenas)));
    ran.assign(genome.size(), 0);
    // The genome's arenas mark one map each, merged when all are done, so that the workers
    // share nothing but the counter of jobs.
    std::vector<std::vector<unsigned char>> maps(static_cast<std::size_t>(arenas), ran);
    std::atomic<std::int64_t> next{0};
    std::atomic<bool> stop{false};
    std::exception_ptr failure;  // the first, under the lock
    std::int64_t finished = 0;
    std::mutex progress;
    auto fail = [&] {
        const std::lock_guard<std::mutex> hold(progress);
        if (!failure) failure = std::current_exception();
        stop = true;
    };
    auto work = [&] {
        try {
            Genome variant;
            for (std::int64_t job = next++; job < total && !stop; job = next++) {
                const std::size_t v = static_cast<std::size_t>(job / arenas);
                const std::size_t k = static_cast<std::size_t>(job % arenas);
                // Copied into the worker's own genome, whose bytes are reused job after job.
                variant.assign(genome.begin(), genome.end());
                if (v > 0) variant[mutants[v - 1].offset] = mutants[v - 1].to;
                const ArenaResult result = runArena(plan, static_cast<int>(k), variant,
                                                    v == 0 ? &maps[k] : nullptr, &stop);
                if (stop) return;
                results[v][k] = result;
                const std::lock_guard<std::mutex> hold(progress);
                done(++finished, total);
            }
        } catch (...) {
            fail();
        }
    };
    std::vector<std::thread> workers;
    try {
        workers.reserve(static_cast<std::size_t>(std::max(threads - 1, 0)));
        for (int t = 1; t < threads; ++t) workers.emplace_back(work);
    } catch (...) {
        // A thread that cannot start (no memory for its stack) fails the assay like an arena.
        fail();
    }
    work();
    for (std::thread& worker : workers) worker.join();
    if (failure) std::rethrow_exception(failure);
    for (const auto& map : maps) {
        for (std::size_t i = 0; i < ran.size(); ++i) ran[i] = ran[i] | map[i];
    }
}
