/*
 * Turns the group's estimate rows and random-effect blocks into pool arrays, from which
 * smp_store_draw forms each estimate's dot product with theta at every stored draw.
 */
#include "sampling/store_estimates.h"

#include "design/estimates.h"
#include "host/abi/objects.h"
#include "host/abi/types.h"
#include "sampling/store_step.h"
#include "records/zorvel_run_context.h"

namespace zyl {

int32_t smp_bind_estimates(const RunContext* ctx, MemoryPool* pool, StoreStep* step) {
  // Cleared first and set only at the end, so an early return or failed allocation leaves the step
  // without estimates.
  step->estimates = nullptr;
  step->estimate_count = 0;
  const int32_t n = ctx->estimate_row_count;
  if (n <= 0 || !ctx->estimate_rows) return 0;
  const ModelSpec* m = ctx->model_spec;
  auto* rows =
      static_cast<StoreEstimate*>(pool->allocate(pool, sizeof(StoreEstimate) * static_cast<size_t>(n), kPoolZeroFill));
  if (!rows) return STEP_NO_MEMORY;
  bool any_random = false;
  for (int32_t e = 0; e < n; ++e) {
    const EstimateRows* r = ctx->estimate_rows[e];
    // Borrowed, not copied: the coefficient row must outlive the step.
    rows[e].L = r->param_row;
    rows[e].has_random_part = r->has_random_part != 0;
    rows[e].exponentiate = r->exponentiate != 0;
    any_random = any_random || rows[e].has_random_part;
  }
  if (any_random && m->random_count > 0) {
    auto* segments = static_cast<StoreSegment*>(
        pool->allocate(pool, sizeof(StoreSegment) * static_cast<size_t>(m->random_count), kPoolZeroFill));
    if (!segments) return STEP_NO_MEMORY;
    for (int32_t j = 0; j < m->random_count; ++j) {
      const RandomEffectSpec* s = m->random_specs[j];
      // One offset serves both vectors: smp_store_draw adds it to p in L and to nonrandom_count in
      // theta.
      segments[j].coef_offset = s->coef_offset;
      // Widened before multiplying, so the product is formed in 64 bits; 200 subjects with 3
      // columns give 600.
      segments[j].length = static_cast<int64_t>(s->subject_count) * s->column_count;
    }
    step->segments = segments;
    step->segment_count = m->random_count;
  }
  step->estimates = rows;
  step->estimate_count = n;
  return 0;
}

}  // namespace zyl
