// The chain loop all four samplers run: the order of phase hooks, host notes, steps and stores,
// the iteration numbers of stored draws, and the stop at the first failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/binding.h"
#include "host/host_api.h"
#include "sampling/chain_driver.h"

namespace {

using zyl::ChainPhase;
using zyl::HostRoutine;

std::vector<std::string>* g_trace = nullptr;

int32_t record_note(int32_t group, int32_t number, ...) {
  g_trace->push_back("note " + std::to_string(group) + "/" + std::to_string(number));
  return 0;
}
void ignore_call() {}

// A host whose message routine writes into the trace.
class ChainDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int k = 0; k < zyl::kHostVectorCount; ++k) {
      // Fills each slot with a no-op so that none is left null.
      tables_[k].assign(zyl::kHostRoutinesPerVector, reinterpret_cast<HostRoutine>(&ignore_call));
      directory_[k] = tables_[k].data();
    }
    // Must follow the loop, whose assign would overwrite this entry.
    tables_[39][70] = reinterpret_cast<HostRoutine>(&record_note);
    task_.vector_directory = directory_.data();
    task_.vector_used = used_.data();
    zyl_current_task = &task_;
    g_trace = &trace_;
  }
  void TearDown() override {
    zyl_current_task = saved_;
    g_trace = nullptr;
  }

  // Runs the chain with hooks that trace every call; step and store fail at the given iterations.
  zyl::ChainOutcome run(const zyl::ChainPlan& plan, int64_t failing_step = -1, double failing_store = -1) {
    auto phase = [](ChainPhase p) { return p == ChainPhase::kBurnIn ? std::string("burn-in") : std::string("sampling"); };
    return zyl::chain_run(
        plan,
        [&](int64_t it, bool keep) -> int32_t {
          trace_.push_back("step " + std::to_string(it) + (keep ? " kept" : ""));
          // Steps fail with 7 and stores with 9, so the outcome code tells which callback ended
          // the chain. The default of -1 matches no iteration.
          return it == failing_step ? 7 : 0;
        },
        [&](double iteration) -> int32_t {
          trace_.push_back("store " + std::to_string(static_cast<int64_t>(iteration)));
          return iteration == failing_store ? 9 : 0;
        },
        [&](ChainPhase p, int64_t length) { trace_.push_back("begin " + phase(p) + " " + std::to_string(length)); },
        [&](ChainPhase p, int64_t length) { trace_.push_back("end " + phase(p) + " " + std::to_string(length)); });
  }

  std::vector<std::string> trace_;

 private:
  std::vector<std::vector<HostRoutine>> tables_{static_cast<size_t>(zyl::kHostVectorCount)};
  std::vector<HostRoutine*> directory_{static_cast<size_t>(zyl::kHostVectorCount)};
  std::vector<uint8_t> used_ = std::vector<uint8_t>(zyl::kHostVectorCount, 0);
  zyl::HostTask task_{};
  // Initialised at construction, before SetUp replaces the global, so it holds the earlier task
  // for TearDown.
  zyl::HostTask* saved_ = zyl_current_task;
};

zyl::ChainPlan plan_of(int64_t burn_in, int64_t samples, int64_t thin, bool keeps = true) {
  zyl::ChainPlan plan;
  plan.message_group = 932;
  plan.burn_in = burn_in;
  plan.samples = samples;
  plan.thin = thin;
  plan.keeps_draws = keeps;
  return plan;
}

TEST_F(ChainDriverTest, PhasesNotesStepsAndStoresComeInTheChainsOrder) {
  // Iterations count on through both phases: 2 burn-in steps, then 3 to 7. With a thin of 2 the
  // first sampling step is kept and then every second one: 3, 5 and 7.
  const zyl::ChainOutcome out = run(plan_of(2, 5, 2));
  const std::vector<std::string> want = {
      "begin burn-in 2", "note 932/171", "step 1",       "step 2",  "end burn-in 2",
      "begin sampling 5", "note 932/172", "step 3 kept",  "store 3", "step 4",
      "step 5 kept",      "store 5",      "step 6",       "step 7 kept", "store 7",
      "end sampling 5"};
  EXPECT_EQ(trace_, want);
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(out.kept, 3);
}

TEST_F(ChainDriverTest, EmptyPhasesGetTheirHooksButNoNoteAndAChainWithoutParametersStoresNothing) {
  zyl::ChainOutcome out = run(plan_of(0, 3, 1, false));
  EXPECT_EQ(trace_, (std::vector<std::string>{"begin burn-in 0", "end burn-in 0", "begin sampling 3", "note 932/172",
                                              "step 1", "step 2", "step 3", "end sampling 3"}));
  EXPECT_EQ(out.kept, 0);
  trace_.clear();
  // A THIN below 1 keeps every draw rather than dividing by zero.
  out = run(plan_of(1, 2, 0));
  EXPECT_EQ(out.kept, 2);
  EXPECT_EQ(trace_.back(), "end sampling 2");
}

TEST_F(ChainDriverTest, TheFirstFailingStepOrStoreEndsTheChainWithItsCode) {
  // Burn-in takes iteration 1, so 2, 4 and 6 are due to be kept. Step 4 fails after store 2, which
  // leaves one kept draw.
  zyl::ChainOutcome out = run(plan_of(1, 6, 2), 4);
  EXPECT_EQ(out.code, 7);
  EXPECT_EQ(out.kept, 1);
  EXPECT_EQ(trace_.back(), "step 4 kept");  // its draw is not stored
  trace_.clear();
  out = run(plan_of(1, 6, 2), -1, 4);
  EXPECT_EQ(out.code, 9);
  // Step 4 succeeds here but its store fails, so that draw is not counted.
  EXPECT_EQ(out.kept, 1);
  EXPECT_EQ(trace_.back(), "store 4");
}

}  // namespace
