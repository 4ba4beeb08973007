#include "lab/summary.h"

#include <algorithm>
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/non_central_t.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <boost/math/tools/roots.hpp>
#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

namespace summary {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The sum over the groups of tied values of t^3 - t, t the group's size.
double tieTerm(std::vector<double> x) {
    std::sort(x.begin(), x.end());
    double term = 0;
    for (std::size_t i = 0; i < x.size();) {
        std::size_t j = i;
        while (j < x.size() && x[j] == x[i]) ++j;
        const auto t = static_cast<double>(j - i);
        term += t * t * t - t;
        i = j;
    }
    return term;
}

bool hasTies(std::vector<double> x) {
    std::sort(x.begin(), x.end());
    return std::adjacent_find(x.begin(), x.end()) != x.end();
}

// P(U >= u) for samples of n1 and n2 values without ties: the counts of U's values are the
// coefficients of the product over i = 1..m of (1 - q^(k+i)) / (1 - q^i), for m and k the
// smaller and larger sizes, over the m + k choose m orders.
double exactUpperTail(double u, std::size_t n1, std::size_t n2) {
    const std::size_t m = std::min(n1, n2), k = std::max(n1, n2), top = m * k;
    std::vector<double> counts(top + 1, 0.0);
    counts[0] = 1;
    for (std::size_t i = 1; i <= m; ++i) {
        for (std::size_t v = top; v >= k + i; --v) counts[v] -= counts[v - k - i];
        for (std::size_t v = i; v <= top; ++v) counts[v] += counts[v - i];
    }
    // The distribution is symmetric: P(U >= u) = P(U <= m k - u), summed from the left as
    // SciPy does, so that the mass at u is counted.
    const double below = static_cast<double>(top) - u;
    double sum = 0, all = 0;
    for (std::size_t v = 0; v <= top; ++v) {
        all += counts[v];
        if (static_cast<double>(v) <= below) sum += counts[v];
    }
    return sum / all;
}

double pearson(const std::vector<double>& x, const std::vector<double>& y) {
    const double mx = mean(x), my = mean(y);
    double sxy = 0, sxx = 0, syy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
        syy += (y[i] - my) * (y[i] - my);
    }
    const double r = sxy / std::sqrt(sxx * syy);
    return std::clamp(r, -1.0, 1.0);
}

// The power of the two-sided two-sample t-test with n values a group.
double tTestPower(double n, double d, double alpha) {
    const double df = 2 * n - 2;
    const double nc = d * std::sqrt(n / 2);
    const boost::math::students_t central(df);
    const double critical = boost::math::quantile(boost::math::complement(central, alpha / 2));
    const boost::math::non_central_t shifted(df, nc);
    return boost::math::cdf(boost::math::complement(shifted, critical)) +
           boost::math::cdf(shifted, -critical);
}

}  // namespace

std::vector<std::string_view> splitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (std::size_t from = 0;;) {
        const std::size_t comma = line.find(',', from);
        if (comma == std::string_view::npos) {
            fields.push_back(line.substr(from));
            return fields;
        }
        fields.push_back(line.substr(from, comma - from));
        from = comma + 1;
    }
}

bool parseNumber(std::string_view text, double& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size() &&
           std::isfinite(value);
}

bool RowMeans::add(const std::vector<std::string_view>& fields, std::int64_t from, std::int64_t to,
                   std::vector<bool>& numbers) {
    std::int64_t day = 0;
    const std::string_view first = fields[0];
    const auto [end, ec] = std::from_chars(first.data(), first.data() + first.size(), day);
    if (first.empty() || ec != std::errc() || end != first.data() + first.size()) return false;
    if (day < from || day > to) return true;
    ++inSpan;
    for (std::size_t f = 1; f < fields.size(); ++f) {
        double v = 0;
        if (fields[f].empty() || !numbers[f]) continue;
        if (!parseNumber(fields[f], v)) {
            numbers[f] = false;
            continue;
        }
        sums[f] += v;
        ++counts[f];
    }
    return true;
}

double RowMeans::mean(std::size_t column) const {
    return counts[column] == 0 ? kNaN : sums[column] / static_cast<double>(counts[column]);
}

double mean(const std::vector<double>& x) {
    if (x.empty()) return kNaN;
    return std::accumulate(x.begin(), x.end(), 0.0) / static_cast<double>(x.size());
}

double sampleSd(const std::vector<double>& x) {
    if (x.size() < 2) return kNaN;
    const double m = mean(x);
    double squares = 0;
    for (double v : x) squares += (v - m) * (v - m);
    return std::sqrt(squares / static_cast<double>(x.size() - 1));
}

Interval bootstrapMean(const std::vector<double>& x, int resamples, std::uint64_t seed) {
    std::mt19937_64 draws(seed);
    const std::uint64_t n = x.size();
    // The largest multiple of n that a draw can be below.
    const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() -
                                (std::numeric_limits<std::uint64_t>::max() % n + 1) % n;
    std::vector<double> means(static_cast<std::size_t>(resamples));
    for (double& m : means) {
        double sum = 0;
        for (std::uint64_t i = 0; i < n; ++i) {
            std::uint64_t r;
            do r = draws();
            while (r > limit);
            sum += x[r % n];
        }
        m = sum / static_cast<double>(n);
    }
    std::sort(means.begin(), means.end());
    auto percentile = [&](double q) {
        const double at = q * static_cast<double>(means.size() - 1);
        const auto below = static_cast<std::size_t>(std::floor(at));
        const std::size_t above = std::min(below + 1, means.size() - 1);
        return means[below] + (at - static_cast<double>(below)) * (means[above] - means[below]);
    };
    return {percentile(0.025), percentile(0.975)};
}

std::vector<double> ranks(const std::vector<double>& x) {
    std::vector<std::size_t> order(x.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return x[a] < x[b]; });
    std::vector<double> r(x.size());
    for (std::size_t i = 0; i < order.size();) {
        std::size_t j = i;
        while (j < order.size() && x[order[j]] == x[order[i]]) ++j;
        // Ranks i + 1 to j, shared.
        const double shared = static_cast<double>(i + 1 + j) / 2;
        for (std::size_t t = i; t < j; ++t) r[order[t]] = shared;
        i = j;
    }
    return r;
}

Test kruskalWallis(const std::vector<std::vector<double>>& groups) {
    std::vector<double> all;
    for (const auto& g : groups) all.insert(all.end(), g.begin(), g.end());
    const auto n = static_cast<double>(all.size());
    const double correction = 1 - tieTerm(all) / (n * n * n - n);
    if (!(correction > 0)) return {kNaN, kNaN};
    const std::vector<double> r = ranks(all);
    double h = 0;
    std::size_t at = 0;
    for (const auto& g : groups) {
        const double sum =
            std::accumulate(r.begin() + static_cast<std::ptrdiff_t>(at),
                            r.begin() + static_cast<std::ptrdiff_t>(at + g.size()), 0.0);
        h += sum * sum / static_cast<double>(g.size());
        at += g.size();
    }
    h = (12 / (n * (n + 1)) * h - 3 * (n + 1)) / correction;
    const boost::math::chi_squared chi(static_cast<double>(groups.size() - 1));
    return {h, boost::math::cdf(boost::math::complement(chi, std::max(h, 0.0)))};
}

double epsilonSquared(double h, std::size_t n) {
    return n < 2 ? kNaN : h / static_cast<double>(n - 1);
}

MannWhitney mannWhitney(const std::vector<double>& x, const std::vector<double>& y) {
    std::vector<double> all = x;
    all.insert(all.end(), y.begin(), y.end());
    const std::vector<double> r = ranks(all);
    const auto n1 = static_cast<double>(x.size()), n2 = static_cast<double>(y.size());
    const double u1 =
        std::accumulate(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(x.size()), 0.0) -
        n1 * (n1 + 1) / 2;
    const double u = std::max(u1, n1 * n2 - u1);
    MannWhitney result;
    result.u = u1;
    result.delta = 2 * u1 / (n1 * n2) - 1;
    result.exact = !(x.size() > 8 && y.size() > 8) && !hasTies(all);
    if (result.exact) {
        result.p = exactUpperTail(u, x.size(), y.size());
    } else {
        const double n = n1 + n2;
        const double s = std::sqrt(n1 * n2 / 12 * ((n + 1) - tieTerm(all) / (n * (n - 1))));
        const double numerator = u - n1 * n2 / 2 - 0.5;
        double z;
        if (s > 0)
            z = numerator / s;
        else
            z = numerator > 0 ? INFINITY : numerator < 0 ? -INFINITY : kNaN;
        if (std::isnan(z))
            result.p = kNaN;
        else if (std::isinf(z))
            result.p = z > 0 ? 0 : 1;
        else
            result.p = boost::math::cdf(boost::math::complement(boost::math::normal(), z));
    }
    result.p = std::min(2 * result.p, 1.0);
    return result;
}

std::vector<double> holm(const std::vector<double>& p) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < p.size(); ++i)
        if (!std::isnan(p[i])) order.push_back(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return p[a] < p[b]; });
    std::vector<double> adjusted(p.size(), kNaN);
    const std::size_t m = order.size();
    double highest = 0;
    for (std::size_t i = 0; i < m; ++i) {
        highest = std::max(highest, p[order[i]] * static_cast<double>(m - i));
        adjusted[order[i]] = std::min(highest, 1.0);
    }
    return adjusted;
}

Test spearman(const std::vector<double>& x, const std::vector<double>& y) {
    if (x.empty() || std::adjacent_find(x.begin(), x.end(), std::not_equal_to<>()) == x.end() ||
        std::adjacent_find(y.begin(), y.end(), std::not_equal_to<>()) == y.end())
        return {kNaN, kNaN};
    const double rho = pearson(ranks(x), ranks(y));
    if (x.size() < 3) return {rho, kNaN};
    const auto df = static_cast<double>(x.size() - 2);
    const double t = rho * std::sqrt(std::max(df / ((rho + 1) * (1 - rho)), 0.0));
    if (std::isinf(t)) return {rho, 0};
    const boost::math::students_t student(df);
    return {rho, 2 * boost::math::cdf(boost::math::complement(student, std::fabs(t)))};
}

double pooledSd(const std::vector<double>& x, const std::vector<double>& y) {
    if (x.size() < 2 || y.size() < 2) return kNaN;
    const double sx = sampleSd(x), sy = sampleSd(y);
    const auto nx = static_cast<double>(x.size()), ny = static_cast<double>(y.size());
    return std::sqrt(((nx - 1) * sx * sx + (ny - 1) * sy * sy) / (nx + ny - 2));
}

double cohensD(const std::vector<double>& x, const std::vector<double>& y) {
    const double sd = pooledSd(x, y);
    if (!(sd > 0)) return kNaN;
    return (mean(x) - mean(y)) / sd;
}

double seedsForPower(double d, double alpha, double power) {
    d = std::fabs(d);
    if (!(d > 0) || !std::isfinite(d)) return kNaN;
    auto gap = [&](double n) { return tTestPower(n, d, alpha) - power; };
    if (gap(2) >= 0) return 2;
    // The power grows with n: widen the bracket until it holds the root.
    double low = 2, high = 4;
    while (gap(high) < 0) {
        low = high;
        high *= 2;
        if (high > 1e15) return INFINITY;
    }
    boost::uintmax_t iterations = 200;
    const auto [a, b] = boost::math::tools::toms748_solve(
        gap, low, high, boost::math::tools::eps_tolerance<double>(50), iterations);
    return (a + b) / 2;
}

}  // namespace summary
