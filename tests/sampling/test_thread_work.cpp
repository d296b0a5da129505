// Per-thread work: the buffers of the normal and generalized samplers, a second
// call that keeps the records, the two failure codes, and the two reduces.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "host/abi/objects.h"
#include "host/abi/pdata.h"
#include "numerics/family.h"
#include "rng/rng_stream.h"
#include "rng/seeds.h"
#include "sampling/thread_work.h"
#include "records/zorvel_model_spec.h"
#include "records/zorvel_run_context.h"

namespace zyl {
namespace {

// A pool that counts its allocations and can fail the n-th one.
struct CountingPool {
  MemoryPool abi{};
  std::vector<void*> blocks;
  int allocations = 0, frees = 0, fail_at = 0;

  static void* allocate(MemoryPool* pool, size_t size, uint32_t flags) {
    auto* self = reinterpret_cast<CountingPool*>(pool);
    if (++self->allocations == self->fail_at) return nullptr;
    void* b = std::malloc(size);
    std::memset(b, (flags & kPoolZeroFill) ? 0 : 0xA5, size);
    self->blocks.push_back(b);
    return b;
  }
  static void free_block(MemoryPool* pool, void*) {
    ++reinterpret_cast<CountingPool*>(pool)->frees;
  }
  CountingPool() {
    abi.allocate = &allocate;
    abi.free = &free_block;
  }
  ~CountingPool() {
    for (void* b : blocks) std::free(b);
  }
};

struct Group {
  CountingPool pool;
  std::unique_ptr<RunContext> ctx = std::make_unique<RunContext>();
  std::unique_ptr<ModelSpec> model = std::make_unique<ModelSpec>();
  ResponseFamily family{};

  Group(bool normal, int32_t threads) {
    ctx->model_spec = model.get();
    ctx->group_pool = &pool.abi;
    ctx->nthreads = threads;
    model->conjugate_normal = normal ? 1 : 0;
    model->dist = normal ? DIST_NORMAL : DIST_POISSON;
    model->link = LINK_LOG;
    model->total_params = 10;
    model->max_random_columns = 2;
    model->max_subjects = 3;
    model->subject_total = 4;
    model->stream_seed = 41;
    model->response_family = &family;
  }
};

TEST(ThreadWork, NormalModelBuffers) {
  Group s(true, 3);
  ASSERT_EQ(smp_alloc_thread_work(s.ctx.get()), 0);
  ASSERT_NE(s.model->thread_work, nullptr);
  for (int i = 0; i < 3; ++i) {
    ThreadWork* w = s.model->thread_work[i];
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->model, s.model.get());
    // q S, q2 S, then the rest of the block; q S, q2 S, n, n.
    EXPECT_EQ(w->subject_precisions - w->subject_rhs, 6);
    EXPECT_EQ(w->vector_work - w->subject_precisions, 9);
    EXPECT_EQ(w->subject_covariances - w->subject_means, 6);
    EXPECT_EQ(w->theta_work - w->subject_covariances, 9);
    EXPECT_EQ(w->effect_draws - w->theta_work, 10);
    EXPECT_NE(w->gradient_work, nullptr);
    EXPECT_NE(w->sweep_row, nullptr);
    EXPECT_NE(w->draw_work, nullptr);
    EXPECT_EQ(w->slot_buffer, nullptr);  // one plain residual variance
    EXPECT_EQ(w->family, nullptr);
    ASSERT_NE(w->stream, nullptr);
    // Its own stream: not the pass thread's, not another thread's.
    EXPECT_EQ(w->stream->requested_seed, static_cast<double>(seed_derive(41, kSeedKindThreadWork, i)));
    EXPECT_NE(w->stream->requested_seed, static_cast<double>(seed_derive(41, kSeedKindPassThread, i)));
  }
  // A second call keeps the array and the records and makes the buffers again.
  ThreadWork** array = s.model->thread_work;
  ThreadWork* first = array[0];
  double* old_rhs = first->subject_rhs;
  double* gradient = first->gradient_work;
  s.model->rside_groups = 2;  // now with a variance per group: a slot buffer of one slot
  ASSERT_EQ(smp_alloc_thread_work(s.ctx.get()), 0);
  EXPECT_EQ(s.model->thread_work, array);
  EXPECT_EQ(array[0], first);
  EXPECT_NE(first->subject_rhs, old_rhs);
  EXPECT_EQ(first->gradient_work, gradient);
  EXPECT_NE(first->slot_buffer, nullptr);
  EXPECT_NE(first->slot_subject, nullptr);
  EXPECT_GT(s.pool.frees, 0);
}

TEST(ThreadWork, GeneralizedModelBuffersAndFamily) {
  Group s(false, 2);
  ASSERT_EQ(smp_alloc_thread_work(s.ctx.get()), 0);
  ThreadWork* w = s.model->thread_work[1];
  EXPECT_EQ(w->information_copy - w->current_z, 2);
  EXPECT_EQ(w->subject_gradients - w->proposal_step, 2);
  EXPECT_EQ(w->vector_work - w->subject_information, 9);
  EXPECT_EQ(w->subject_logpost - w->cand_subject_covariances, 9);
  EXPECT_EQ(w->subject_rejections - w->effect_draws, 10);
  EXPECT_NE(w->ridge_work, nullptr);
  EXPECT_NE(w->subject_flags, nullptr);
  ASSERT_NE(w->family, nullptr);
  EXPECT_EQ(w->family->distribution, static_cast<uint32_t>(DIST_POISSON));
  EXPECT_NE(w->family->slots.objective, nullptr);
  // A distribution without routines gives fam_configure's status.
  s.model->dist = 99;
  EXPECT_NE(smp_alloc_thread_work(s.ctx.get()), 0);
}

TEST(ThreadWork, FailuresRaiseTheCodeOrNot) {
  // One thread: 1 the array, 2 the record, 3 gradient_work, 4 the first buffer
  // block.
  for (int at : {1, 2, 3}) {
    Group s(true, 1);
    s.pool.fail_at = at;
    EXPECT_EQ(smp_alloc_thread_work(s.ctx.get()), 1016) << at;
    EXPECT_EQ(s.ctx->highest_code, 1016);
  }
  for (int at : {4, 5, 6, 7, 8, 9}) {
    Group s(true, 1);
    s.pool.fail_at = at;
    EXPECT_EQ(smp_alloc_thread_work(s.ctx.get()), kStatusThreadWorkBuffer) << at;
    EXPECT_EQ(s.ctx->highest_code, 0);
  }
}

TEST(ThreadWork, NormalEquationsReduce) {
  const int32_t p = 2;
  const int64_t size = normal_equations_block_size(p, 0);
  EXPECT_EQ(size, static_cast<int64_t>(sizeof(NormalEquationsHeader)) + 8 + 8 * 7);
  // From about 23,000 columns the block is over 2 GiB: its size must not wrap on the way.
  EXPECT_GT(normal_equations_block_size(23200, 0), int64_t{INT32_MAX});
  EXPECT_GT(normal_equations_block_size(40000, 0), int64_t{1} << 32);
  std::vector<double> a(size / 8 + 1), b(size / 8 + 1);
  ModelSpec model{};
  auto fill = [&](void* block, double base, uint8_t failed) {
    auto* h = static_cast<NormalEquationsHeader*>(block);
    h->p = p;
    h->model = &model;
    h->failed = failed;
    NormalEquationsBlock v = normal_equations_view(block);
    for (int j = 0; j < 2; ++j) v.rhs[j] = base + j;
    for (int j = 0; j < 3; ++j) v.cross[j] = 10 * base + j;
    return v;
  };
  NormalEquationsBlock d = fill(a.data(), 1, 0);
  fill(b.data(), 2, 1);
  smp_reduce_normal_equations(a.data(), b.data());
  EXPECT_EQ(d.header->failed, 1);
  EXPECT_EQ(d.rhs[0], 3);
  EXPECT_EQ(d.rhs[1], 5);
  EXPECT_EQ(d.cross[0], 10);  // one plain variance: X'X is not summed
  model.rside_groups = 2;
  smp_reduce_normal_equations(a.data(), b.data());
  EXPECT_EQ(d.header->failed, 1);  // a flag, not a count
  EXPECT_EQ(d.cross[0], 30);
  EXPECT_EQ(d.cross[2], 34);
  // The fold of 256 failed partitions, or of a failed one and later good ones, stays failed.
  for (int good = 0; good < 2; ++good) {
    fill(a.data(), 1, good ? 1 : 0);
    fill(b.data(), 2, good ? 0 : 1);
    for (int i = 0; i < 256; ++i) smp_reduce_normal_equations(a.data(), b.data());
    EXPECT_NE(d.header->failed, 0) << (good ? "good ones after a failed one" : "256 failed");
  }
}

// Blocks holding thread indices, each behind the word that points to its pass
// thread.
struct IndexBlocks {
  ParallelPassControl control{};
  PassThread thread{};
  struct Block {
    PassThread* owner;
    int32_t index;
  } blocks[3];
  explicit IndexBlocks(RunContext* ctx) {
    control.context = ctx;
    thread.host_private = &control;
    thread.control = [](PassThread* t) {
      return static_cast<ParallelPassControl*>(t->host_private);
    };
    for (int i = 0; i < 3; ++i) blocks[i] = {&thread, i};
  }
  void* block(int i) { return &blocks[i].index; }
};

TEST(ThreadWork, ImputationReduce) {
  Group s(true, 3);
  s.model->missing_responses = 3;
  ASSERT_EQ(smp_alloc_thread_work(s.ctx.get()), 0);
  ThreadWork** tw = s.model->thread_work;
  IndexBlocks blocks(s.ctx.get());

  // Imputed values: thread 2 holds positions 0 and 2; whatever the destination
  // says, thread 0 receives them; a source of thread 0 does nothing.
  double imputed[3][3] = {{-1, -1, -1}, {-1, -1, -1}, {7, -1, 9}};
  int32_t positions[] = {0, 2};
  for (int t = 0; t < 3; ++t) tw[t]->imputed = imputed[t];
  tw[2]->missing_count = 2;
  tw[2]->missing_positions = positions;
  imp_reduce_imputed(blocks.block(1), blocks.block(2));
  EXPECT_EQ(imputed[0][0], 7);
  EXPECT_EQ(imputed[0][1], -1);
  EXPECT_EQ(imputed[0][2], 9);
  EXPECT_EQ(imputed[1][0], -1);
  imputed[0][0] = -5;
  imp_reduce_imputed(blocks.block(2), blocks.block(0));
  EXPECT_EQ(imputed[0][0], -5);
}

}  // namespace
}  // namespace zyl
