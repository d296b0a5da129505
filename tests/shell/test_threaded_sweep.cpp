// The sweep context inside the stand-in host: per-pivot tolerances, the vxepdl worker team, the
// same matrix bit for bit whatever the workers do, and everything released.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "host/abi/objects.h"
#include "host/abi/worker_team.h"
#include "host/binding.h"
#include "numerics/packed_kernels.h"
#include "numerics/sweep.h"
#include "platform/events.h"
#include "platform/extensions.h"
#include "platform/host_state.h"
#include "platform/memory.h"
#include "shell/session.h"
#include "step_harness.h"

namespace zyl {

namespace host {
// Declared by hand, so it must match the definition in the host. The fixture's tear-down expects
// it to return 0 after each test.
size_t live_team_count();
}

namespace {

// A random symmetric positive definite matrix: a diagonally dominant one with random entries.
std::vector<double> random_spd(int n, uint64_t seed) {
  // A fixed seed gives the same entries on each call, so the single-threaded and threaded sweeps
  // can start from equal matrices. Storage is the lower triangle row by row: A(1, 0) is element 1,
  // A(1, 1) is element 2.
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> A(pk_length(n));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < i; ++j) A[pk_offset(i, j)] = u(rng);
  }
  // The diagonal lies in [0.5n, 2.5n), for example from 225 up to 1125 at n = 450, while the
  // entries beside it stay within [-1, 1).
  for (int i = 0; i < n; ++i) A[pk_offset(i, i)] = n * (1.5 + u(rng));
  return A;
}

// Compares bytes because == would accept 0.0 for -0.0. Only the length of a is known here, so b
// must point to at least that many doubles.
bool same_bits_threaded_sweep(const std::vector<double>& a, const double* b) {
  return std::memcmp(a.data(), b, a.size() * sizeof(double)) == 0;
}

size_t blocks_of(MemoryPool* pool) { return host::pool_block_count(pool); }

// Each test is also a leak check: SetUp records the live pools and events, and TearDown compares
// them once the test has released its contexts.
class ThreadedSweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::linked_zorvproc();
    knobs_ = host::state().knobs;
    // fail_alloc = n means the nth request after this reset, so requests made by earlier tests
    // must not count.
    host::reset_memory_requests();
    host::state().log.clear();
    pools_ = host::live_pool_count();
    events_ = host::live_event_count();
  }
  void TearDown() override {
    // Restored here as well as in the tests, because a failed ASSERT leaves a test early and its
    // injected fault would reach the next one.
    host::state().knobs = knobs_;
    EXPECT_EQ(host::live_team_count(), 0u);
    EXPECT_EQ(host::live_extension_count(), 0u);
    // Pools and events are compared with the counts at the start, since some may have been alive
    // before the test. Teams and extensions must drop to zero.
    EXPECT_EQ(host::live_pool_count(), pools_);
    EXPECT_EQ(host::live_event_count(), events_);
  }

  // Sweeps the pivots in order through a context of the given worker setting; returns the
  // matrix, the mask and the statuses.
  struct Outcome {
    std::vector<double> matrix;
    // One character per pivot: '1' once it is swept, '0' before that and again after it is swept
    // back.
    std::string mask;
    std::vector<int32_t> statuses;
    // Stays -1 when no context could be made, which no expected worker count matches.
    int32_t workers = -1;
  };
  Outcome sweep(const std::vector<double>& A0, int n, const std::vector<int>& pivots, int threads, bool use,
                const std::function<void(size_t)>& before_pivot = {}) {
    SweepRequest r{};
    r.order = n;
    r.thread_count = threads;
    // With 0 here thread_count is ignored and the context chooses from the order: 2 workers at
    // order 300, 4 at 450. With 1 the count is taken as given, and 0 threads means sweeping
    // without a team.
    r.use_thread_count = use ? 1 : 0;
    // The cast is sound only because copy_matrix is set: the context sweeps its own copy and A0
    // stays as the caller passed it.
    r.matrix = const_cast<double*>(A0.data());
    r.copy_matrix = 1;
    SweepHandle* h = sweep_context_create(&r, nullptr);
    Outcome o;
    if (!h) {
      // ASSERT macros need a function returning void, so the failure is recorded by hand and an
      // empty outcome goes back.
      ADD_FAILURE() << "no context";
      return o;
    }
    o.workers = h->context->worker_count;
    for (size_t i = 0; i < pivots.size(); ++i) {
      // The callback gets the position in the pivot list, not the pivot number, and runs after the
      // context exists. Faults set in it therefore hit the sweeps and not the creation.
      if (before_pivot) before_pivot(i);
      o.statuses.push_back(sweep_context_pivot(h, pivots[i]));
    }
    // Copied out before the release, because the matrix and the mask belong to the context here.
    o.matrix.assign(h->context->matrix, h->context->matrix + pk_length(n));
    o.mask.assign(h->context->mask, h->context->mask + n);
    sweep_context_release(h);
    return o;
  }

  host::Knobs knobs_;
  size_t pools_ = 0;
  size_t events_ = 0;
};

std::vector<int> all_pivots(int n) {
  std::vector<int> v(n);
  for (int i = 0; i < n; ++i) v[i] = i;
  return v;
}

TEST_F(ThreadedSweepTest, Order450ThreadedEqualsSingleThreadedBitForBit) {
  const int n = 450;
  const std::vector<double> A0 = random_spd(n, 450);
  // Every pivot, then a shuffled half of them swept back.
  std::vector<int> pivots = all_pivots(n);
  std::vector<int> back = all_pivots(n);
  std::shuffle(back.begin(), back.end(), std::mt19937_64(7));
  // Cutting after the shuffle leaves 225 different pivots spread over the whole range, so 450 +
  // 225 = 675 sweeps run in all. Cutting first would sweep back only pivots 0 to 224.
  back.resize(n / 2);
  pivots.insert(pivots.end(), back.begin(), back.end());

  // Thread count 0 with use set gives no team; this outcome is the reference for the threaded runs
  // below.
  const Outcome single = sweep(A0, n, pivots, 0, true);
  EXPECT_EQ(single.workers, 0);
  // The same sweeps with sweep_pivot give the same bits (no multiplier of a dense matrix is 0).
  {
    std::vector<double> A = A0, work(n);
    std::string mask(n, '0');
    for (int k : pivots) sweep_pivot(A.data(), k, n, mask.data(), work.data(), 0.0);
    EXPECT_TRUE(same_bits_threaded_sweep(A, single.matrix.data()));
    EXPECT_EQ(mask, single.mask);
  }
  struct Setting {
    int threads;
    bool use;
    int expected_workers;
  };
  // The first setting leaves the choice to the context, which takes 4 at this order. The others
  // force a count, including a team of one, so the result must not depend on how the rows are
  // divided.
  for (const Setting& s : {Setting{0, false, 4}, Setting{1, true, 1}, Setting{3, true, 3}, Setting{7, true, 7}}) {
    SCOPED_TRACE(testing::Message() << "workers " << s.expected_workers);
    const Outcome threaded = sweep(A0, n, pivots, s.threads, s.use);
    EXPECT_EQ(threaded.workers, s.expected_workers);
    EXPECT_TRUE(same_bits_threaded_sweep(single.matrix, threaded.matrix.data()));
    EXPECT_EQ(threaded.mask, single.mask);
    for (int32_t st : threaded.statuses) EXPECT_EQ(st, 0);
  }
}

TEST_F(ThreadedSweepTest, RefusedWorkAndFailedEventsStillCompleteThePivot) {
  const int n = 520;  // four workers
  const std::vector<double> A0 = random_spd(n, 520);
  // Includes the first and last pivot of the order. Pivot 5 stands at positions 1 and 4, so it is
  // swept under a fault and later swept back without one.
  const std::vector<int> pivots = {0, 5, 519, 130, 5, 77, 300, 450, 400, 2};
  const Outcome single = sweep(A0, n, pivots, 0, true);
  struct Case {
    const char* name;
    void (*apply)(host::Knobs&);
    // What a pivot returns under the fault. It reports the trouble with the team or event only;
    // the sweep itself must still be complete.
    int32_t status;
  };
  const Case cases[] = {
      {"team refuses everything", [](host::Knobs& k) { k.team_refuses = true; },
       static_cast<int32_t>(kStatusTeamRefused)},
      {"team refuses from the second range", [](host::Knobs& k) { k.team_refuse_from = 2; },
       static_cast<int32_t>(kStatusTeamRefused)},
      {"team refuses the last range", [](host::Knobs& k) { k.team_refuse_from = 4; },
       static_cast<int32_t>(kStatusTeamRefused)},
      {"event cannot be created", [](host::Knobs& k) { k.event_fails = true; }, 1},
      {"team cannot signal", [](host::Knobs& k) { k.team_signal_fails = true; }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fault on every other pivot, so that the ranges also carry earlier pivots.
    const Outcome o = sweep(A0, n, pivots, 0, false, [&](size_t i) {
      // Starting from the saved knobs each time clears the fault of the previous pivot, so
      // positions 0, 2, 4 and so on run without one.
      host::state().knobs = knobs_;
      if (i % 2 == 1) c.apply(host::state().knobs);
    });
    // The last position, 9, is odd and leaves its fault set, which would otherwise carry into the
    // next case.
    host::state().knobs = knobs_;
    EXPECT_EQ(o.workers, 4);
    EXPECT_TRUE(same_bits_threaded_sweep(single.matrix, o.matrix.data()));
    EXPECT_EQ(o.mask, single.mask);
    for (size_t i = 0; i < o.statuses.size(); ++i) EXPECT_EQ(o.statuses[i], i % 2 == 1 ? c.status : 0) << i;
    // Checked per case as well as in TearDown, so that a lost event is reported under the case
    // that lost it.
    EXPECT_EQ(host::live_event_count(), events_);
  }
}

TEST_F(ThreadedSweepTest, ContextSetUpFromTheRequest) {
  const int n = 400;
  std::vector<double> A = random_spd(n, 400);
  const std::vector<double> A0 = A;
  // Filled with 'x' so that the check for '0' below proves that creation initialises a mask
  // supplied by the caller.
  std::string mask(n, 'x');
  SweepRequest r{};
  r.order = n;
  // use_thread_count stays 0, so this 9 must have no effect: the context takes 4 workers.
  r.thread_count = 9;
  r.matrix = A.data();
  r.tolerance = 0.0;
  r.mask = mask.data();
  SweepHandle* h = sweep_context_create(&r, nullptr);
  ASSERT_NE(h, nullptr);
  SweepContext* ctx = h->context;
  EXPECT_EQ(h->pool, ctx->pool);
  EXPECT_EQ(ctx->own_pool, 1);
  EXPECT_EQ(ctx->request.tolerance, kSweepDefaultTolerance);
  EXPECT_EQ(ctx->matrix, A.data());  // swept in place
  EXPECT_EQ(ctx->mask, mask.data());
  EXPECT_EQ(mask, std::string(n, '0'));
  // Tolerances are relative to the diagonal as it was at creation, hence the comparison with the
  // copy A0.
  for (int i = 0; i < n; ++i) EXPECT_EQ(ctx->tolerances[i], kSweepDefaultTolerance * A0[pk_offset(i, i)]);
  ASSERT_EQ(ctx->worker_count, 4);
  ASSERT_NE(ctx->team, nullptr);
  ASSERT_NE(ctx->extension, nullptr);
  // The ranges hold about equal parts of the triangle, not equal numbers of rows, since row i has
  // i + 1 entries. The cuts are 400 x sqrt(1/4) = 200, 400 x sqrt(2/4) = 282.8 and 400 x sqrt(3/4)
  // = 346.4, rounded down.
  const int32_t bounds[] = {0, 200, 200, 282, 282, 346, 346, 400};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(ctx->ranges[i].first_row, bounds[2 * i]);
    EXPECT_EQ(ctx->ranges[i].end_row, bounds[2 * i + 1]);
    EXPECT_EQ(ctx->ranges[i].order, n);
    EXPECT_EQ(ctx->ranges[i].matrix, A.data());
    EXPECT_EQ(ctx->ranges[i].multipliers, ctx->multipliers);
    // All ranges share one block: n multipliers followed directly by the work area.
    EXPECT_EQ(ctx->ranges[i].work, ctx->multipliers + n);
  }
  EXPECT_EQ(sweep_context_pivot(h, 3), 0);
  EXPECT_EQ(mask[3], '1');
  EXPECT_NE(A[pk_offset(3, 3)], A0[pk_offset(3, 3)]);
  // Bad arguments change nothing.
  EXPECT_EQ(sweep_context_pivot(h, -1), -1);
  EXPECT_EQ(sweep_context_pivot(h, n), -1);
  EXPECT_EQ(sweep_context_pivot(nullptr, 0), -1);
  sweep_context_release(h);
  EXPECT_EQ(mask[3], '1');  // the caller's mask and matrix outlive the context
}

TEST_F(ThreadedSweepTest, PivotTolerancesSkipSmallAndNonPositivePivots) {
  // Diagonal 4, 1e-3, 9 with base values making pivot 1's tolerance 1e-3.
  std::vector<double> A = {4.0, 0.0, 1e-3, 0.5, 0.0, 9.0};
  const std::vector<double> base = {1.0, 2e-3, 1.0};
  SweepRequest r{};
  r.order = 3;
  r.matrix = A.data();
  r.tolerance = 0.5;
  // These base values replace the matrix's own diagonal: pivot 1 gets 0.5 x 2e-3 = 1e-3, exactly
  // A(1, 1). A pivot equal to its tolerance is skipped, so it has to be greater to be swept.
  r.diagonal = base.data();
  SweepHandle* h = sweep_context_create(&r, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->context->tolerances[1], 1e-3);
  const std::vector<double> before = A;
  // A skipped pivot also returns 0; only the unchanged mask and matrix show that nothing was
  // swept.
  EXPECT_EQ(sweep_context_pivot(h, 1), 0);
  EXPECT_EQ(std::string(h->context->mask, 3), "000");
  EXPECT_EQ(A, before);
  // A swept pivot is swept back only while its value is positive.
  EXPECT_EQ(sweep_context_pivot(h, 0), 0);
  EXPECT_EQ(std::string(h->context->mask, 3), "100");
  // The matrix is swept in place, so writing to A changes what the context sees.
  A[0] = -0.25;
  const std::vector<double> negative = A;
  EXPECT_EQ(sweep_context_pivot(h, 0), 0);
  EXPECT_EQ(std::string(h->context->mask, 3), "100");
  EXPECT_EQ(A, negative);
  // 0.25 is below pivot 0's tolerance of 0.5 x 1.0 = 0.5, yet it is swept back: the tolerance
  // applies only on the way in. The result is 1 / 0.25 = 4, the starting value.
  A[0] = 0.25;
  EXPECT_EQ(sweep_context_pivot(h, 0), 0);
  EXPECT_EQ(std::string(h->context->mask, 3), "000");
  EXPECT_EQ(A[0], 4.0);
  sweep_context_release(h);

  // Tolerance 0 selects the default relative tolerance: 1.110223024625157e-9 x A(i, i).
  std::vector<double> B = {1.0, 0.0, 2.0};
  // A fresh request, so that the tolerance and base diagonal of the first part do not carry over.
  r = SweepRequest{};
  r.order = 2;
  r.matrix = B.data();
  r.copy_matrix = 1;
  h = sweep_context_create(&r, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->context->tolerances[1], 1.110223024625157e-9 * 2.0);
  // Tolerances were fixed at creation, so lowering the diagonal afterwards does not lower the
  // limit it is compared with.
  h->context->matrix[2] = 1.110223024625157e-9 * 2.0;  // at its tolerance: skipped
  EXPECT_EQ(sweep_context_pivot(h, 1), 0);
  EXPECT_EQ(h->context->mask[1], '0');
  EXPECT_EQ(B[2], 2.0);  // the caller's matrix is not the one swept
  sweep_context_release(h);
}

TEST_F(ThreadedSweepTest, RowsWithZeroMultipliersAreNotTouched) {
  const int n = 300;
  std::vector<double> A = random_spd(n, 300);
  const int k = 120;
  // Rows below the pivot have zeros in column k; put a negative zero in a row that would flip it.
  for (int i = k + 1; i < n; ++i) A[pk_offset(i, k)] = 0.0;
  A[pk_offset(200, 5)] = -0.0;
  const std::vector<double> A0 = A;
  for (bool threaded : {false, true}) {
    // Thread count 0 with use set runs without a team; without use the context picks 2 workers at
    // this order. Both paths must leave the rows alone.
    const Outcome o = sweep(A0, n, {k}, 0, !threaded);
    EXPECT_EQ(o.workers, threaded ? 2 : 0);
    for (int i = k + 1; i < n; ++i) {
      // Row i is i + 1 consecutive doubles. The byte comparison catches -0.0 turning into 0.0 in
      // row 200, which == would miss.
      EXPECT_EQ(std::memcmp(&o.matrix[pk_offset(i, 0)], &A0[pk_offset(i, 0)], sizeof(double) * (i + 1)), 0)
          << "row " << i;
    }
  }
}

TEST_F(ThreadedSweepTest, EveryFailedStepOfCreationReleasesWhatWasTaken) {
  const int n = 256;
  std::vector<double> A = random_spd(n, 256);
  for (bool caller_pool : {true, false}) {
    for (bool copy : {true, false}) {
      SCOPED_TRACE(testing::Message() << "caller pool " << caller_pool << " copy " << copy);
      PoolParams params{};
      MemoryPool* pool = caller_pool ? host::environment()->create_pool(host::environment(), &params, 0, nullptr)
                                     : nullptr;
      SweepRequest r{};
      r.order = n;
      r.matrix = A.data();
      r.pool = pool;
      r.copy_matrix = copy ? 1 : 0;
      int failures = 0;
      SweepHandle* h = nullptr;
      // Fail the first, second, ... memory request until the context is made.
      for (int64_t fail = 1; fail < 20 && !h; ++fail) {
        host::state().knobs.fail_alloc = fail;
        host::reset_memory_requests();
        // Counted anew for each attempt, so a caller's pool is included and only a pool left by
        // the failed creation shows.
        const size_t pools = host::live_pool_count();
        h = sweep_context_create(&r, nullptr);
        if (h) break;
        ++failures;
        EXPECT_EQ(host::live_team_count(), 0u);
        EXPECT_EQ(host::live_extension_count(), 0u);
        EXPECT_EQ(host::live_pool_count(), pools);
        if (pool) {
          // The caller's pool outlives the failed creation, so the blocks taken from it must be
          // given back one by one.
          EXPECT_EQ(blocks_of(pool), 0u) << "failed request " << fail;
        }
      }
      host::state().knobs.fail_alloc = 0;
      ASSERT_NE(h, nullptr);
      // Pool (own), handle, context, multipliers, mask, matrix copy, tolerances, ranges, team.
      EXPECT_EQ(failures, (caller_pool ? 0 : 1) + 7 + (copy ? 1 : 0));
      EXPECT_EQ(h->context->own_pool, caller_pool ? 0 : 1);
      sweep_context_release(h);
      if (pool) {
        // Releasing the context empties a caller's pool but does not destroy it, so the test does
        // that itself.
        EXPECT_EQ(blocks_of(pool), 0u);
        pool->destroy(pool);
      }
    }
  }
}

TEST_F(ThreadedSweepTest, FailedAllocationOfTheContextIsReportedThroughTheLog) {
  std::vector<double> A = random_spd(4, 4);
  SweepRequest r{};
  r.order = 4;
  r.matrix = A.data();
  host::state().knobs.fail_alloc = 2;  // the handle, after the context's own pool
  host::reset_memory_requests();
  EXPECT_EQ(sweep_context_create(&r, host::environment()->session_log), nullptr);
  EXPECT_TRUE(host::state().log.contains("803FC002"));
  // Without this the message of the first failure would still be found by the second check.
  host::state().log.clear();
  host::state().knobs.fail_alloc = 4;  // the multipliers: not reported
  host::reset_memory_requests();
  EXPECT_EQ(sweep_context_create(&r, host::environment()->session_log), nullptr);
  EXPECT_FALSE(host::state().log.contains("803FC002"));
}

TEST_F(ThreadedSweepTest, MissingExtensionOrBadRequestGivesNoContext) {
  std::vector<double> A = random_spd(210, 210);
  SweepRequest r{};
  r.order = 210;
  r.matrix = A.data();
  // Creation fails outright without the extension; it does not fall back to sweeping without
  // workers.
  host::state().knobs.missing_extensions = {"vxepdl"};
  EXPECT_EQ(sweep_context_create(&r, nullptr), nullptr);
  host::state().knobs.missing_extensions.clear();
  r.order = 0;
  EXPECT_EQ(sweep_context_create(&r, nullptr), nullptr);
  // The order is made valid again so that the null matrix alone causes the next refusal.
  r.order = 210;
  r.matrix = nullptr;
  EXPECT_EQ(sweep_context_create(&r, nullptr), nullptr);
  EXPECT_EQ(sweep_context_create(nullptr, nullptr), nullptr);
  // Releasing null must simply return, so callers need no check after a failed creation.
  sweep_context_release(nullptr);
}

// A step that sweeps a matrix through a context inside the session, releasing it or not.
std::vector<double> g_step_matrix;
bool g_release_in_step = true;
// -99 means that the hook has not run and -98 that it got no context; other values come from the
// pivot.
int32_t g_step_status = -99;

void sweep_in_step(RunContext*) {
  // Global because the context sweeps this storage in place and, when it is not released here,
  // outlives the hook.
  g_step_matrix = random_spd(300, 300);
  SweepRequest r{};
  r.order = 300;
  r.matrix = g_step_matrix.data();
  SweepHandle* h = sweep_context_create(&r, nullptr);
  g_step_status = h ? sweep_context_pivot(h, 7) : -98;
  if (h && g_release_in_step) sweep_context_release(h);
}

TEST_F(ThreadedSweepTest, AStepReleasesItsContextOrTheHostCleansUpAfterIt) {
  test::WorkFolder work;
  work.write("d.csv", "y,x\n1,2\n3,4\n");
  const std::vector<std::string> statements = {"proc zorvel data=d", "model y = x"};
  drv_set_session_hook(&sweep_in_step);
  g_release_in_step = true;
  host::StepResult r = test::run_zorvel(statements);
  EXPECT_EQ(g_step_status, 0);
  EXPECT_EQ(r.leaked_pools, 0u);
  EXPECT_EQ(r.leaked_instances, 0u);
  EXPECT_FALSE(host::state().log.contains("worker team"));

  // A context left behind: the host releases its team, instance and pool, and says so.
  g_release_in_step = false;
  r = test::run_zorvel(statements);
  drv_set_session_hook(nullptr);
  EXPECT_EQ(g_step_status, 0);
  // The one pool is the context's own, as the request named none. TearDown then confirms that the
  // host really removed the team, extension and pool.
  EXPECT_EQ(r.leaked_pools, 1u);
  EXPECT_EQ(r.leaked_instances, 1u);
  EXPECT_TRUE(host::state().log.contains("left 1 worker team(s) unreleased"));
}

}  // namespace
}  // namespace zyl
