// The statistics of a study's summary, on plain lists of numbers: one number a seed, since
// the rows of one run follow each other too closely to count as independent. Each function
// gives what SciPy's and statsmodels' functions of the same name give on the same list, so
// that a reader can check a figure in a few lines of Python; NaN where theirs is NaN or
// raises.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace summary {

// The CSV line's fields, split at every comma.
std::vector<std::string_view> splitFields(std::string_view line);
// A finite number written as the CSV writes one; false for anything else, an empty cell
// included.
bool parseNumber(std::string_view text, double& value);

// One run's columns averaged over the rows of a span of days: each column's mean over the
// rows with a value in it, empty cells skipped.
class RowMeans {
public:
    // columns counts the CSV's fields, the day first.
    explicit RowMeans(std::size_t columns) : sums(columns, 0.0), counts(columns, 0) {}
    // Adds a row whose first field is its day, when from <= day <= to. A cell that is not
    // a number clears its column's entry in numbers, which is never counted again. False,
    // with nothing added, when the day is not a whole number.
    // REQUIRES: fields and numbers have one entry a column.
    bool add(const std::vector<std::string_view>& fields, std::int64_t from, std::int64_t to,
             std::vector<bool>& numbers);
    // The rows within the span.
    std::uint64_t rows() const { return inSpan; }
    // The rows within the span with a value in the column.
    std::uint64_t count(std::size_t column) const { return counts[column]; }
    // The column's mean; NaN when no row had a value in it.
    double mean(std::size_t column) const;

private:
    std::vector<double> sums;
    std::vector<std::uint64_t> counts;
    std::uint64_t inSpan = 0;
};

double mean(const std::vector<double>& x);
// The sample standard deviation (divided by n - 1); NaN for fewer than 2 values.
double sampleSd(const std::vector<double>& x);

// The resamples and seed of every bootstrap interval, fixed so that every build and every
// run of the tool prints the same digits.
inline constexpr int kBootstrapResamples = 10000;
inline constexpr std::uint64_t kBootstrapSeed = 20270103;

struct Interval {
    double low = 0;
    double high = 0;
};
// The 95% percentile bootstrap interval of the mean: `resamples` resamples of x with
// replacement drawn by std::mt19937_64 (an index is a draw below the largest multiple of
// x.size() modulo x.size(), so that every index is equally likely), and the 2.5th and
// 97.5th percentiles of their means interpolated as NumPy's percentile does. It lies within
// [min, max] of x, so a count's interval never goes below 0.
// REQUIRES: x is not empty, resamples >= 1.
Interval bootstrapMean(const std::vector<double>& x, int resamples = kBootstrapResamples,
                       std::uint64_t seed = kBootstrapSeed);

// Ranks from 1, ties given the mean of the ranks they span.
std::vector<double> ranks(const std::vector<double>& x);

struct Test {
    double statistic;
    double p;
};

// Kruskal-Wallis H, corrected for ties, and its p from the chi-squared distribution with
// groups - 1 degrees of freedom (scipy.stats.kruskal). NaN for both when every value is
// the same. REQUIRES: at least 2 groups, none empty.
Test kruskalWallis(const std::vector<std::vector<double>>& groups);
// Epsilon squared of Kruskal-Wallis, H / (n - 1) for n values in all: from 0 (the groups
// alike) to 1 (every group apart from the others).
double epsilonSquared(double h, std::size_t n);

struct MannWhitney {
    double u = 0;  // U of x: the pairs (x, y) with x > y, ties counting a half
    double p = 0;  // two-sided
    bool exact = false;
    double delta = 0;  // Cliff's delta, 2U / (n1 n2) - 1: > 0 when x tends to be larger
};
// The two-sided Mann-Whitney U test as scipy.stats.mannwhitneyu's method "auto" gives it:
// the exact distribution of U when neither sample has more than 8 values, or one of them
// has not and there is no tie among all the values; otherwise the normal approximation,
// with the tie correction of its variance and a continuity correction of 1/2. The p is at
// most 1. REQUIRES: x and y are not empty.
MannWhitney mannWhitney(const std::vector<double>& x, const std::vector<double>& y);

// Holm's step-down adjustment of p (statsmodels' multipletests, method "holm"): the i-th
// smallest of m times (m - i + 1), made non-decreasing in that order, at most 1. NaN
// entries stay NaN and are not counted in m.
std::vector<double> holm(const std::vector<double>& p);

// Spearman's rho (Pearson's correlation of the ranks) and its two-sided p from Student's
// t with n - 2 degrees of freedom (scipy.stats.spearmanr). NaN for both when x or y holds
// one value only; p is NaN for fewer than 3 pairs.
// REQUIRES: x.size() == y.size().
Test spearman(const std::vector<double>& x, const std::vector<double>& y);

// Cohen's d of two samples: the difference of the means, x's less y's, over the pooled
// standard deviation. NaN when either has fewer than 2 values or the pooled sd is 0.
double cohensD(const std::vector<double>& x, const std::vector<double>& y);
// The pooled standard deviation of two samples, with n1 + n2 - 2 degrees of freedom.
double pooledSd(const std::vector<double>& x, const std::vector<double>& y);

// The values per group that a two-sided two-sample t-test with groups of equal size needs
// for `power` at level alpha against a true difference of |d| pooled sds, as statsmodels'
// TTestIndPower().solve_power with ratio 1 gives it (from the non-central t distribution),
// before rounding up; never below 2, the fewest a t-test can use. NaN when d is 0 or not
// finite.
double seedsForPower(double d, double alpha = 0.05, double power = 0.8);

}  // namespace summary
