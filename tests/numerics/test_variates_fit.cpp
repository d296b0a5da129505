// Goodness of fit of every variate against its exact distribution from Boost.Math: a chi-square test
// on equiprobable bins (continuous) or on bins of whole values (discrete), 100000 draws at a fixed
// seed, failing below p = 1e-6. The rounded-normal regimes of the binomial and Poisson draws are
// approximations by design and get loose moment checks instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/math/distributions/bernoulli.hpp>
#include <boost/math/distributions/beta.hpp>
#include <boost/math/distributions/binomial.hpp>
#include <boost/math/distributions/cauchy.hpp>
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/exponential.hpp>
#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/distributions/gamma.hpp>
#include <boost/math/distributions/geometric.hpp>
#include <boost/math/distributions/hypergeometric.hpp>
#include <boost/math/distributions/lognormal.hpp>
#include <boost/math/distributions/negative_binomial.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/poisson.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <boost/math/distributions/triangular.hpp>
#include <boost/math/distributions/uniform.hpp>
#include <boost/math/distributions/weibull.hpp>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host/abi/types.h"
#include "numerics/variates.h"
#include "rng/rng_stream.h"
#include "test_variates_support.h"

namespace zyl {
namespace {

namespace bm = boost::math;
using zyl_test::make_stream;

// With 200 bins this gives 500 expected draws in each equiprobable bin, plenty for the chi-square
// approximation to hold.
constexpr int kDraws = 100000;
constexpr int kBins = 200;             // about 2 N^0.4
// The seed is fixed, so a case passes or fails the same way on each run. The low limit allows for
// the many cases tested: a correct variate has about one chance in a million of falling below it
// when its draws first change.
constexpr double kSmallestP = 1e-6;
constexpr double kSeed = 20240611;

struct Fit {
  double statistic = 0;
  int df = 0;
  // Starts at 0, so a Fit that was never computed fails the test instead of passing it.
  double p = 0;
  std::string problem;  // a draw outside the support, a MissingValue, ...
};

// Asks Boost for the complement instead of taking 1 - cdf. For a bad fit the cdf rounds to 1 and
// the subtraction would lose the small p that is wanted.
double upper_tail(double statistic, int df) { return bm::cdf(bm::complement(bm::chi_squared(df), statistic)); }

// Compares bin counts with expected counts. The probabilities must be above 0, since each expected
// count is a divisor, and should add up to 1. A bin with 530 draws where 500 are expected adds 30
// * 30 / 500 = 1.8 to the statistic.
Fit chi_square(const std::vector<int64_t>& counts, const std::vector<double>& probabilities, int64_t n) {
  Fit fit;
  for (size_t i = 0; i < counts.size(); ++i) {
    const double e = probabilities[i] * static_cast<double>(n);
    fit.statistic += (counts[i] - e) * (counts[i] - e) / e;
  }
  // One degree of freedom is lost because the counts must add up to n. No more are taken off,
  // since the distribution is given in full and nothing is estimated from the draws.
  fit.df = static_cast<int>(counts.size()) - 1;
  fit.p = upper_tail(fit.statistic, fit.df);
  return fit;
}

// Equiprobable bins between quantiles of the exact distribution.
template <class Dist>
Fit fit_continuous(const std::vector<double>& x, const Dist& dist) {
  // There are 199 inner edges for 200 bins. The first and last bins are open to the outside, so
  // infinite support needs no special case.
  std::vector<double> edges;
  for (int i = 1; i < kBins; ++i) edges.push_back(bm::quantile(dist, static_cast<double>(i) / kBins));
  std::vector<int64_t> counts(kBins);
  std::string problem;
  for (double v : x) {
    // NaN has to be taken out before the search. Each comparison with it is false, so upper_bound
    // would run to the end and count it in the last bin as if it were a large value.
    if (std::isnan(v)) {
      problem = "a draw is not a number";
      continue;
    }
    // upper_bound finds the first edge greater than v, and its position is the bin number. A value
    // equal to an edge goes to the bin above it, and a value beyond the last edge gets number 199.
    ++counts[std::upper_bound(edges.begin(), edges.end(), v) - edges.begin()];
  }
  // n is the number of draws, including those skipped above, so skipped draws also leave the
  // counts short of what is expected.
  Fit fit = chi_square(counts, std::vector<double>(kBins, 1.0 / kBins), static_cast<int64_t>(x.size()));
  fit.problem = problem;
  return fit;
}

// Bins of consecutive whole values from the lowest one, each holding at least 1/kBins of the
// probability; the last bin takes the rest of the support.
Fit fit_discrete(const std::vector<double>& x, const std::function<double(int64_t)>& pmf, int64_t lowest) {
  // Joining values until a bin holds 1/200 of the probability keeps the expected count at 500 or
  // more. Single values far out in the tail would have expected counts near 0 and spoil the
  // statistic.
  const double least = 1.0 / kBins;
  std::vector<int64_t> upper;  // last value of each bin
  std::vector<double> mass;
  double bin = 0, total = 0;
  // Stops once the probability left over is too small to fill another bin. For Bernoulli(0.3),
  // value 0 closes a bin with 0.7 and value 1 another with 0.3, after which nothing is left and
  // the loop ends.
  for (int64_t k = lowest; 1.0 - total > least; ++k) {
    const double p = pmf(k);
    bin += p;
    total += p;
    if (bin >= least) {
      upper.push_back(k);
      mass.push_back(bin);
      bin = 0;
    }
    // Ends the search for a pmf whose terms never add up to nearly 1, such as one given with the
    // wrong lowest value.
    if (k - lowest > 100000000) break;
  }
  // The rest of the support joins the last bin.
  mass.back() += 1.0 - total + bin;
  // With its upper limit at the largest integer, the last bin accepts any value above the others,
  // so the lower_bound search below finds a bin for each draw. The added mass includes the
  // part-filled bin left by the loop, which brings the total to 1.
  upper.back() = INT64_MAX;

  std::vector<int64_t> counts(mass.size());
  std::string problem;
  for (double v : x) {
    // Anything that is not a whole value from lowest upwards is reported and not counted.
    // Fractions must be caught here, because the conversion to an integer below would silently cut
    // them to a valid value.
    if (is_missing(v) || v != std::floor(v) || v < static_cast<double>(lowest)) {
      problem = "draw " + std::to_string(v) + " is outside the support";
      continue;
    }
    // Finds the first bin whose last value is at least v. With bins ending at 2, 4 and the
    // maximum, a draw of 3 goes to the second bin.
    ++counts[std::lower_bound(upper.begin(), upper.end(), static_cast<int64_t>(v)) - upper.begin()];
  }
  Fit fit = chi_square(counts, mass, static_cast<int64_t>(x.size()));
  fit.problem = problem;
  return fit;
}

// A pmf from a Boost distribution, 0 outside its support.
template <class Dist>
std::function<double(int64_t)> boost_pmf(Dist dist, int64_t shift = 0) {
  // The range is tested first because Boost reports an error for a pdf outside the support, while
  // the binning may ask for such values. With shift 1, k = 1 asks for the Boost value 0. The
  // distribution is copied into the lambda, which outlives this call.
  return [dist, shift](int64_t k) {
    const auto support = bm::support(dist);
    const double v = static_cast<double>(k - shift);
    if (v < support.first || v > support.second) return 0.0;
    return bm::pdf(dist, v);
  };
}

std::vector<double> draws(const std::function<double(RngStream*)>& draw, const char* method = "MTHYBRID",
                          int n = kDraws) {
  // Each call starts a new stream at the same seed, so a case gives the same result alone or with
  // others, in any order. Within a case one stream serves all draws, so pairs and caches work as
  // they do in normal use.
  auto s = make_stream(kSeed, method);
  std::vector<double> x(n);
  for (double& v : x) v = draw(s.get());
  return x;
}

struct FitCase {
  std::string name;
  std::function<double(RngStream*)> draw;
  // Hides the distribution type. Cases with different Boost distributions, and both kinds of
  // binning, can then sit in one vector and share one test body.
  std::function<Fit(const std::vector<double>&)> fit;
  const char* method = "MTHYBRID";
};

// Binds a draw to its exact distribution for the equiprobable test. The distribution is held by
// value, because the test runs long after the temporary passed in is gone.
template <class Dist>
FitCase continuous(std::string name, std::function<double(RngStream*)> draw, Dist dist, const char* method = "MTHYBRID") {
  return {std::move(name), std::move(draw), [dist](const std::vector<double>& x) { return fit_continuous(x, dist); }, method};
}

// Takes a pmf instead of a distribution, so that variates with no Boost counterpart, such as the
// table, can use it. The parameter lowest must be the smallest possible value, since smaller draws
// are reported as a problem.
FitCase discrete(std::string name, std::function<double(RngStream*)> draw, std::function<double(int64_t)> pmf,
                 int64_t lowest = 0, const char* method = "MTHYBRID") {
  return {std::move(name), std::move(draw),
          [pmf, lowest](const std::vector<double>& x) { return fit_discrete(x, pmf, lowest); }, method};
}

std::vector<FitCase> continuous_cases() {
  std::vector<FitCase> c;
  c.push_back(continuous("uniform", rv_uniform, bm::uniform_distribution<>(0, 1)));
  c.push_back(continuous("exponential", rv_exponential, bm::exponential_distribution<>(1)));
  c.push_back(continuous("normal", rv_normal, bm::normal_distribution<>(0, 1)));
  // Repeated with a second generator, since the polar method uses uniforms in pairs and a fit with
  // one generator does not vouch for another.
  c.push_back(continuous("normal_mt64", rv_normal, bm::normal_distribution<>(0, 1), "MT64"));
  // RANUNI: the stream's own uniform and each 32-bit conversion of its 31-bit state.
  c.push_back(continuous("uniform_ranuni", rv_uniform, bm::uniform_distribution<>(0, 1), "RANUNI"));
  c.push_back(continuous("normal_ranuni", rv_normal, bm::normal_distribution<>(0, 1), "RANUNI"));
  // Shape 0.3 uses three uniforms for each attempt, so this also tests how successive values of
  // the generator work together.
  c.push_back(continuous("gamma_0.3_ranuni", [](RngStream* s) { return rv_gamma(s, 0.3); }, bm::gamma_distribution<>(0.3, 1), "RANUNI"));
  c.push_back(continuous("beta_2_3_ranuni", [](RngStream* s) { return rv_beta(s, 2.0, 3.0); }, bm::beta_distribution<>(2, 3), "RANUNI"));
  using Slot = double (*RngSlots::*)(void*);
  // The slots are chosen by pointer to member and called with the raw generator state, not with
  // the stream. That leaves out the variate layer, so a failure points to the conversion of the
  // generator's output.
  for (auto [name, slot] : std::vector<std::pair<std::string, Slot>>{{"u32_open", &RngSlots::u32_open},
                                                                     {"u32_mid", &RngSlots::u32_mid},
                                                                     {"u32_high", &RngSlots::u32_high},
                                                                     {"u32_low", &RngSlots::u32_low},
                                                                     {"u32_closed", &RngSlots::u32_closed}})
    c.push_back(continuous(name + "_ranuni", [slot = slot](RngStream* s) { return (s->method->slots.*slot)(s->state); },
                           bm::uniform_distribution<>(0, 1), "RANUNI"));
  c.push_back(continuous("lognormal", rv_lognormal, bm::lognormal_distribution<>(0, 1)));
  c.push_back(continuous("cauchy", rv_cauchy, bm::cauchy_distribution<>(0, 1)));
  // The modes 0 and 1 are the one-sided triangles, where one of the two branches vanishes.
  for (double mode : {0.0, 0.3, 1.0})
    c.push_back(continuous("triangular_" + std::to_string(mode), [mode](RngStream* s) { return rv_triangular(s, mode); },
                           bm::triangular_distribution<>(0, mode, 1)));
  for (auto [a, b] : std::vector<std::pair<double, double>>{{2, 3}, {0.5, 1.5}, {7, 0.2}})
    c.push_back(continuous("weibull_" + std::to_string(a) + "_" + std::to_string(b),
                           [a = a, b = b](RngStream* s) { return rv_weibull(s, a, b); }, bm::weibull_distribution<>(a, b)));
  // The shapes 0.999, 1 and 1.001 stand close together because the method changes at 1: switching
  // rejection below it, a plain exponential at it and Cheng's method above it. The ends 0.05 and
  // 10000 test the constants under strain.
  for (double shape : {0.05, 0.3, 0.5, 0.999, 1.0, 1.001, 1.5, 3.0, 7.25, 50.0, 1e4})
    c.push_back(continuous("gamma_" + std::to_string(shape), [shape](RngStream* s) { return rv_gamma(s, shape); },
                           bm::gamma_distribution<>(shape, 1)));
  c.push_back(continuous("gamma_0.3_mt64", [](RngStream* s) { return rv_gamma(s, 0.3); }, bm::gamma_distribution<>(0.3, 1), "MT64"));
  c.push_back(continuous("gamma_5_mt64", [](RngStream* s) { return rv_gamma(s, 5.0); }, bm::gamma_distribution<>(5, 1), "MT64"));
  // An Erlang variate is a gamma of whole shape, so the gamma distribution serves as its
  // reference.
  for (int k : {1, 2, 3, 20})
    c.push_back(continuous("erlang_" + std::to_string(k), [k](RngStream* s) { return rv_erlang(s, k); },
                           bm::gamma_distribution<>(k, 1)));
  for (double df : {0.5, 1.0, 4.5, 30.0})
    c.push_back(continuous("chisquare_" + std::to_string(df), [df](RngStream* s) { return rv_chisquare(s, df); },
                           bm::chi_squared_distribution<>(df)));
  // The value 0.1 is the smallest that the variate accepts. Its tails are extremely long, which
  // the quantile bins take in, as the outer bins have no limit.
  for (double df : {0.1, 0.5, 1.0, 3.0, 30.0})
    c.push_back(continuous("t_" + std::to_string(df), [df](RngStream* s) { return rv_t(s, df); }, bm::students_t_distribution<>(df)));
  // Every regime of the beta: both below 1, both above 1, one on each side, one of them 1.
  for (auto [a, b] : std::vector<std::pair<double, double>>{{0.5, 0.5}, {0.2, 0.7}, {0.9, 0.2}, {2, 3}, {5, 2}, {1.5, 1.5},
                                                            {40, 60}, {0.5, 3}, {4, 0.3}, {0.05, 5}, {30, 0.9}, {1, 1},
                                                            {2, 1}, {1, 0.5}, {1, 4}})
    c.push_back(continuous("beta_" + std::to_string(a) + "_" + std::to_string(b),
                           [a = a, b = b](RngStream* s) { return rv_beta(s, a, b); }, bm::beta_distribution<>(a, b)));
  c.push_back(continuous("beta_0.5_3_mt64", [](RngStream* s) { return rv_beta(s, 0.5, 3.0); }, bm::beta_distribution<>(0.5, 3), "MT64"));
  // Unequal parameters are needed as well: with d1 = d2 an exchange of numerator and denominator
  // would leave the distribution unchanged.
  for (auto [d1, d2] : std::vector<std::pair<double, double>>{{1, 1}, {2, 2}, {5, 10}, {3, 0.8}, {20, 3}, {0.6, 12}})
    c.push_back(continuous("f_" + std::to_string(d1) + "_" + std::to_string(d2),
                           [d1 = d1, d2 = d2](RngStream* s) { return rv_f(s, d1, d2); }, bm::fisher_f_distribution<>(d1, d2)));
  return c;
}

std::vector<FitCase> discrete_cases() {
  std::vector<FitCase> c;
  for (double p : {0.3, 0.9})
    c.push_back(discrete("bernoulli_" + std::to_string(p), [p](RngStream* s) { return rv_bernoulli(s, p); },
                         boost_pmf(bm::bernoulli_distribution<>(p))));
  // The cases with n above 300 are chosen so that the expected number of successes or failures is
  // small: 4, 4 and 2.5. They are drawn by exact inversion and can be held to the exact
  // distribution. Larger expected counts at such n go to the moment test below.
  for (auto [n, p] : std::vector<std::pair<int, double>>{{1, 0.5}, {10, 0.7}, {20, 0.2}, {300, 0.5}, {400, 0.01},
                                                         {2000, 0.002}, {50, 0.999}, {5000, 0.9995}})
    c.push_back(discrete("binomial_" + std::to_string(n) + "_" + std::to_string(p),
                         [n = n, p = p](RngStream* s) { return rv_binomial(s, n, p); }, boost_pmf(bm::binomial_distribution<>(n, p))));
  // The lowest value 0 is written out only because the generator name comes after it in the
  // parameter list.
  c.push_back(discrete("binomial_20_0.2_mt64", [](RngStream* s) { return rv_binomial(s, 20, 0.2); },
                       boost_pmf(bm::binomial_distribution<>(20, 0.2)), 0, "MT64"));
  // Means are chosen around changes of method: 7.9 and 8.0 side by side, whole and fractional
  // values, and 84.5 just under the 85 where the rounded normal begins.
  for (double mean : {0.2, 1.0, 3.0, 3.5, 7.9, 8.0, 10.5, 40.0, 84.5})
    c.push_back(discrete("poisson_" + std::to_string(mean), [mean](RngStream* s) { return rv_poisson(s, mean); },
                         boost_pmf(bm::poisson_distribution<>(mean))));
  c.push_back(discrete("poisson_40_mt64", [](RngStream* s) { return rv_poisson(s, 40.0); },
                       boost_pmf(bm::poisson_distribution<>(40.0)), 0, "MT64"));
  c.push_back(discrete("binomial_20_0.2_ranuni", [](RngStream* s) { return rv_binomial(s, 20, 0.2); },
                       boost_pmf(bm::binomial_distribution<>(20, 0.2)), 0, "RANUNI"));
  c.push_back(discrete("poisson_10.5_ranuni", [](RngStream* s) { return rv_poisson(s, 10.5); },
                       boost_pmf(bm::poisson_distribution<>(10.5)), 0, "RANUNI"));
  // Trials up to the first success: Boost counts the failures before it.
  for (double p : {0.9, 0.3, 0.001, 0.0009, 0.0005})
    c.push_back(discrete("geometric_" + std::to_string(p), [p](RngStream* s) { return rv_geometric(s, p); },
                         boost_pmf(bm::geometric_distribution<>(p), 1), 1));
  // The argument order differs: the variate takes population, marked items and sample, while Boost
  // takes marked items, sample and population. Case (10, 3, 7) can take all the marked items, and
  // (30, 25, 12) must take at least 7, since only 5 are unmarked.
  for (auto [N, R, n] : std::vector<std::tuple<int, int, int>>{{50, 20, 10}, {10, 3, 7}, {1000, 500, 40}, {30, 25, 12}})
    c.push_back(discrete("hypergeometric_" + std::to_string(N) + "_" + std::to_string(R) + "_" + std::to_string(n),
                         [N = N, R = R, n = n](RngStream* s) { return rv_hypergeometric(s, N, R, n); },
                         boost_pmf(bm::hypergeometric_distribution<>(R, n, N))));
  // Boost takes the number of successes first and the probability second, the reverse of the
  // variate. Both count the failures, so no shift is needed, and both accept a number of successes
  // that is not whole.
  for (auto [p, k] : std::vector<std::pair<double, double>>{{0.3, 2.5}, {0.7, 0.4}, {0.1, 20}, {0.5, 1}, {0.95, 3}})
    c.push_back(discrete("negbinomial_" + std::to_string(p) + "_" + std::to_string(k),
                         [p = p, k = k](RngStream* s) { return rv_negbinomial(s, p, k); },
                         boost_pmf(bm::negative_binomial_distribution<>(k, p))));
  // The table's probabilities short of 1 go to category n + 1.
  static const double short_table[] = {0.2, 0.3, 0.4};
  // Both tables are static, so the lambdas can use them without a capture and after this function
  // has returned.
  static const double full_table[] = {0.1, 0.2, 0.3, 0.4};
  // Categories are numbered from 1, hence k - 1 as the index and 1 as the lowest value. The three
  // entries add up to 0.9, so category 4 is expected with probability 0.1.
  c.push_back(discrete("table_short", [](RngStream* s) { return rv_table(s, 3, short_table); },
                       [](int64_t k) { return k >= 1 && k <= 3 ? short_table[k - 1] : k == 4 ? 0.1 : 0.0; }, 1));
  // With the entries adding up to 1 there is no probability left for category 5, and draws have to
  // stay within 1 to 4.
  c.push_back(discrete("table_full", [](RngStream* s) { return rv_table(s, 4, full_table); },
                       [](int64_t k) { return k >= 1 && k <= 4 ? full_table[k - 1] : 0.0; }, 1));
  return c;
}

// GoogleTest accepts only letters, digits and underscores in these names, so "gamma_0.300000"
// becomes "gamma_0_300000". Names must also stay unique within a suite, so two cases may not
// differ in punctuation alone.
std::string test_name(std::string name) {
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

// GoogleTest finds this function by argument lookup, so it must stay in the namespace of FitCase.
// Without it a failure would print the raw bytes of the structure.
void PrintTo(const FitCase& c, std::ostream* out) { *out << c.name << " (" << c.method << ")"; }

class VariatesFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(VariatesFit, MatchesTheExactDistribution) {
  const FitCase& c = GetParam();
  // Draws first and bins afterwards, using the case's own closure. The reported problem is checked
  // as well as p, because a few draws outside the support could be too rare to move the statistic.
  const Fit fit = c.fit(draws(c.draw, c.method));
  EXPECT_EQ(fit.problem, "");
  EXPECT_GT(fit.p, kSmallestP) << "chi-square " << fit.statistic << " on " << fit.df << " degrees of freedom";
}

// The case list is built before any test runs, so the functions that make it should only describe
// the draws and not carry them out.
INSTANTIATE_TEST_SUITE_P(Continuous, VariatesFit, ::testing::ValuesIn(continuous_cases()),
                         [](const auto& info) { return test_name(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Discrete, VariatesFit, ::testing::ValuesIn(discrete_cases()),
                         [](const auto& info) { return test_name(info.param.name); });

// The test is strong enough to see a wrong parameterisation.
TEST(VariatesFitPower, RejectsNearbyDistributions) {
  // One set of draws serves both comparisons. A scale wrong by 5 percent moves the mean from 3 to
  // 3.15, while its standard error is sqrt(3 / 100000), about 0.0055. Testing both directions
  // shows that the test is not one-sided.
  const auto gamma = draws([](RngStream* s) { return rv_gamma(s, 3.0); });
  EXPECT_LT(fit_continuous(gamma, bm::gamma_distribution<>(3.0, 1.05)).p, kSmallestP);
  EXPECT_LT(fit_continuous(gamma, bm::gamma_distribution<>(3.0, 1.0 / 1.05)).p, kSmallestP);
  const auto binomial = draws([](RngStream* s) { return rv_binomial(s, 20, 0.2); });
  // One trial more or less moves the mean from 4 to 4.2 or 3.8, a shift of about 35 standard
  // errors.
  EXPECT_LT(fit_discrete(binomial, boost_pmf(bm::binomial_distribution<>(21, 0.2)), 0).p, kSmallestP);
  EXPECT_LT(fit_discrete(binomial, boost_pmf(bm::binomial_distribution<>(19, 0.2)), 0).p, kSmallestP);
  const auto poisson = draws([](RngStream* s) { return rv_poisson(s, 10.5); });
  // A shift of 0.2 in the mean is about 20 standard errors here, so even a small error in the
  // split into whole and fractional parts would be seen.
  EXPECT_LT(fit_discrete(poisson, boost_pmf(bm::poisson_distribution<>(10.3)), 0).p, kSmallestP);
  const auto geometric = draws([](RngStream* s) { return rv_geometric(s, 0.3); });
  // The unshifted pmf expects 30000 draws of the value 0 and the variate gives none, since it
  // counts the success itself. That bin alone adds 30000 to the statistic.
  EXPECT_LT(fit_discrete(geometric, boost_pmf(bm::geometric_distribution<>(0.3)), 0).p, kSmallestP);  // not shifted
}

// The rounded-normal regimes: whole values in range with the right mean and variance.
TEST(VariatesApproximations, MeanAndVariance) {
  struct Case {
    std::string name;
    std::function<double(RngStream*)> draw;
    // The field highest is the largest possible value: n for the binomial and infinity for the
    // Poisson, which has no upper limit.
    double mean, variance, highest;
  };
  // The expected moments are n p and n p (1 - p), for example 301 * 0.98 = 294.98 and 294.98 *
  // 0.02 = 5.8996. That case sits just above the count of 300 and close to its upper limit, so it
  // tests the redrawing of values above n.
  const Case cases[] = {
      {"binomial 1000 0.5", [](RngStream* s) { return rv_binomial(s, 1000, 0.5); }, 500, 250, 1000},
      {"binomial 1000 0.01", [](RngStream* s) { return rv_binomial(s, 1000, 0.01); }, 10, 9.9, 1000},
      {"binomial 301 0.98", [](RngStream* s) { return rv_binomial(s, 301, 0.98); }, 294.98, 5.8996, 301},
      {"binomial 100000 0.3", [](RngStream* s) { return rv_binomial(s, 100000, 0.3); }, 30000, 21000, 100000},
      {"poisson 85", [](RngStream* s) { return rv_poisson(s, 85.0); }, 85, 85, INFINITY},
      {"poisson 85.5", [](RngStream* s) { return rv_poisson(s, 85.5); }, 85.5, 85.5, INFINITY},
      {"poisson 1e6", [](RngStream* s) { return rv_poisson(s, 1e6); }, 1e6, 1e6, INFINITY},
  };
  for (const Case& c : cases) {
    const auto x = draws(c.draw);
    double sum = 0, low = INFINITY, high = -INFINITY;
    for (double v : x) {
      // Checked before the sum, since a single MissingValue would spoil the mean and hide which
      // rule was broken.
      ASSERT_FALSE(is_missing(v)) << c.name;
      ASSERT_EQ(v, std::floor(v)) << c.name;
      sum += v;
      low = std::min(low, v);
      high = std::max(high, v);
    }
    const double mean = sum / x.size();
    double squares = 0;
    // A second pass around the computed mean is used instead of the sum of squares. For Poisson
    // 1e6 that sum would be near 1e17, more than a double holds exactly, and the variance would be
    // lost in the subtraction.
    for (double v : x) squares += (v - mean) * (v - mean);
    const double variance = squares / (x.size() - 1);
    EXPECT_GE(low, 0.0) << c.name;
    EXPECT_LE(high, c.highest) << c.name;
    // Rounding adds about 1/12 to the variance; a wrong scale is far outside these bounds.
    EXPECT_NEAR(mean, c.mean, 5 * std::sqrt(c.variance / x.size()) + 0.01) << c.name;
    // The term 0.1 / variance leaves room for the 1/12 added by rounding, which matters most when
    // the variance is small. For 5.8996 the limit is about 0.047, for 21000 it is practically
    // 0.03. The mean is allowed five standard errors plus 0.01.
    EXPECT_NEAR(variance / c.variance, 1.0, 0.03 + 0.1 / c.variance) << c.name;
  }
}

// Parameters that leave one possible value cannot go through the chi-square test, which would have
// a single bin and no degrees of freedom. They are checked for equality, with 1000 rounds on a
// running generator so that many different uniforms get a chance to disturb the result.
TEST(VariatesDegenerate, Constants) {
  auto s = make_stream(kSeed);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(rv_bernoulli(s.get(), 0.0), 0.0);
    ASSERT_EQ(rv_bernoulli(s.get(), 1.0), 1.0);
    ASSERT_EQ(rv_binomial(s.get(), 25, 0.0), 0.0);
    ASSERT_EQ(rv_binomial(s.get(), 25, 1.0), 25.0);
    // The count is above 300, but with p = 1 no failures are expected, so the answer must be
    // exactly n and not a rounded normal near it.
    ASSERT_EQ(rv_binomial(s.get(), 1000, 1.0), 1000.0);
    ASSERT_EQ(rv_gamma(s.get(), 0.0), 0.0);
    ASSERT_EQ(rv_poisson(s.get(), 0.0), 0.0);
    ASSERT_EQ(rv_geometric(s.get(), 1.0), 1.0);
    ASSERT_EQ(rv_hypergeometric(s.get(), 10, 10, 4), 4.0);
    ASSERT_EQ(rv_hypergeometric(s.get(), 10, 0, 4), 0.0);
    // The sample takes the whole population, so all 6 marked items are in it whatever the order of
    // the draws.
    ASSERT_EQ(rv_hypergeometric(s.get(), 10, 6, 10), 6.0);
    ASSERT_EQ(rv_negbinomial(s.get(), 1.0, 2.5), 0.0);
  }
}

}  // namespace
}  // namespace zyl
