// The KESTRAN run driver: the BY-group loop over a CSV data set with its failure rules, the
// outputs across groups, the session's failure exits and the end of the step.
#include <gtest/gtest.h>

#include <new>

#include <set>
#include <string>
#include <vector>

#include "choice/stages.h"
#include "choice_harness.h"
#include "host/binding.h"
#include "platform/environment.h"
#include "rng/seeds.h"

namespace zyl {
namespace {

// What the stages saw and what a scenario makes them answer.
struct Scenario {
  // Stage names in call order, without the reading of the PREDDIST statement, which stage_hook
  // leaves out.
  std::vector<std::string> calls;
  std::vector<int32_t> groups;
  std::map<std::string, std::vector<int32_t>> results;  // per stage: results by call, then 0
  // Takes effect only together with a nonzero entry in results. A result without an entry here is
  // a failure that raises no code, and the tests use both kinds.
  std::map<std::string, int32_t> raise;                 // per stage: code raised with a failure
  bool preddist = false;
  std::vector<std::pair<int32_t, bool>> summaries;  // group number, failed (oldest first)
};
// Global because the hooks are plain functions without captures. SetUp resets it together with
// g_calls.
Scenario g_scenario;
// Calls so far per stage name, used as the index into that stage's list of results.
std::map<std::string, int> g_calls;

// Records the call, then answers with the scripted result or, failing that, with 0 or a skip. The
// driver therefore meets scripted failures at exact calls while the expensive stages do no work.
int32_t stage_hook(const char* stage, ChoiceRunContext* ctx, int32_t group) {
  std::string name = stage;
  if (name == "stmt_read_preddist") return 0;
  g_scenario.calls.push_back(name);
  if (name == "mdl_setup_group") g_scenario.groups.push_back(group);
  int n = g_calls[name]++;
  auto it = g_scenario.results.find(name);
  // With results {0, 7} the first call gets 0, the second 7, and the third and later ones 0 again,
  // as the list has run out.
  int32_t r = (it != g_scenario.results.end() && n < static_cast<int>(it->second.size())) ? it->second[n] : 0;
  if (r && g_scenario.raise.count(name)) raise_code(ctx, g_scenario.raise[name]);
  // The driver's order is under test here, not the stages' own work.
  static const std::set<std::string> kSkipped = {
      "par_setup_group",         "out_print_posterior_results", "out_print_dic",
      "out_build_hitprob",       "out_by_post_pred_sample",     "out_posterior_predictive",
      "out_posterior_pred_sample", "out_match_variables",       "out_pred_output_record"};
  // The prefix test catches the outputs written across groups. pso_save_group_result is left out
  // of it because it runs inside the loop and does its real work.
  const bool output_pass = name.rfind("pso_", 0) == 0 && name != "pso_save_group_result";
  // A scripted failure takes precedence over the skip, so a stage in the skipped set can still be
  // made to fail.
  if (r == 0 && (kSkipped.count(name) || output_pass)) return kChoiceStageSkip;
  return r;
}

void session_hook(ChoiceRunContext* ctx) {
  test::capture_options(ctx);
  // Requests predictive output directly in the context, so the scenario needs no PREDDIST
  // statement.
  if (g_scenario.preddist) ctx->preddist_requested = 1;
}

// Reads the group summaries before the step's own clean-up.
void summary_hook(void*) {
  auto* ctx = static_cast<ChoiceRunContext*>(current_step_record()->run_context);
  std::vector<std::pair<int32_t, bool>> out;
  // The list runs from the newest group to the oldest. Inserting each at the front turns 3, 2, 1
  // into 1, 2, 3.
  for (auto* g = ctx->group_list; g; g = g->next)
    out.insert(out.begin(), std::make_pair(g->group_number, g->failed != 0));
  g_scenario.summaries = out;
}

class RunDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::linked_kestproc();
    // Three BY groups of one choice set each, with two alternatives and the first one chosen.
    work_.write("grp.csv", "g,set,choice,price\n1,1,1,2\n1,1,0,3\n2,2,1,1\n2,2,0,4\n3,3,1,2\n3,3,0,5\n");
    g_scenario = Scenario{};
    g_calls.clear();
  }
  // Runs one step under the scenario's hooks and gathers its code, log and macro variables. Hooks
  // and settings are taken back afterwards, so that a later run in the same test starts plain.
  test::StepCapture run(const std::vector<std::string>& statements,
                        const std::map<std::string, std::string>& settings = {}) {
    ch_set_stage_hook(&stage_hook);
    // The capture and the log outlive a step, so both are emptied first. Otherwise a message from
    // an earlier run could satisfy a check on this one.
    test::capture() = test::StepCapture{};
    host::state().log.clear();
    for (const auto& [k, v] : settings) host::state().settings[k] = v;
    // The step record exists by the time the session hook runs, so this is where summary_hook can
    // be registered for the end of the step.
    ch_drv_set_session_hook([](ChoiceRunContext* ctx) {
      session_hook(ctx);
      host_on_step_end(&summary_hook, current_step_record());
    });
    host::StepResult r = host::run_step(test::linked_kestproc(), "KESTRAN", statements);
    ch_drv_set_session_hook(nullptr);
    ch_set_stage_hook(nullptr);
    for (const auto& [k, v] : settings) host::state().settings.erase(k);
    test::StepCapture out = test::capture();
    out.code = r.code;
    out.log = host::state().log.lines();
    out.macros = host::state().macros;
    // The leak counts go to members because the returned capture is filled here with the code, log
    // and macros alone.
    leaked_pools_ = r.leaked_pools;
    leaked_instances_ = r.leaked_instances;
    return out;
  }
  int count(const std::string& stage) const {
    int n = 0;
    for (const auto& c : g_scenario.calls) n += c == stage;
    return n;
  }
  test::WorkFolder work_;
  size_t leaked_pools_ = 0, leaked_instances_ = 0;
};

const std::vector<std::string> kByStep = {"proc kestran data=grp seed=11", "by g", "class set",
                                          "model choice = price / choiceset=(set)"};
const std::vector<std::string> kPlainStep = {"proc kestran data=grp seed=11", "class set",
                                             "model choice = price / choiceset=(set)"};

TEST_F(RunDriverTest, StagesRunInOrderForEveryGroup) {
  test::StepCapture r = run(kByStep);
  EXPECT_EQ(r.code, 0) << test::joined(r.log);
  EXPECT_EQ(g_scenario.groups, (std::vector<int32_t>{1, 2, 3}));
  // With graphics on and no plot asked for, every plot kind is drawn.
  const std::vector<std::string> per_group = {"mdl_setup_group",
                                              "out_print_model_info",
                                              "par_setup_group",
                                              "out_print_posterior_results",
                                              "out_write_posterior_sample",
                                              "out_plot_diagnostics",
                                              "pso_save_group_result"};
  // Three groups times seven stages make 21 calls. An exact count also shows that no output across
  // groups ran, and it must hold before the loop below compares by position.
  ASSERT_EQ(g_scenario.calls.size(), 3 * per_group.size()) << ::testing::PrintToString(g_scenario.calls);
  // The remainder restarts the expected list for each group: call 7 is the first stage of group 2.
  for (size_t i = 0; i < g_scenario.calls.size(); ++i) EXPECT_EQ(g_scenario.calls[i], per_group[i % per_group.size()]);
  EXPECT_EQ(g_scenario.summaries, (std::vector<std::pair<int32_t, bool>>{{1, false}, {2, false}, {3, false}}));
  EXPECT_EQ(leaked_pools_, 0u);
  EXPECT_EQ(leaked_instances_, 0u);
}

TEST_F(RunDriverTest, OneGroupWithoutByIsGroupOne) {
  test::StepCapture r = run(kPlainStep);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(g_scenario.groups, (std::vector<int32_t>{1}));
}

TEST_F(RunDriverTest, AFailedGroupWithoutByEndsTheStepWithItsCode) {
  // The raised code equals the result here, so the step's code of 3000 doesn't tell which of the
  // two it came from. The test of a failed output below separates them.
  g_scenario.results["par_setup_group"] = {3000};
  g_scenario.raise["par_setup_group"] = 3000;
  test::StepCapture r = run(kPlainStep);
  EXPECT_EQ(r.code, 3000);
  // The stages after the failing one are skipped for the group, and its result is not saved.
  EXPECT_EQ(count("out_print_posterior_results"), 0);
  EXPECT_EQ(count("pso_save_group_result"), 0);
  EXPECT_EQ(g_scenario.summaries, (std::vector<std::pair<int32_t, bool>>{{1, true}}));
}

// The outputs across the groups would lose the group's rows: the step ends, and no later group runs.
TEST_F(RunDriverTest, OutOfMemoryInOneGroupEndsTheStep) {
  // Only the first call is scripted to fail, so groups 2 and 3 would have run normally. That they
  // are absent from the list is the driver's decision.
  g_scenario.results["par_setup_group"] = {1016};
  g_scenario.raise["par_setup_group"] = 1016;
  test::StepCapture r = run(kByStep);
  EXPECT_EQ(r.code, 1016) << test::joined(r.log);
  EXPECT_EQ(g_scenario.groups, (std::vector<int32_t>{1}));
  EXPECT_EQ(count("pso_write_outpost"), 0);
  EXPECT_EQ(leaked_pools_, 0u);
}

TEST_F(RunDriverTest, RequestedStagesRunWhenAsked) {
  test::StepCapture r =
      run({"proc kestran data=grp dic hitprob plots=trace", "class set", "model choice = price / choiceset=(set)"});
  EXPECT_EQ(r.code, 0) << test::joined(r.log);
  const std::vector<std::string> expected = {"mdl_setup_group",
                                             "out_print_model_info",
                                             "par_setup_group",
                                             "out_print_posterior_results",
                                             "out_print_dic",
                                             "out_build_hitprob",
                                             "out_write_posterior_sample",
                                             "out_plot_diagnostics",
                                             "pso_save_group_result"};
  EXPECT_EQ(g_scenario.calls, expected);
}

TEST_F(RunDriverTest, AFailingPredictiveStageDoesNotFailItsGroup) {
  g_scenario.preddist = true;
  // Results go by call, and each group makes one call: the sample fails in group 2 alone. The next
  // line fails the following stage in group 1. Neither raises a code, and no summary is marked as
  // failed.
  g_scenario.results["out_by_post_pred_sample"] = {0, 7};
  g_scenario.results["out_posterior_predictive"] = {5};
  test::StepCapture r = run(kByStep);
  EXPECT_EQ(r.code, 0) << test::joined(r.log);
  EXPECT_EQ(count("out_by_post_pred_sample"), 3);
  EXPECT_EQ(count("out_posterior_predictive"), 2);  // not after the failed sample of group 2
  EXPECT_EQ(count("pso_save_group_result"), 3);
  EXPECT_EQ(g_scenario.summaries, (std::vector<std::pair<int32_t, bool>>{{1, false}, {2, false}, {3, false}}));
  // Only predictive output was asked: the outputs across groups run, the sample outputs do not.
  EXPECT_EQ(count("pso_prepare_output"), 1);
  EXPECT_EQ(count("pso_merge_group_samples"), 0);
  EXPECT_EQ(count("out_posterior_pred_sample"), 1);
  EXPECT_EQ(count("out_match_variables"), 1);
  EXPECT_EQ(count("out_pred_output_record"), 1);
}

TEST_F(RunDriverTest, AFailedPredictiveOutputAfterTheLoopEndsTheStepNormally) {
  g_scenario.preddist = true;
  // The failure raises no code, so the step still ends with 0. What it does change is that the
  // predictive stage after it no longer runs.
  g_scenario.results["out_posterior_pred_sample"] = {1};
  test::StepCapture r = run(kByStep);
  EXPECT_EQ(r.code, 0) << test::joined(r.log);
  EXPECT_EQ(count("out_match_variables"), 0);
}

TEST_F(RunDriverTest, OutpostRunsTheSampleOutputs) {
  test::StepCapture r =
      run({"proc kestran data=grp outpost=post", "class set", "model choice = price / choiceset=(set)"});
  EXPECT_EQ(r.code, 0) << test::joined(r.log);
  EXPECT_EQ(count("pso_build_union_table"), 1);
  EXPECT_EQ(count("pso_merge_group_samples"), 1);
  EXPECT_EQ(count("pso_write_outpost"), 1);
  // Subject output is a separate request, so OUTPOST= alone must not start it.
  EXPECT_EQ(count("pso_write_subject_output"), 0);
}

TEST_F(RunDriverTest, AFailedOutputWithAHighCodeEndsTheStepWithIt) {
  g_scenario.results["pso_write_outpost"] = {1};
  // The stage returns 1 but raises 1016, and the step must end with 1016: the raised code decides,
  // not the stage's result.
  g_scenario.raise["pso_write_outpost"] = 1016;
  test::StepCapture r =
      run({"proc kestran data=grp outpost=post", "by g", "class set", "model choice = price / choiceset=(set)"});
  EXPECT_EQ(r.code, 1016);
}

TEST_F(RunDriverTest, TheEndOfTheStepPublishesTheNextSeed) {
  test::StepCapture r = run(kPlainStep);
  ASSERT_EQ(r.code, 0);
  int32_t seed = 11;
  // One step of the uniform generator from seed=11 gives the seed for a following step. SYSRANDOM
  // keeps the 11 itself.
  ranuni_step(&seed);
  EXPECT_EQ(std::stoll(r.macros.at("SYSRANEND")), seed);
  EXPECT_EQ(std::stoll(r.macros.at("SYSRANDOM")), 11);
}

TEST_F(RunDriverTest, SessionFailuresEndTheStep) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    int32_t code;
    const char* message;
  };
  // Each case breaks one part of the set-up through the environment. The status in the message is
  // the unsigned 32-bit form of -5: 4294967296 - 5 = 4294967291 = 0xFFFFFFFB.
  const Case cases[] = {
      {"bridge entry fails", {{"ZYL_BRIDGE_FAILS", "1"}}, 1012,
       "ERROR: Failed to load supervisor bridge for Quillon tasks."},
      {"bridge image without entry point",
       {{"ZYL_BRIDGE_NO_ENTRY", "1"}},
       1012,
       "ERROR: Failed to load supervisor bridge for Quillon tasks."},
      {"an extension is missing", {{"ZYL_MISSING_EXTENSIONS", "vxbstat"}}, 1012, nullptr},
      // A negative RDV status as the step's code would read as success: the step fails set-up.
      {"the output manager cannot be opened",
       {{"ZYL_RDV_STATUS", "147=-5"}},
       1012,
       "ERROR: The output manager could not be opened"},
      // Both said nothing once: an unreachable output system, and a manager opened without a handle.
      {"the output system cannot be reached",
       {{"ZYL_RDV_STATUS", "-1=-5"}},
       1012,
       "ERROR: The output delivery system could not be reached (status 0xFFFFFFFB)."},
      {"the output manager opens without a handle",
       {{"ZYL_RDV_STATUS", "147=0"}},
       1012,
       "ERROR: The output manager could not be opened"},
      {"the procedure information is refused", {{"ZYL_RDV_STATUS", "439=-5"}}, 120, nullptr},
      {"out of memory at once", {{"ZYL_FAIL_ALLOC", "1"}}, 1016, nullptr},
  };
  for (const Case& c : cases) {
    for (const auto& [k, v] : c.env) setenv(k.c_str(), v.c_str(), 1);
    // Knobs are reset before the environment is read, so nothing from the previous case remains.
    // They are reset again after the run, which keeps the failure away from later steps.
    host::state().knobs = host::Knobs{};
    host::state().knobs.read_environment();
    test::StepCapture r = run(kPlainStep);
    for (const auto& [k, v] : c.env) unsetenv(k.c_str());
    host::state().knobs = host::Knobs{};
    EXPECT_EQ(r.code, c.code) << c.what << "\n" << test::joined(r.log);
    if (c.message) {
      EXPECT_TRUE(r.logged(c.message)) << c.what << "\n" << test::joined(r.log);
    }
    // A failed set-up says why on an ERROR line.
    if (c.code > 4) {
      EXPECT_TRUE(r.logged("ERROR: ")) << c.what << "\n" << test::joined(r.log);
    }
    // No stage may have been called, since set-up fails before the first group begins.
    EXPECT_TRUE(g_scenario.calls.empty()) << c.what;
    EXPECT_EQ(leaked_pools_, 0u) << c.what;
    EXPECT_EQ(leaked_instances_, 0u) << c.what;
    g_scenario = Scenario{};
  }
  // The host runs on as before.
  EXPECT_EQ(run(kPlainStep).code, 0);
}

// Every memory request of a step with BY groups and its diagnostic plots fails in turn: each run
// ends the step with 1016 and an ERROR line and leaves nothing behind, until the step needs no
// more requests than that. A refused plot work heap once dropped the group's plots without a word.
TEST_F(RunDriverTest, EveryFailedAllocationEndsTheStepWith1016) {
  // The short chain keeps one run cheap, as the loop below repeats the whole step once per memory
  // request. It goes through run_kestran without stage_hook, so the stages do their real work.
  const std::vector<std::string> statements = {"proc kestran data=grp seed=11 nbi=2 nmc=10", "by g", "class set",
                                               "model choice = price / choiceset=(set)"};
  // The step must succeed undisturbed first, or the failures below could not be put down to the
  // refused request.
  ASSERT_EQ(test::run_kestran(statements).code, 0);
  int n = 1;
  for (; n <= 3000; ++n) {
    SCOPED_TRACE(n);
    // Request number n fails in this run. The knob goes back to 0 straight afterwards, so the
    // checks and later steps get their memory.
    host::state().knobs.fail_alloc = n;
    test::StepCapture r = test::run_kestran(statements);
    host::state().knobs.fail_alloc = 0;
    // Success without a refusal in the log means the step made fewer than n requests, so all of
    // them have been tried. Success with a refusal logged does not stop the loop and fails the
    // next check.
    if (r.code == 0 && !r.logged("refused")) break;
    EXPECT_EQ(r.code, 1016) << test::joined(r.log);
    EXPECT_TRUE(r.logged("ERROR: ")) << test::joined(r.log);
    EXPECT_FALSE(r.logged("unreleased")) << test::joined(r.log);
    EXPECT_FALSE(r.logged("host object")) << test::joined(r.log);
    // One failing request is enough to report; going on could repeat the same failure up to 3000
    // times.
    if (HasFailure()) break;
  }
  // The lower limit shows that requests really were refused, and the upper one that the loop ended
  // by success and not by running out of numbers.
  EXPECT_GT(n, 20);
  EXPECT_LE(n, 3000);
}

// ZYL_FAIL_STAGE fails a named stage end to end, and says so; a missing optimiser is a set-up
// failure that the host names, not a lack of memory.
TEST_F(RunDriverTest, InjectedFailuresSayWhatHappened) {
  const std::vector<std::string> plain = {"proc kestran data=grp seed=11 nbi=2 nmc=10", "class set",
                                          "model choice = price / choiceset=(set)"};
  std::vector<std::string> by = plain, outpost = plain;
  by.insert(by.begin() + 1, "by g");
  outpost[0] += " outpost=post";
  std::vector<std::string> by_outpost = by;
  by_outpost[0] += " outpost=post";
  std::vector<std::string> by_outpred = by;
  by_outpred.push_back("preddist outpred=pd");
  // The table refers to the statement lists instead of copying them, so they must be complete
  // before it and live as long as it does.
  const struct {
    const char* what;
    const std::vector<std::string>& statements;
    // Written as stage:group:code. Group 0 matches each group: par_setup_group:0:3000 fails all
    // three and the step ends with 3000, while out_plot_diagnostics:2:3000 fails group 2 alone and
    // the step ends with 4. A stage outside the loop fails whatever the number, as
    // pso_prepare_output:7:1012 shows.
    const char* stage_knob;
    const char* missing;
    int32_t code;
    const char* message;
  } cases[] = {
      {"a stage fails", plain, "par_setup_group:1:3000", nullptr, 3000,
       "ERROR: The par_setup_group stage failed with code 3000, as ZYL_FAIL_STAGE asks."},
      {"a stage of one BY group fails", by, "out_plot_diagnostics:2:3000", nullptr, 4,
       "ERROR: The out_plot_diagnostics stage failed in BY group 2 with code 3000, as ZYL_FAIL_STAGE asks."},
      {"memory runs out in a stage", by, "mdl_setup_group:0:1016", nullptr, 1016,
       "ERROR: The mdl_setup_group stage failed in BY group 1 with code 1016, as ZYL_FAIL_STAGE asks."},
      {"an output stage fails", outpost, "pso_prepare_output:7:1012", nullptr, 1012,
       "ERROR: The pso_prepare_output stage failed with code 1012, as ZYL_FAIL_STAGE asks."},
      // Every group failing leaves OUTPOST= nothing to write, and a line says so.
      {"every BY group fails with OUTPOST=", by_outpost, "par_setup_group:0:3000", nullptr, 1012,
       "ERROR: No BY group has posterior samples, so the OUTPOST= data set is not written."},
      // Without OUTPOST= such a step once ended with code 4, and the run with success.
      {"every BY group fails", by, "par_setup_group:0:3000", nullptr, 3000,
       "ERROR: Every BY group failed, so the step has no results."},
      {"every BY group fails with OUTPRED=", by_outpred, "mdl_setup_group:0:3000", nullptr, 3000,
       "ERROR: Every BY group failed, so the step has no results."},
      {"the optimiser is missing in every BY group", by_outpred, "", "vxznlo", 1012,
       "ERROR: Every BY group failed, so the step has no results."},
      {"the knob names no stage", plain, "par_setup:1:3000", nullptr, 1012,
       "ERROR: OSENV.ZYL_FAIL_STAGE=par_setup:1:3000 cannot be read: a stage name is not one of the stages."},
      {"the optimiser is missing", plain, "", "vxznlo", 1012, "ERROR: Extension vxznlo could not be loaded."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host::set_name_value("OSENV.ZYL_FAIL_STAGE", c.stage_knob);
    // Taken out again after the run, because a missing extension would otherwise fail the
    // following cases too.
    if (c.missing) host::state().knobs.missing_extensions.insert(c.missing);
    test::StepCapture r = test::run_kestran(c.statements);
    host::set_name_value("OSENV.ZYL_FAIL_STAGE", "");
    host::state().knobs.missing_extensions.clear();
    EXPECT_EQ(r.code, c.code) << test::joined(r.log);
    if (c.message) {
      // Exactly one line, even where all three groups fail for the same reason.
      EXPECT_EQ(r.count_logged(c.message), 1) << test::joined(r.log);
    }
    // The out-of-memory message may appear only with code 1016, so another failure cannot be
    // passed off as a lack of memory.
    EXPECT_FALSE(r.logged("ran out of memory") && c.code != 1016) << test::joined(r.log);
    EXPECT_FALSE(r.logged("unreleased")) << test::joined(r.log);
    // A step whose groups all failed must not leave an OUTPRED= data set behind, not even an empty
    // one.
    EXPECT_FALSE(std::filesystem::exists(work_.path() / "pd.csv")) << c.what;
  }
}

// Memory that a library container could not get inside a BY group once left the step as an
// internal error (1012) with the group's pools behind.
TEST_F(RunDriverTest, ALibraryOutOfMemoryInAGroupEndsTheStepWith1016) {
  // The exception stands for a container that cannot grow. It is thrown inside the first group,
  // when the group's own memory is already in use and has to be released on the way out.
  ch_set_stage_hook([](const char* stage, ChoiceRunContext*, int32_t) -> int32_t {
    if (std::string(stage) == "par_setup_group") throw std::bad_alloc();
    return 0;
  });
  host::state().log.clear();
  // Calls the host directly instead of going through run, because the test installs its own hook
  // and also checks the count of leaked heaps.
  host::StepResult r = host::run_step(test::linked_kestproc(), "KESTRAN", kByStep);
  ch_set_stage_hook(nullptr);
  const std::string log = test::joined(host::state().log.lines());
  EXPECT_EQ(r.code, 1016) << log;
  EXPECT_TRUE(host::state().log.contains("ERROR: The KESTRAN step ran out of memory.")) << log;
  EXPECT_FALSE(host::state().log.contains("Internal error")) << log;
  EXPECT_EQ(r.leaked_pools, 0u);
  EXPECT_EQ(r.leaked_instances, 0u);
  EXPECT_EQ(r.leaked_heaps, 0u);
}

TEST_F(RunDriverTest, TheSessionFillsTheRunContext) {
  // This setting is what gives the session an encoding: with it the pointer is set, and the second
  // run below, without it, must leave the pointer null.
  test::StepCapture r = run(kPlainStep, {{"VXNLS.KJT_SESSION_CEI", "20"}});
  ASSERT_EQ(r.code, 0);
  // The pointers are compared with null and not followed, since the step that filled the context
  // has ended. The reference sees the second run's values once r is assigned again.
  const ChoiceRunContext& c = r.options.run;
  EXPECT_NE(c.run_pool, nullptr);
  EXPECT_NE(c.journal, nullptr);
  EXPECT_NE(c.locale, nullptr);
  EXPECT_NE(c.pdata, nullptr);
  EXPECT_NE(c.eavl, nullptr);
  EXPECT_NE(c.tab, nullptr);
  EXPECT_NE(c.table_factory, nullptr);
  EXPECT_NE(c.bstat, nullptr);
  EXPECT_NE(c.perf, nullptr);
  EXPECT_NE(c.rdv_connection, nullptr);
  EXPECT_NE(c.session_encoding, nullptr);
  EXPECT_NE(c.session_transcoder, nullptr);
  EXPECT_GT(c.start_stamp, 0.0);

  r = run(kPlainStep);
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.options.run.session_encoding, nullptr);
}

}  // namespace
}  // namespace zyl
