// The statistics extension vxbstat against R coda on fixed chains (data/bstat,
// made by make_chains.R there), closed forms, the documented results for chains
// where a statistic is not defined, and results that do not depend on the
// thread count.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/abi/posterior_stats.h"
#include "host/abi/types.h"
#include "mem_table.h"
#include "platform/bstat.h"
#include "platform/ext_vxbstat.h"
#include "platform/extensions.h"
#include "platform/host_state.h"
#include "platform/step.h"

namespace zyl::host {
namespace {

using zyl::test::MemTable;
// Stands for "no value" on both sides of a comparison: number() returns it for blank and NA cells,
// pick() for a record that is absent. Comparisons with NaN are false, so expect_close fails on it
// and an absent record cannot pass as a match.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The operations return signed statuses, so the unsigned constant, which is above the int32_t
// maximum, is cast once here.
constexpr int32_t kBadRequest = static_cast<int32_t>(0x82BFD013u);

std::string data_path(const std::string& f) {
  return std::string(ZYL_TEST_DATA) + "/platform/data/bstat/" + f;
}

// Splits on bare commas, without any quoting rules. getline yields no cell after a final comma, so
// that empty cell is added by hand: "a,b," gives three cells, the last one empty. references()
// indexes its cells without a bounds check and relies on this.
std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream ss(line);
  std::string cell;
  while (std::getline(ss, cell, ',')) out.push_back(cell);
  if (!line.empty() && line.back() == ',') out.push_back("");
  return out;
}

// A blank cell, or one that starts with NA after its leading spaces, becomes NaN. Anything else
// goes to std::stod, which throws on text that is not a number.
double number(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos || s.compare(b, 2, "NA") == 0) return kNaN;
  return std::stod(s.substr(b));
}

// Holds the columns of chains.csv by header name, leaving out the first column. Blank and NA cells
// are dropped rather than stored, so a column that ends early gives a shorter series; a gap in the
// middle would shift the later draws up. If the file cannot be opened the map stays empty and the
// tests' at() calls throw.
struct Chains {
  std::map<std::string, std::vector<double>> series;
  Chains() {
    std::ifstream in(data_path("chains.csv"));
    std::string line;
    std::getline(in, line);
    std::vector<std::string> names = split(line);
    while (std::getline(in, line)) {
      auto cells = split(line);
      for (size_t c = 1; c < names.size() && c < cells.size(); ++c)
        if (!std::isnan(number(cells[c]))) series[names[c]].push_back(number(cells[c]));
    }
  }
};

struct Ref {
  std::string chain, stat;
  double arg, value;
};

// Skips the header and reads each row as chain, statistic, argument, value. Each row needs at
// least four cells; an argument left blank becomes NaN.
std::vector<Ref> references() {
  std::vector<Ref> out;
  std::ifstream in(data_path("reference.csv"));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    auto c = split(line);
    out.push_back({c[0], c[1], number(c[2]), number(c[3])});
  }
  return out;
}

// The file is parsed on the first call and the result kept for the rest of the process, so tests
// may hold references into it.
const Chains& chains() {
  static Chains c;
  return c;
}

// The tolerance is relative: for want 2 and rel 1e-10 the difference may be 2e-10. For want 0 only
// the 1e-300 is left, so got must be zero in practice.
void expect_close(double got, double want, double rel, const std::string& what) {
  EXPECT_LE(std::fabs(got - want), rel * std::fabs(want) + 1e-300)
      << what << ": got " << got << " want " << want;
}

// One table over the four long chains with two columns that are not analysed in
// between, and one over the short chain; a stats object over each, driven in
// the order the procedures use.
class VxbstatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state().log.set_echo(false);
    instance_ = load_extension("vxbstat");
    ASSERT_NE(instance_, nullptr);
    // The instance is read as an array of pointers. The slot constant is a byte offset, so
    // dividing by 8 gives the index and assumes 8-byte pointers.
    create_ = reinterpret_cast<decltype(create_)>(reinterpret_cast<void**>(instance_)[kBstatCreateSlot / 8]);
  }
  void TearDown() override {
    if (instance_) instance_->release(instance_);
    // Takes back a thread count set by a test, so that it does not carry over into the next one.
    set_bstat_threads(0);
  }

  // Analysed columns are numbered without the two marked kColumnNotAnalysis: ar06, ar09, trend and
  // constant are parameters 0 to 3 although they are table columns 1, 2, 4 and 5. The tests'
  // parameter and covariance indexes depend on this order.
  static std::unique_ptr<MemTable> long_table(int64_t block_rows) {
    auto t =
        std::make_unique<MemTable>(std::vector<MemTable::Col>{{"Iteration", kColumnInt32, kColumnNotAnalysis},
                                                              {"ar06"},
                                                              {"ar09"},
                                                              {"LogPost", kColumnDouble, kColumnNotAnalysis},
                                                              {"trend"},
                                                              {"constant"}},
                                   block_rows);
    const auto& s = chains().series;
    for (size_t i = 0; i < s.at("ar06").size(); ++i)
      t->add_row(
          {double(i + 1), s.at("ar06")[i], s.at("ar09")[i], -1.0, s.at("trend")[i], s.at("constant")[i]});
    return t;
  }

  PosteriorStatsObject* create(MemTable& t) {
    StatsCreateRequest req{1, 1, t.table()};
    return create_(instance_, &req, nullptr);
  }

  // Everything, in the procedures' order; the statuses are checked.
  static void run_all(PosteriorStatsObject* o, int32_t ess_lag, int32_t raftery_status = 0) {
    const auto* ops = o->ops;
    // A failed ASSERT in this helper only leaves run_all; the calling test carries on with
    // whatever has been computed so far.
    ASSERT_EQ(ops->prepare(o), 0);
    // Both lists are given out of order, while pick() reads the results in ascending order, so the
    // sorting is tested as well. A change to these lists or to the lags must be repeated in pick()
    // and in the byte counts of the thread-count test.
    const double pct[] = {0.975, 0.025, 0.5, 0.25, 0.75};
    const double alp[] = {0.10, 0.05};
    StatsSummaryRequest sreq{};
    sreq.percent_count = 5;
    sreq.alpha_count = 2;
    sreq.percents = pct;
    sreq.alphas = alp;
    sreq.flags[0] = sreq.flags[1] = sreq.flags[2] = 1;
    ASSERT_EQ(ops->summary(o, &sreq), 0);
    ASSERT_NE(ops->covariance(o, 0), nullptr);
    const int32_t lags[] = {1, 5, 10, 50};
    StatsAutocorrRequest areq{};
    areq.lag_count = 4;
    areq.max_lag = 50;
    areq.ess_max_lag = ess_lag;
    areq.lags = lags;
    areq.want_ess = areq.want_mcse = 1;
    ASSERT_EQ(ops->autocorr(o, &areq), 0);
    StatsGewekeRequest g{0.1, 0.5};
    ASSERT_EQ(ops->geweke(o, &g), 0);
    StatsRafteryRequest r{0.025, 0.005, 0.95, 0.001};
    // With these settings raftery_minimum gives 3746 draws. The tables of 5,000 rows expect status
    // 0, while the callers with 400 rows or fewer pass kRafteryStatusOk as the status to expect.
    ASSERT_EQ(ops->raftery(o, &r), raftery_status);
    StatsHeidelbergerRequest h{0.05, 0.1, 0.05};
    ASSERT_EQ(ops->heidel(o, &h), 0);
    ASSERT_EQ(ops->get(o, kStatsGetEndOfUse, nullptr, nullptr), 0);
  }

  ExtensionInstance* instance_ = nullptr;
  PosteriorStatsObject* (*create_)(ExtensionInstance*, const StatsCreateRequest*, void*) = nullptr;
};

// Which statistic of a parameter record a reference row names; NaN when the
// record lacks it.
double pick(const ParameterStatistics* p, const Ref& r) {
  auto at = [](const double* v, int i) { return v ? v[i] : kNaN; };
  // The keys are matched as exact doubles. This works because the reference text and the literal
  // parse to the same value; an argument that is not listed makes at() throw.
  const std::map<double, int> pct{{0.025, 0}, {0.25, 1}, {0.5, 2}, {0.75, 3}, {0.975, 4}};
  const std::map<double, int> lag{{1, 0}, {5, 1}, {10, 2}, {50, 3}};
  const int alpha = r.arg == 0.05 ? 0 : 1;  // alphas come back ascending
  const std::string& s = r.stat;
  if (s == "mean") return p->mean;
  if (s == "sd") return p->sd;
  if (s == "quantile") return p->intervals ? p->intervals->quantiles[pct.at(r.arg)] : kNaN;
  // The intervals lie as low and high pairs, one pair for each alpha: entries 0 and 1 belong to
  // 0.05, entries 2 and 3 to 0.10.
  if (s == "hpd_lo") return p->intervals ? p->intervals->hpd[2 * alpha] : kNaN;
  if (s == "hpd_hi") return p->intervals ? p->intervals->hpd[2 * alpha + 1] : kNaN;
  if (s == "acf") return at(p->autocorr, lag.at(r.arg));
  if (s == "tau") return p->ess ? p->ess->correlation_time : kNaN;
  if (s == "ess") return p->ess ? p->ess->ess : kNaN;
  if (s == "mcse") return p->mcse ? p->mcse->mcse : kNaN;
  if (s == "geweke_z") return p->geweke ? p->geweke->z : kNaN;
  if (s == "geweke_p") return p->geweke ? p->geweke->p : kNaN;
  if (s == "rl_burn") return p->raftery ? p->raftery->burn_in : kNaN;
  if (s == "rl_total") return p->raftery ? p->raftery->total : kNaN;
  if (s == "rl_min") return p->raftery ? p->raftery->minimum : kNaN;
  if (s == "rl_dep") return p->raftery ? p->raftery->dependence : kNaN;
  if (s == "hw_stest") return p->heidel ? p->heidel->stationarity_passed : kNaN;
  // The reference counts draws from 1, the record counts the draws dropped, so nothing discarded
  // means a start of 1.
  if (s == "hw_start") return p->heidel ? p->heidel->discarded + 1 : kNaN;
  if (s == "hw_pvalue") return p->heidel ? p->heidel->cvm_p : kNaN;
  if (s == "hw_htest") return p->heidel ? p->heidel->halfwidth_passed : kNaN;
  if (s == "hw_mean") return p->heidel ? p->heidel->mean : kNaN;
  if (s == "hw_halfwidth") return p->heidel ? p->heidel->halfwidth : kNaN;
  // Still NaN after the subtraction, so an unknown statistic name in the reference file fails its
  // comparison instead of being passed over.
  return kNaN - 1;  // a statistic the test does not read through the record
}

TEST_F(VxbstatTest, StatisticsEqualCodaOnTheFixedChains) {
  auto table = long_table(1000);
  MemTable short_table({{"short"}});
  for (double v : chains().series.at("short")) short_table.add_row({v});
  PosteriorStatsObject* lo = create(*table);
  PosteriorStatsObject* so = create(short_table);
  ASSERT_NE(lo, nullptr);
  ASSERT_NE(so, nullptr);
  // Checked before any operation runs: creating the object has already read the whole table.
  EXPECT_EQ(table->blocks_served, 5);  // 5,000 rows read 1,000 at a time
  const std::map<std::string, std::pair<PosteriorStatsObject*, int>> where{
      {"ar06", {lo, 0}}, {"ar09", {lo, 1}}, {"trend", {lo, 2}}, {"constant", {lo, 3}}, {"short", {so, 0}}};
  int checked = 0;
  // The second round drives the same objects through the full sequence again, so the operations
  // must also give correct results on an object that has been used and ended before.
  for (int32_t ess_lag : {3, 1000}) {
    run_all(lo, ess_lag);
    run_all(so, ess_lag, static_cast<int32_t>(kRafteryStatusOk));
    for (const Ref& r : references()) {
      auto w = where.find(r.chain);
      if (w == where.end()) continue;
      bool ess_stat = r.stat == "tau" || r.stat == "ess" || r.stat == "mcse";
      // The three statistics that depend on the lag limit are compared only in the round whose
      // limit equals their argument; the others are compared in both rounds. Names that begin with
      // s0 are left to the spectrum test, which calls the function directly.
      if ((ess_stat && r.arg != ess_lag) || r.stat.rfind("s0", 0) == 0) continue;
      const ParameterStatistics* p = w->second.first->ops->parameter(w->second.first, w->second.second);
      ASSERT_NE(p, nullptr);
      double got = pick(p, r);
      std::string what = r.chain + " " + r.stat + " " + std::to_string(r.arg);
      if (r.stat.rfind("hw_", 0) == 0 && p->heidel && !p->heidel->stationarity_passed &&
          r.stat != "hw_stest") {
        // After a failed stationarity test the flags are 0 and the values
        // missing (coda: NA).
        if (r.stat == "hw_htest")
          EXPECT_EQ(got, 0) << what;
        else
          EXPECT_TRUE(is_missing(got)) << what;
      } else if (r.stat == "geweke_p" && r.value == 0) {
        // A reference of 0 would leave expect_close a tolerance of only 1e-300, which a tiny but
        // positive p-value would exceed.
        EXPECT_LT(got, 1e-15) << what;
      } else {
        // These statistics get the same looser 1e-8 that the spectrum test allows for
        // spectrum0_ar.
        const bool ar_based = r.stat.rfind("geweke", 0) == 0 || r.stat.rfind("hw_", 0) == 0;
        expect_close(got, r.value, ar_based ? 1e-8 : 1e-10, what);
      }
      ++checked;
    }
  }
  // Without this the test would pass with nothing compared, for instance when the reference file
  // is empty or its chain names no longer match the map.
  EXPECT_GT(checked, 200);
  // Parameter records stay readable after end of use; an index past the end
  // gives NULL.
  EXPECT_EQ(lo->ops->parameter(lo, 4), nullptr);
  EXPECT_EQ(lo->ops->parameter(lo, -1), nullptr);
  // Release takes the address of the pointer and sets the caller's pointer to null.
  EXPECT_EQ(lo->ops->release(&lo), 0);
  EXPECT_EQ(lo, nullptr);
  EXPECT_EQ(so->ops->release(&so), 0);
}

TEST_F(VxbstatTest, CovarianceEqualsR) {
  auto table = long_table(0);
  PosteriorStatsObject* o = create(*table);
  ASSERT_NE(o, nullptr);
  const double* cov = o->ops->covariance(o, 0);  // without prepare
  ASSERT_NE(cov, nullptr);
  for (const Ref& r : references()) {
    if (r.chain != "cov") continue;
    // The two digits in the name are row and column of a lower triangle packed by rows, with the
    // row not below the column. Row 3, column 1 is entry 3 * 4 / 2 + 1 = 7.
    int i = r.stat[1] - '0', j = r.stat[2] - '0';
    expect_close(cov[i * (i + 1) / 2 + j], r.value, 1e-10, r.stat);
  }
  // The constant column has no covariance with anything.
  for (int j = 0; j < 4; ++j) EXPECT_EQ(cov[3 * 4 / 2 + j], 0.0);
  EXPECT_EQ(o->ops->covariance(o, 1), nullptr);
  EXPECT_EQ(o->ops->release(&o), 0);
}

TEST_F(VxbstatTest, SpectrumAtZeroAndCramerEqualCoda) {
  for (const Ref& r : references()) {
    if (r.stat == "pcramer")
      expect_close(bstat::pcramer(r.arg), r.value, 1e-10, "pcramer " + std::to_string(r.arg));
    if (r.stat != "s0" && r.stat != "s0_order") continue;
    const auto& x = chains().series.at(r.chain);
    double s0;
    int order;
    ASSERT_TRUE(bstat::spectrum0_ar(x.data(), int64_t(x.size()), &s0, &order));
    if (r.stat == "s0")
      expect_close(s0, r.value, 1e-8, r.chain);
    else
      EXPECT_EQ(order, r.value) << r.chain;
  }
  // A line has no spectrum left: coda gives 0.
  std::vector<double> line(100);
  // Steps of 0.25 are exact in binary, so the points lie exactly on a line and rounding of the
  // inputs adds no noise.
  for (int i = 0; i < 100; ++i) line[i] = 3 + 0.25 * i;
  // Starts at a value the function should not return, so that an output left unwritten cannot pass
  // for the expected 0.
  double s0 = -1;
  ASSERT_TRUE(bstat::spectrum0_ar(line.data(), 100, &s0));
  EXPECT_EQ(s0, 0.0);
}

TEST(BstatClosedForms, NormalQuantileAndRafteryMinimum) {
  struct Case {
    double p, x;
  } cases[] = {{0.975, 1.959963984540054},
               {0.5, 0},
               {1e-10, -6.361340902404056},
               {0.999, 3.090232306167813},
               {0.02, -2.053748910631823}};
  // The tolerance is absolute up to 1 and relative beyond it: 1e-14 around the median, where a
  // relative one would demand an exact 0, and about 6.4e-14 for the quantile at 1e-10.
  for (const Case& c : cases)
    EXPECT_NEAR(bstat::normal_quantile(c.p), c.x, 1e-14 * std::max(1.0, std::fabs(c.x)));
  // The minimum is q(1 - q)(z / r)^2 rounded up. Here that is 0.024375 * (1.95996 / 0.005)^2 =
  // 3745.4, hence 3746.
  EXPECT_EQ(bstat::raftery_minimum(0.025, 0.005, 0.95), 3746);
}

TEST(BstatClosedForms, IntervalsOfQuantileSamples) {
  const int n = 10000;
  std::vector<double> z(n), e(n);
  // The draws are the normal and exponential quantiles at the midpoints (i + 0.5) / n. They come
  // out in ascending order, so they are passed on without a sort.
  for (int i = 0; i < n; ++i) {
    z[i] = bstat::normal_quantile((i + 0.5) / n);
    e[i] = -std::log(1 - (i + 0.5) / n);
  }
  double lo, hi;
  // The two mirror windows tie up to rounding in the last bit of the draws;
  // either is right.
  bstat::hpd_interval(z.data(), n, 0.05, &lo, &hi);
  // The shortest window runs over 9,500 steps, either from draw 249 to 9749 or from 250 to 9750.
  // The first has its ends at probabilities 0.02495 and 0.97495, that is -1.96082 and 1.95911. The
  // width and the smaller end are the same for both windows, so only these are checked.
  EXPECT_NEAR(hi - lo, 1.96082020684 + 1.95910919672, 1e-10);
  EXPECT_NEAR(std::min(-lo, hi), 1.95910919672, 1e-10);
  // The position is (n - 1)p = 9999 * 0.025 = 249.975, so the result lies 0.975 of the way from
  // draw 249 (-1.96082) to draw 250 (-1.95911).
  EXPECT_NEAR(bstat::quantile7(z.data(), n, 0.025), -1.95915197197, 1e-10);
  EXPECT_NEAR(bstat::quantile7(z.data(), n, 0.975), 1.95915197197, 1e-10);
  // The exponential density only falls, so the shortest window starts at the first draw and ends
  // at draw 9500, where -log(1 - 0.95005) = 2.99673.
  bstat::hpd_interval(e.data(), n, 0.05, &lo, &hi);
  EXPECT_NEAR(lo, 5.00012500417e-05, 1e-15);
  EXPECT_NEAR(hi, 2.99673277389, 1e-10);
  EXPECT_NEAR(bstat::quantile7(e.data(), n, 0.025), 0.025366527248, 1e-11);
  EXPECT_NEAR(bstat::quantile7(e.data(), n, 0.975), 3.686981451585, 1e-11);
  // One draw: every interval is that draw.
  double one = 2.5;
  bstat::hpd_interval(&one, 1, 0.05, &lo, &hi);
  EXPECT_EQ(lo, 2.5);
  EXPECT_EQ(hi, 2.5);
  EXPECT_EQ(bstat::quantile7(&one, 1, 0.3), 2.5);
}

TEST_F(VxbstatTest, AConstantColumnKeepsOnlyTheStatisticsItHas) {
  auto table = long_table(0);
  PosteriorStatsObject* o = create(*table);
  ASSERT_NE(o, nullptr);
  run_all(o, 1000);
  const ParameterStatistics* p = o->ops->parameter(o, 3);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->n, 5000);
  EXPECT_EQ(p->mean, 1.5);
  EXPECT_EQ(p->sd, 0.0);
  ASSERT_NE(p->intervals, nullptr);
  EXPECT_EQ(p->intervals->hpd[0], 1.5);
  EXPECT_EQ(p->autocorr, nullptr);
  EXPECT_EQ(p->ess, nullptr);
  EXPECT_EQ(p->mcse, nullptr);
  EXPECT_EQ(p->geweke, nullptr);
  EXPECT_EQ(p->raftery, nullptr);
  // Unlike the statistics above, this one keeps its record and reports the failure through zero
  // flags and missing values. A reader has to check the flags as well as the pointer.
  ASSERT_NE(p->heidel, nullptr);
  EXPECT_EQ(p->heidel->stationarity_passed, 0);
  EXPECT_EQ(p->heidel->halfwidth_passed, 0);
  EXPECT_TRUE(is_missing(p->heidel->cvm_p));
  EXPECT_TRUE(is_missing(p->heidel->mean));
  o->ops->release(&o);
}

TEST_F(VxbstatTest, NonFiniteDrawsLeaveOnlyTheCount) {
  MemTable t({{"a"}, {"nan"}, {"inf"}, {"missing"}});
  const auto& x = chains().series.at("ar06");
  for (int i = 0; i < 400; ++i) {
    // The bad values sit at different places, NaN inside the chain, infinity in the last row and
    // the missing value in the first, so a check of only one end would not find them all.
    double bad = i == 17 ? kNaN : x[i];
    t.add_row({x[i], bad, i == 399 ? INFINITY : x[i], i == 0 ? missing_value() : x[i]});
  }
  PosteriorStatsObject* o = create(t);
  ASSERT_NE(o, nullptr);
  run_all(o, 100, static_cast<int32_t>(kRafteryStatusOk));
  const ParameterStatistics* good = o->ops->parameter(o, 0);
  EXPECT_NE(good->intervals, nullptr);
  EXPECT_NE(good->ess, nullptr);
  EXPECT_NE(good->geweke, nullptr);
  EXPECT_NE(good->heidel, nullptr);
  for (int c = 1; c < 4; ++c) {
    const ParameterStatistics* p = o->ops->parameter(o, c);
    // The count includes the bad draw; it is the number of rows, not of usable values.
    EXPECT_EQ(p->n, 400);
    EXPECT_TRUE(is_missing(p->mean));
    EXPECT_TRUE(is_missing(p->sd));
    EXPECT_EQ(p->intervals, nullptr);
    EXPECT_EQ(p->ess, nullptr);
    EXPECT_EQ(p->mcse, nullptr);
    EXPECT_EQ(p->geweke, nullptr);
    EXPECT_EQ(p->raftery, nullptr);
    EXPECT_EQ(p->heidel, nullptr);
    EXPECT_EQ(p->autocorr, nullptr);
  }
  const double* cov = o->ops->covariance(o, 0);
  EXPECT_FALSE(is_missing(cov[0]));
  // Row 3 of the packed triangle starts at entry 6, and its first three entries pair the last
  // column with the others. One bad column spoils the pairs it takes part in, while the variance
  // of column 0 stays valid.
  for (int j = 0; j < 3; ++j) EXPECT_TRUE(is_missing(cov[3 * 4 / 2 + j]));
  o->ops->release(&o);
}

TEST_F(VxbstatTest, TinyChainsGiveNoCrash) {
  for (int n : {0, 1, 2, 3}) {
    MemTable t({{"a"}});
    for (int i = 0; i < n; ++i) t.add_row({0.5 * i * i});
    PosteriorStatsObject* o = create(t);
    ASSERT_NE(o, nullptr) << n;
    run_all(o, 10, static_cast<int32_t>(kRafteryStatusOk));
    const ParameterStatistics* p = o->ops->parameter(o, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->n, n);
    // One draw is enough for quantiles and intervals, so the record is absent only for the empty
    // chain.
    EXPECT_EQ(p->intervals == nullptr, n == 0);
    const double* cov = o->ops->covariance(o, 0);
    ASSERT_NE(cov, nullptr);
    // A sample variance divides by n - 1, so it needs two draws. The matrix itself is returned
    // even for an empty table, with a missing entry.
    EXPECT_EQ(is_missing(cov[0]), n < 2);
    o->ops->release(&o);
  }
}

TEST_F(VxbstatTest, DefaultsOrderAndBadRequests) {
  auto table = long_table(0);
  PosteriorStatsObject* o = create(*table);
  ASSERT_NE(o, nullptr);
  const auto* ops = o->ops;
  StatsSummaryRequest none{};
  // Runs without a call to prepare. A request with zero counts and null lists selects the defaults
  // read back below.
  ASSERT_EQ(ops->summary(o, &none), 0);
  const double* v = nullptr;
  int32_t count = 0;
  ASSERT_EQ(ops->get(o, kStatsGetPercents, &v, nullptr), 0);
  ASSERT_EQ(ops->get(o, kStatsGetPercentCount, &count, nullptr), 0);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(std::vector<double>(v, v + 3), (std::vector<double>{0.25, 0.5, 0.75}));
  ASSERT_EQ(ops->get(o, kStatsGetAlphas, &v, nullptr), 0);
  ASSERT_EQ(ops->get(o, kStatsGetAlphaCount, &count, nullptr), 0);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(v[0], 0.05);

  const double bad_alpha[] = {1.5};
  StatsSummaryRequest s{};
  s.alpha_count = 1;
  s.alphas = bad_alpha;
  EXPECT_EQ(ops->summary(o, &s), kBadRequest);
  EXPECT_EQ(ops->summary(o, nullptr), static_cast<int32_t>(kStatusNullPointer));
  // The two fractions sum to 1.1, so the early and late parts of the chain would overlap.
  StatsGewekeRequest g{0.6, 0.5};
  EXPECT_EQ(ops->geweke(o, &g), kBadRequest);
  StatsRafteryRequest r{0, 0.005, 0.95, 0.001};
  EXPECT_EQ(ops->raftery(o, &r), kBadRequest);
  StatsHeidelbergerRequest h{0.05, 0.1, 0};
  EXPECT_EQ(ops->heidel(o, &h), kBadRequest);
  const int32_t neg[] = {-1};
  StatsAutocorrRequest a{};
  a.lag_count = 1;
  a.lags = neg;
  EXPECT_EQ(ops->autocorr(o, &a), kBadRequest);
  EXPECT_EQ(ops->get(o, 99, &v, nullptr), kBadRequest);

  // A lag past the chain's end is 0; the lag list comes back as given.
  const int32_t far[] = {2, 6000};
  a.lag_count = 2;
  a.lags = far;
  a.ess_max_lag = 0;
  ASSERT_EQ(ops->autocorr(o, &a), 0);
  const int32_t* lags = nullptr;
  ASSERT_EQ(ops->get(o, kStatsGetLags, &lags, nullptr), 0);
  ASSERT_EQ(ops->get(o, kStatsGetLagCount, &count, nullptr), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(lags[1], 6000);
  EXPECT_EQ(ops->parameter(o, 0)->autocorr[1], 0.0);
  EXPECT_EQ(ops->parameter(o, 0)->ess, nullptr);  // not asked for

  // The object is left to the instance's release, which frees it.
  StatsCreateRequest no_table{1, 1, nullptr};
  EXPECT_EQ(create_(instance_, &no_table, nullptr), nullptr);
  EXPECT_EQ(create_(instance_, nullptr, nullptr), nullptr);
}

TEST_F(VxbstatTest, ResultsDoNotDependOnTheThreadCount) {
  auto table = long_table(0);
  std::vector<std::vector<unsigned char>> images;
  // With four analysed columns this covers a single thread, fewer threads than columns and more
  // threads than columns.
  for (int threads : {1, 3, 8}) {
    set_bstat_threads(threads);
    PosteriorStatsObject* o = create(*table);
    ASSERT_NE(o, nullptr);
    run_all(o, 1000);
    std::vector<unsigned char> img;
    auto put = [&img](const void* p, size_t n) {
      // Absent records add no bytes. The images are compared byte for byte, so a difference in the
      // last bit of a result counts, and NaNs with equal bits compare equal.
      if (p)
        img.insert(img.end(), static_cast<const unsigned char*>(p), static_cast<const unsigned char*>(p) + n);
    };
    for (int c = 0; c < 4; ++c) {
      const ParameterStatistics* p = o->ops->parameter(o, c);
      // Copies 24 bytes onward from n, so what is compared depends on the order of the fields in
      // the record.
      put(&p->n, 24);
      // The lengths follow the lists in run_all: five percentages, two alphas with two ends each,
      // and four lags further down.
      put(p->intervals ? p->intervals->quantiles : nullptr, 5 * 8);
      put(p->intervals ? p->intervals->hpd : nullptr, 4 * 8);
      put(p->ess, sizeof(StatsEss));
      put(p->mcse, sizeof(StatsMcse));
      put(p->geweke, sizeof(StatsGeweke));
      put(p->raftery, sizeof(StatsRaftery));
      put(p->heidel, sizeof(StatsHeidelberger));
      put(p->autocorr, 4 * 8);
    }
    // Four columns make a packed triangle of 4 * 5 / 2 = 10 entries.
    put(o->ops->covariance(o, 0), 10 * 8);
    images.push_back(img);
    o->ops->release(&o);
  }
  EXPECT_EQ(images[0], images[1]);
  EXPECT_EQ(images[0], images[2]);
}

}  // namespace
}  // namespace zyl::host

namespace zyl::host {
namespace {

TEST(BstatSort, RadixSortOrdersLikeStdSort) {
  std::vector<double> x;
  uint64_t s = 99;
  for (int i = 0; i < 5000; ++i) {
    // Unsigned arithmetic wraps modulo 2^64, and the seed is fixed, so every run sorts the same
    // values.
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    // The shift keeps 53 bits, as many as a double holds exactly. Dividing by 2^53 and subtracting
    // 0.5 gives values from -0.5 up to but not including 0.5.
    double u = static_cast<double>(s >> 11) / 9007199254740992.0 - 0.5;
    switch (i % 5) {
      case 0:
        x.push_back(u);
        break;
      case 1:
        x.push_back(u * 1e300);
        break;
      case 2:
        x.push_back(u * 1e-310);
        break;  // subnormals
      case 3:
        // Gives whole numbers from -4 to 4, among them -0.0 for small negative inputs.
        x.push_back(std::round(u * 8));
        break;  // ties
      default:
        x.push_back(-u * 3);
        break;
    }
  }
  x.push_back(-std::numeric_limits<double>::max());
  x.push_back(std::numeric_limits<double>::max());
  std::vector<double> want = x;
  std::sort(want.begin(), want.end());
  bstat::sort_draws(&x);
  ASSERT_EQ(x.size(), want.size());
  // Compares values, not bits, so -0.0 and 0.0 count as equal and their order among themselves is
  // left open.
  for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(x[i], want[i]) << i;
}

// Within a step the statistics use at most its NTHREADS= (the partitions of the passes it made) and the
// cores this process may use; NTHREADS=1 keeps them on the calling thread. Outside a step, the cores.
TEST(BstatThreads, StepsNthreadsIsTheCeiling) {
  // The affinity mask counts the cores this process may run on, which can be fewer than the
  // machine has.
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  const int cores = CPU_COUNT(&set);
  set_bstat_threads(0);
  EXPECT_EQ(bstat_threads(), cores);
  // The global state points to this local object until the end of the test. The loop uses EXPECT,
  // which does not leave the function, so a failed check still reaches the line that restores the
  // pointer.
  StepState step;
  StepState* before = state().step;
  state().step = &step;
  for (const int nthreads : {0, 1, 2, 3, 20}) {
    // On four cores the values 0, 1, 2, 3 and 20 give 1, 1, 2, 3 and 4 threads: at least one, at
    // most the cores.
    step.pass_partitions = nthreads;
    EXPECT_EQ(bstat_threads(), std::max(1, std::min(cores, nthreads))) << nthreads;
  }
  state().step = before;
}

}  // namespace
}  // namespace zyl::host
