// The summary's statistics on tiny tables, against the figures SciPy 1.10 and statsmodels
// 0.13 give for the same lists: ties, one value a group, every value the same, and a run's
// columns averaged over a span of days with a column empty in every row.
#include "lab/summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using Values = std::vector<double>;

// Within a relative 1e-12 of want, or both NaN.
void expectNear(double got, double want, const std::string& what) {
    if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << what << ": " << got << ", not nan";
        return;
    }
    EXPECT_NEAR(got, want, 1e-12 * std::max(1.0, std::fabs(want))) << what;
}

TEST(SummaryMannWhitney, AsScipyAutoGivesIt) {
    struct Case {
        const char* name;
        Values x, y;
        double u, p;
        bool exact;
    };
    const Case cases[] = {
        {"apart, exact", {1, 2, 3}, {4, 5, 6}, 0, 0.1, true},
        {"a tie: normal, tie-corrected, continuity",
         {1, 2},
         {2, 3},
         0.5,
         0.4142161782425252,
         false},
        {"one value against two", {1}, {2, 3}, 0, 0.6666666666666666, true},
        {"every value the same: p 1", {3, 3, 3}, {3, 3, 3}, 4.5, 1.0, false},
        {"both above 8: normal",
         {1, 2, 3, 4, 5, 6, 7, 8, 9},
         {18, 17, 16, 15, 14, 13, 12, 11, 10},
         0,
         0.00041229480206169127,
         false},
        {"one of 9 and one of 3: exact",
         {1, 3, 5, 7, 9, 11, 13, 15, 17},
         {2, 4, 6},
         21,
         0.20909090909090908,
         true},
        {"a tie in one sample: normal", {5, 1, 4}, {2, 3, 3, 6}, 6, 1.0, false},
        {"9 and 9 interleaved",
         {0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5},
         {1, 2, 3, 4, 5, 6, 7, 8, 9},
         36,
         0.7239320396139757,
         false},
    };
    for (const Case& c : cases) {
        const summary::MannWhitney r = summary::mannWhitney(c.x, c.y);
        expectNear(r.u, c.u, std::string(c.name) + " U");
        expectNear(r.p, c.p, std::string(c.name) + " p");
        EXPECT_EQ(r.exact, c.exact) << c.name;
        // Cliff's delta by its definition: the pairs x > y less the pairs x < y.
        double above = 0, below = 0;
        for (double a : c.x)
            for (double b : c.y) {
                above += a > b;
                below += a < b;
            }
        expectNear(r.delta, (above - below) / static_cast<double>(c.x.size() * c.y.size()),
                   std::string(c.name) + " delta");
    }
}

TEST(SummaryKruskalWallis, TiesOneValueAGroupAndAllEqual) {
    struct Case {
        const char* name;
        std::vector<Values> groups;
        double h, p;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"one value a group", {{1}, {2}, {3}}, 2.0, 0.36787944117144245},
        {"ties across groups", {{1, 2, 2}, {2, 3}, {3, 3, 4}}, 5.188596491228072, 0.07469827752969},
        {"apart", {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, 7.200000000000003, 0.02732372244729252},
        // SciPy raises "All numbers are identical"; the summary says nan.
        {"every value the same", {{4, 4}, {4, 4, 4}}, nan, nan},
    };
    for (const Case& c : cases) {
        const summary::Test t = summary::kruskalWallis(c.groups);
        expectNear(t.statistic, c.h, std::string(c.name) + " H");
        expectNear(t.p, c.p, std::string(c.name) + " p");
    }
    expectNear(summary::epsilonSquared(7.2, 9), 0.9, "epsilon squared");
}

TEST(SummarySpearman, TiesFewPairsAndConstantInput) {
    struct Case {
        const char* name;
        Values x, y;
        double rho, p;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"four pairs", {1, 2, 3, 4}, {1, 3, 2, 5}, 0.8, 0.20000000000000007},
        {"ties in both, ranks in step", {1, 1, 2, 2, 3}, {2, 2, 3, 3, 5}, 1.0, 0.0},
        {"two pairs: no p", {1, 2}, {3, 1}, -1.0, nan},
        {"three pairs reversed", {1, 2, 3}, {3, 2, 1}, -1.0, 0.0},
        {"a constant", {1, 1, 2, 2}, {5, 5, 5, 5}, nan, nan},
        {"one pair", {1}, {2}, nan, nan},
    };
    for (const Case& c : cases) {
        const summary::Test t = summary::spearman(c.x, c.y);
        expectNear(t.statistic, c.rho, std::string(c.name) + " rho");
        expectNear(t.p, c.p, std::string(c.name) + " p");
    }
}

TEST(SummaryHolm, AsMultipletestsWithNaNLeftOut) {
    struct Case {
        const char* name;
        Values p, adjusted;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"made non-decreasing", {0.01, 0.04, 0.03}, {0.03, 0.06, 0.06}},
        {"capped at 1", {0.5, 0.4, 0.01, 0.2}, {0.8, 0.8, 0.04, 0.6000000000000001}},
        {"a tie", {0.02, 0.02}, {0.04, 0.04}},
        {"a pair not tested counts for nothing", {0.01, nan, 0.04, 0.03}, {0.03, nan, 0.06, 0.06}},
        {"none tested", {nan, nan}, {nan, nan}},
    };
    for (const Case& c : cases) {
        const Values got = summary::holm(c.p);
        ASSERT_EQ(got.size(), c.adjusted.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i)
            expectNear(got[i], c.adjusted[i], std::string(c.name) + " " + std::to_string(i));
    }
}

TEST(SummaryBootstrap, WithinTheValuesAndTheSameEveryTime) {
    struct Case {
        const char* name;
        Values x;
    };
    const Case cases[] = {
        {"one value", {7}},
        {"every value the same", {3, 3, 3, 3}},
        {"counts with an outlier", {0, 1, 1, 2, 40}},
        {"six seeds", {68.2, 59.9, 164.4, 63.1, 70.5, 61.0}},
    };
    for (const Case& c : cases) {
        const summary::Interval i = summary::bootstrapMean(c.x);
        const auto [low, high] = std::minmax_element(c.x.begin(), c.x.end());
        EXPECT_LE(*low, i.low) << c.name;
        EXPECT_LE(i.low, i.high) << c.name;
        EXPECT_LE(i.high, *high) << c.name;
        const summary::Interval again = summary::bootstrapMean(c.x);
        EXPECT_EQ(i.low, again.low) << c.name;
        EXPECT_EQ(i.high, again.high) << c.name;
        if (*low == *high) {
            EXPECT_EQ(i.low, *low) << c.name;
        }
    }
    // Another seed draws other resamples, so the interval of six spread values moves.
    const Values six = cases[3].x;
    const summary::Interval a6 = summary::bootstrapMean(six),
                            b6 = summary::bootstrapMean(six, 10000, 7);
    EXPECT_TRUE(a6.low != b6.low || a6.high != b6.high);
    // An interval of five values' mean, the outlier drawn in most resamples of five: it
    // reaches from about 0.8 (no 40 drawn) to near 24.
    const summary::Interval a = summary::bootstrapMean({0, 1, 1, 2, 40});
    EXPECT_LT(a.low, 2.0);
    EXPECT_GT(a.high, 16.0);
}

TEST(SummaryPower, SeedsAsTTestIndPowerSolvesThem) {
    struct Case {
        double d, seeds;  // statsmodels' root, whose search stops at 1e-5 seeds
    };
    const Case cases[] = {
        {1.0, 16.714722446954017},
        {0.5, 63.765610587854056},
        {-0.8, 25.524571808897946},
        {2.5, 3.7618131349411943},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(summary::seedsForPower(c.d), c.seeds, 1e-4) << "d " << c.d;
    // At d 3.5 two seeds give 48% power; at d 20 they give more than 80%, and fewer than 2
    // cannot be run.
    EXPECT_GT(summary::seedsForPower(3.5), 2.0);
    EXPECT_EQ(summary::seedsForPower(20), 2.0);
    EXPECT_TRUE(std::isnan(summary::seedsForPower(0)));
    EXPECT_TRUE(std::isnan(summary::seedsForPower(std::nan(""))));
}

TEST(SummaryMoments, FewValuesAndThePooledSd) {
    EXPECT_TRUE(std::isnan(summary::mean({})));
    EXPECT_TRUE(std::isnan(summary::sampleSd({5})));
    expectNear(summary::sampleSd({1, 2, 6}), std::sqrt(7.0), "sd");
    // (2 * 1 + 1 * 0.125) / 3 pooled from variances 1 and 0.125.
    expectNear(summary::pooledSd({1, 2, 3}, {4, 4.5}), std::sqrt(2.125 / 3), "pooled sd");
    EXPECT_TRUE(std::isnan(summary::pooledSd({1}, {2, 3})));
    EXPECT_TRUE(std::isnan(summary::cohensD({2, 2}, {3, 3}))) << "no spread";
    expectNear(summary::cohensD({1, 2, 3}, {4, 4.5}), (2 - 4.25) / std::sqrt(2.125 / 3), "d");
}

TEST(SummaryRowMeans, TheSpanEmptyCellsAndColumnsNotOfNumbers) {
    // day, population, an ancestor's depth (empty while there is none), a hash, food.
    const char* rows[] = {
        "100,10,,00ab,5.5",
        "200,20,,00ff,6.5",
        "300,30,,1234,",
        "400,40,,abcd,8.5",
    };
    std::vector<bool> numbers(5, true);
    summary::RowMeans means(5);
    for (const char* row : rows)
        ASSERT_TRUE(means.add(summary::splitFields(row), 200, 400, numbers)) << row;
    EXPECT_EQ(means.rows(), 3u);
    expectNear(means.mean(1), 30, "population over days 200 to 400");
    EXPECT_EQ(means.count(2), 0u);
    EXPECT_TRUE(std::isnan(means.mean(2))) << "a column empty in every row has no mean";
    EXPECT_TRUE(numbers[2]) << "an empty column is still one of numbers";
    EXPECT_FALSE(numbers[3]) << "a hash with letters is not a number";
    EXPECT_EQ(means.count(4), 2u) << "the empty cell of day 300 is skipped";
    expectNear(means.mean(4), 7.5, "food");
    EXPECT_FALSE(means.add(summary::splitFields("1e2,1,,0,1"), 0, 500, numbers))
        << "a day that is not a whole number";
    EXPECT_EQ(means.rows(), 3u);

    struct Case {
        const char* text;
        bool number;
    };
    const Case cells[] = {{"12", true},   {"-3.250", true}, {"", false},   {"nan", false},
                          {"inf", false}, {"1,2", false},   {"7x", false}, {"00ab", false}};
    for (const Case& c : cells) {
        double v = 0;
        EXPECT_EQ(summary::parseNumber(c.text, v), c.number) << c.text;
    }
}

}  // namespace
