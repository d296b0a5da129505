// The run driver's BY-group loop over a real CSV data set: stage order, failure handling per group,
// the cap at a warning, the output pass across groups, out-of-memory and the run's seed.
#include <gtest/gtest.h>

#include "host/binding.h"
#include "host/host_api.h"
#include "rng/seeds.h"
#include "records/zorvel_run_context.h"
#include "shell/session.h"
#include "step_harness.h"

namespace zyl {
namespace {

struct GroupSeen {
  int32_t number;
  bool failed;
};

struct Scenario {
  bool by = true;
  bool outpost = false;
  bool samebyseed = false;
  int32_t seed = 0;
  // What the step left behind, read by a callback before the step's own clean-up.
  std::vector<GroupSeen> groups;
  int32_t groups_read = -1;
  int32_t final_seed = 0;
};
Scenario g_scenario;

void capture_run_driver(void*) {
  auto* ctx = static_cast<RunContext*>(current_step_record()->run_context);
  g_scenario.groups.clear();
  GroupResult* oldest = ctx->group_results;
  while (oldest && oldest->older) oldest = oldest->older;
  for (GroupResult* g = oldest; g; g = g->newer) g_scenario.groups.push_back({g->group_number, g->failed != 0});
  g_scenario.groups_read = ctx->group_counter;
  g_scenario.final_seed = ctx->seed;
}

void prepare_run_driver(RunContext* ctx) {
  // The parse opened grp and declared its BY variable; the levelization reads that data set.
  ASSERT_NE(ctx->input_data, nullptr);
  if (g_scenario.by && ctx->by_count == 0) {
    static int32_t by_vars[1] = {1};
    ctx->by_count = 1;
    ctx->by_vars = by_vars;
    ASSERT_EQ(host_set_by_variables(ctx->input_data, 70, by_vars, 1), 0);
  }
  ctx->samebyseed = g_scenario.samebyseed;
  ctx->seed = g_scenario.seed;
  host_on_step_end(&capture_run_driver, current_step_record());
}

// The statements of a step over grp.csv, with or without its BY statement and OUTPOST=.
std::vector<std::string> statements() {
  const std::string proc = g_scenario.outpost ? "proc zorvel data=grp outpost=post" : "proc zorvel data=grp";
  if (g_scenario.by) return {proc, "by g", "model x ="};
  return {proc, "model x ="};
}

class RunDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::linked_zorvproc();
    work_.write("grp.csv", "g,x\n1,0.5\n1,1.5\n2,2.5\n3,3.5\n3,.\n");
    g_scenario = Scenario{};
    drv_set_session_hook(&prepare_run_driver);
    host::state().log.clear();
  }
  void TearDown() override {
    drv_set_session_hook(nullptr);
    host::set_name_value("OSENV.ZYL_FAIL_STAGE", "");
    host::state().knobs.fail_alloc = 0;
  }
  test::WorkFolder work_;
};

struct Case {
  const char* name;
  bool by;
  bool outpost;
  const char* failures;  // OSENV.ZYL_FAIL_STAGE
  int32_t code;
  std::vector<GroupSeen> groups;
};

TEST_F(RunDriverTest, StageFailuresPerGroup) {
  // A merge failure injected with group 0 shows whether the output pass ran at all.
  const std::vector<Case> cases = {
      {"three groups, all fine", true, false, "", 0, {{1, false}, {2, false}, {3, false}}},
      {"second group fails: a warning", true, false, "par_setup_group:2:3000", 4,
       {{1, false}, {2, true}, {3, false}}},
      {"second group fails, output pass over the others", true, true,
       "out_print_model_info:2:3000", 4, {{1, false}, {2, true}, {3, false}}},
      {"output failure after the cap ends with its code", true, true,
       "par_setup_group:2:3000,pso_merge_group_samples:0:1012", 1012, {{1, false}, {2, true}, {3, false}}},
      {"no BY variables: the whole set is one group", false, false, "", 0, {{1, false}}},
      {"no BY variables: a failure ends the step with its code and no output pass", false, true,
       "out_print_posterior_results:1:3000,pso_prepare_output:0:1012", 3000, {{1, true}}},
      {"a failure in the last stage marks the group failed", true, false,
       "pso_save_group_result:3:1012", 4, {{1, false}, {2, false}, {3, true}}},
      // The step ends before the group is marked failed.
      {"out of memory in a stage ends the step at once", true, true, "par_setup_group:2:1016", 1016,
       {{1, false}, {2, false}}},
      // An earlier group's higher code must not hide that memory ran out.
      {"out of memory after a group failed with 3000", true, true,
       "par_setup_group:1:3000,par_setup_group:2:1016", 1016, {{1, true}, {2, false}}},
      {"out of memory after a group failed with 2000", true, false,
       "out_print_model_info:1:2000,out_print_posterior_results:3:1016", 1016,
       {{1, true}, {2, false}, {3, false}}},
      // The output pass spans every group: any group number names its stages.
      {"an output-pass stage fails whatever group it names", true, true, "pso_merge_group_samples:1:1012", 1012,
       {{1, false}, {2, false}, {3, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_scenario = Scenario{};
    g_scenario.by = c.by;
    g_scenario.outpost = c.outpost;
    host::set_name_value("OSENV.ZYL_FAIL_STAGE", c.failures);
    host::StepResult r = test::run_zorvel(statements());
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.leaked_pools, 0u);
    ASSERT_EQ(g_scenario.groups.size(), c.groups.size());
    for (size_t i = 0; i < c.groups.size(); ++i) {
      EXPECT_EQ(g_scenario.groups[i].number, c.groups[i].number);
      EXPECT_EQ(g_scenario.groups[i].failed, c.groups[i].failed) << "group " << i + 1;
    }
  }
}

TEST_F(RunDriverTest, AllocationFailureEndsTheStepAtOnce) {
  // Whatever memory request fails, the step ends cleanly: 1016 or, past the last request, success.
  // The first request that fails while the second group is read is its pool or its result record:
  // the step ends there with the first group's result kept.
  int second_group = 0;
  for (int n = 1; n <= 1000; ++n) {
    SCOPED_TRACE(n);
    g_scenario = Scenario{};
    host::state().knobs.fail_alloc = n;
    host::StepResult r = test::run_zorvel(statements());
    EXPECT_TRUE(r.code == 1016 || r.code == 0) << r.code;
    EXPECT_EQ(r.leaked_pools, 0u);
    EXPECT_EQ(r.leaked_instances, 0u);
    if (g_scenario.groups_read == 2 && !second_group) {
      second_group = n;
      EXPECT_EQ(r.code, 1016);
      EXPECT_EQ(g_scenario.groups.size(), 1u);
    }
    if (r.code == 0) break;
  }
  EXPECT_NE(second_group, 0);
}

TEST_F(RunDriverTest, SeedAdvancesPerGroupUnlessSameBySeed) {
  int32_t expected = 12345;
  for (int g = 0; g < 3; ++g) ranuni_step(&expected);
  g_scenario.seed = 12345;
  test::run_zorvel(statements());
  EXPECT_EQ(g_scenario.final_seed, expected);

  g_scenario = Scenario{};
  g_scenario.seed = 12345;
  g_scenario.samebyseed = true;
  test::run_zorvel(statements());
  EXPECT_EQ(g_scenario.final_seed, 12345);

  g_scenario = Scenario{};
  g_scenario.by = false;
  g_scenario.seed = 12345;
  test::run_zorvel(statements());
  EXPECT_EQ(g_scenario.final_seed, 12345);
}

TEST_F(RunDriverTest, UnsortedByDataStopsTheStep) {
  work_.write("grp.csv", "g,x\n2,1\n1,2\n");
  host::StepResult r = test::run_zorvel(statements());
  EXPECT_EQ(r.code, 1008);
  EXPECT_TRUE(host::state().log.contains("not sorted"));
}

}  // namespace
}  // namespace zyl
