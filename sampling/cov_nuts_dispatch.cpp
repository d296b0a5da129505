// The one place where covariance blocks without a conjugate draw are moved: a G block by one
// No-U-Turn transition of its level's sampler, the scale factors of a scaled inverse Wishart by
// one transition each. The statement's samplers are made at its first call (one per GROUP= level,
// each with its own pool and stream; the group's end destroys the pools). Both samplers' G updates
// come through cov_update_gside here. The R side with more than one parameter per group is not
// sampled by the mixed-model chain yet.
#include <cstdint>
#include <cstring>

#include "host/abi/objects.h"
#include "host/abi/types.h"
#include "host/host_api.h"
#include "host/pool_take.h"
#include "numerics/packed_kernels.h"
#include "sampling/cov_objective.h"
#include "sampling/cov_sampler_setup.h"
#include "sampling/gside_nuts.h"
#include "sampling/gside_update.h"
#include "records/zorvel_model_spec.h"
#include "records/zorvel_run_context.h"

namespace zyl {

// The scale-factor target of one level of a scaled inverse Wishart statement.
struct SiwLevel {
  SiwScaleTarget target;
  double* A;        // packed m
  double* B;        // packed m
  double* vectors;  // m
};

// The statement's NUTS state, made at its first call.
struct StatementNuts {
  GsideNuts nuts;
  SiwLevel siw;
};

namespace {

StatementNuts* statement_nuts(RunContext* ctx, int32_t j, const GsideStatement& g) {
  ModelSpec* m = ctx->model_spec;
  RandomEffectSpec* r = m->random_specs[j];
  if (r->gside_nuts) return r->gside_nuts;
  MemoryPool* pool = ctx->group_pool;
  auto* s = pool_take<StatementNuts>(pool, 1);
  auto* records = pool_take<CovBlockSampler>(pool, g.levels);
  if (!s || !records) return nullptr;
  r->cov_blocks = records;  // the group's end destroys their pools
  r->cov_block_count = g.levels;
  if (gside_nuts_from_statement(ctx, j, &s->nuts, records) != 0) return nullptr;
  if (g.route == GsideRoute::kScaledWishart) {
    const int64_t e = pk_length(g.q);
    s->siw.A = pool_take<double>(pool, e);
    s->siw.B = pool_take<double>(pool, e);
    s->siw.vectors = pool_take<double>(pool, g.q);
    if (!s->siw.A || !s->siw.B || !s->siw.vectors) return nullptr;
    for (int32_t k = 0; k < g.levels; ++k) {
      s->nuts.samplers[k].objective = &cov_siw_scale_objective;
      s->nuts.samplers[k].context = &s->siw.target;
    }
  }
  r->gside_nuts = s;
  return s;
}

// Scale factor `coordinate` of level k given the unscaled Q (its inverse in G^-1 for UN).
void move_scale_factor(StatementNuts* s, GsideStatement& g, int32_t k, int32_t j, int32_t it,
                       double variance) {
  const int32_t q = g.q;
  const int64_t e = pk_length(q);
  const double* C = g.cross + k * e;
  const double* Q = g.unscaled + k * e;
  SiwLevel& w = s->siw;
  const double n = g.level_subjects[k];
  int32_t m = q;
  if (g.type == kCovVc) {
    m = g.effect_count;
    for (int32_t a = 0; a < m; ++a) {
      const int32_t first = a == 0 ? 0 : g.effect_ends[a - 1];
      double ss = 0.0;
      for (int32_t i = first; i < first + g.effect_columns[a]; ++i) ss += C[pk_offset(i, i)];
      for (int32_t b = 0; b <= a; ++b) w.A[pk_offset(a, b)] = w.B[pk_offset(a, b)] = 0.0;
      w.A[pk_offset(a, a)] = 1.0 / Q[pk_offset(a, a)];
      w.B[pk_offset(a, a)] = ss;
      w.vectors[a] = n * g.effect_columns[a];
    }
  } else if (g.band == 1 && q > 1) {
    for (int32_t a = 0; a < q; ++a) {
      for (int32_t b = 0; b <= a; ++b) w.A[pk_offset(a, b)] = w.B[pk_offset(a, b)] = 0.0;
      w.A[pk_offset(a, a)] = 1.0 / Q[pk_offset(a, a)];
      w.B[pk_offset(a, a)] = C[pk_offset(a, a)];
      w.vectors[a] = n;
    }
  } else {
    std::memcpy(w.A, g.g_inverse + k * e, sizeof(double) * static_cast<size_t>(e));  // Q^-1
    std::memcpy(w.B, C, sizeof(double) * static_cast<size_t>(e));
    for (int32_t a = 0; a < q; ++a) w.vectors[a] = n;
  }
  double* delta = g.siw_scales + static_cast<int64_t>(k) * q;
  w.target = SiwScaleTarget{m, w.A, w.B, delta, w.vectors, variance, j};
  CovBlockSampler* sampler = &s->nuts.samplers[k];
  sampler->position[0] = delta[j];
  // A failed transition keeps the factor where it was, as the G and R updates count theirs.
  if (hmc_nuts_transition(sampler, it) != 0) ++s->nuts.failed_transitions;
  delta[j] = sampler->position[0];
}

}  // namespace

int32_t cov_sample_block_nuts(RunContext* ctx, GsideStatement* gs, int32_t statement, int32_t level,
                              int32_t coordinate, double iteration) {
  ModelSpec* m = ctx ? ctx->model_spec : nullptr;
  if (statement < 0 || !m || !gs) {
    host_log_line(
        "ERROR: This build cannot sample the R-side covariance of this REPEATED statement in the "
        "mixed-model chain yet.");
    return kCovNutsNotBuilt;
  }
  GsideStatement& g = *gs;
  StatementNuts* s = statement_nuts(ctx, statement, g);
  if (!s) {
    raise_code(ctx, STEP_NO_MEMORY);
    return STEP_NO_MEMORY;
  }
  const auto it = static_cast<int32_t>(iteration);
  if (coordinate >= 0) {
    move_scale_factor(s, g, level, coordinate, it, m->random_specs[statement]->cov_prior_p3);
    return 0;
  }
  const int64_t e = pk_length(g.q);
  if (gside_nuts_move_level(&s->nuts, level, it, g.cross + level * e, g.g_blocks + level * e,
                            g.g_inverse + level * e) != 0) {
    host_log_line("ERROR: The G-side covariance of a RANDOM statement is not positive definite.");
    raise_code(ctx, STEP_SETUP_FAILED);
    return STEP_SETUP_FAILED;
  }
  return 0;
}

int32_t cov_update_gside(RunContext* ctx, GsideStatement* g, int32_t statement, const GsidePlace& at,
                         double* theta, double iteration) {
  ModelSpec* m = ctx->model_spec;
  m->current_statement = statement;
  gside_cross_products(g, theta + at.coef_start, at.subjects, at.subject_level);
  for (int32_t level = 0; level < g->levels; ++level) {
    double* block = theta + at.cov_start + static_cast<int64_t>(level) * g->params;
    const int32_t rc = gside_draw_level(g, level, block, m->main_stream);
    if (rc == 1) return kCovNutsNotBuilt;
    if (rc != 2) continue;
    if (g->route == GsideRoute::kScaledWishart) {
      const int32_t factors = g->type == kCovVc ? g->effect_count : g->q;
      for (int32_t k = 0; k < factors; ++k)
        if (const int32_t bad = cov_sample_block_nuts(ctx, g, statement, level, k, iteration)) return bad;
      gside_assemble_scaled(g, level, block);
    } else if (const int32_t bad = cov_sample_block_nuts(ctx, g, statement, level, -1, iteration)) {
      return bad;
    }
  }
  return 0;
}

}  // namespace zyl
