// The output stages of a ZORVEL BY group run through the stand-in host: model information first,
// then the posterior tables in the stage's order as the options ask for them, their parameter rows,
// the interval settings that reach delivery, and a step without a statistics object.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/abi/posterior_stats.h"
#include "host/binding.h"
#include "output/model_info.h"
#include "platform/host_state.h"
#include "platform/rdv.h"
#include "records/zorvel_run_context.h"
#include "shell/session.h"
#include "step_harness.h"

namespace zyl {
namespace {

bool g_drop_bstat = false;

// How the step's statistics extension is made to fail.
enum class StatsFault { None, Create, Prepare };
StatsFault g_stats_fault = StatsFault::None;

using CreateFn = PosteriorStatsObject* (*)(ExtensionInstance*, const StatsCreateRequest*, void*);
CreateFn g_real_create = nullptr;
PosteriorStatsOps g_failing_ops{};

int32_t failing_prepare(PosteriorStatsObject*) { return 1; }

PosteriorStatsObject* faulty_create(ExtensionInstance* e, const StatsCreateRequest* req, void* journal) {
  if (g_stats_fault == StatsFault::Create) return nullptr;
  PosteriorStatsObject* o = g_real_create(e, req, journal);
  if (o) {
    g_failing_ops = *o->ops;
    g_failing_ops.prepare = &failing_prepare;
    o->ops = &g_failing_ops;
  }
  return o;
}

// The columns of every display table the step destroys, by table name (recorded when asked for).
bool g_record_columns = false;
std::vector<std::pair<std::string, std::vector<std::string>>> g_table_columns;
TableFactoryOps g_recording_ops{};
void (*g_real_destroy)(TableFactory*, void*, void*, OutputTable**) = nullptr;

void recording_destroy(TableFactory* f, void* a, void* b, OutputTable** t) {
  if (t && *t && (*t)->name) {
    std::vector<std::string> names;
    for (const OutputColumn* c = (*t)->first_column; c; c = c->next)
      names.push_back(std::string(c->name ? c->name : "") + (c->formatted ? "*" : ""));
    g_table_columns.emplace_back((*t)->name, std::move(names));
  }
  g_real_destroy(f, a, b, t);
}

void prepare_posterior_stage(RunContext* ctx) {
  if (g_record_columns && ctx->table_factory) {
    auto* f = ctx->table_factory;
    g_recording_ops = *f->ops;
    g_real_destroy = f->ops->destroy;
    g_recording_ops.destroy = &recording_destroy;
    f->ops = &g_recording_ops;
  }
  if (g_drop_bstat && ctx->bstat_ext) {
    ctx->bstat_ext->release(ctx->bstat_ext);
    ctx->bstat_ext = nullptr;
  }
  if (g_stats_fault != StatsFault::None && ctx->bstat_ext) {
    auto** slot = reinterpret_cast<void**>(ctx->bstat_ext) + kBstatCreateSlot / sizeof(void*);
    g_real_create = reinterpret_cast<CreateFn>(*slot);
    *slot = reinterpret_cast<void*>(&faulty_create);
  }
}

class PosteriorStageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::linked_zorvproc();
    std::ostringstream csv;
    csv << "x,y\n";
    for (int i = 0; i < 40; ++i) csv << i << "," << 2.0 + 0.5 * i + std::sin(1.7 * i) << "\n";
    work_.write("d.csv", csv.str());
    g_drop_bstat = false;
    g_stats_fault = StatsFault::None;
    g_record_columns = false;
    g_table_columns.clear();
    drv_set_session_hook(&prepare_posterior_stage);
    first_ = host::delivered_tables().size();
    trace_ = (work_.path() / "trace.json").string();
  }
  void TearDown() override {
    drv_set_session_hook(nullptr);
    host::release_step_rdv();
  }

  // Runs the step with the PROC options and returns the templates of the tables it delivered.
  std::vector<std::string> run(const std::string& options, int32_t expected_code = 0,
                               const std::string& head = "proc zorvel data=d seed=3 nbi=50 nmc=400 ") {
    std::string error;
    EXPECT_TRUE(host::open_rdv_trace(trace_, error)) << error;
    testing::internal::CaptureStdout();
    host::StepResult r = test::run_zorvel({head + options, "model y = x"});
    listing_ = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(host::close_rdv_trace());
    EXPECT_EQ(r.code, expected_code);
    EXPECT_EQ(r.leaked_pools, 0u);
    std::vector<std::string> out;
    const auto& tables = host::delivered_tables();
    for (size_t i = first_; i < tables.size(); ++i) {
      const std::string& t = tables[i].template_name;
      if (t.rfind("Stat.Zorvel.", 0) == 0) out.push_back(t.substr(12));
    }
    first_ = tables.size();
    return out;
  }
  const host::RenderedTable& last(const std::string& name) {
    const auto& tables = host::delivered_tables();
    for (size_t i = tables.size(); i-- > 0;)
      if (tables[i].template_name == "Stat.Zorvel." + name) return tables[i];
    static host::RenderedTable none;
    ADD_FAILURE() << "no table " << name;
    return none;
  }
  std::string trace_text() {
    std::ifstream in(trace_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  test::WorkFolder work_;
  size_t first_ = 0;
  std::string trace_, listing_;
};

// Keeps the output tables only (not the prior tables of the parameter set-up).
std::vector<std::string> outputs(const std::vector<std::string>& all) {
  std::vector<std::string> out;
  for (const std::string& t : all)
    if (t != "CoeffPrior" && t != "ScalePrior" && t.find("Prior") == std::string::npos) out.push_back(t);
  return out;
}

TEST_F(PosteriorStageTest, TablesComeInTheStageOrderAsTheOptionsAskForThem) {
  struct Case {
    const char* options;
    std::vector<std::string> tables;
  };
  const Case cases[] = {
      // The defaults: the brief summary and the effective sample sizes.
      {"", {"ModelInfo", "NObs", "PostSumInt", "ESS"}},
      // Without LAGS= the autocorrelations are at lags 1, 5, 10 and 50.
      {"statistics=all diagnostics=all",
       {"ModelInfo", "NObs", "PostSummaries", "PostIntervals", "CovMatrix", "CorrMatrix", "AutoCorr", "ESS", "MCSE",
        "Geweke", "Raftery", "Heidelberger"}},
      // Lags asked for give AutoCorr in its place; no diagnostics leave the summaries alone.
      {"statistics=summary diagnostics=(autocorr(lags=(1 5 10 50)) geweke)",
       {"ModelInfo", "NObs", "PostSummaries", "AutoCorr", "Geweke"}},
      {"statistics=(cov corr) diagnostics=none", {"ModelInfo", "NObs", "CovMatrix", "CorrMatrix"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    EXPECT_EQ(outputs(run(c.options)), c.tables);
  }
  const host::RenderedTable& ac = last("AutoCorr");
  ASSERT_EQ(ac.rows.size(), 3u);
  EXPECT_EQ(ac.rows[0][0], "Intercept");
  EXPECT_EQ(ac.rows[1][0], "x");
  EXPECT_EQ(ac.rows[2][0], "Scale");
}

TEST_F(PosteriorStageTest, SummaryRowsNameEachParameterAndCountTheKeptDraws) {
  run("statistics(percent=(5 50 95))=summary diagnostics=none");
  const host::RenderedTable& t = last("PostSummaries");
  ASSERT_EQ(t.rows.size(), 3u);
  std::vector<std::string> headers;
  for (const auto& c : t.columns) headers.push_back(c.label);
  // Parameter (the template shows one name column), N, Mean, StdDev and one quantile column per
  // percent.
  EXPECT_EQ(headers.size(), 7u);
  EXPECT_EQ(t.rows[1][0], "x");
  EXPECT_EQ(t.rows[1][1], "400");
  // The slope's posterior mean lies near the least-squares slope.
  EXPECT_NEAR(std::stod(t.rows[1][2]), 0.5, 0.05);
}

TEST_F(PosteriorStageTest, TheIntervalSettingsReachDeliveryInAscendingOrder) {
  // ALPHA=(0.1 0.05): the statistics object returns 0.05 first, so PostSumInt shows 95.
  run("statistics(alpha=(0.1 0.05))=brief diagnostics=none");
  EXPECT_NE(trace_text().find("\"value\":\"prob\"},{\"tag\":287,\"kind\":5,\"value\":95}"), std::string::npos);
  run("statistics(alpha=0.1)=brief diagnostics=none");
  EXPECT_NE(trace_text().find("\"value\":\"prob\"},{\"tag\":287,\"kind\":5,\"value\":90}"), std::string::npos);
  // Two alphas give two interval rows per parameter.
  run("statistics(alpha=(0.1 0.05))=interval diagnostics=none");
  EXPECT_EQ(last("PostIntervals").rows.size(), 6u);
}

TEST_F(PosteriorStageTest, WithoutAStatisticsObjectTheStepEndsWithNoPosteriorTable) {
  g_drop_bstat = true;
  std::vector<std::string> tables = outputs(run("statistics=all", 1016));
  EXPECT_EQ(tables, (std::vector<std::string>{"ModelInfo", "NObs"}));
  EXPECT_EQ(listing_.find("Posterior Summaries"), std::string::npos);
}

TEST_F(PosteriorStageTest, AFailedStatisticsObjectLeavesNoHalfPrintedTable) {
  // No object: the step fails with 1016; a failed prepare ends the stage with 0 and no table. Either
  // way every data object that was opened was also released and nothing of a posterior table shows.
  // The group goes on after a failed prepare: its DIC still shows.
  struct Case {
    StatsFault fault;
    int32_t code;
    std::vector<std::string> tables;
  };
  for (const Case& c : {Case{StatsFault::Create, 1016, {"ModelInfo", "NObs"}},
                        Case{StatsFault::Prepare, 0, {"ModelInfo", "NObs", "DIC"}}}) {
    g_stats_fault = c.fault;
    std::vector<std::string> tables = outputs(run("statistics=all diagnostics=all dic", c.code));
    EXPECT_EQ(tables, c.tables) << static_cast<int>(c.fault);
    for (const char* title : {"Posterior Summaries", "Posterior Intervals", "Effective Sample", "Estimated G"})
      EXPECT_EQ(listing_.find(title), std::string::npos) << listing_;
    const std::string trace = trace_text();
    size_t opened = 0, released = 0;
    for (size_t at = 0; (at = trace.find("\"value\":\"data\"", at)) != std::string::npos; ++at) ++opened;
    for (size_t at = 0; (at = trace.find("\"method\":428", at)) != std::string::npos; ++at) ++released;
    EXPECT_EQ(opened, released) << static_cast<int>(c.fault);
  }
}

TEST_F(PosteriorStageTest, ParameterTablesCarryTheFixedEffectsClassVariablesUnshown) {
  // g (character) and h (numeric) are CLASS variables of the fixed effects, k only of none: every
  // parameter table gets one formatted column per fixed-effect CLASS variable after the five
  // leading ones, and delivery shows none of them.
  std::ostringstream csv;
  csv << "g,h,k,x,y\n";
  for (int i = 0; i < 36; ++i)
    csv << "abc"[i % 3] << "," << 10 * (i % 2) << "," << i % 4 << "," << i << "," << 1.0 + 0.1 * i + std::sin(i) << "\n";
  work_.write("cv.csv", csv.str());
  g_record_columns = true;
  testing::internal::CaptureStdout();
  host::StepResult r = test::run_zorvel({"proc zorvel data=cv seed=2 nbi=20 nmc=200 statistics=all diagnostics=all",
                                         "class g h k", "model y = g x*h g*h"});
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(r.code, 0);
  const std::vector<std::string> leading{"Parameter", "Subject", "Group", "ParameterName", "Effect", "g*", "h*"};
  std::set<std::string> seen;
  for (const auto& [name, columns] : g_table_columns) {
    if (name == "ModelInfo" || name == "NObs" || name == "ClassLevels") continue;
    seen.insert(name);
    ASSERT_GE(columns.size(), leading.size()) << name;
    EXPECT_EQ(std::vector<std::string>(columns.begin(), columns.begin() + 7), leading) << name;
    for (size_t c = 7; c < columns.size(); ++c) EXPECT_NE(columns[c].back(), '*') << name;
  }
  EXPECT_EQ(seen, (std::set<std::string>{"PostSummaries", "PostIntervals", "Cov", "Corr", "AutoCorr", "ESS", "MCSE",
                                         "Geweke", "Raftery", "Heidelberger"}));
  for (const char* name : {"PostSummaries", "CovMatrix", "ESS", "Heidelberger"}) {
    for (const auto& c : last(name).columns) EXPECT_TRUE(c.name != "g" && c.name != "h") << name;
  }
  // The values still land in their own columns: N is the kept draws, PostSummaries' first row the
  // intercept.
  EXPECT_EQ(last("PostSummaries").rows[0][0], "Intercept");
  EXPECT_EQ(last("PostSummaries").rows[0][1], "200");
}

TEST_F(PosteriorStageTest, ModelInformationDescribesTheModelAndItsObservations) {
  run("diagnostics=none");
  const host::RenderedTable& info = last("ModelInfo");
  std::vector<std::string> rows;
  for (const auto& r : info.rows) rows.push_back(r[0] + "=" + r[1]);
  EXPECT_EQ(rows, (std::vector<std::string>{"Data Set=WORK.D", "Response Variable=y", "Distribution=Normal",
                                            "Link Function=Identity", "Fixed Effects Included=Yes",
                                            "Random Effects Included=No", "Sampling Algorithm=Conjugate",
                                            "Burn-In Size=50", "Simulation Size=400", "Thinning=1",
                                            "Random Number Seed=3", "Number of Threads=1"}));
  const host::RenderedTable& nobs = last("NObs");
  ASSERT_EQ(nobs.rows.size(), 2u);
  EXPECT_EQ(nobs.rows[0][0], "Number of Observations Read");
  EXPECT_EQ(nobs.rows[0].back(), "40");
  EXPECT_EQ(nobs.rows[1][0], "Number of Observations Used");

  // A seed longer than every text of the column keeps all its digits.
  run("diagnostics=none", 0, "proc zorvel data=d seed=1234567890 nbi=5 nmc=10 ");
  bool seed_row = false;
  for (const auto& r : last("ModelInfo").rows)
    if (r[0] == "Random Number Seed") seed_row = r[1] == "1234567890";
  EXPECT_TRUE(seed_row);
}

TEST_F(PosteriorStageTest, ClassLevelsListTheLevelsWithinTheirLimits) {
  // g has 3 short levels, h 150 levels of eight characters (1,349 characters joined).
  std::ostringstream csv;
  std::string all;
  csv << "g,h,y\n";
  for (int i = 0; i < 150; ++i) {
    csv << "abc"[i % 3] << ",LEVEL" << 100 + i << "," << i % 7 << "\n";
    all += (i ? " LEVEL" : "LEVEL") + std::to_string(100 + i);
  }
  work_.write("c.csv", csv.str());
  auto step = [&](const std::string& options) {
    host::state().log.clear();
    testing::internal::CaptureStdout();
    host::StepResult r =
        test::run_zorvel({"proc zorvel data=c nbi=5 nmc=20 diagnostics=none " + options, "class g h", "model y = g"});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.code, 0);
  };
  step("");
  const host::RenderedTable& t = last("ClassLevels");
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.rows[0], (std::vector<std::string>{"g", "3", "a b c"}));
  EXPECT_EQ(t.rows[1][0], "h");
  EXPECT_EQ(t.rows[1][1], "150");
  // Cut at exactly 1,024 characters, the last three replaced by "...".
  EXPECT_EQ(t.rows[1][2], all.substr(0, 1021) + "...");

  // A limit below h's levels: a note and no row for h, g still listed.
  const size_t before = host::delivered_tables().size();
  step("noclprint=10");
  const host::RenderedTable& limited = last("ClassLevels");
  ASSERT_GT(host::delivered_tables().size(), before);
  ASSERT_EQ(limited.rows.size(), 1u);
  EXPECT_EQ(limited.rows[0][0], "g");
  EXPECT_TRUE(host::state().log.contains("NOTE: Class levels for h are not printed because of excessive size."));
}

TEST_F(PosteriorStageTest, ResponseProfileCountsTheLevelsOfABinaryResponse) {
  // 23 rows: "no" at every third row (8), "yes" elsewhere (15); one missing response is not counted.
  std::ostringstream csv;
  csv << "r,x\n";
  int yes = 0, no = 0;
  for (int i = 0; i < 23; ++i) {
    const bool n = i % 3 == 0;
    (n ? no : yes) += 1;
    csv << (n ? "no" : "yes") << "," << std::sin(0.9 * i) << "\n";
  }
  csv << ",0.5\n";
  work_.write("b.csv", csv.str());
  struct Case {
    std::string model, note;
  };
  for (const Case& c : {Case{"model r(event='yes') = x / dist=binary", "The probability modeled is r = yes."},
                        Case{"model r(event='no') = x / dist=binary", "The probability modeled is r = no."}}) {
    testing::internal::CaptureStdout();
    host::StepResult r = test::run_zorvel({"proc zorvel data=b seed=1 nbi=20 nmc=50 diagnostics=none", c.model});
    const std::string listing = testing::internal::GetCapturedStdout();
    ASSERT_EQ(r.code, 0) << listing;
    const host::RenderedTable& t = last("ResponseProfile");
    EXPECT_EQ(t.title, "Response Profile");
    ASSERT_EQ(t.columns.size(), 3u);
    EXPECT_EQ(t.columns[1].label, "r");
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_EQ(t.rows[0], (std::vector<std::string>{"1", "no", std::to_string(no)}));
    EXPECT_EQ(t.rows[1], (std::vector<std::string>{"2", "yes", std::to_string(yes)}));
    EXPECT_EQ(t.footnote, c.note);
  }
  // A normal response has no profile.
  first_ = host::delivered_tables().size();
  EXPECT_EQ(outputs(run("diagnostics=none")), (std::vector<std::string>{"ModelInfo", "NObs", "PostSumInt"}));
}

TEST_F(PosteriorStageTest, RandomEffectRowsShowGroupsAndOnlyTheMonitoredSubjects) {
  // Six subjects in two groups; MONITOR=(2 5) leaves the other four subjects' effects out.
  std::ostringstream csv;
  csv << "s,grp,x,y\n";
  for (int s = 1; s <= 6; ++s)
    for (int x = 0; x < 5; ++x)
      csv << s << "," << (s <= 3 ? "A" : "B") << "," << x << "," << 1 + 0.5 * x + std::sin(s * x + s) << "\n";
  work_.write("rg.csv", csv.str());
  testing::internal::CaptureStdout();
  host::StepResult r =
      test::run_zorvel({"proc zorvel data=rg seed=1 nbi=5 nmc=20 statistics=summary diagnostics=none", "class s grp",
                        "model y = x", "random intercept / subject=s group=grp monitor=(2 5) g"});
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.code, 0);
  const host::RenderedTable& t = last("PostSummaries");
  std::vector<std::string> headers;
  for (const auto& c : t.columns) headers.push_back(c.name);
  ASSERT_GE(headers.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(headers.begin(), headers.begin() + 4),
            (std::vector<std::string>{"Parameter", "Subject", "Group", "N"}));
  std::vector<std::string> rows;
  for (const auto& row : t.rows) rows.push_back(row[0] + "|" + row[1] + "|" + row[2]);
  EXPECT_EQ(rows, (std::vector<std::string>{"Intercept||", "x||", "Scale||", "Random Var||grp A", "Random Var||grp B",
                                            "Intercept|s 2|", "Intercept|s 5|"}));
  // One G matrix row per GROUP= level.
  EXPECT_EQ(last("G").rows.size(), 2u);
}

TEST_F(PosteriorStageTest, EstimatesReadTheirOwnColumnsAfterAnExponentiatedRow) {
  // 'slope' is the coefficient of x itself, one column after the exponentiated row's ExpMean.
  std::string error;
  ASSERT_TRUE(host::open_rdv_trace(trace_, error)) << error;
  testing::internal::CaptureStdout();
  host::StepResult r =
      test::run_zorvel({"proc zorvel data=d seed=3 nbi=20 nmc=300 statistics(alpha=0.1)=summary "
                        "diagnostics=none",
                        "model y = x", "estimate 'at 2' intercept 1 x 2 / exp e", "estimate 'slope' x 1"});
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(host::close_rdv_trace());
  EXPECT_EQ(r.code, 0);
  const host::RenderedTable& summaries = last("PostSummaries");
  const host::RenderedTable& est = last("Estimates");
  ASSERT_EQ(est.rows.size(), 2u);
  EXPECT_EQ(est.rows[0][0], "at 2");
  EXPECT_NE(est.rows[0][5], ".");  // ExpMean
  EXPECT_EQ(est.rows[1][0], "slope");
  EXPECT_EQ(est.rows[1][1], summaries.rows[1][2]);  // the mean of x
  EXPECT_EQ(est.rows[1][2], summaries.rows[1][3]);  // and its standard deviation
  EXPECT_EQ(est.rows[1][5], ".");
  EXPECT_NE(trace_text().find("\"value\":\"Prob\"},{\"tag\":287,\"kind\":5,\"value\":90}"), std::string::npos);
  // The coefficient table of the first row: the L coefficients over the design columns.
  const host::RenderedTable& coef = last("Coef");
  ASSERT_EQ(coef.rows.size(), 2u);
  EXPECT_EQ(coef.rows[0], (std::vector<std::string>{"1", "Intercept", "1"}));
  EXPECT_EQ(coef.rows[1], (std::vector<std::string>{"1", "x", "2"}));
}

TEST_F(PosteriorStageTest, TheGMatrixHoldsThePosteriorMeansOfItsParameters) {
  std::ostringstream csv;
  csv << "s,x,y\n";
  for (int s = 1; s <= 8; ++s)
    for (int x = 0; x < 6; ++x) csv << s << "," << x << "," << 1 + (0.5 + 0.1 * s) * x + std::sin(s * x + s) << "\n";
  work_.write("re.csv", csv.str());
  testing::internal::CaptureStdout();
  host::StepResult r =
      test::run_zorvel({"proc zorvel data=re seed=2 nbi=50 nmc=400 statistics=summary diagnostics=none", "class s",
                        "model y = x", "random intercept x / subject=s type=un g gcorr"});
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(r.code, 0);
  const host::RenderedTable& sum = last("PostSummaries");
  auto mean_of = [&](const std::string& name) {
    for (const auto& row : sum.rows)
      if (row[0] == name) return std::stod(row[2]);
    ADD_FAILURE() << "no row " << name;
    return 0.0;
  };
  auto sum_text = [&](const std::string& name) {
    for (const auto& row : sum.rows)
      if (row[0] == name) return row[2];
    return std::string();
  };
  const double v11 = mean_of("Random UN(1,1)"), v21 = mean_of("Random UN(2,1)"), v22 = mean_of("Random UN(2,2)");
  const host::RenderedTable& g = last("G");
  const host::RenderedTable& gc = last("GCorr");
  ASSERT_EQ(g.rows.size(), 2u);
  ASSERT_EQ(gc.rows.size(), 2u);
  // Both tables print the same means in eight columns.
  EXPECT_EQ(g.rows[0][1], sum_text("Random UN(1,1)"));
  EXPECT_EQ(g.rows[1][1], sum_text("Random UN(2,1)"));
  EXPECT_EQ(g.rows[0][2], sum_text("Random UN(2,1)"));
  EXPECT_EQ(g.rows[1][2], sum_text("Random UN(2,2)"));
  EXPECT_EQ(gc.rows[0][1], "1");
  // The correlation of the printed (rounded) means, to the printed digits.
  EXPECT_NEAR(std::stod(gc.rows[1][1]), v21 / std::sqrt(v11 * v22), 1e-5);
}

TEST_F(PosteriorStageTest, ANonEstimableRowShowsMissingValues) {
  work_.write("cl.csv", "g,y\nc,1\na,2\nb,3\nc,4\na,2.5\nb,3.3\n");
  testing::internal::CaptureStdout();
  host::StepResult r = test::run_zorvel({"proc zorvel data=cl seed=1 nbi=5 nmc=50 diagnostics=none", "class g",
                                         "model y = g", "estimate 'ga' g 1 0 0", "estimate 'ga-gb' g 1 -1 0"});
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.code, 0);
  const host::RenderedTable& est = last("Estimates");
  ASSERT_EQ(est.rows.size(), 2u);
  EXPECT_EQ(est.rows[0], (std::vector<std::string>{"ga", ".", ".", ".", "."}));
  EXPECT_NE(est.rows[1][1], ".");
}

TEST_F(PosteriorStageTest, CoefficientTablesAreCountedOverTheWholeStep) {
  std::ostringstream csv;
  csv << "g,x,y\n";
  for (int i = 0; i < 30; ++i) csv << i / 15 << "," << i % 15 << "," << 1 + 0.5 * (i % 15) + std::sin(i) << "\n";
  work_.write("b.csv", csv.str());
  testing::internal::CaptureStdout();
  host::StepResult r = test::run_zorvel({"proc zorvel data=b nbi=5 nmc=20 diagnostics=none", "by g", "model y = x",
                                         "estimate 'a' x 1 / e", "estimate 'b' intercept 1 / e"});
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.code, 0);
  std::vector<std::string> counters;
  const auto& tables = host::delivered_tables();
  for (size_t i = first_; i < tables.size(); ++i)
    if (tables[i].template_name == "Stat.Zorvel.Coef") counters.push_back(tables[i].rows[0][0]);
  EXPECT_EQ(counters, (std::vector<std::string>{"1", "2", "3", "4"}));
}

TEST(ClassLevelsJoin, FillsAtMostTheFormatBuffer) {
  EXPECT_EQ(out_join_levels({"a", "bb", "c"}), "a bb c");
  EXPECT_EQ(out_join_levels({}), "");
  // Exactly 1,024 characters also end in "...".
  const std::string exact = out_join_levels({std::string(1024, 'x')});
  EXPECT_EQ(exact, std::string(1021, 'x') + "...");
  EXPECT_EQ(out_join_levels({std::string(1023, 'x')}), std::string(1023, 'x'));
  const std::string cut = out_join_levels({std::string(1020, 'x'), "abcdef"});
  EXPECT_EQ(cut.size(), 1024u);
  EXPECT_EQ(cut, std::string(1020, 'x') + " ...");
}

}  // namespace
}  // namespace zyl
