// The PROC options both procedures read alike, over hand-made statement records and both
// procedures' rules: the CLASS options, PARAM=GLM, STATISTICS= and DIAGNOSTICS= with their
// parameters and messages, the lists, the lag bounds, INF=, the tuning phases and the plot bits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "host/abi/types.h"
#include "proc/option_reading.h"
#include "proc_fixture.h"

namespace zyl {
namespace {

// A grammar's slots and flags past the shared block, as a procedure's enumerations give them.
struct TestGrammar {
  enum Slot {
    kSlotAlpha = 30, kSlotPercent, kSlotGewekeFrac1, kSlotGewekeFrac2, kSlotRafteryQuantile, kSlotRafteryAccuracy,
    kSlotRafteryProbability, kSlotRafteryEps, kSlotHeidelSalpha, kSlotHeidelHalpha, kSlotHeidelEps, kSlotLags,
    kSlotMaxlag, kSlotInf, kSlotCount
  };
  enum Flag { kFlagStatCorr = 30, kFlagStatCov = 31 };
};
using G = TestGrammar;
constexpr ProcOptionTable kTable = proc_option_table<TestGrammar>();
static_assert(kTable.alpha == G::kSlotAlpha && kTable.maxlag == G::kSlotMaxlag && kTable.flag_stat_cov == G::kFlagStatCov);

// ZORVEL's and KESTRAN's rules; the messages checked by their text are KESTRAN's.
constexpr ProcOptionRules kZorvelLike{kGroupZorvel, true, true, true, false, false};
constexpr ProcOptionRules kKestranLike{kGroupKestran, false, false, false, true, true};

struct Reader : ProcOptionReader {
  using ProcOptionReader::ProcOptionReader;
  std::vector<std::string> ranges;
  bool range_error(const char* name, int32_t low) override {
    ranges.push_back(std::string(name) + ">=" + std::to_string(low));
    codes.raise(STEP_SPEC_ERROR);
    return false;
  }
};

class OptionReadingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::bind_proc_test_task(); }
  void SetUp() override {
    host::state().log.set_echo(false);
    host::state().log.clear();
    pool_ = host::create_pool(0, "proc-test");
  }
  void TearDown() override { pool_->destroy(pool_); }
  Reader reader(test::StatementBuilder& s, const ProcOptionRules& rules = kKestranLike) {
    return Reader(s.record(), kTable, rules, codes_.step_codes(), pool_);
  }
  test::RaisedCodes codes_;
  MemoryPool* pool_ = nullptr;
};

TEST(ProcOrderLetter, CodesToLetters) {
  const std::pair<int32_t, int32_t> cases[] = {{-1, 'D'}, {-2, 'F'}, {-3, 'I'}, {0, 'M'}, {-4, 'M'}, {7, 'M'}};
  for (auto [code, letter] : cases) EXPECT_EQ(proc_order_letter(code), letter) << code;
}

// Global options first, then each per-variable option at its 1-based place; places outside the
// list are passed over; MISSING by code (ZORVEL: code 0 leaves missing values out) or by presence.
TEST_F(OptionReadingTest, ClassOptionsStartFromTheGlobalOnesThenTakeEachVariablesOwn) {
  for (const ProcOptionRules* rules : {&kZorvelLike, &kKestranLike}) {
    const bool by_code = rules->class_missing_by_code;
    SCOPED_TRACE(by_code ? "ZORVEL" : "KESTRAN");
    test::StatementBuilder s(G::kSlotCount);
    s.ints(kSlotOrderGlobal, {-1, -2}, kListCodes)
        .ints(kSlotRefGlobal, {-1}, kListCodes)
        .ints(kSlotDescGlobal, {1})
        .numbers(kSlotCprefixGlobal, {2})
        .ints(kSlotMissingGlobal, {0}, kListCodes)
        .ints(kSlotParamPos, {2, 9})
        .ints(kSlotParamCodes, {-2, -2}, kListCodes)
        .ints(kSlotOrderPos, {3})
        .ints(kSlotOrderCodes, {-3}, kListCodes)
        .ints(kSlotDescPos, {1})
        .ints(kSlotLprefixPos, {2})
        .numbers(kSlotLprefixValues, {5})
        .ints(kSlotMissingPos, {1, 3})
        .ints(kSlotMissingCodes, {1, 0}, kListCodes);
    Reader r = reader(s, *rules);
    ClassVariableOptions o[3];
    ASSERT_TRUE(r.class_options(o, 3, 0));
    EXPECT_TRUE(codes_.codes.empty());
    for (int v = 0; v < 3; ++v) {
      SCOPED_TRACE(v + 1);
      EXPECT_EQ(o[v].order, v == 2 ? 'I' : 'F');  // the last global ORDER= wins
      EXPECT_EQ(o[v].coding, v == 1 ? 2 : 0);
      EXPECT_EQ(o[v].ref_kind, -1);
      EXPECT_EQ(o[v].descending, 1);
      EXPECT_EQ(o[v].cprefix, 2);
      EXPECT_EQ(o[v].lprefix, v == 1 ? 5 : -1);
      EXPECT_EQ(o[v].ref_text, nullptr);
    }
    // By code: the global code 0 and variable 3's code 0 leave missing values out, variable 1's
    // code 1 keeps them; by presence every variable keeps them.
    EXPECT_EQ(o[0].missing, 1);
    EXPECT_EQ(o[1].missing, by_code ? 0 : 1);
    EXPECT_EQ(o[2].missing, by_code ? 0 : 1);
  }
}

TEST_F(OptionReadingTest, ParamGlmMovesEveryReferenceToTheLastLevel) {
  struct Case {
    const char* what;
    const ProcOptionRules* rules;
    bool per_variable_param;
    int32_t first_ref;
    bool resets_coding;
    int messages48, messages49;
  };
  const Case cases[] = {
      {"ZORVEL with per-variable PARAM=", &kZorvelLike, true, -1, true, 1, 1},
      {"KESTRAN with per-variable PARAM=", &kKestranLike, true, -1, false, 1, 1},
      {"references already last", &kKestranLike, false, -2, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host::state().log.clear();
    test::StatementBuilder s(G::kSlotCount);
    if (c.per_variable_param) s.ints(kSlotParamPos, {1});
    Reader r = reader(s, *c.rules);
    ClassVariableOptions o[2]{};
    o[0].coding = o[1].coding = 2;
    o[0].ref_kind = c.first_ref;
    o[1].ref_kind = -2;
    r.glm_reference_levels(o, 2);
    EXPECT_EQ(o[0].ref_kind, -2);
    EXPECT_EQ(o[1].ref_kind, -2);
    EXPECT_EQ(o[0].coding, c.resets_coding ? 0 : 2);
    if (c.rules == &kKestranLike) {
      EXPECT_EQ(test::logged("PARAM= options given for single CLASS variables are kept"), c.messages48);
      EXPECT_EQ(test::logged("the reference level is the last level"), c.messages49);
    }
  }
}

TEST_F(OptionReadingTest, StatisticsAndDiagnosticsWithTheirParameters) {
  using Build = void (*)(test::StatementBuilder&);
  struct Case {
    const char* what;
    Build build;
    int32_t nmc, thin;
    bool ok;
    const char* message;  // expected in the log, or null for none
    std::vector<uint8_t> want;  // summaries, intervals, corr, cov, brief, geweke, raftery, heidelberger,
                                // autocorr, ess, mcse
    int32_t maxlag;
  };
  const Case cases[] = {
      {"nothing asked: the brief table and ESS", [](test::StatementBuilder&) {}, 1000, 1, true, nullptr,
       {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, 0},
      {"every statistic and diagnostic",
       [](test::StatementBuilder& s) { s.flag(kFlagStatAll).flag(kFlagDiagAll); }, 1000, 1, true, nullptr,
       {1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1}, 0},
      {"none of either", [](test::StatementBuilder& s) { s.flag(kFlagStatNone).flag(kFlagDiagNone); }, 1000, 1, true,
       nullptr, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
      {"the grammar's CORR and COV flags",
       [](test::StatementBuilder& s) { s.flag(G::kFlagStatCorr).flag(G::kFlagStatCov).flag(kFlagMcse); }, 1000, 1,
       true, nullptr, {0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1}, 0},
      {"a Geweke fraction of 1",
       [](test::StatementBuilder& s) { s.flag(kFlagGeweke).value(G::kSlotGewekeFrac2, 1); }, 1000, 1, false,
       "The Geweke fractions must be strictly between 0 and 1.", {}, 0},
      {"a Raftery quantile of 0",
       [](test::StatementBuilder& s) { s.flag(kFlagRaftery).value(G::kSlotRafteryQuantile, 0); }, 1000, 1, false,
       "Invalid value for the QUANTILE= parameter of the Raftery diagnostics.", {}, 0},
      {"a Raftery accuracy below 0",
       [](test::StatementBuilder& s) { s.flag(kFlagRaftery).value(G::kSlotRafteryAccuracy, -0.1); }, 1000, 1, false,
       "Invalid value for the ACCURACY (R)= parameter of the Raftery diagnostics.", {}, 0},
      {"a Heidelberger epsilon of 0",
       [](test::StatementBuilder& s) { s.flag(kFlagHeidel).value(G::kSlotHeidelEps, 0); }, 1000, 1, false,
       "Invalid value for the EPS= parameter of the Heidelberger diagnostics. The specified value must be greater",
       {}, 0},
      // 3 x floor(99 / 3) + 1 = 100 is the last iteration kept of NMC=100 THIN=3.
      {"MAXLAG= beyond the last kept draw", [](test::StatementBuilder& s) { s.value(G::kSlotMaxlag, 150); }, 100, 3,
       true, "The MAXLAG= value has been reduced to 100", {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1}, 100},
      {"MAXLAG= within the draws", [](test::StatementBuilder& s) { s.value(G::kSlotMaxlag, 40); }, 100, 3, true,
       nullptr, {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1}, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host::state().log.clear();
    codes_.codes.clear();
    test::StatementBuilder s(G::kSlotCount);
    c.build(s);
    Reader r = reader(s);
    DiagnosticOptions d{};
    EXPECT_EQ(r.statistics_and_diagnostics(&d, c.nmc, c.thin), c.ok);
    if (c.message) {
      EXPECT_EQ(test::logged(c.message), 1) << test::log_text();
    }
    if (!c.ok) {
      EXPECT_EQ(codes_.codes, std::vector<int32_t>{STEP_SPEC_ERROR});
      continue;
    }
    EXPECT_TRUE(codes_.codes.empty());
    if (!c.message) {
      EXPECT_EQ(test::log_text(), "");
    }
    const std::vector<uint8_t> got = {d.summaries, d.intervals, d.corr,         d.cov,      d.brief, d.geweke,
                                      d.raftery,   d.heidelberger, d.autocorr, d.ess, d.mcse};
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(d.summaries2, d.summaries);
    EXPECT_EQ(d.intervals2, d.intervals);
    EXPECT_EQ(d.maxlag, c.maxlag);
    // The defaults stand for what was not given.
    EXPECT_EQ(d.geweke_frac1, 0.1);
    EXPECT_EQ(d.raftery_quantile, 0.025);
    EXPECT_EQ(d.heidel_eps, 0.1);
  }

  // MAXLAG= past the largest 32-bit integer is the procedure's range message.
  test::StatementBuilder s(G::kSlotCount);
  s.value(G::kSlotMaxlag, 3e9);
  Reader r = reader(s);
  DiagnosticOptions d{};
  EXPECT_FALSE(r.statistics_and_diagnostics(&d, 100, 1));
  EXPECT_EQ(r.ranges, std::vector<std::string>{"MAXLAG>=1"});
}

// LAGS= keeps the usable lags in their order; PERCENT= and ALPHA= are sorted without repeats, a
// refused percent left out and a refused alpha replaced by 0.05; with the brief table they turn on
// the summaries and intervals they belong to.
TEST_F(OptionReadingTest, ListsKeepWhatTheyCanUse) {
  const double missing = std::numeric_limits<double>::quiet_NaN();
  test::StatementBuilder s(G::kSlotCount);
  s.numbers(G::kSlotLags, {5, -1, missing, 3e9, 2})
      .numbers(G::kSlotPercent, {50, 2.5, 150, 50})
      .numbers(G::kSlotAlpha, {0.1, 2, 0.05});
  Reader r = reader(s);
  DiagnosticOptions d{};
  d.autocorr = 1;
  d.brief = 1;
  ASSERT_TRUE(r.lists(&d));
  ASSERT_EQ(d.lag_count, 2);
  EXPECT_EQ(std::vector<int32_t>(d.lags, d.lags + 2), (std::vector<int32_t>{5, 2}));
  EXPECT_EQ(test::logged("Invalid lag value in the LAGS= option."), 3) << test::log_text();
  ASSERT_EQ(d.percent_count, 2);
  EXPECT_EQ(std::vector<double>(d.percents, d.percents + 2), (std::vector<double>{0.025, 0.5}));
  EXPECT_EQ(test::logged("Invalid specification of a percentile in the PROC KESTRAN statement (150 "), 1)
      << test::log_text();
  ASSERT_EQ(d.alpha_count, 2);
  EXPECT_EQ(std::vector<double>(d.alphas, d.alphas + 2), (std::vector<double>{0.05, 0.1}));
  EXPECT_EQ(test::logged("Invalid alpha level (2 "), 1) << test::log_text();
  EXPECT_EQ(d.summaries, 1);
  EXPECT_EQ(d.intervals, 1);
  EXPECT_TRUE(codes_.codes.empty());

  // Without autocorrelations LAGS= is not read; STATISTICS=NONE leaves PERCENT= and ALPHA= unread.
  test::StatementBuilder none(G::kSlotCount);
  none.flag(kFlagStatNone).numbers(G::kSlotLags, {4}).numbers(G::kSlotPercent, {50}).numbers(G::kSlotAlpha, {0.1});
  Reader n = reader(none);
  DiagnosticOptions e{};
  ASSERT_TRUE(n.lists(&e));
  EXPECT_EQ(e.lag_count, 0);
  EXPECT_EQ(e.lags, nullptr);
  EXPECT_EQ(e.percent_count, 0);
  EXPECT_EQ(e.alpha_count, 0);

  // A PERCENT= list without a usable value: KESTRAN gives its block back, ZORVEL keeps it empty.
  for (const ProcOptionRules* rules : {&kZorvelLike, &kKestranLike}) {
    test::StatementBuilder bad(G::kSlotCount);
    bad.numbers(G::kSlotPercent, {0, 100});
    Reader b = reader(bad, *rules);
    DiagnosticOptions f{};
    ASSERT_TRUE(b.lists(&f));
    EXPECT_EQ(f.percent_count, 0);
    EXPECT_EQ(f.percents == nullptr, rules->free_empty_percents);
  }
}

TEST_F(OptionReadingTest, LagBoundsFollowTheKeptDraws) {
  struct Case {
    int32_t maxlag;
    bool ess;
    std::vector<int32_t> lags;
    int64_t kept;
    int32_t want_maxlag, want_acf;
  };
  const Case cases[] = {
      {0, false, {}, 1000, 50, 50},     // the default without ESS or MCSE
      {0, true, {}, 1000, 250, 50},     // 500 with them, at most a quarter of the draws
      {2000, false, {}, 100, 25, 50},   // MAXLAG= within the draws, then the quarter
      {10, false, {3, 200}, 100, 10, 99},  // the largest listed lag, within the draws
      {0, false, {}, 1, 0, 1},          // one draw: no lag, and the autocorrelation bound stays 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kept);
    test::StatementBuilder s(G::kSlotCount);
    Reader r = reader(s);
    std::vector<int32_t> lags = c.lags;
    DiagnosticOptions d{};
    d.maxlag = c.maxlag;
    d.ess = c.ess;
    d.lags = lags.data();
    d.lag_count = static_cast<int32_t>(lags.size());
    r.bound_lags(&d, c.kept);
    EXPECT_EQ(d.maxlag, c.want_maxlag);
    EXPECT_EQ(d.max_acf_lag, c.want_acf);
  }
}

TEST_F(OptionReadingTest, InfTuningAndPlots) {
  struct InfCase {
    bool given;
    double value, want;
    const char* message;
  };
  const InfCase infs[] = {
      {false, 0, 1e15, nullptr},
      {true, -1e12, 1e12, nullptr},
      {true, 1e9, 0, "The INF= value 1e+09 is too small. It must not be less than 1e+10."},
      {true, 1e28, 0, "The INF= value 1e+28 is too large. It must not be greater than 1e+27."},
  };
  for (const InfCase& c : infs) {
    SCOPED_TRACE(c.value);
    host::state().log.clear();
    codes_.codes.clear();
    test::StatementBuilder s(G::kSlotCount);
    if (c.given) s.value(G::kSlotInf, c.value);
    Reader r = reader(s);
    double bound = -1;
    EXPECT_EQ(r.inf_bound(G::kSlotInf, &bound), c.message == nullptr);
    if (c.message) {
      EXPECT_EQ(test::logged(c.message), 1) << test::log_text();
      EXPECT_EQ(codes_.codes, std::vector<int32_t>{STEP_SPEC_ERROR});
    } else {
      EXPECT_EQ(bound, c.want);
    }
  }

  struct TuneCase {
    double mintune, maxtune;
    const char* message;
  };
  const TuneCase tunes[] = {
      {2, 500, nullptr},
      {3, 2, "The MAXTUNE= value must not be less than the MINTUNE= value."},
      {1, 501, "The value of the MAXTUNE= option must not be greater than 500."},
  };
  for (const TuneCase& c : tunes) {
    SCOPED_TRACE(c.maxtune);
    host::state().log.clear();
    test::StatementBuilder s(G::kSlotCount);
    Reader r = reader(s);
    EXPECT_EQ(r.tuning_phases(c.mintune, c.maxtune), c.message == nullptr);
    if (c.message) {
      EXPECT_EQ(test::logged(c.message), 1) << test::log_text();
    }
  }

  struct PlotCase {
    std::vector<int> flags;
    uint32_t kinds, layout;
  };
  const PlotCase plots[] = {
      {{}, 0, 0},
      {{kFlagPlotAll, kFlagTrace}, 0x9C, 0},
      {{kFlagTrace, kFlagDensity}, 0x14, 0},
      {{kFlagAcf, kFlagUnpack, kFlagGroupByType, kFlagSmooth, kFlagFringe}, 0x08, 0x63},
  };
  for (const PlotCase& c : plots) {
    test::StatementBuilder s(G::kSlotCount);
    for (int f : c.flags) s.flag(f);
    Reader r = reader(s);
    EXPECT_EQ(r.plot_kinds(), c.kinds);
    EXPECT_EQ(r.plot_layout(), c.layout);
  }

  // PLOTS=NONE with plots asked for all the same is a warning (code 4).
  codes_.codes.clear();
  test::StatementBuilder none(G::kSlotCount);
  none.flag(kFlagPlotNone);
  Reader r = reader(none);
  EXPECT_TRUE(r.plots_none(false));
  EXPECT_TRUE(codes_.codes.empty());
  EXPECT_TRUE(r.plots_none(true));
  EXPECT_EQ(codes_.codes, std::vector<int32_t>{STEP_WARNING});
  test::StatementBuilder some(G::kSlotCount);
  Reader p = reader(some);
  EXPECT_FALSE(p.plots_none(true));
}

}  // namespace
}  // namespace zyl
