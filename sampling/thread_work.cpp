/*
 * Sets up what each thread of the two samplers works in, and merges threads' results after a pass.
 * The allocation takes one record per thread from the group pool, gives it the buffers of either
 * the normal or the generalized sampler, then the scratch arrays and a random stream of its own.
 * Most arrays are slices of two large blocks, so the block sizes and the order of the slices must
 * agree. The rest lays out a block of normal equations and holds two reduce steps: one adds such
 * blocks together, the other gathers imputed responses in thread 0's array.
 */
#include "sampling/thread_work.h"

#include <algorithm>
#include <cstring>

#include "host/pool_take.h"
#include "host/abi/objects.h"
#include "host/pdata.h"
#include "numerics/family.h"
#include "numerics/variates.h"
#include "rng/rng_stream.h"
#include "rng/seeds.h"
#include "records/zorvel_model_spec.h"
#include "records/zorvel_run_context.h"

namespace zyl {

namespace {

// Nulls the caller's pointer even when the pool has no free function, so a failed take later in
// the set-up cannot leave a pointer to a block already given back.
template <typename T>
void give_back(MemoryPool* pool, T*& block) {
  if (block && pool->free) pool->free(pool, block);
  block = nullptr;
}

// Raises the code on the run context itself, whereas the places that return
// kStatusThreadWorkBuffer raise nothing here.
int32_t out_of_memory(RunContext* ctx) {
  raise_code(ctx, STEP_NO_MEMORY);
  return ctx->highest_code;
}

// Carves consecutive arrays from one block.
struct Carver {
  // Nothing checks the end of the block: the takes must add up to no more than the size asked of
  // the pool, so a new slice needs a matching term there.
  double* next;
  double* take(int64_t n) {
    double* p = next;
    next += n;
    return p;
  }
};

// The thread's buffers of the normal sampler.
int32_t normal_buffers(ModelSpec* m, ThreadWork* w, MemoryPool* pool, int64_t q, int64_t S,
                       int64_t n) {
  // Length of a packed lower triangle of order q: 6 for q = 3.
  const int64_t q2 = q * (q + 1) / 2;
  give_back(pool, w->subject_block);
  give_back(pool, w->effect_block);
  w->subject_block = pool_take<double>(pool, q * S + q2 * S + q2 + 4 * q + 100);
  w->effect_block = pool_take<double>(pool, (q + q2) * S + 2 * n);
  if (!w->subject_block || !w->effect_block) return kStatusThreadWorkBuffer;
  Carver a{w->subject_block};
  w->subject_rhs = a.take(q * S);
  w->subject_precisions = a.take(q2 * S);
  // Takes whatever is left of the block, q2 + 4q + 100 doubles.
  w->vector_work = a.next;
  Carver b{w->effect_block};
  w->subject_means = b.take(q * S);
  w->subject_covariances = b.take(q2 * S);
  w->theta_work = b.take(n);
  w->effect_draws = b.take(n);
  const RepeatedSpec* r = m->repeated_spec;
  // Rows of the slot buffers. It stays 0 with a single plain residual variance, and the slot
  // buffers are then not touched.
  int64_t g = 0;
  if (m->rside_params_per_group > 1 && r) {
    g = r->max_thread_subjects;
  } else if (m->rside_groups > 1) {
    g = 1;
  }
  if (g > 0) {
    const int64_t d = r ? std::max(r->block_dimension, 1) : 1;
    give_back(pool, w->slot_buffer);
    give_back(pool, w->slot_subject);
    w->slot_buffer = pool_take<double>(pool, q + (q * g + q + g + 2) * d);
    w->slot_subject = pool_take<int32_t>(pool, g);
    if (!w->slot_buffer || !w->slot_subject) return kStatusThreadWorkBuffer;
  }
  return 0;
}

// The thread's buffers and family of the generalized sampler.
int32_t generalized_buffers(RunContext* ctx, ModelSpec* m, ThreadWork* w, MemoryPool* pool,
                            int64_t q, int64_t S, int64_t N, int64_t n, int32_t* configured) {
  const int64_t q2 = q * (q + 1) / 2;
  give_back(pool, w->subject_block);
  give_back(pool, w->effect_block);
  // 800 bytes to spare, then the work of the proposal densities
  w->subject_block = pool_take<double>(pool, 5 * q + q2 + (q + q2) * S + 100 + q + 2 * q2);
  w->effect_block = pool_take<double>(pool, (2 * (q + q2) + 2) * S + 3 * n + N);
  if (!w->subject_block || !w->effect_block) return kStatusThreadWorkBuffer;
  Carver a{w->subject_block};
  w->current_z = a.take(q);
  w->information_copy = a.take(q2);
  w->proposal_rhs = a.take(q);
  w->subject_value = a.take(q);
  w->proposal_step = a.take(q);
  w->subject_gradients = a.take(q * S);
  w->subject_information = a.take(q2 * S);
  w->vector_work = a.next;
  // Starts past the 100 spare doubles and has the remaining 2q + 2 q2 to itself: 10 doubles for q
  // = 2, where q2 = 3.
  w->density_work = a.next + 100;
  Carver b{w->effect_block};
  w->subject_means = b.take(q * S);
  w->subject_covariances = b.take(q2 * S);
  w->cand_subject_means = b.take(q * S);
  w->cand_subject_covariances = b.take(q2 * S);
  w->subject_logpost = b.take(S);
  w->cand_subject_logpost = b.take(S);
  w->theta_current = b.take(n);
  w->theta_work = b.take(n);
  w->effect_draws = b.take(n);
  // N entries rather than S, because a pass indexes the counts by its statement's rejection_offset
  // plus the subject, so the statements' counts lie side by side.
  w->subject_rejections = b.take(N);
  give_back(pool, w->subject_flags);
  w->subject_flags = pool_take<int32_t>(pool, S);
  if (!w->subject_flags) return kStatusThreadWorkBuffer;
  // False for q = 0, a model without random columns, which needs no ridge work.
  if (q2 + 4 * q > 0) {
    give_back(pool, w->ridge_work);
    w->ridge_work = pool_take<double>(pool, q2 + 4 * q);
    if (!w->ridge_work) return out_of_memory(ctx);
  }
  if (!w->family) w->family = pool_take<ResponseFamily>(pool, 1);
  if (!w->family) return kStatusThreadWorkBuffer;
  *configured = smp_configure_thread_family(w->family, m, 1.0);
  return 0;
}

}  // namespace

// Clears the record first, so nothing of an earlier configuration survives a second call. The
// dispersion is used when the model's response family has one; without a response family it is
// ignored.
int32_t smp_configure_thread_family(ResponseFamily* f, const ModelSpec* m, double dispersion) {
  std::memset(static_cast<void*>(f), 0, sizeof *f);
  f->distribution = static_cast<uint32_t>(m->dist);
  f->link = static_cast<uint32_t>(m->link);
  f->objective_kind = OBJECTIVE_NEGLOGLIK;
  f->has_dispersion = m->response_family ? m->response_family->has_dispersion : 0;
  if (f->has_dispersion) f->dispersion_input = dispersion;
  return fam_configure(f);
}

int32_t smp_alloc_thread_work(RunContext* ctx) {
  ModelSpec* m = ctx->model_spec;
  MemoryPool* pool = ctx->group_pool;
  if (!m || !pool) return out_of_memory(ctx);
  const int32_t T = std::max(ctx->nthreads, 1);
  if (!m->thread_work) {
    m->thread_work = pool_take<ThreadWork*>(pool, T);
    if (!m->thread_work) return out_of_memory(ctx);
  }
  // Every thread's record exists before the first buffer is taken.
  for (int32_t i = 0; i < T; ++i) {
    if (!m->thread_work[i]) m->thread_work[i] = pool_take<ThreadWork>(pool, 1);
    if (!m->thread_work[i]) return out_of_memory(ctx);
  }
  const int64_t n = m->total_params;
  const int64_t q = m->max_random_columns;
  const int64_t q2 = q * (q + 1) / 2;
  const int64_t S = m->max_subjects;
  const int64_t N = m->subject_total;
  // Status of the family set-up, returned after all threads have their buffers; it stays 0 for the
  // normal sampler. Each thread configures from the same model and dispersion, so keeping the last
  // status is enough.
  int32_t configured = 0;
  for (int32_t i = 0; i < T; ++i) {
    ThreadWork* w = m->thread_work[i];
    w->model = m;
    if (!w->gradient_work && n > 0) {
      w->gradient_work = pool_take<double>(pool, n);
      if (!w->gradient_work) return out_of_memory(ctx);
    }
    const int32_t rc = m->conjugate_normal
                           ? normal_buffers(m, w, pool, q, S, n)
                           : generalized_buffers(ctx, m, w, pool, q, S, N, n, &configured);
    if (rc != 0) return rc;
    give_back(pool, w->pivot_mask);
    give_back(pool, w->sweep_row);
    give_back(pool, w->draw_work);
    w->pivot_mask = pool_take<char>(pool, q);
    w->sweep_row = pool_take<double>(pool, q);
    w->draw_work = pool_take<double>(pool, q2 + 4 * q);
    if (!w->pivot_mask || !w->sweep_row || !w->draw_work) return kStatusThreadWorkBuffer;
    if (!w->stream) w->stream = pool_take<RngStream>(pool, 1);
    if (!w->stream) return kStatusThreadWorkBuffer;
    // The thread's index enters the seed, so no two threads are seeded from the same inputs.
    std::memset(static_cast<void*>(w->stream), 0, sizeof *w->stream);
    // Its own stream, apart from the pass threads' and the main one.
    w->stream->requested_seed =
        static_cast<double>(seed_derive(m->stream_seed, kSeedKindThreadWork, static_cast<uint64_t>(i)));
    if (rv_stream_setup(w->stream) != 0) return kStatusThreadWorkBuffer;
  }
  return configured;
}

// Bytes for the header, two vectors of p, a packed triangle and the extra doubles, with 8 bytes of
// slack for aligning the arrays. For p = 3 and no extra that is 12 doubles, or 96 bytes, beyond
// the header and slack.
int64_t normal_equations_block_size(int32_t p, int64_t extra) {
  const int64_t doubles =
      2 * static_cast<int64_t>(p) + static_cast<int64_t>(p) * (p + 1) / 2 + extra;
  return static_cast<int64_t>(sizeof(NormalEquationsHeader)) + 8 + 8 * doubles;
}

// The header's p must be set before this is called, since the array positions come from it:
// offsets 0, 3 and 6 for p = 3.
NormalEquationsBlock normal_equations_view(void* block) {
  auto* h = static_cast<NormalEquationsHeader*>(block);
  // Rounds the address after the header up to a multiple of 8: 20 becomes 24, and 24 stays. This
  // uses at most 7 of the slack bytes.
  const auto start = (reinterpret_cast<uintptr_t>(h + 1) + 7) & ~static_cast<uintptr_t>(7);
  auto* arrays = reinterpret_cast<double*>(start);
  const int64_t p = h->p;
  return NormalEquationsBlock{h, arrays, arrays + p, arrays + 2 * p};
}

// Adds source into destination; both must have the same p, as the destination's sets the loop
// lengths. The failure flags are or-ed, so one thread's failure survives the merging.
void smp_reduce_normal_equations(void* destination, void* source) {
  NormalEquationsBlock dst = normal_equations_view(destination);
  const NormalEquationsBlock src = normal_equations_view(source);
  dst.header->failed |= src.header->failed;
  const int64_t p = dst.header->p;
  for (int64_t j = 0; j < p; ++j) dst.rhs[j] += src.rhs[j];
  const ModelSpec* m = dst.header->model;
  // One plain residual variance: X'X is the set-up's and the pass leaves it
  // alone.
  if (m && (m->rside_params_per_group > 1 || m->rside_groups > 1)) {
    const int64_t size = p * (p + 1) / 2;
    for (int64_t j = 0; j < size; ++j) dst.cross[j] += src.cross[j];
  }
}

namespace {

ModelSpec* model_of(void* block) {
  ParallelPassControl* control = pdata_thread_control(block);
  auto* ctx = control ? static_cast<RunContext*>(control->context) : nullptr;
  return ctx ? ctx->model_spec : nullptr;
}

}  // namespace

// The source block starts with its thread's index. Values go straight into thread 0's array
// whichever block is the destination, which serves just to find the model. Thread 0's own values
// are already in place, hence the early return.
void imp_reduce_imputed(void* destination, void* source) {
  const int32_t s = *static_cast<const int32_t*>(source);
  if (s == 0) return;
  ModelSpec* m = model_of(destination);
  if (!m || !m->thread_work) return;
  const ThreadWork* from = m->thread_work[s];
  double* to = m->thread_work[0]->imputed;
  // Copies the listed positions alone, so entries that other threads imputed are not overwritten
  // with this thread's stale ones.
  for (int32_t k = 0; k < from->missing_count; ++k) {
    const int32_t position = from->missing_positions[k];
    to[position] = from->imputed[position];
  }
}

}  // namespace zyl
