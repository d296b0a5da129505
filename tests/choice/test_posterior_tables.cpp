// The posterior outputs of a choice BY group over stored draws of a multinomial logit: summaries,
// intervals and diagnostics against R's coda on the same draws, DIC against -2 x mean LogLike and
// R's clogit at the posterior means, the hit probability, and the PREDDIST probabilities of every
// draw across BY groups (a failed group's BY values skipped), also for the new choice sets of a
// COVARIATES= data set against R's from the same OUTPOST draws, and the rows it cannot take.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "records/kestran_model_spec.h"
#include "choice/posterior_rows.h"
#include "choice/posterior_tables.h"
#include "choice/stages.h"
#include "choice_harness.h"
#include "table_rows.h"
#include "design/param_setup.h"
#include "host/abi/levelization.h"
#include "host/abi/output_table.h"
#include "host/abi/types.h"
#include "platform/rdv.h"

namespace zyl {
namespace {

using Rows = std::vector<std::vector<double>>;

Rows g_draws;        // written into ByPostSample in place of the sampler's draws
std::map<int32_t, Rows> g_group_draws;  // the same per BY group, ahead of g_draws
Rows g_seen_posterior_tables;         // what the posterior stage found in ByPostSample
bool g_marks_left = false;

// The stored draws become the group's sample, with the DIC sums the sampler would have made.
void write_draws(ChoiceRunContext* ctx, const Rows& draws) {
  auto* table = ctx->post_sample;
  auto* spec = ctx->model_spec;
  auto* dic = static_cast<DicRecord*>(ctx->dic_record);
  const int32_t p = spec->parameter_counts[0];
  static std::vector<double> sums;
  sums.assign(static_cast<size_t>(p), 0.0);
  double loglik = 0;
  for (const auto& row : draws) {
    OutputColumn* c = table->first_column;
    for (double v : row) {
      if (!c) break;
      c->ops->set_value(c, &v, 1);
      c = c->next;
    }
    table->ops->commit_row(table);
    for (int32_t i = 0; i < p; ++i) sums[static_cast<size_t>(i)] += row[static_cast<size_t>(i) + 1];
    loglik += row[static_cast<size_t>(p) + 1];
  }
  table->ops->finish(table);
  ctx->kept_draws = static_cast<int64_t>(draws.size());
  if (dic) {
    dic->parameter_sums = sums.data();
    dic->parameters = spec->current_parameters;
    dic->loglik_sum = loglik;
    dic->kept_draws = static_cast<int32_t>(draws.size());
    dic->parameter_count = p;
    ch_post_compute_dic(dic, ctx, ctx->sampler_work ? &ctx->sampler_work->random : nullptr);
  }
}

int32_t g_fail_group = 0;  // the group whose sampler fails
int64_t g_allocation_total = 0;

// The levelization's operations with the column count refused, as a host may refuse a property.
bool g_refuse_columns = false;
const LevOps* g_real_lev_ops = nullptr;
LevOps g_refusing_lev_ops{};
int32_t refuse_column_count(LevInstance* lev, LevModelRecord* model, int32_t code, void* out) {
  if (code == kLevPropColumns) return static_cast<int32_t>(kLevStatusRefused);
  return g_real_lev_ops->property(lev, model, code, out);
}

int32_t hook_posterior_tables(const char* stage, ChoiceRunContext* ctx, int32_t group) {
  const std::string s = stage;
  if (s == "smp_dispatch" && group == g_fail_group) return -1;
  if (s == "smp_dispatch" && (!g_draws.empty() || g_group_draws.count(group))) {
    write_draws(ctx, g_group_draws.count(group) ? g_group_draws[group] : g_draws);
    return kChoiceStageSkip;
  }
  if (s == "out_print_dic") {
    // The stage before has ended: no column may still be left out of the statistics.
    if (auto* t = ctx->post_sample)
      for (OutputColumn* c = t->first_column; c; c = c->next)
        if (c->flags & kColumnNotAnalysis) g_marks_left = true;
  }
  if (s == "out_build_hitprob") g_allocation_total = ctx->allocation_total;
  if (LevInstance* lev = ctx->levelization; lev && g_refuse_columns) {
    if (s == "out_posterior_predictive" && lev->ops != &g_refusing_lev_ops) {
      g_real_lev_ops = lev->ops;
      g_refusing_lev_ops = *lev->ops;
      g_refusing_lev_ops.property = &refuse_column_count;
      lev->ops = &g_refusing_lev_ops;
    } else if (s == "pso_save_group_result" && lev->ops == &g_refusing_lev_ops) {
      lev->ops = g_real_lev_ops;
    }
  }
  if (s == "out_print_posterior_results") g_seen_posterior_tables = test::table_rows(ctx->post_sample);
  return 0;
}

Rows read_csv(const std::string& name) {
  Rows rows;
  for (const auto& cells : test::reference_rows(name)) {
    std::vector<double> row;
    for (const auto& c : cells) row.push_back(std::strtod(c.c_str(), nullptr));
    rows.push_back(row);
  }
  return rows;
}

// R's statistics by (parameter, statistic, argument).
std::map<std::string, double> reference(const std::string& name) {
  std::map<std::string, double> ref;
  for (const auto& cells : test::reference_rows(name))
    if (cells.size() == 4) ref[cells[0] + "/" + cells[1] + "/" + cells[2]] = std::strtod(cells[3].c_str(), nullptr);
  return ref;
}

// A printed cell agrees with R to the digits it shows.
void expect_printed(const std::string& cell, double want, const std::string& what) {
  const double got = std::strtod(cell.c_str(), nullptr);
  // Half a unit of the last digit shown (an exponent form keeps the relative bound).
  const size_t point = cell.find('.');
  const bool exponent = cell.find_first_of("eE") != std::string::npos;
  const int decimals = point == std::string::npos || exponent ? 0 : static_cast<int>(cell.size() - point - 1);
  const double half_unit = exponent ? 5e-6 * std::fabs(want) : 0.5 * std::pow(10.0, -decimals);
  EXPECT_NEAR(got, want, half_unit * (1 + 1e-9) + 1e-15) << what << ": printed " << cell;
}

class PosteriorTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::linked_kestproc();
    ch_set_stage_hook(&hook_posterior_tables);
    g_marks_left = false;
  }
  void TearDown() override {
    ch_set_stage_hook(nullptr);
    g_draws.clear();
    g_group_draws.clear();
    g_seen_posterior_tables.clear();
    g_fail_group = 0;
    g_allocation_total = 0;
    g_refuse_columns = false;
  }
  test::WorkFolder work_;
};

// mnl_draws_pin.csv is a pin, not a reference: the logit sampler's own kept draws at seed 5, which
// the table tests below feed in place of the sampler's. Here the sampler must still give them
// digit for digit; ZYL_DUMP_DRAWS=path writes them anew instead (after a deliberate change of draws).
TEST_F(PosteriorTablesTest, SamplerStillGivesThePinnedDraws) {
  work_.write("d.csv", test::data_file("mnl_sets.csv"));
  auto r = test::run_kestran({"proc kestran data=d seed=5 nbi=100 nmc=500 logpost", "class set",
                              "model choice = x1 x2 / choiceset=(set)"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  std::ostringstream made;
  made << "Iteration,x1,x2,LogLike,LogPost\n";
  made.precision(17);
  for (const auto& row : g_seen_posterior_tables) {
    for (size_t k = 0; k < row.size(); ++k) made << (k ? "," : "") << row[k];
    made << "\n";
  }
  if (const char* out = std::getenv("ZYL_DUMP_DRAWS")) {
    std::ofstream(out) << made.str();
    GTEST_SKIP() << "written to " << out;
  }
  std::istringstream got(made.str()), want(test::data_file("mnl_draws_pin.csv"));
  std::string g, w;
  int lines = 0;
  while (std::getline(want, w)) {
    if (!w.empty() && w.back() == '\r') w.pop_back();
    ASSERT_TRUE(std::getline(got, g)) << "missing: " << w;
    EXPECT_EQ(g, w) << "line " << lines;
    ++lines;
  }
  EXPECT_EQ(lines, 501);
  EXPECT_FALSE(std::getline(got, g)) << "not pinned: " << g;
}

// The cell of a delivered table under the column of that name.
std::string cell(const host::RenderedTable& t, size_t row, const std::string& column) {
  for (size_t k = 0; k < t.columns.size(); ++k)
    if (t.columns[k].name == column && row < t.rows.size() && k < t.rows[row].size()) return t.rows[row][k];
  ADD_FAILURE() << t.name << " has no column " << column;
  return {};
}

const host::RenderedTable* last_delivered(const std::string& name) {
  const auto& tables = host::delivered_tables();
  for (auto it = tables.rbegin(); it != tables.rend(); ++it)
    if (it->name == name) return &*it;
  return nullptr;
}

TEST_F(PosteriorTablesTest, LogitTablesEqualCodaOnTheSameDraws) {
  g_draws = read_csv("mnl_draws_pin.csv");
  ASSERT_EQ(g_draws.size(), 500u);
  const auto ref = reference("posterior_tables_reference.csv");
  ASSERT_FALSE(ref.empty());
  work_.write("d.csv", test::data_file("mnl_sets.csv"));
  const size_t before = host::delivered_tables().size();
  auto r = test::run_kestran({"proc kestran data=d seed=5 nbi=100 nmc=500 logpost dic "
                              "stats=(summary interval cov corr) diag=(autocorr(lags=1 5 10 50) geweke)",
                              "class set", "model choice = x1 x2 / choiceset=(set)"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  EXPECT_TRUE(r.logged("Beginning calculation of summary and diagnostics statistics."));
  EXPECT_FALSE(g_marks_left);
  ASSERT_EQ(g_seen_posterior_tables.size(), 500u);
  // The kestran tables of this step, in delivery order.
  std::vector<std::string> names;
  const auto& all = host::delivered_tables();
  for (size_t k = before; k < all.size(); ++k) names.push_back(all[k].name);
  ASSERT_GE(names.size(), 7u);
  const std::vector<std::string> posterior(names.end() - 7, names.end());
  EXPECT_EQ(posterior, (std::vector<std::string>{"PostSummaries", "PostIntervals", "Cov", "Corr", "AutoCorr",
                                                  "Geweke", "DIC"}))
      << "all tables: " << ::testing::PrintToString(names);

  const auto* sum = last_delivered("PostSummaries");
  ASSERT_NE(sum, nullptr);
  EXPECT_EQ(sum->template_name, "Stat.Kestran.PostSummaries");
  ASSERT_EQ(sum->rows.size(), 2u);
  const char* params[2] = {"x1", "x2"};
  for (size_t i = 0; i < 2; ++i) {
    const std::string p = params[i];
    EXPECT_EQ(cell(*sum, i, "Parameter"), p);
    EXPECT_EQ(cell(*sum, i, "N"), "500");
    expect_printed(cell(*sum, i, "Mean"), ref.at(p + "/mean/0"), p + " mean");
    expect_printed(cell(*sum, i, "StdDev"), ref.at(p + "/sd/0"), p + " sd");
    expect_printed(cell(*sum, i, "P25"), ref.at(p + "/quantile/25"), p + " P25");
    expect_printed(cell(*sum, i, "P50"), ref.at(p + "/quantile/50"), p + " P50");
    expect_printed(cell(*sum, i, "P75"), ref.at(p + "/quantile/75"), p + " P75");
  }
  const auto* in = last_delivered("PostIntervals");
  ASSERT_NE(in, nullptr);
  ASSERT_EQ(in->rows.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const std::string p = params[i];
    expect_printed(cell(*in, i, "Alpha"), 0.05, p + " alpha");
    expect_printed(cell(*in, i, "CredibleLower"), ref.at(p + "/et_lo/0.05"), p + " equal-tail lower");
    expect_printed(cell(*in, i, "CredibleUpper"), ref.at(p + "/et_hi/0.05"), p + " equal-tail upper");
    expect_printed(cell(*in, i, "HPDLower"), ref.at(p + "/hpd_lo/0.05"), p + " HPD lower");
    expect_printed(cell(*in, i, "HPDUpper"), ref.at(p + "/hpd_hi/0.05"), p + " HPD upper");
  }
  const auto* ac = last_delivered("AutoCorr");
  ASSERT_NE(ac, nullptr);
  ASSERT_EQ(ac->rows.size(), 2u);
  for (size_t i = 0; i < 2; ++i)
    for (int lag : {1, 5, 10, 50})
      expect_printed(cell(*ac, i, "Lag_" + std::to_string(lag)),
                     ref.at(std::string(params[i]) + "/acf/" + std::to_string(lag)), "acf");
  const auto* gw = last_delivered("Geweke");
  ASSERT_NE(gw, nullptr);
  for (size_t i = 0; i < 2; ++i) {
    expect_printed(cell(*gw, i, "zScore"), ref.at(std::string(params[i]) + "/geweke_z/0"), "geweke z");
    expect_printed(cell(*gw, i, "pValue"), ref.at(std::string(params[i]) + "/geweke_p/0"), "geweke p");
  }
  for (const char* m : {"Cov", "Corr"}) {
    const auto* t = last_delivered(m);
    ASSERT_NE(t, nullptr) << m;
    ASSERT_EQ(t->rows.size(), 2u);
    const std::string key = m == std::string("Cov") ? "cov/" : "corr/";
    for (size_t i = 0; i < 2; ++i)
      for (size_t j = 0; j < 2; ++j)
        expect_printed(cell(*t, i, "Col" + std::to_string(j + 1)),
                       ref.at(key + std::to_string(i + 1) + "/" + std::to_string(j + 1)), m);
  }
  // DIC: Dbar is -2 x the mean of the LogLike column; D(mean) is R's clogit at the means.
  const auto* dic = last_delivered("DIC");
  ASSERT_NE(dic, nullptr);
  ASSERT_EQ(dic->rows.size(), 4u);
  const char* keys[4] = {"dic/dbar/0", "dic/dmean/0", "dic/pd/0", "dic/dic/0"};
  for (size_t k = 0; k < 4; ++k) expect_printed(cell(*dic, k, "Value"), ref.at(keys[k]), keys[k]);
}

TEST_F(PosteriorTablesTest, HitProbabilityAtThePosteriorMeans) {
  const auto ref = reference("posterior_tables_reference.csv");
  work_.write("d.csv", test::data_file("mnl_sets.csv"));
  const std::vector<std::string> statements = {"proc kestran data=d nbi=100 nmc=500 logpost hitprob", "class set",
                                               "model choice = x1 x2 / choiceset=(set)"};
  g_draws = read_csv("mnl_draws_pin.csv");
  auto r = test::run_kestran(statements);
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  const auto* hit = last_delivered("HitProb");
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit->template_name, "Stat.Kestran.HitProb");
  ASSERT_EQ(hit->rows.size(), 1u);
  EXPECT_EQ(cell(*hit, 0, "Criterion"), "Hit Probability");
  expect_printed(cell(*hit, 0, "Value"), ref.at("hit/probability/0"), "hit probability");
  // Coefficients of zero give every alternative of the three 1/3.
  for (auto& row : g_draws) std::fill(row.begin() + 1, row.begin() + 3, 0.0);
  r = test::run_kestran(statements);
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  hit = last_delivered("HitProb");
  ASSERT_NE(hit, nullptr);
  expect_printed(cell(*hit, 0, "Value"), 1.0 / 3, "hit probability at zero");
}

// The logit probabilities of set k (0-based, in file order) of mnl_sets.csv at (b1, b2).
std::vector<double> set_probabilities(const std::vector<std::vector<std::string>>& sets, size_t k, double b1, double b2) {
  std::vector<double> e;
  for (const auto& r : sets)
    if (std::stoul(r[0]) == k + 1) e.push_back(std::exp(b1 * std::stod(r[2]) + b2 * std::stod(r[3])));
  double sum = 0;
  for (double v : e) sum += v;
  for (double& v : e) v /= sum;
  return e;
}

// Allocation data: the expected number of units each alternative gets under the model, over all
// units; the chosen alternative holds half of each set, the others a quarter each.
TEST_F(PosteriorTablesTest, HitProbabilityOfAllocationsCountsTheUnits) {
  const auto sets = test::reference_rows("mnl_sets.csv");
  std::string data = "set,share,x1,x2\n";
  for (const auto& r : sets) data += r[0] + "," + (r[1] == "1" ? "0.5" : "0.25") + "," + r[2] + "," + r[3] + "\n";
  work_.write("d.csv", data);
  g_draws = read_csv("mnl_draws_pin.csv");
  auto r = test::run_kestran({"proc kestran data=d nbi=100 nmc=500 logpost hitprob", "class set",
                              "model share = x1 x2 / choiceset=(set) choicetype=allocation"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  const auto* hit = last_delivered("HitProb");
  ASSERT_NE(hit, nullptr);
  ASSERT_GT(g_allocation_total, 0);
  double b1 = 0, b2 = 0;
  for (const auto& d : g_draws) {
    b1 += d[1] / 500;
    b2 += d[2] / 500;
  }
  // Counts: share x t rounded half away from zero, the last alternative takes the rest.
  const auto t = static_cast<double>(g_allocation_total);
  double expected = 0;
  for (size_t k = 0; k < 300; ++k) {
    const auto p = set_probabilities(sets, k, b1, b2);
    std::vector<double> shares;
    for (const auto& row : sets)
      if (std::stoul(row[0]) == k + 1) shares.push_back(row[1] == "1" ? 0.5 : 0.25);
    double used = 0;
    for (size_t a = 0; a + 1 < shares.size(); ++a) {
      const double n = std::min(std::round(shares[a] * t), t - used);
      used += n;
      expected += n * p[a];
    }
    expected += (t - used) * p.back();
  }
  expected /= 300 * t;
  expect_printed(cell(*hit, 0, "Value"), expected, "allocation hit probability");
}

// A GLM-coded CLASS effect whose columns add up to the (skipped) first design column: its last
// column is redundant and has a row without statistics in every table; the matrices have one
// column per parameter row.
TEST_F(PosteriorTablesTest, RedundantDesignColumnHasARowWithoutStatistics) {
  const auto sets = test::reference_rows("mnl_sets.csv");
  std::string data = "set,choice,x1,x2,b\n";
  std::string last;
  int position = 0;
  for (const auto& r : sets) {
    position = r[0] == last ? position + 1 : 0;
    last = r[0];
    data += r[0] + "," + r[1] + "," + r[2] + "," + r[3] + "," + std::string(1, static_cast<char>('A' + position)) + "\n";
  }
  work_.write("d.csv", data);
  auto r = test::run_kestran({"proc kestran data=d seed=2 nbi=50 nmc=200 stats=(summary cov corr) diag=ess",
                              "class set b / param=glm", "model choice = x1 x2 b / choiceset=(set)"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  const auto* sum = last_delivered("PostSummaries");
  ASSERT_NE(sum, nullptr);
  ASSERT_EQ(sum->rows.size(), 5u);
  EXPECT_EQ(cell(*sum, 4, "Parameter"), "b C");
  EXPECT_EQ(cell(*sum, 4, "N"), "0");
  EXPECT_EQ(cell(*sum, 4, "Mean"), "_");
  EXPECT_EQ(cell(*sum, 0, "N"), "200");
  const auto* ess = last_delivered("ESS");
  ASSERT_NE(ess, nullptr);
  EXPECT_EQ(cell(*ess, 4, "ESS"), ".");
  const auto* cov = last_delivered("Cov");
  const auto* corr = last_delivered("Corr");
  ASSERT_NE(cov, nullptr);
  ASSERT_NE(corr, nullptr);
  ASSERT_EQ(cov->rows.size(), 5u);
  for (const auto* t : {cov, corr}) {
    int value_columns = 0;
    for (const auto& c : t->columns) value_columns += c.name.rfind("Col", 0) == 0 ? 1 : 0;
    EXPECT_EQ(value_columns, 5) << t->name;
  }
  for (size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(std::stod(cell(*cov, 4, "Col" + std::to_string(k + 1))), 0.0);
    EXPECT_EQ(std::stod(cell(*cov, k, "Col5")), 0.0);
    EXPECT_EQ(std::stod(cell(*corr, 4, "Col" + std::to_string(k + 1))), k == 4 ? 1.0 : 0.0);
  }
  EXPECT_NE(std::stod(cell(*cov, 0, "Col1")), 0.0);
  EXPECT_EQ(std::stod(cell(*corr, 1, "Col2")), 1.0);
}

// Monitored subjects' coefficients follow the random covariance, subject by subject in index order,
// their display names split into Parameter and Subject; other subjects have no rows.
TEST_F(PosteriorTablesTest, MonitoredSubjectsRowsAndSwitchesClear) {
  work_.write("d.csv", test::data_file("mixed_sets.csv"));
  auto r = test::run_kestran({"proc kestran data=d seed=5 nbi=20 nmc=60 stats=summary diag=none", "class set id",
                              "model choice = x1 x2 / choiceset=(set)",
                              "random x1 / subject=id monitor=(7 3)"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  const auto* sum = last_delivered("PostSummaries");
  ASSERT_NE(sum, nullptr);
  // x1, x2, the variance of x1, then subjects 3 and 7.
  ASSERT_EQ(sum->rows.size(), 5u);
  EXPECT_EQ(cell(*sum, 0, "Parameter"), "x1");
  EXPECT_EQ(cell(*sum, 2, "Parameter"), "REVar x1");
  EXPECT_EQ(cell(*sum, 3, "Parameter"), "x1");
  EXPECT_EQ(cell(*sum, 3, "Subject"), "id 3");
  EXPECT_EQ(cell(*sum, 4, "Subject"), "id 7");
  for (size_t k = 0; k < 5; ++k) EXPECT_EQ(cell(*sum, k, "N"), "60");
  // No switch set: the statistics start (note 175), no table comes.
  const size_t before = host::delivered_tables().size();
  r = test::run_kestran({"proc kestran data=d seed=5 nbi=20 nmc=60 stats=none diag=none", "class set id",
                         "model choice = x1 x2 / choiceset=(set)"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  EXPECT_TRUE(r.logged("Beginning calculation of summary and diagnostics statistics."));
  for (size_t k = before; k < host::delivered_tables().size(); ++k)
    EXPECT_NE(host::delivered_tables()[k].name.rfind("Post", 0), 0u) << host::delivered_tables()[k].name;
}

// CSV cells of a written data set, the header first.
std::vector<std::vector<std::string>> csv_cells(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::istringstream l(line);
    std::string c;
    while (std::getline(l, c, ',')) cells.push_back(c);
    rows.push_back(cells);
  }
  return rows;
}

TEST_F(PosteriorTablesTest, PredictiveProbabilitiesOfEveryDrawAcrossByGroups) {
  // Two BY groups of the same 300 sets; the first group's sampler fails.
  const auto sets = test::reference_rows("mnl_sets.csv");
  std::string data = "g,set,choice,x1,x2\n";
  for (int g = 1; g <= 2; ++g)
    for (const auto& r : sets) data += std::to_string(g) + "," + r[0] + "," + r[1] + "," + r[2] + "," + r[3] + "\n";
  work_.write("d.csv", data);
  g_draws = read_csv("mnl_draws_pin.csv");
  g_draws.resize(20);
  g_fail_group = 1;
  auto r = test::run_kestran({"proc kestran data=d nbi=100 nmc=20 stats=none diag=none", "by g", "class set",
                              "model choice = x1 x2 / choiceset=(set)", "preddist outpred=po"});
  EXPECT_TRUE(r.logged("failed to generate samples")) << test::joined(r.log);
  const auto out = csv_cells(work_.read("po.csv"));
  ASSERT_EQ(out.size(), 21u) << test::joined(r.log);
  ASSERT_EQ(out[0].size(), 2u + 300 * 3);
  EXPECT_EQ(out[0][0], "g");
  EXPECT_EQ(out[0][1], "Iteration");
  EXPECT_EQ(out[0][2], "Prob_1_1");
  EXPECT_EQ(out[0].back(), "Prob_300_3");
  for (size_t d : {size_t{0}, size_t{7}, size_t{19}}) {
    const auto& row = out[d + 1];
    EXPECT_EQ(row[0], "2");  // the failed group's BY values are skipped
    EXPECT_EQ(std::stod(row[1]), g_draws[d][0]);
    for (size_t k : {size_t{0}, size_t{1}, size_t{149}, size_t{299}}) {
      const auto p = set_probabilities(sets, k, g_draws[d][1], g_draws[d][2]);
      ASSERT_EQ(p.size(), 3u);
      for (size_t a = 0; a < 3; ++a)
        EXPECT_NEAR(std::stod(row[2 + 3 * k + a]), p[a], 1e-12) << "draw " << d << " set " << k + 1 << " alt " << a + 1;
    }
  }
}

}  // namespace
}  // namespace zyl

namespace zyl {
namespace {

std::string data_file(const std::string& name) {
  std::ifstream in(std::string(ZYL_TEST_DATA) + "/choice/data/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The OUTPOST draws of a data file per BY group (1 without a BY column), each row Iteration and the
// parameters, then a LogLike of 0.
std::map<int32_t, Rows> outpost_draws(const std::string& name, bool by) {
  std::map<int32_t, Rows> draws;
  const auto rows = test::reference_rows(name);
  for (size_t i = 0; i < rows.size(); ++i) {
    std::vector<double> row;
    for (size_t k = by ? 1 : 0; k < rows[i].size(); ++k) row.push_back(std::stod(rows[i][k]));
    row.push_back(0.0);
    draws[by ? std::stoi(rows[i][0]) : 1].push_back(row);
  }
  return draws;
}

// Every cell of the OUTPRED data set against R's probabilities from the same draws (BY value,
// Iteration, Prob_s_a per row; a row "mean" per group ends its draws), and each column's mean.
void expect_reference(const std::vector<std::vector<std::string>>& out, const std::string& name, bool by) {
  const auto ref = test::reference_rows(name);
  size_t next = 1;
  std::vector<double> sums;
  size_t count = 0;
  for (const auto& want : ref) {
    const size_t first = by ? 1 : 0;
    if (want[1] == "mean") {
      for (size_t k = 2; k < want.size(); ++k)
        EXPECT_NEAR(sums[k - 2] / static_cast<double>(count), std::stod(want[k]), 1e-12) << "group " << want[0];
      sums.clear();
      count = 0;
      continue;
    }
    ASSERT_LT(next, out.size());
    const auto& row = out[next++];
    ASSERT_EQ(row.size(), want.size() - (by ? 0 : 1));
    if (by) {
      EXPECT_EQ(row[0], want[0]);
    }
    EXPECT_EQ(std::stod(row[first]), std::stod(want[1]));
    sums.resize(want.size() - 2, 0.0);
    for (size_t k = 2; k < want.size(); ++k) {
      const double got = std::stod(row[first + k - 1]);
      EXPECT_NEAR(got, std::stod(want[k]), 1e-12) << "group " << want[0] << " draw " << want[1] << " column " << k - 1;
      sums[k - 2] += got;
    }
    ++count;
  }
  EXPECT_EQ(next, out.size());
}

TEST_F(PosteriorTablesTest, PredictiveProbabilitiesOfCovariateSetsEqualRFromTheSameDraws) {
  // A logit with a CLASS and a continuous variable in two BY groups, each group's new sets its own
  // rows of the COVARIATES= data set.
  work_.write("sets.csv", data_file("predcov_sets.csv"));
  work_.write("new.csv", data_file("predcov_new.csv"));
  g_group_draws = outpost_draws("predcov_outpost_pin.csv", true);
  auto r = test::run_kestran({"proc kestran data=sets nbi=10 nmc=16 thin=2 stats=none diag=none", "by g",
                              "class set brand", "model choice = brand price / choiceset=(set)",
                              "preddist outpred=po covariates=new nalternative=3"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  auto out = csv_cells(work_.read("po.csv"));
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0], (std::vector<std::string>{"g", "Iteration", "Prob_1_1", "Prob_1_2", "Prob_1_3", "Prob_2_1",
                                              "Prob_2_2", "Prob_2_3"}));
  expect_reference(out, "predcov_reference.csv", true);

  // A mixed logit: each new set's subject adds its own price coefficient.
  work_.write("msets.csv", data_file("predmix_sets.csv"));
  work_.write("mnew.csv", data_file("predmix_new.csv"));
  g_group_draws = outpost_draws("predmix_outpost_pin.csv", false);
  r = test::run_kestran({"proc kestran data=msets nbi=10 nmc=8 stats=none diag=none", "class set brand id",
                         "model choice = brand price / choiceset=(set)", "random price / subject=id",
                         "preddist outpred=pm covariates=mnew nalternative=3"});
  ASSERT_EQ(r.code, 0) << test::joined(r.log);
  out = csv_cells(work_.read("pm.csv"));
  ASSERT_EQ(out.size(), 9u);
  EXPECT_EQ(out[0].size(), 10u);
  expect_reference(out, "predmix_reference.csv", false);
}

// The design's column count refused by the levelization: the new sets' covariates are unknown, not
// zero, so no probabilities are written and the step says why.
TEST_F(PosteriorTablesTest, ARefusedDesignPropertyGivesNoPredictiveOutput) {
  work_.write("sets.csv", data_file("predcov_sets.csv"));
  work_.write("new.csv", data_file("predcov_new.csv"));
  g_group_draws = outpost_draws("predcov_outpost_pin.csv", true);
  g_refuse_columns = true;
  auto r = test::run_kestran({"proc kestran data=sets nbi=10 nmc=16 thin=2 stats=none diag=none", "by g",
                              "class set brand", "model choice = brand price / choiceset=(set)",
                              "preddist outpred=po covariates=new nalternative=3"});
  EXPECT_EQ(r.code, 4) << test::joined(r.log);
  EXPECT_EQ(r.count_logged("The predictive probabilities of the PREDDIST statement cannot be computed"), 2)
      << test::joined(r.log);
  EXPECT_FALSE(std::filesystem::exists(work_.path() / "po.csv"));
}

struct CovariateCase {
  const char* what;
  std::string covariates;  // CSV text of the COVARIATES= data set
  std::string model_options;
  std::vector<const char*> messages;
  std::vector<std::string> groups_written;  // BY values of the rows written; empty: no data set
};

TEST_F(PosteriorTablesTest, CovariateRowsTheGroupsCannotTakeGetTheirMessage) {
  work_.write("sets.csv", data_file("predcov_sets.csv"));
  g_group_draws = outpost_draws("predcov_outpost_pin.csv", true);
  const CovariateCase cases[] = {
      {"a level the group never saw", "g,brand,price\n1,A,1\n1,D,2\n1,B,1\n2,A,1\n2,B,2\n2,C,3\n", "",
       {"Row 2 of the COVARIATES= data set", "The value D of brand is not a level of the BY group's data."},
       {"2"}},
      {"a text longer than the input's whose first letter is a level", "g,brand,price\n1,A,1\n1,Bxx,2\n1,C,1\n2,A,1\n2,B,2\n2,C,3\n", "",
       {"The value Bxx of brand is longer than its values in the input data set."}, {"2"}},
      {"a missing price", "g,brand,price\n1,A,1\n1,C,2\n1,B,1\n2,A,1\n2,B,.\n2,C,3\n", "",
       {"Row 2 of the COVARIATES= data set", "The value of price is missing."}, {"1"}},
      {"a group's rows not whole sets", "g,brand,price\n1,A,1\n1,B,2\n1,C,1\n1,A,2\n2,A,1\n2,B,3\n2,C,3\n2,A,2\n2,B,2\n", "",
       {"The rows of the COVARIATES= data set for this BY group are not a multiple"}, {}},
      {"a group without rows", "g,brand,price\n1,A,1\n1,B,2\n1,C,1\n", "",
       {"has no rows with the BY values of this BY group"}, {"1"}},
      {"a group's rows apart", "g,brand,price\n1,A,1\n1,B,2\n2,C,1\n2,A,2\n2,B,2\n2,A,1\n2,B,1\n2,C,1\n1,C,1\n", "",
       {"or its rows with them are not consecutive"}, {"2"}},
      {"nested logit sets of another size than J", "g,brand,price\n1,A,1\n1,B,2\n2,A,1\n2,C,1\n", "nlogit",
       {"must equal the number of alternatives"}, {}},
  };
  for (const CovariateCase& c : cases) {
    SCOPED_TRACE(c.what);
    work_.write("new.csv", c.covariates);
    std::filesystem::remove(work_.path() / "po.csv");
    const bool nested = c.model_options == "nlogit";
    const std::string model = nested ? "model choice = brand price / choiceset=(set) type=nlogit nest=(1 1 2)"
                                     : "model choice = brand price / choiceset=(set)";
    const std::string nalter = nested ? "2" : "3";
    // The nested logit samples its own short chain: the stored draws have no lambda.
    if (nested) g_group_draws.clear();
    auto r = test::run_kestran({"proc kestran data=sets seed=3 nbi=10 nmc=16 thin=2 stats=none diag=none", "by g",
                                "class set brand", model,
                                "preddist outpred=po covariates=new nalternative=" + nalter});
    if (nested) g_group_draws = outpost_draws("predcov_outpost_pin.csv", true);
    EXPECT_EQ(r.code, 4) << test::joined(r.log);
    for (const char* m : c.messages) EXPECT_TRUE(r.logged(m)) << m << "\n" << test::joined(r.log);
    if (c.groups_written.empty()) {
      EXPECT_FALSE(std::filesystem::exists(work_.path() / "po.csv"));
      continue;
    }
    const auto out = csv_cells(work_.read("po.csv"));
    ASSERT_GT(out.size(), 1u);
    for (size_t i = 1; i < out.size(); ++i) EXPECT_EQ(out[i][0], c.groups_written[0]);
  }
}

}  // namespace
}  // namespace zyl
