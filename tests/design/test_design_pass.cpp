// The observation pass over a levelization made by hand: messages, return codes and the output
// preparation mode, without a data set or a parse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "../shell/step_harness.h"
#include "design/group_setup.h"
#include "host/abi/types.h"
#include "records/zorvel_run_context.h"
#include "test_pool.h"

namespace zyl {
namespace {

// A levelization of one model "AnaModel1" with an intercept and x, over given observations.
struct Obs {
  double x, y;
  uint32_t status;
};

// The object points into itself: instance.ops refers to ops and fixed.design_row to row. A copy
// would still use the original's table and row, so the fixture keeps one instance in place and
// changes only its observations and switches.
struct FakeLev {
  LevInstance instance{};
  LevOps ops{};
  LevModelRecord fixed{};
  LevVariableRecord response{}, offset{};
  std::vector<Obs> obs;
  // Index of the current observation; -1 stands before the first, so next has to run before load
  // or build_row.
  long at = -1;
  double row[2] = {0, 0};
  bool has_response = true, has_offset = false;

  // The callbacks receive only the LevInstance pointer. The cast back to the whole object holds
  // because instance is the first member.
  static FakeLev* of(LevInstance* i) { return reinterpret_cast<FakeLev*>(i); }
  FakeLev() {
    instance.ops = &ops;
    fixed.column_count = 2;
    fixed.design_row = row;
    response.level_index = -1;
    // Clearing has_response makes this lookup return null, which is how a test produces a model
    // without a response.
    ops.variable_at = [](LevInstance* i, LevModelRecord* m, int32_t kind, int32_t, void*) -> LevVariableRecord* {
      FakeLev* f = of(i);
      return m && kind == kLevRoleResponse && f->has_response ? &f->response : nullptr;
    };
    ops.find_model = [](LevInstance* i, const char16_t*, int32_t) { return &of(i)->fixed; };
    ops.variable_by_role = [](LevInstance* i, LevModelRecord* m, int32_t code, int32_t) -> LevVariableRecord* {
      FakeLev* f = of(i);
      return m && code == kLevRoleOffset && f->has_offset ? &f->offset : nullptr;
    };
    ops.prepare = [](LevInstance*) { return 0; };
    // Only the two codes below write to out. Another code also returns 0 but leaves the caller's
    // variable as it was.
    ops.property = [](LevInstance* i, LevModelRecord* m, int32_t code, void* out) {
      if (code == kLevPropColumns) *static_cast<int32_t*>(out) = m->column_count;
      if (code == kLevPropDesignRow) *static_cast<double**>(out) = m->design_row;
      (void)i;
      return 0;
    };
    ops.rewind = [](LevInstance* i) {
      of(i)->at = -1;
      return 0;
    };
    // Advances first and then tests: with five observations the index runs from 0 to 4 with result
    // 1, and the sixth call returns 0.
    ops.next = [](LevInstance* i) {
      FakeLev* f = of(i);
      return ++f->at < static_cast<long>(f->obs.size()) ? 1 : 0;
    };
    // The status of the observation is the return value, so a row can be marked invalid without
    // changing its numbers.
    ops.load = [](LevInstance* i, LevModelRecord*) {
      FakeLev* f = of(i);
      const Obs& o = f->obs[static_cast<size_t>(f->at)];
      f->response.value = o.y;
      f->offset.value = 0;
      return o.status;
    };
    // Overwrites the one shared row that the design row property hands out; its values last only
    // until the next call.
    ops.build_row = [](LevInstance* i, LevModelRecord*, int32_t, int32_t) {
      FakeLev* f = of(i);
      f->row[0] = 1;
      f->row[1] = f->obs[static_cast<size_t>(f->at)].x;
      return 0;
    };
  }
};
static_assert(offsetof(FakeLev, instance) == 0);

class DesignPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::linked_zorvproc();
    // The log belongs to the shared host state, so lines of an earlier test would otherwise be
    // counted here.
    host::state().log.clear();
    m_.dist = kDistGamma;
    m_.link = kLinkLog;
    ctx_.model_spec = &m_;
    ctx_.levelization = &lev_.instance;
    ctx_.main_pool = &pool_;
    ctx_.missing_mode = 2;
    ctx_.nthreads = 1;
    // For the gamma distribution y = 0 and y = -1 are invalid, and the fourth row has an invalid
    // offset. That leaves x = 1 and x = 5 with usable responses.
    lev_.obs = {{1, 2, 0}, {2, 0, 0}, {3, -1, 0}, {4, 3, kLevStatusOffsetInvalid}, {5, 4, 0}};
  }
  // The pointers are not reset after the free. A test that calls this itself must replace m_
  // before the fixture's own call, or the blocks would be freed twice.
  void TearDown() override {
    // Blocks of the pass live on across groups: give them back here.
    for (void* b : {static_cast<void*>(m_.cross_block), static_cast<void*>(m_.column_mask),
                    static_cast<void*>(m_.response_family)})
      if (b) pool_.free(&pool_, b);
  }
  // Counts matching log lines, so a text that occurs twice in one line adds one.
  int count_logged(const std::string& text) {
    int n = 0;
    for (const auto& l : host::state().log.lines()) n += l.find(text) != std::string::npos;
    return n;
  }
  test::HeapPool pool_;
  FakeLev lev_;
  ModelSpec m_{};
  RunContext ctx_{};
};

TEST_F(DesignPassTest, WarningsOnceAndTheCodeSetToFour) {
  ctx_.highest_code = STEP_SPEC_ERROR;  // left by an earlier BY group
  ASSERT_EQ(mdl_find_models(&ctx_, &pool_), 0);
  ASSERT_EQ(mdl_setup_design(&ctx_, &pool_), 0);
  EXPECT_EQ(count_logged("WARNING: Some observations with invalid response values have been deleted. The response"), 1)
      << "once per call for two invalid responses";
  EXPECT_EQ(count_logged("WARNING: Some observations with invalid offset values"), 1);
  EXPECT_EQ(ctx_.highest_code, STEP_WARNING) << "set, not raised";
  EXPECT_EQ(m_.observations_read, 5);
  // Only the row with the invalid offset is left out: 5 - 1 = 4. The two invalid responses stay
  // among the used rows and are counted as missing.
  EXPECT_EQ(m_.observations_used, 4);
  EXPECT_EQ(m_.missing_responses, 2);
  EXPECT_EQ(m_.scale_count, 1);
  ASSERT_NE(m_.response_family, nullptr);
  // Only x = 1 and x = 5 enter the working response: log(y) is fitted exactly there.
  EXPECT_NEAR(m_.start_coefficients[0] + m_.start_coefficients[1], std::log(2.0), 1e-12);
  // Two points determine two coefficients, so the fit passes through both: the slope is (log 4 -
  // log 2) / 4.
  EXPECT_NEAR(m_.start_coefficients[0] + 5 * m_.start_coefficients[1], std::log(4.0), 1e-12);
}

TEST_F(DesignPassTest, OutputPreparationIssuesNoWarningButSetsTheCode) {
  ctx_.outpost_pass = 1;
  ctx_.highest_code = STEP_SPEC_ERROR;
  ASSERT_EQ(mdl_find_models(&ctx_, &pool_), 0);
  ASSERT_EQ(mdl_setup_design(&ctx_, &pool_), 0);
  EXPECT_EQ(count_logged("WARNING"), 0);
  EXPECT_EQ(ctx_.highest_code, STEP_WARNING);
  EXPECT_EQ(m_.response_family, nullptr) << "no family is made for the output";
  EXPECT_EQ(m_.fixed_columns, 2);
  EXPECT_EQ(m_.iwls_cross_products[0], 0.0) << "no working response";
}

// The responses stay as they were; the status alone excludes all five rows.
TEST_F(DesignPassTest, NoUsedObservationFails) {
  for (Obs& o : lev_.obs) o.status = kLevStatusOffsetInvalid;
  ASSERT_EQ(mdl_find_models(&ctx_, &pool_), 0);
  EXPECT_EQ(mdl_setup_design(&ctx_, &pool_), STEP_SETUP_FAILED);
  EXPECT_EQ(count_logged("ERROR: No valid observations"), 1);
}

// Rows kept only for their missing responses hold no data; one observed response is enough.
TEST_F(DesignPassTest, EveryResponseMissingFailsAndOneObservedIsEnough) {
  m_.dist = kDistNormal;
  m_.link = kLinkIdentity;
  const double mv = missing_value();
  for (const bool one_observed : {false, true}) {
    SCOPED_TRACE(one_observed);
    host::state().log.clear();
    // Gives back the blocks of the previous round before the next line clears the pointers to
    // them. In the first round they are still null and nothing is freed.
    TearDown();
    m_ = ModelSpec{};
    m_.dist = kDistNormal;
    m_.link = kLinkIdentity;
    ctx_.highest_code = 0;
    lev_.obs = {{1, mv, 0}, {2, mv, 0}, {3, one_observed ? 2.5 : mv, 0}};
    ASSERT_EQ(mdl_find_models(&ctx_, &pool_), 0);
    EXPECT_EQ(mdl_setup_design(&ctx_, &pool_), one_observed ? 0 : STEP_SETUP_FAILED);
    EXPECT_EQ(count_logged("ERROR: No valid observations"), one_observed ? 0 : 1);
    EXPECT_EQ(m_.missing_responses, 2 + (one_observed ? 0 : 1));
  }
}

TEST_F(DesignPassTest, ModelWithoutResponse) {
  lev_.has_response = false;
  EXPECT_EQ(mdl_find_models(&ctx_, &pool_), STEP_SETUP_FAILED);
  EXPECT_EQ(count_logged("ERROR: The response variable should not be included any other part of the model."), 1);
}

// Finding the model does not look at the family, so the refusal comes from the set-up, with -1
// instead of STEP_SETUP_FAILED.
TEST_F(DesignPassTest, UnknownFamilyIsRefused) {
  m_.dist = 77;
  ASSERT_EQ(mdl_find_models(&ctx_, &pool_), 0);
  EXPECT_EQ(mdl_setup_design(&ctx_, &pool_), -1);
}

}  // namespace
}  // namespace zyl
