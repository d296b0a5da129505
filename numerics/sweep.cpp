#include "numerics/sweep.h"

#include <cmath>
#include <cstring>

#include "host/abi/objects.h"
#include "host/abi/types.h"
#include "host/abi/worker_team.h"
#include "host/binding.h"
#include "host/host_objects.h"
#include "numerics/packed_kernels.h"

namespace zyl {

namespace {

constexpr uint32_t kAllocPlain = 0;
constexpr int32_t kWaitNotSetUp = 1;
constexpr int32_t kBadArgument = -1;
constexpr char16_t kTeamExtension[] = u"vxepdl";

// A(i, j) -= m w_j for j = 0 .. i. Rows below the pivot include the pivot column, which stays as
// step 2 left it because w[k] is 0. The row never overlaps w, so the loop may use vector
// instructions; each element is still one product and one difference, whatever the width.
inline void update_row(double* __restrict row, int64_t i, double m, const double* __restrict w) {
  const int64_t count = i + 1;
  int64_t j = 0;
  // Four at a time, so that the compiler packs them into vector operations.
  for (; j + 4 <= count; j += 4) {
    row[j] -= m * w[j];
    row[j + 1] -= m * w[j + 1];
    row[j + 2] -= m * w[j + 2];
    row[j + 3] -= m * w[j + 3];
  }
  for (; j < count; ++j) row[j] -= m * w[j];
}

// Steps 1 and 2 of a sweep: the multipliers m and work vector w of pivot k, then the pivot row
// and column. m may be null when the caller derives the multipliers itself (sweep_pivot).
void sweep_prepare(double* A, int64_t k, int64_t n, const char* mask, double* m, double* w) {
  double* row_k = A + pk_offset(k, 0);
  const double c = 1.0 / row_k[k];
  const bool f = mask[k] == '1';
  for (int64_t j = 0; j < k; ++j) {
    const double a = row_k[j];
    w[j] = a;
    if (m) m[j] = ((mask[j] == '1') == f) ? c * a : -(c * a);
    row_k[j] = -(c * a);
  }
  w[k] = 0.0;
  if (m) m[k] = 0.0;
  row_k[k] = c;
  for (int64_t i = k + 1; i < n; ++i) {
    double& a = A[pk_offset(i, k)];
    const double same = ((mask[i] == '1') == f) ? 1.0 : -1.0;
    w[i] = same * a;
    if (m) m[i] = c * a;
    a = c * a;
  }
}

inline void toggle(char* mask, int64_t k) { mask[k] = mask[k] == '1' ? '0' : '1'; }

// End row of range i: n sqrt((i + 1) / t) as b sqrt(i + 1) with b = n sqrt(1 / t), truncated; row r
// holds r + 1 elements, so these cuts even out the work. The last range ends at n.
int32_t range_end(int32_t n, int32_t t, int32_t i, int32_t first, double b) {
  if (i == t - 1) return n;
  const double e = std::sqrt(static_cast<double>(i + 1)) * b;
  const int32_t end = e >= static_cast<double>(n) ? n : static_cast<int32_t>(e);
  return end < first ? first : end;
}

}  // namespace

void sweep_pivot(double* A, int32_t k, int32_t n, char* mask, double* work, double tol) {
  if (!A || !mask || !work || k < 0 || k >= n) return;
  const double a = A[pk_offset(k, k)];
  if (tol >= 0.0) {
    if (a <= tol) return;
  } else if (tol < 0.0) {
    if (std::fabs(a) <= -tol) return;
  }
  const double c = 1.0 / a;
  const bool f = mask[k] == '1';
  sweep_prepare(A, k, n, mask, nullptr, work);
  // Multipliers: rows above the pivot from the old pivot row (kept in work), rows below are the
  // scaled pivot column that step 2 just wrote.
  for (int64_t i = 0; i < k; ++i) {
    const double m = ((mask[i] == '1') == f) ? c * work[i] : -(c * work[i]);
    update_row(A + pk_offset(i, 0), i, m, work);
  }
  for (int64_t i = k + 1; i < n; ++i) {
    double* row = A + pk_offset(i, 0);
    update_row(row, i, row[k], work);
  }
  toggle(mask, k);
}

// The team calls its workers through TeamWorkerFn; the range is the work item it hands each one.
int32_t sweep_worker_entry(void* ignored, void* range) {
  return sweep_worker_rows(ignored, static_cast<SweepRange*>(range));
}

int32_t sweep_worker_rows(void*, SweepRange* range) {
  const int64_t k = range->pivot;
  const double* m = range->multipliers;
  const double* w = range->work;
  for (int64_t r = range->first_row; r < range->end_row; ++r) {
    if (r == k || m[r] == 0.0) continue;  // NaN compares unequal, so it is not skipped
    update_row(range->matrix + pk_offset(r, 0), r, m[r], w);
  }
  return range->first_row;
}

int32_t sweep_worker_count(const SweepRequest* request) {
  const int32_t n = request->order;
  int32_t t;
  if (request->use_thread_count) t = request->thread_count;
  else if (n < 200) t = 0;
  else if (n <= 399) t = 2;
  else if (n <= 999) t = 4;
  else t = request->thread_count;
  return t > 0 ? t : 0;
}

void sweep_cut_ranges(int32_t n, int32_t t, int32_t* bounds) {
  const double b = n * std::sqrt(1.0 / t);
  int32_t first = 0;
  for (int32_t i = 0; i < t; ++i) {
    const int32_t end = range_end(n, t, i, first, b);
    bounds[2 * i] = first;
    bounds[2 * i + 1] = end;
    first = end;
  }
}

namespace {

// Everything the context took, released in reverse: team, extension, then memory.
void release_context(SweepHandle* handle, MemoryPool* pool, SweepContext* ctx, bool own_pool) {
  if (ctx) {
    if (ctx->team) ctx->team->release(ctx->team);
    ctx->team = nullptr;
    if (ctx->extension) ctx->extension->release(ctx->extension);
    ctx->extension = nullptr;
  }
  if (own_pool) {
    pool->destroy(pool);
    return;
  }
  if (ctx) {
    pool->free(pool, ctx->ranges);
    pool->free(pool, ctx->multipliers);
    pool->free(pool, ctx->tolerances);
    if (ctx->mask && ctx->mask != ctx->request.mask) pool->free(pool, ctx->mask);
    if (ctx->matrix && ctx->matrix != ctx->request.matrix) pool->free(pool, ctx->matrix);
    pool->free(pool, ctx);
  }
  if (handle) pool->free(pool, handle);
}

void* take(MemoryPool* pool, int64_t count, size_t size, uint32_t flags) {
  if (count < 0 || static_cast<uint64_t>(count) > SIZE_MAX / 2 / size) return nullptr;
  return pool->allocate(pool, static_cast<size_t>(count) * size, flags);
}

}  // namespace

SweepHandle* sweep_context_create(const SweepRequest* request, HostLog* log) {
  if (!request || request->order <= 0 || !request->matrix) return nullptr;
  HostEnvironment* env = current_environment();
  MemoryPool* pool = request->pool;
  bool own_pool = false;
  if (!pool) {
    if (!env || !env->create_pool) return nullptr;
    PoolParams params{};
    pool = env->create_pool(env, &params, 0, nullptr);
    if (!pool) return nullptr;
    own_pool = true;
  }
  const int64_t n = request->order;

  auto* handle = static_cast<SweepHandle*>(pool->allocate(pool, sizeof(SweepHandle), kAllocPlain));
  auto* ctx = handle ? static_cast<SweepContext*>(pool->allocate(pool, sizeof(SweepContext), kPoolZeroFill))
                     : nullptr;
  if (!ctx) {
    if (log) hlog_report(log, 4, static_cast<int32_t>(kStatusNullPointer));
    release_context(handle, pool, nullptr, own_pool);
    return nullptr;
  }
  handle->pool = pool;
  handle->context = ctx;
  ctx->request = *request;
  ctx->pool = pool;
  ctx->own_pool = own_pool ? 1 : 0;
  if (ctx->request.tolerance <= 0.0) ctx->request.tolerance = kSweepDefaultTolerance;
  ctx->order = static_cast<int32_t>(n);

  auto fail = [&]() -> SweepHandle* {
    release_context(handle, pool, ctx, own_pool);
    return nullptr;
  };

  ctx->multipliers = static_cast<double*>(take(pool, 2 * n, sizeof(double), kAllocPlain));
  if (!ctx->multipliers) return fail();
  ctx->mask = request->mask ? request->mask : static_cast<char*>(take(pool, n, 1, kAllocPlain));
  if (!ctx->mask) return fail();
  std::memset(ctx->mask, '0', static_cast<size_t>(n));

  const int64_t length = pk_length(n);
  if (request->copy_matrix) {
    ctx->matrix = static_cast<double*>(take(pool, length, sizeof(double), kAllocPlain));
    if (!ctx->matrix) return fail();
    std::memcpy(ctx->matrix, request->matrix, static_cast<size_t>(length) * sizeof(double));
  } else {
    ctx->matrix = request->matrix;
  }

  ctx->tolerances = static_cast<double*>(take(pool, n, sizeof(double), kAllocPlain));
  if (!ctx->tolerances) return fail();
  const double tol = ctx->request.tolerance;
  for (int64_t i = 0; i < n; ++i) {
    const double base = request->diagonal ? request->diagonal[i] : request->matrix[pk_offset(i, i)];
    ctx->tolerances[i] = tol * base;
  }

  const int32_t t = sweep_worker_count(request);
  ctx->worker_count = t;
  if (t == 0) return handle;

  ctx->ranges = static_cast<SweepRange*>(take(pool, t, sizeof(SweepRange), kAllocPlain));
  if (!ctx->ranges) return fail();
  const double b = static_cast<double>(n) * std::sqrt(1.0 / t);
  int32_t first = 0;
  for (int32_t i = 0; i < t; ++i) {
    const int32_t end = range_end(static_cast<int32_t>(n), t, i, first, b);
    SweepRange& r = ctx->ranges[i];
    r.first_row = first;
    r.end_row = end;
    r.order = static_cast<int32_t>(n);
    r.pivot = 0;
    r.matrix = ctx->matrix;
    r.multipliers = ctx->multipliers;
    r.work = ctx->multipliers + n;
    first = end;
  }

  if (!env || !env->load_extension) return fail();
  ctx->extension = env->load_extension(env, kTeamExtension, 6, nullptr);
  if (!ctx->extension) return fail();
  WorkerTeamParams params{};
  params.workers = t;
  params.max_workers = t;
  params.items_per_call = 1;
  params.callback = &sweep_worker_entry;
  params.flags = kTeamFlagsDefault;
  auto create = extension_view<TeamInstance>(ctx->extension)->create;
  ctx->team = create(ctx->extension, &params, 0, 0);
  if (!ctx->team) return fail();
  return handle;
}

int32_t sweep_context_pivot(SweepHandle* handle, int32_t k) {
  if (!handle || !handle->context) return kBadArgument;
  SweepContext* ctx = handle->context;
  const int64_t n = ctx->order;
  if (k < 0 || k >= n) return kBadArgument;
  double* A = ctx->matrix;
  const double tol_k = ctx->mask[k] == '1' ? 0.0 : ctx->tolerances[k];
  if (A[pk_offset(k, k)] <= std::fabs(tol_k)) return 0;

  double* m = ctx->multipliers;
  double* w = ctx->multipliers + n;
  sweep_prepare(A, k, n, ctx->mask, m, w);

  const int32_t t = ctx->worker_count;
  int32_t status = 0;
  if (t == 0) {
    for (int64_t i = 0; i < n; ++i) {
      if (i == k || m[i] == 0.0) continue;
      update_row(A + pk_offset(i, 0), i, m[i], w);
    }
  } else {
    WorkerTeam* team = ctx->team;
    int32_t submitted = 0;
    for (; submitted < t; ++submitted) {
      SweepRange* r = &ctx->ranges[submitted];
      r->pivot = k;
      const int32_t s = team->submit(team, r, 0, 0, 0);
      if (s != 0) {
        status = s;
        break;
      }
    }
    // What the team refused is done here, alongside the items it took.
    for (int32_t i = submitted; i < t; ++i) {
      ctx->ranges[i].pivot = k;
      sweep_worker_rows(nullptr, &ctx->ranges[i]);
    }

    HostEvent* event = nullptr;
    if (status == 0) {
      HostEnvironment* env = current_environment();
      EventParams params{};
      event = env && env->create_event ? static_cast<HostEvent*>(env->create_event(env, &params, 0, 0)) : nullptr;
      if (!event || team->signal_when_done(team, event) != 0) {
        status = kWaitNotSetUp;
      } else {
        int32_t result = 0;
        // A failed wait is covered by closing the batch below, which waits too.
        (void)env_wait_events(nullptr, 1, reinterpret_cast<void**>(&event), &result, 1, -1);
      }
    }
    // Closing waits for every submitted item, so no worker writes once this returns; the event
    // is released after that so that no late signal can reach it.
    team->close_batch(team);
    if (event) event->release(event);
  }
  toggle(ctx->mask, k);
  return status;
}

void sweep_context_release(SweepHandle* handle) {
  if (!handle || !handle->pool) return;
  SweepContext* ctx = handle->context;
  MemoryPool* pool = handle->pool;
  const bool own_pool = ctx && ctx->own_pool;
  release_context(handle, pool, ctx, own_pool);
}

}  // namespace zyl
