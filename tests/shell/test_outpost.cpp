// OUTPOST= end to end: the data set holds every kept draw of every successful BY group exactly as
// the sampler stored it (read back from its text), with the BY values of its own group, the
// parameters of the whole input in layout order, and nothing at all when the step fails.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/abi/column_name.h"
#include "host/abi/output_table.h"
#include "host/abi/types.h"
#include "host/binding.h"
#include "host/host_api.h"
#include "platform/dataset.h"
#include "records/zorvel_run_context.h"
#include "shell/session.h"
#include "step_harness.h"

namespace zyl {
namespace {

// The rows each group's sample table kept, read at the end of the step before its tables go.
struct Kept {
  std::vector<std::string> columns;
  std::vector<std::vector<double>> rows;
  bool failed = false;
};
std::vector<Kept> g_kept;

void capture(void*) {
  auto* ctx = static_cast<RunContext*>(current_step_record()->run_context);
  g_kept.clear();
  GroupResult* g = ctx->group_results;
  while (g && g->older) g = g->older;
  for (; g; g = g->newer) {
    Kept k;
    k.failed = g->failed != 0;
    auto* t = g->sample_table;
    if (t && !k.failed) {
      std::vector<const OutputColumn*> cols;
      for (const OutputColumn* c = t->first_column; c; c = c->next) {
        cols.push_back(c);
        k.columns.emplace_back(c->name);
      }
      for (const void* r = t->ops->stored_row(t, -1, 1); r; r = t->ops->stored_row(t, -1, 0)) {
        std::vector<double> row;
        for (const OutputColumn* c : cols) {
          double v;
          std::memcpy(&v, static_cast<const char*>(r) + c->cell_offset, sizeof v);
          row.push_back(v);
        }
        k.rows.push_back(row);
      }
    }
    g_kept.push_back(std::move(k));
  }
}

void prepare(RunContext*) { host_on_step_end(&capture, current_step_record()); }

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The data set as the host reads it back from its text.
host::DataSet read_back(const std::filesystem::path& p) {
  host::DataSet ds;
  host::DsResult r = host::DataSet::parse_csv(read_file(p), p.string(), ds);
  EXPECT_TRUE(r.ok()) << r.message;
  return ds;
}

std::string log_text() {
  std::string t;
  for (const std::string& l : host::state().log.lines()) t += l + "\n";
  return t;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class OutpostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::linked_zorvproc();
    g_kept.clear();
    drv_set_session_hook(&prepare);
    host::state().log.clear();
    // Three groups; the second has a CLASS level the others lack.
    std::string csv = "g,c,x,y\n";
    const char* levels[] = {"a", "b", "c"};
    for (int g = 1; g <= 3; ++g)
      for (int i = 0; i < 12; ++i) {
        const int n = g == 2 ? 3 : 2;
        const double x = 0.5 * i;
        csv += std::to_string(g) + "," + levels[i % n] + "," + std::to_string(x) + "," +
               std::to_string(1 + 2 * x + std::sin(7.0 * i + g)) + "\n";
      }
    work_.write("grp.csv", csv);
    work_.write("sleep.csv", read_file(std::filesystem::path(ZYL_TEST_DATA) / ".." / "examples" / "sleep.csv"));
  }
  void TearDown() override {
    drv_set_session_hook(nullptr);
    host::set_name_value("OSENV.ZYL_FAIL_STAGE", "");
    host::state().knobs.fail_alloc = 0;
  }
  std::filesystem::path post() const { return work_.path() / "post.csv"; }
  test::WorkFolder work_;
};

TEST_F(OutpostTest, FixedModelKeepsEveryDrawBitForBit) {
  host::StepResult r =
      test::run_zorvel({"proc zorvel data=sleep seed=3 nbi=20 nmc=200 thin=3 outpost=post", "model reaction = days"});
  ASSERT_EQ(r.code, 0) << log_text();
  EXPECT_EQ(r.leaked_pools, 0u);
  ASSERT_EQ(g_kept.size(), 1u);
  const Kept& k = g_kept[0];
  // ceil(200 / 3) kept draws, Iteration then the parameters in layout order.
  ASSERT_EQ(k.rows.size(), 67u);
  EXPECT_EQ(k.columns, (std::vector<std::string>{"Iteration", "Intercept", "days", "Scale"}));
  host::DataSet ds = read_back(post());
  ASSERT_EQ(ds.var_count(), 4);
  ASSERT_EQ(ds.obs_count(), 67);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(ds.var(c).name, k.columns[static_cast<size_t>(c)]);
  for (int64_t i = 0; i < ds.obs_count(); ++i)
    for (int c = 0; c < 4; ++c)
      EXPECT_TRUE(same_bits(ds.num(i, c), k.rows[static_cast<size_t>(i)][static_cast<size_t>(c)]))
          << "row " << i << " column " << c;
  EXPECT_EQ(ds.num(0, 0), 21.0);
  EXPECT_EQ(ds.num(1, 0), 24.0);
  EXPECT_TRUE(host::state().log.contains("The data set WORK.POST has 67 observations and 4 variables."));
}

TEST_F(OutpostTest, SleepModelWithLogDensities) {
  // The sleep-deprivation model: fixed effects, scale, G, 18 subjects' two effects, LogLike and
  // LogPost, ceil(30 / 4) rows, every value as the sampler kept it.
  host::StepResult r =
      test::run_zorvel({"proc zorvel data=sleep seed=1 nbi=50 nmc=30 thin=4 logpost outpost=post", "class subject",
                        "model reaction = days", "random intercept days / subject=subject type=un"});
  ASSERT_EQ(r.code, 0) << log_text();
  ASSERT_EQ(g_kept.size(), 1u);
  const Kept& k = g_kept[0];
  ASSERT_EQ(k.columns.size(), 45u);
  ASSERT_EQ(k.rows.size(), 8u);
  host::DataSet ds = read_back(post());
  ASSERT_EQ(ds.var_count(), 45);
  ASSERT_EQ(ds.obs_count(), 8);
  EXPECT_EQ(ds.var(7).name, "Intercept__subject_301");
  EXPECT_EQ(ds.var(43).name, "LogLike");
  EXPECT_EQ(ds.var(44).name, "LogPost");
  for (int64_t i = 0; i < ds.obs_count(); ++i)
    for (int c = 0; c < 45; ++c)
      EXPECT_TRUE(same_bits(ds.num(i, c), k.rows[static_cast<size_t>(i)][static_cast<size_t>(c)]))
          << "row " << i << " column " << c;
  EXPECT_FALSE(is_missing(ds.num(0, 44)));
}

TEST_F(OutpostTest, EstimateColumnsWithoutTheirExpMean) {
  host::StepResult r =
      test::run_zorvel({"proc zorvel data=sleep seed=3 nmc=12 outpost=post", "model reaction = days",
                        "estimate 'day 9 / 100' intercept 1 days 9 / divisor=100 exp", "estimate 'a week' days 7"});
  ASSERT_EQ(r.code, 0);
  ASSERT_EQ(g_kept.size(), 1u);
  const Kept& k = g_kept[0];
  ASSERT_EQ(k.columns.size(), 7u);
  EXPECT_EQ(k.columns[5], "ExpMean");
  host::DataSet ds = read_back(post());
  std::vector<std::string> names;
  for (int v = 0; v < ds.var_count(); ++v) names.push_back(ds.var(v).name);
  EXPECT_EQ(names, (std::vector<std::string>{"Iteration", "Intercept", "days", "Scale", "day_9___100", "a_week"}));
  ASSERT_EQ(static_cast<size_t>(ds.obs_count()), k.rows.size());
  const int from[] = {0, 1, 2, 3, 4, 6};
  for (int64_t i = 0; i < ds.obs_count(); ++i)
    for (int v = 0; v < 6; ++v)
      EXPECT_TRUE(same_bits(ds.num(i, v), k.rows[static_cast<size_t>(i)][static_cast<size_t>(from[v])]));
}

TEST_F(OutpostTest, ByGroupsGetTheWholeInputsParametersAndTheirOwnByValues) {
  struct Case {
    const char* name;
    const char* failures;
    std::vector<int> groups;  // the BY values written, in order
  };
  const std::vector<Case> cases = {
      {"all groups", "", {1, 2, 3}},
      {"a failed middle group is skipped", "par_setup_group:2:3000", {1, 3}},
      {"a failed first group is skipped", "out_print_model_info:1:3000", {2, 3}},
      {"a failed last group is skipped", "pso_save_group_result:3:1012", {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(post());
    host::set_name_value("OSENV.ZYL_FAIL_STAGE", c.failures);
    host::StepResult r = test::run_zorvel(
        {"proc zorvel data=grp seed=5 nbi=5 nmc=10 thin=4 outpost=post", "by g", "class c", "model y = c x"});
    EXPECT_EQ(r.code, *c.failures ? 4 : 0);
    host::DataSet ds = read_back(post());
    // g, Iteration, then the whole input's layout: the levels a and b of c are columns (c is the
    // reference level), although the first and third groups only know a.
    std::vector<std::string> names;
    for (int v = 0; v < ds.var_count(); ++v) names.push_back(ds.var(v).name);
    EXPECT_EQ(names, (std::vector<std::string>{"g", "Iteration", "Intercept", "c_a", "c_b", "x", "Scale"}));
    // ceil(10 / 4) = 3 rows per successful group.
    ASSERT_EQ(ds.obs_count(), static_cast<int64_t>(3 * c.groups.size()));
    size_t written = 0;
    for (size_t g = 0; g < g_kept.size(); ++g) {
      const Kept& k = g_kept[g];
      if (k.failed) continue;
      ASSERT_LT(written, c.groups.size());
      ASSERT_EQ(k.rows.size(), 3u);
      for (size_t i = 0; i < 3; ++i) {
        const int64_t row = static_cast<int64_t>(3 * written + i);
        EXPECT_EQ(ds.num(row, 0), c.groups[written]);
        // Each written column from the group's column of the same name, or MissingValue.
        for (int v = 1; v < ds.var_count(); ++v) {
          double want = missing_value();
          for (size_t kc = 0; kc < k.columns.size(); ++kc) {
            std::string n = k.columns[kc];
            for (char& ch : n)
              if (ch == ' ') ch = '_';
            if (n == names[static_cast<size_t>(v)]) want = k.rows[i][kc];
          }
          EXPECT_TRUE(same_bits(ds.num(row, v), want)) << "row " << row << " " << names[static_cast<size_t>(v)];
        }
      }
      ++written;
    }
    EXPECT_EQ(written, c.groups.size());
  }
  // The level b is missing where the group has no such parameter.
  host::set_name_value("OSENV.ZYL_FAIL_STAGE", "");
  test::run_zorvel(
      {"proc zorvel data=grp seed=5 nbi=5 nmc=10 thin=4 outpost=post", "by g", "class c", "model y = c x"});
  host::DataSet ds = read_back(post());
  EXPECT_TRUE(is_missing(ds.num(0, 4)));
  EXPECT_FALSE(is_missing(ds.num(3, 4)));
}

TEST_F(OutpostTest, ByValuesFollowEachGroupsOwnRows) {
  // A gamma model with LOGPOST keeps its NMC draws per group, and each row carries its own group's
  // BY value.
  host::StepResult r = test::run_zorvel({"proc zorvel data=grp seed=5 nmc=10 logpost outpost=post", "by g", "class c",
                                         "model y = x / dist=gamma", "random intercept / subject=c"});
  ASSERT_EQ(r.code, 0);
  host::DataSet ds = read_back(post());
  ASSERT_EQ(ds.obs_count(), 30);
  for (int64_t i = 0; i < 30; ++i) EXPECT_EQ(ds.num(i, 0), static_cast<double>(i / 10 + 1));
  // Every subject of the whole input is a column; a group without subject c has MissingValue there.
  EXPECT_EQ(ds.var(ds.var_count() - 3).name, "Intercept__c_c");
  EXPECT_TRUE(is_missing(ds.num(0, ds.var_count() - 3)));
  EXPECT_FALSE(is_missing(ds.num(10, ds.var_count() - 3)));
}

TEST_F(OutpostTest, NooutpostLeavesTheImputedResponsesOut) {
  // Rows 4 and 49 of sleep without their reaction: the draws of the two missing responses are
  // columns unless MODEL / NOOUTPOST says otherwise, in the group's sample and in OUTPOST= alike.
  std::istringstream in(read_file(std::filesystem::path(ZYL_TEST_DATA) / ".." / "examples" / "sleep.csv"));
  std::string line, csv;
  for (int row = 0; std::getline(in, line); ++row)
    csv += (row == 4 || row == 49 ? line.substr(0, line.rfind(',') + 1) : line) + "\n";
  work_.write("gaps.csv", csv);
  struct Case {
    const char* option;
    std::vector<std::string> columns;
  };
  const std::vector<Case> cases = {
      {"", {"Iteration", "Intercept", "days", "Scale", "reaction_4", "reaction_49"}},
      {" / nooutpost", {"Iteration", "Intercept", "days", "Scale"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    std::filesystem::remove(post());
    host::StepResult r = test::run_zorvel(
        {"proc zorvel data=gaps seed=3 nmc=20 outpost=post", std::string("model reaction = days") + c.option});
    ASSERT_EQ(r.code, 0) << log_text();
    ASSERT_EQ(g_kept.size(), 1u);
    EXPECT_EQ(g_kept[0].columns, c.columns);
    host::DataSet ds = read_back(post());
    std::vector<std::string> names;
    for (int v = 0; v < ds.var_count(); ++v) names.push_back(ds.var(v).name);
    EXPECT_EQ(names, c.columns);
    ASSERT_EQ(ds.obs_count(), 20);
    for (int64_t i = 0; i < ds.obs_count(); ++i)
      for (int v = 0; v < ds.var_count(); ++v)
        EXPECT_TRUE(same_bits(ds.num(i, v), g_kept[0].rows[static_cast<size_t>(i)][static_cast<size_t>(v)]));
  }
}

TEST_F(OutpostTest, NamesThatDifferOnlyInLetterCaseAreMadeUnique) {
  // CLASS levels a and A: the data set writer compares names without regard to case, so the later
  // of "cs a" and "cs A" takes a suffix, for fixed effects and for RANDOM subjects alike, in the
  // group's sample (which the tables summarise) as in OUTPOST=.
  std::string csv = "cs,y\n";
  const char* levels[] = {"a", "A", "b"};
  for (int i = 0; i < 30; ++i) csv += std::string(levels[i % 3]) + "," + std::to_string(1 + std::sin(3.0 * i)) + "\n";
  work_.write("cases.csv", csv);
  struct Case {
    const char* name;
    std::vector<std::string> statements;
    std::vector<std::string> columns;
  };
  const std::vector<Case> cases = {
      {"fixed levels", {"class cs", "model y = cs"}, {"Iteration", "Intercept", "cs A", "cs a2", "Scale"}},
      {"random subjects",
       {"class cs", "model y =", "random intercept / subject=cs"},
       {"Iteration", "Intercept", "Scale", "Random Var", "Intercept, cs A", "Intercept, cs a2", "Intercept, cs b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(post());
    std::vector<std::string> step = {"proc zorvel data=cases seed=3 nmc=20 outpost=post"};
    step.insert(step.end(), c.statements.begin(), c.statements.end());
    host::StepResult r = test::run_zorvel(step);
    ASSERT_EQ(r.code, 0) << log_text();
    ASSERT_EQ(g_kept.size(), 1u);
    EXPECT_EQ(g_kept[0].columns, c.columns);
    host::DataSet ds = read_back(post());
    std::vector<std::string> names, want;
    for (int v = 0; v < ds.var_count(); ++v) names.push_back(ds.var(v).name);
    for (const std::string& n : c.columns)
      want.push_back(data_set_column_name(n.data(), static_cast<int64_t>(n.size())));
    EXPECT_EQ(names, want);
    ASSERT_EQ(ds.obs_count(), 20);
    for (int v = 0; v < ds.var_count(); ++v)
      EXPECT_TRUE(same_bits(ds.num(19, v), g_kept[0].rows[19][static_cast<size_t>(v)]));
  }
}

TEST_F(OutpostTest, AFailedOutputPassLeavesNoDataSetAndKeepsAnEarlierOne) {
  const std::vector<std::string> step = {"proc zorvel data=grp seed=5 nmc=4 outpost=post", "by g", "model y = x"};
  work_.write("post.csv", "old\n1\n");
  for (const char* stage :
       {"pso_prepare_output", "pso_build_union_table", "pso_merge_group_samples", "pso_write_outpost"}) {
    SCOPED_TRACE(stage);
    host::set_name_value("OSENV.ZYL_FAIL_STAGE", std::string(stage) + ":0:1016");
    host::StepResult r = test::run_zorvel(step);
    EXPECT_EQ(r.code, 1016);
    EXPECT_EQ(read_file(post()), "old\n1\n");
  }
}

TEST_F(OutpostTest, TheChainStopsWhenTheCombinedTableCannotBeBuilt) {
  // A build that fails with a mere warning stops the pass there: nothing is merged into a table
  // that is not there, and the step ends with the warning.
  host::set_name_value("OSENV.ZYL_FAIL_STAGE", "pso_build_union_table:0:4");
  host::StepResult r = test::run_zorvel({"proc zorvel data=grp seed=5 nmc=4 outpost=post", "by g", "model y = x"});
  EXPECT_EQ(r.code, 4);
  EXPECT_FALSE(std::filesystem::exists(post()));
}

TEST_F(OutpostTest, AllocationFailuresAnywhereLeaveNoPartialDataSet) {
  // Every memory request of the step fails in turn: the step ends with 1016 and post.csv is never
  // there, until no request fails and the data set is the one of an undisturbed run.
  const std::vector<std::string> step = {"proc zorvel data=grp seed=5 nmc=6 thin=2 outpost=post", "by g", "class c",
                                         "model y = c x"};
  ASSERT_EQ(test::run_zorvel(step).code, 0);
  const std::string reference = read_file(post());
  ASSERT_FALSE(reference.empty());
  int n = 1, failed = 0;
  for (; n <= 20000; ++n) {
    std::filesystem::remove(post());
    host::state().knobs.fail_alloc = n;
    host::StepResult r = test::run_zorvel(step);
    EXPECT_EQ(r.leaked_pools, 0u) << n;
    if (r.code == 0) break;
    if (r.code != 1016) ++failed;
    ASSERT_EQ(r.code, 1016) << n;
    ASSERT_FALSE(std::filesystem::exists(post())) << "request " << n;
  }
  host::state().knobs.fail_alloc = 0;
  EXPECT_EQ(read_file(post()), reference);
  EXPECT_GT(n, 50);
  EXPECT_EQ(failed, 0);
}

}  // namespace
}  // namespace zyl
