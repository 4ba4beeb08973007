#include "lab/assay.h"

#include <algorithm>
#include <atomic>
#include <boost/math/distributions/students_t.hpp>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>

#include "lab/core/arena.h"
#include "lab/core/environment_file.h"

namespace {

Estimate estimate(const std::vector<double>& values) {
    Estimate e;
    const std::size_t n = values.size();
    if (n == 0) return e;
    double sum = 0;
    for (double v : values) sum += v;
    e.mean = sum / static_cast<double>(n);
    double squares = 0;
    for (double v : values) squares += (v - e.mean) * (v - e.mean);
    const double half =
        n > 1 ? studentQuantile(0.975, static_cast<double>(n - 1)) *
                    std::sqrt(squares / static_cast<double>(n - 1) / static_cast<double>(n))
              : 0;
    e.low = e.mean - half;
    e.high = e.mean + half;
    return e;
}

}  // namespace

const char* fitnessName(Fitness fitness) {
    switch (fitness) {
        case Fitness::kGrowth:
            return "growth";
        case Fitness::kCensus:
            return "census";
        default:
            return "competition";
    }
}

bool parseFitness(const std::string& text, Fitness& fitness) {
    for (Fitness f : {Fitness::kCompetition, Fitness::kGrowth, Fitness::kCensus}) {
        if (text == fitnessName(f)) {
            fitness = f;
            return true;
        }
    }
    return false;
}

double fitnessOf(const ArenaResult& arena, Fitness fitness) {
    switch (fitness) {
        case Fitness::kCompetition:
            return competitionFitness(arena.size, arena.referenceSize);
        case Fitness::kGrowth:
            return arena.peak > 1 && arena.peakDay > 0 ? std::log(static_cast<double>(arena.peak)) /
                                                             static_cast<double>(arena.peakDay)
                                                       : 0;
        default:
            return static_cast<double>(arena.size);
    }
}

Estimate meanFitness(const std::vector<ArenaResult>& arenas) {
    std::vector<double> values;
    for (const ArenaResult& a : arenas) values.push_back(a.fitness);
    return estimate(values);
}

std::vector<double> fitnessChanges(const std::vector<ArenaResult>& original,
                                   const std::vector<ArenaResult>& mutant) {
    std::vector<double> values;
    for (std::size_t k = 0; k < original.size(); ++k)
        values.push_back(mutant[k].fitness - original[k].fitness);
    return values;
}

Estimate fitnessChange(const std::vector<ArenaResult>& original,
                       const std::vector<ArenaResult>& mutant) {
    return estimate(fitnessChanges(original, mutant));
}

double studentQuantile(double probability, double freedom) {
    return boost::math::quantile(boost::math::students_t(freedom), probability);
}

SignedRank signedRankTest(const std::vector<double>& differences) {
    SignedRank test;
    std::vector<double> d;
    bool zero = false;
    for (double x : differences) zero = zero || x == 0;
    test.exact = !differences.empty() && differences.size() <= 50 && !zero;
    for (double x : differences) {
        if (x != 0) d.push_back(x);
    }
    const std::size_t n = d.size();
    if (n == 0) return test;
    // Ranks of the magnitudes, ties sharing their mean rank; the sizes of the tied groups.
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return std::abs(d[a]) < std::abs(d[b]); });
    std::vector<double> rank(n);
    double ties = 0;  // the sum of t (t^2 - 1) over the groups of t tied ranks
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i;
        while (j + 1 < n && std::abs(d[order[j + 1]]) == std::abs(d[order[i]])) ++j;
        const double mean = (static_cast<double>(i + 1) + static_cast<double>(j + 1)) / 2;
        for (std::size_t k = i; k <= j; ++k) rank[order[k]] = mean;
        const auto t = static_cast<double>(j - i + 1);
        if (j > i) ties += t * (t * t - 1);
        i = j + 1;
    }
    for (std::size_t i = 0; i < n; ++i) (d[i] > 0 ? test.rPlus : test.rMinus) += rank[i];
    const auto count = static_cast<double>(n);
    if (test.exact) {
        // The distribution of the positive ranks' sum, from no difference up to n.
        std::vector<double> pmf(1, 1.0);
        for (std::size_t k = 1; k <= n; ++k) {
            std::vector<double> next(k * (k + 1) / 2 + 1, 0.0);
            for (std::size_t r = 0; r < pmf.size(); ++r) {
                next[r] += pmf[r] * 0.5;
                next[r + k] += pmf[r] * 0.5;
            }
            pmf = std::move(next);
        }
        const auto plus = static_cast<std::size_t>(test.rPlus);
        if (plus == (pmf.size() - 1) / 2) {
            test.p = 1;
        } else {
            double less = 0;
            double greater = 0;
            for (std::size_t r = 0; r <= plus; ++r) less += pmf[r];
            for (std::size_t r = plus; r < pmf.size(); ++r) greater += pmf[r];
            test.p = std::clamp(2 * std::min(less, greater), 0.0, 1.0);
        }
        return test;
    }
    const double t = std::min(test.rPlus, test.rMinus);
    const double mean = count * (count + 1) * 0.25;
    const double se = std::sqrt((count * (count + 1) * (2 * count + 1) - 0.5 * ties) / 24);
    const double z = (t - mean) / se;
    test.p = std::erfc(std::abs(z) / std::sqrt(2.0));
    return test;
}

std::vector<double> fdrQValues(const std::vector<double>& p) {
    const std::size_t m = p.size();
    std::vector<std::size_t> order(m);
    for (std::size_t i = 0; i < m; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return p[a] < p[b]; });
    std::vector<double> q(m);
    double least = 1;
    for (std::size_t i = m; i-- > 0;) {
        least = std::min(least, p[order[i]] * static_cast<double>(m) / static_cast<double>(i + 1));
        q[order[i]] = least;
    }
    return q;
}

double detectableChange(const std::vector<ArenaResult>& reference) {
    const std::size_t n = reference.size();
    if (n < 2) return 0;
    double mean = 0;
    for (const ArenaResult& a : reference) mean += a.fitness;
    mean /= static_cast<double>(n);
    double squares = 0;
    for (const ArenaResult& a : reference) squares += (a.fitness - mean) * (a.fitness - mean);
    const double sd = std::sqrt(squares / static_cast<double>(n - 1));
    const auto freedom = static_cast<double>(n - 1);
    return (studentQuantile(0.975, freedom) + studentQuantile(0.8, freedom)) * std::sqrt(2.0) * sd /
           std::sqrt(static_cast<double>(n));
}

const char* effectName(Effect effect) {
    switch (effect) {
        case Effect::kLethal:
            return "lethal";
        case Effect::kDeleterious:
            return "deleterious";
        case Effect::kBeneficial:
            return "beneficial";
        case Effect::kUnchanged:
            return "unchanged";
        default:
            return "neutral";
    }
}

Effect classify(const std::vector<ArenaResult>& original, const std::vector<ArenaResult>& mutant,
                double q, double fdr) {
    bool originalDivides = false;
    bool mutantDivides = false;
    for (const ArenaResult& a : original) originalDivides = originalDivides || a.divisions > 0;
    for (const ArenaResult& a : mutant) mutantDivides = mutantDivides || a.divisions > 0;
    if (originalDivides && !mutantDivides) return Effect::kLethal;
    if (!(q <= fdr)) return Effect::kNeutral;
    const SignedRank test = signedRankTest(fitnessChanges(original, mutant));
    return test.rMinus > test.rPlus ? Effect::kDeleterious : Effect::kBeneficial;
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
                     const Genome* reference, std::vector<unsigned char>* ran,
                     const std::atomic<bool>* stop) {
    const bool competing = plan.fitness == Fitness::kCompetition && reference != nullptr;
    Arena world(&plan.config, plan.seed, arena, genome, competing ? reference : nullptr,
                plan.withFounders && !competing, ran, plan.environment.get());
    for (std::int64_t day = 0; day < plan.days && !world.extinct(); ++day) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) break;
        world.day();
    }
    ArenaResult result = world.finish();
    result.fitness = fitnessOf(result, plan.fitness);
    return result;
}

void runAssay(const AssayPlan& plan, const Genome& genome, const std::vector<Substitution>& mutants,
              int threads, std::vector<std::vector<ArenaResult>>& results,
              std::vector<unsigned char>& ran,
              const std::function<void(std::int64_t, std::int64_t)>& done) {
    runAssay(
        plan, genome, mutants.size(),
        [&](std::size_t i, Genome& variant) {
            // Copied into the worker's own genome, whose bytes are reused job after job.
            variant.assign(genome.begin(), genome.end());
            variant[mutants[i].offset] = mutants[i].to;
        },
        threads, results, ran, done);
}

void runAssay(const AssayPlan& plan, const Genome& genome, std::size_t count,
              const std::function<void(std::size_t, Genome&)>& variants, int threads,
              std::vector<std::vector<ArenaResult>>& results, std::vector<unsigned char>& ran,
              const std::function<void(std::int64_t, std::int64_t)>& done) {
    const std::int64_t arenas = plan.arenas;
    const std::int64_t total = static_cast<std::int64_t>(count + 1) * arenas;
    results.assign(count + 1, std::vector<ArenaResult>(static_cast<std::size_t>(arenas)));
    ran.assign(genome.size(), 0);
    // The genome's arenas mark one map each, merged when all are done, so that the workers
    // share nothing but the counter of jobs.
    std::vector<std::vector<unsigned char>> maps(static_cast<std::size_t>(arenas), ran);
    const Genome& reference = plan.reference.empty() ? genome : plan.reference;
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
                if (v > 0) variants(v - 1, variant);
                const ArenaResult result =
                    runArena(plan, static_cast<int>(k), v == 0 ? genome : variant, &reference,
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
