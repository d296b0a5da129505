// Failure paths of whole steps: the levelization's feed cell when a step ends early, output objects
// opened without a handle, out of memory after an earlier BY group failed, and a sweep that fails
// every memory request of a step with BY groups, CLASS and RANDOM in turn.
#include <gtest/gtest.h>

#include <cstring>

#include "host/abi/levelization.h"
#include "host/abi/rdv.h"
#include "host/binding.h"
#include "host/host_api.h"
#include "host/rdv.h"
#include "platform/extensions.h"
#include "platform/memory.h"
#include "records/zorvel_run_context.h"
#include "shell/session.h"
#include "step_harness.h"

namespace zyl {
namespace {

constexpr char kUnknownObject[] = "A host object that the host does not know was not freed.";

class FaultPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::linked_zorvproc();
    work_.write("d.csv",
                "g,subj,trt,days,y\n"
                "1,s1,A,0,250\n1,s1,A,1,260\n1,s2,B,0,240\n1,s2,B,1,255\n"
                "2,s3,A,0,230\n2,s3,A,1,245\n2,s4,B,0,270\n2,s4,B,1,280\n");
    knobs_ = host::state().knobs;
    host::state().log.clear();
  }
  void TearDown() override {
    host::state().knobs = knobs_;
    host::set_name_value("OSENV.ZYL_FAIL_STAGE", "");
    drv_set_session_hook(nullptr);
  }
  static void expect_clean(const host::StepResult& r) {
    EXPECT_EQ(r.leaked_pools, 0u);
    EXPECT_EQ(r.leaked_instances, 0u);
    EXPECT_EQ(r.leaked_heaps, 0u);
    EXPECT_EQ(r.leaked_callbacks, 0u);
    EXPECT_FALSE(host::state().log.contains(kUnknownObject));
    EXPECT_FALSE(host::state().log.contains("unreleased"));
  }
  test::WorkFolder work_;
  host::Knobs knobs_;
};

// A step that ends between the response reader and the first levelization call: the end of the
// step frees what the feed cell holds, which must be a host object.
TEST_F(FaultPathTest, FeedCellHoldsAHostObjectWhenTheStepEndsEarly) {
  const struct {
    const char* name;
    std::vector<std::string> statements;
    int32_t code;
  } cases[] = {
      {"character offset", {"proc zorvel data=d", "class subj", "model y = days / offset=trt"}, 1008},
      {"full run", {"proc zorvel data=d", "class subj", "model y = days"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host::state().log.clear();
    host::StepResult r = test::run_zorvel(c.statements);
    EXPECT_EQ(r.code, c.code);
    expect_clean(r);
  }
}

// A syntax error inside an effect list ends the step before the list's end gives its tree heaps
// back; the end of the step does it.
TEST_F(FaultPathTest, SyntaxErrorInsideAnEffectListLeavesNoHeap) {
  const std::vector<std::vector<std::string>> cases = {
      {"proc zorvel data=d", "class subj days", "model y = days", "repeated 1 / subject=subj"},
      {"proc zorvel data=d", "class subj", "model y = days subj*(", "random intercept"},
      {"proc zorvel data=d", "class subj", "model y = days", "random intercept days / subject=subj type=("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.back());
    host::state().log.clear();
    host::StepResult r = test::run_zorvel(c);
    EXPECT_EQ(r.code, 2000);
    expect_clean(r);
  }
}

TEST_F(FaultPathTest, OutputManagerOpenedWithoutAHandleFails) {
  // A status that passes but no handle: the step fails instead of using a null object.
  for (int32_t status : {0, 1, 147}) {
    SCOPED_TRACE(status);
    host::state().knobs = knobs_;
    host::state().knobs.rdv_status[RDV_OPEN] = status;
    host::state().log.clear();
    host::StepResult r = test::run_zorvel({"proc zorvel data=d", "model y = days"});
    EXPECT_EQ(r.code, 1012);
    EXPECT_TRUE(host::state().log.contains("The output manager could not be opened"));
    expect_clean(r);
  }
}

int32_t row_size_query(OutputTable*, int32_t code, void* result, void*) {
  if (code == kTableGetRowLength) *static_cast<int64_t*>(result) = 8;
  return 0;
}

TEST_F(FaultPathTest, PublishedTableWithoutADataHandleEndsTheStepWith120) {
  static int32_t published = -1;
  drv_set_session_hook([](RunContext* ctx) {
    static OutputTableOps ops{};
    ops.get = &row_size_query;
    OutputTable table;
    std::memset(static_cast<void*>(&table), 0, sizeof table);
    table.name = "T";
    table.name_length = 1;
    table.has_columns = 1;
    table.ops = &ops;
    // From here on the manager answers every open with success and no object.
    host::state().knobs.rdv_status[RDV_OPEN] = 0;
    auto* conn = ctx->rdv_connection;
    RdvObject* data = nullptr;
    RdvObject* templ = nullptr;
    published = rdv_publish_table(&table, conn->manager, ctx->main_pool, "T", 1, &data, &templ);
  });
  published = -1;
  host::StepResult r = test::run_zorvel({"proc zorvel data=d", "model y = days"});
  EXPECT_EQ(r.code, 120);
  EXPECT_EQ(published, -1);  // the step ended inside the call
  expect_clean(r);
}

TEST_F(FaultPathTest, MissingLevelizationIsASetUpFailure) {
  host::state().knobs.missing_extensions.insert("vxlev");
  host::StepResult r = test::run_zorvel({"proc zorvel data=d", "class subj", "model y = days"});
  EXPECT_EQ(r.code, 1012);
  expect_clean(r);
}

// The stage knob is read to its end and strictly: what it cannot read ends the step with a message
// instead of being ignored or read as something else.
TEST_F(FaultPathTest, StageKnobIsReadStrictly) {
  const std::vector<std::string> statements = {"proc zorvel data=d", "by g", "model y = days"};
  std::string long_list;
  while (long_list.size() < 1500) long_list += "out_print_dic:9:3000,";
  long_list += "par_setup_group:0:3000";
  const struct {
    std::string value;
    int32_t code;
    bool refused;
  } cases[] = {
      {long_list, 3000, false},  // every group fails with 3000: the step has no results
      {"par_setup_group:4294967297:3000", 1012, true},
      {"par_setup_group:1:99999999999", 1012, true},
      {"par_setup_group:1", 1012, true},
      {"par_setup_group:1:0", 1012, true},
      {"par_setup_groups:1:3000", 1012, true},
      {"par_setup_group:x:3000", 1012, true},
      {std::string(3000, 'a'), 1012, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.substr(0, 60));
    host::state().log.clear();
    host::set_name_value("OSENV.ZYL_FAIL_STAGE", c.value);
    host::StepResult r = test::run_zorvel(statements);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(host::state().log.contains("OSENV.ZYL_FAIL_STAGE="), c.refused);
    expect_clean(r);
  }
}

// A stage failed through the knob says so, and a missing optimiser is a set-up failure that the host
// names, not a lack of memory.
TEST_F(FaultPathTest, InjectedFailuresSayWhatHappened) {
  const std::vector<std::string> plain = {"proc zorvel data=d nbi=2 nmc=10", "model y = days / dist=poisson"};
  const std::vector<std::string> by = {"proc zorvel data=d nbi=2 nmc=10", "by g", "model y = days"};
  const struct {
    const char* what;
    const std::vector<std::string>& statements;
    const char* stage_knob;
    const char* missing;
    int32_t code;
    const char* message;
  } cases[] = {
      {"a stage fails", plain, "out_print_model_info:0:3000", nullptr, 3000,
       "ERROR: The out_print_model_info stage failed with code 3000, as ZYL_FAIL_STAGE asks."},
      {"a stage of one BY group fails", by, "par_setup_group:2:3000", nullptr, 4,
       "ERROR: The par_setup_group stage failed in BY group 2 with code 3000, as ZYL_FAIL_STAGE asks."},
      // Such a step once ended with code 4, and the run with success.
      {"every BY group fails", by, "par_setup_group:0:3000", nullptr, 3000,
       "ERROR: Every BY group failed, so the step has no results."},
      {"the optimiser is missing", plain, "", "vxznlo", 1012, "ERROR: Extension vxznlo could not be loaded."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host::state().log.clear();
    host::set_name_value("OSENV.ZYL_FAIL_STAGE", c.stage_knob);
    if (c.missing) host::state().knobs.missing_extensions.insert(c.missing);
    host::StepResult r = test::run_zorvel(c.statements);
    host::state().knobs.missing_extensions.clear();
    EXPECT_EQ(r.code, c.code);
    EXPECT_TRUE(host::state().log.contains(c.message)) << c.message;
    EXPECT_FALSE(host::state().log.contains("ran out of memory"));
    expect_clean(r);
  }
}

// Every memory request of a step with BY groups, CLASS and RANDOM fails in turn: each ends the
// step with 1016 and leaves nothing behind, until the step needs no more requests than that.
// The second step draws trace plots: a refused work heap of the graphics once failed the group
// without a word (code 4 with BY groups).
TEST_F(FaultPathTest, EveryFailedAllocationEndsTheStepWith1016) {
  const std::vector<std::vector<std::string>> steps = {
      {"proc zorvel data=d", "by g", "class subj trt", "model y = days trt", "random intercept days / subject=subj"},
      {"proc zorvel data=d nbi=2 nmc=10 plots=trace", "by g", "model y = days"},
  };
  for (const auto& statements : steps) {
    SCOPED_TRACE(statements[0]);
    host::StepResult clean = test::run_zorvel(statements);
    ASSERT_EQ(clean.code, 0);
    int n = 1;
    for (; n <= 5000; ++n) {
      SCOPED_TRACE(n);
      host::state().log.clear();
      host::state().knobs.fail_alloc = n;
      host::StepResult r = test::run_zorvel(statements);
      if (r.code == 0 && !host::state().log.contains("refused")) break;
      EXPECT_EQ(r.code, 1016);
      EXPECT_TRUE(host::state().log.contains("ERROR: "));
      expect_clean(r);
      if (r.code != 1016 || HasFailure()) break;
    }
    EXPECT_GT(n, 20);
    EXPECT_LE(n, 5000);
  }
}

}  // namespace
}  // namespace zyl
