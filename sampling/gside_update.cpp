/*
 * Updates the G matrices of a RANDOM statement from the current random effects. Setup picks a
 * route from the structure and prior and lays out the arrays; then, in each iteration, the
 * cross-products have to be summed before a level is drawn, since the draw reads both the sums and
 * the subject counts. Most routes finish there, with parameters, G and inverse all written. The
 * scaled route draws only the unscaled matrix Q, and G is current again only after the scale
 * factors have moved and the assembly has run.
 */
#include "sampling/gside_update.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/pool_take.h"
#include "host/abi/objects.h"
#include "numerics/packed_kernels.h"
#include "numerics/variates.h"
#include "sampling/conjugate_draws.h"
#include "sampling/wishart_draw.h"
#include "records/zorvel_model_spec.h"

namespace zyl {

namespace {

// One inverse gamma variance: 1 / (Gamma(shape) / rate).
double draw_variance(RngStream* s, double shape, double rate) { return rate / rv_gamma(s, shape); }

// Packed diagonal matrices: diag on the diagonal, zero elsewhere.
void set_diagonal(double* A, int32_t i, double v) { A[pk_offset(i, i)] = v; }

void clear(double* A, int32_t q) { std::fill(A, A + pk_length(q), 0.0); }

// Only the lower triangle is stored, so the indices are swapped when the column exceeds the row.
double& at(double* A, int32_t i, int32_t j) { return A[i >= j ? pk_offset(i, j) : pk_offset(j, i)]; }

// Q^-1 ~ Wishart(nu, M^-1) with M = C + S: Q and Q^-1 into the two blocks. 0 or
// 1 (draw failed).
int32_t inverse_wishart(GsideStatement* g, const double* C, double df, double* Q, double* Qinv, RngStream* s) {
  const int32_t q = g->q;
  const int64_t e = pk_length(q);
  // The work array is cut into M, a sweep row, a dense q by q matrix and the Wishart routine's own
  // space. For order 3 these start at 0, 6, 9 and 18; gside_work_size must change together with
  // this layout.
  double* M = g->work;
  double* sweep = M + e;
  double* dense = sweep + q;
  double* wwork = dense + static_cast<int64_t>(q) * q;
  // C may lie in the dense area, as it does for the scaled route, so it has to be read completely
  // before the draw writes there.
  for (int64_t k = 0; k < e; ++k) M[k] = C[k] + g->prior_scale[k];
  // M is inverted in place because the Wishart draw takes M^-1 as its scale.
  smp_invert_packed(M, q, g->mask, sweep);
  WishartRequest w{};
  w.result = dense;
  w.df = df;
  w.scale = M;
  w.kind = kWishartDraw;
  w.dimension = q;
  w.work = wwork;
  w.stream = s;
  // A failure returns before Q or Qinv is written, so both keep their former contents.
  if (cov_draw_wishart(&w) != 0) return 1;
  for (int32_t i = 0; i < q; ++i)
    for (int32_t j = 0; j <= i; ++j) Qinv[pk_offset(i, j)] = dense[static_cast<int64_t>(i) * q + j];
  // The draw gives the inverse; Q is a copy of it, inverted in place.
  std::copy(Qinv, Qinv + e, Q);
  smp_invert_packed(Q, q, g->mask, sweep);
  return 0;
}

}  // namespace

int64_t gside_work_size(int32_t q) { return pk_length(q) + q + static_cast<int64_t>(q) * q + wishart_work_size(q) + 4; }

void gside_prior_values(int32_t type, int32_t band, int32_t q, int32_t kind, double a, double b, double* nu,
                        double* h) {
  const bool one_variance = cov_type_diagonal(type, band);
  const double fallback = one_variance ? 4.0 : q + 3.0;
  // Only given values are doubled, not the fallback. The draws halve nu and h again, so an inverse
  // gamma prior with shape 2 and scale 3 becomes 4 and 6 and acts as 2 and 3 there.
  const double factor = kind == kCovPriorIGamma ? 2.0 : 1.0;
  *nu = a != 0.0 ? factor * a : fallback;
  *h = b != 0.0 ? factor * b : fallback;
}

// The conjugate draws are those of VC, UN and TOEP(1) blocks and of one-parameter blocks; a new
// TYPE= row goes the No-U-Turn way unless a draw of its own is added here.
static_assert(kCovTypeCount == 14, "a new TYPE= row: its route (kNuts unless it has a conjugate draw)");

// The order of the tests matters: VC is settled before the parameter count is looked at, and the
// one-parameter rule catches only what the earlier tests let through. An unstructured block of
// order 4 goes to the Wishart draw with band 4, to separate variances with band 1, and to kNuts
// with band 2.
GsideRoute gside_route(int32_t kind, int32_t type, int32_t q, int32_t band, int32_t params) {
  if (kind == kCovPriorSIWishart) {
    if (type == kCovVc || (type == kCovUn && (band == 1 || band >= q))) return GsideRoute::kScaledWishart;
    return GsideRoute::kNuts;
  }
  if (kind != 0 && kind != kCovPriorIWishart && kind != kCovPriorIGamma) return GsideRoute::kNuts;
  if (type == kCovVc) return GsideRoute::kVarianceComponents;
  if (type == kCovToep && band == 1) return GsideRoute::kSingleVariance;
  // A block with a single parameter is left to the tests below, which give it an inverse gamma
  // draw.
  if (type == kCovUn && band >= q && params != 1) return GsideRoute::kUnstructured;
  if (type == kCovUn && band == 1) return GsideRoute::kDiagonal;
  if (params == 1) return q == 1 ? GsideRoute::kDiagonal : GsideRoute::kSingleVariance;
  return GsideRoute::kNuts;
}

// Each structure's starting values: a new TYPE= row needs its case here.
static_assert(kCovTypeCount == 14, "a new TYPE= row needs its starting values here");

// Several structures set only some of their values and an unlisted type sets none; the rest stay
// as the caller left them, so the block should arrive zeroed.
void cov_init_values(double* block, int32_t type, int32_t q, int32_t band, int32_t params, int32_t levels) {
  for (int32_t k = 0; k < levels; ++k) {
    double* v = block + static_cast<int64_t>(k) * params;
    switch (type) {
      case kCovVc:
      case kCovFa:
        std::fill(v, v + params, 1.0);
        break;
      case kCovCs:
      case kCovAr:
      case kCovToep:
      case kCovArma:
        if (params > 0) v[0] = 1.0;
        break;
      case kCovUn:
        if (band >= q) {
          // The diagonal of a packed lower triangle sits at offsets 0, 2, 5 and so on, which are
          // the variances of a full unstructured block.
          for (int32_t i = 0; i < q && pk_offset(i, i) < params; ++i) v[pk_offset(i, i)] = 1.0;
        } else {
          std::fill(v, v + std::min(q, params), 1.0);
        }
        break;
      case kCovArh:
      case kCovCsh:
      case kCovToeph:
      case kCovAnte:
      case COV_UNR:
      case COV_CODE30:
        std::fill(v, v + std::min(q, params), 1.0);
        // The values after the first q start at 0 here, whatever the block held before.
        std::fill(v + std::min(q, params), v + params, 0.0);
        break;
      case kCovHf:
        std::fill(v, v + std::min(q, params), 1.0);
        // The one parameter after the q leading ones also starts at 1.
        if (q < params) v[q] = 1.0;
        break;
      default:
        break;
    }
  }
}

bool gside_setup_statement(GsideStatement* g, const RandomEffectSpec* r, MemoryPool* pool) {
  *g = GsideStatement{};
  g->q = r->column_count;
  g->levels = std::max(r->group_count, 1);
  g->params = r->cov_param_count;
  g->type = r->cov_type;
  g->band = r->band;
  g->kind = r->cov_prior_kind;
  g->effect_count = r->cov_type == kCovVc ? r->vc_effect_count : 0;
  // The effect arrays are borrowed from the statement's specification, which must outlive this
  // record.
  g->effect_columns = r->effect_columns;
  g->effect_ends = r->effect_ends;
  g->route = gside_route(g->kind, g->type, g->q, g->band, g->params);
  double h = 0.0;
  gside_prior_values(g->type, g->band, g->q, g->kind, r->cov_prior_p1, r->cov_prior_p2, &g->nu, &h);
  const int32_t q = g->q;
  const int64_t e = pk_length(q);
  const int64_t L = g->levels;
  // The sum must match the carving below: the prior scale, four sets of packed matrices per level,
  // q scale factors per level, then the work area. For order 2 and 3 levels that is 3 + 36 + 6 =
  // 45 doubles before the work area.
  double* block = pool_take<double>(pool, e + 4 * e * L + q * L + gside_work_size(q));
  g->level_subjects = pool_take<int32_t>(pool, L);
  g->mask = pool_take<char>(pool, q + 1);
  if (!block || !g->level_subjects || !g->mask) return false;
  g->prior_scale = block;
  g->g_blocks = g->prior_scale + e;
  g->g_inverse = g->g_blocks + e * L;
  g->cross = g->g_inverse + e * L;
  g->unscaled = g->cross + e * L;
  g->siw_scales = g->unscaled + e * L;
  g->work = g->siw_scales + q * L;
  pk_identity(g->prior_scale, q);
  // The prior scale ends up as h times the identity, so all its diagonal entries are equal; draws
  // that pool columns rely on this when they read a single entry.
  for (int32_t i = 0; i < q; ++i) g->prior_scale[pk_offset(i, i)] = h;
  // With Q the identity and the scale factors 1, the scaled product is the identity too, so G
  // agrees with its factors from the start.
  for (int64_t k = 0; k < L; ++k) {
    pk_identity(g->g_blocks + k * e, q);
    pk_identity(g->g_inverse + k * e, q);
    pk_identity(g->unscaled + k * e, q);
    std::fill(g->siw_scales + k * q, g->siw_scales + (k + 1) * q, 1.0);
  }
  return true;
}

void gside_cross_products(GsideStatement* g, const double* u, int32_t subjects, const int32_t* subject_level) {
  const int32_t q = g->q;
  const int64_t e = pk_length(q);
  // Sums and counts restart on each call, so one call must cover all the subjects of the
  // statement.
  std::fill(g->cross, g->cross + e * g->levels, 0.0);
  std::fill(g->level_subjects, g->level_subjects + g->levels, 0);
  for (int32_t s = 0; s < subjects; ++s) {
    const int32_t level = subject_level ? subject_level[s] : 0;
    if (level < 0 || level >= g->levels) continue;  // a subject without a level has no effects drawn
    g->level_subjects[level] += 1;
    const double* v = u + static_cast<int64_t>(s) * q;
    double* C = g->cross + level * e;
    // Only the lower triangle is summed, without centring. A subject with effects (1, 2) adds 1, 2
    // and 4.
    for (int32_t i = 0; i < q; ++i) {
      double* row = C + pk_offset(i, 0);
      for (int32_t j = 0; j <= i; ++j) row[j] += v[i] * v[j];
    }
  }
}

// The current sums and counts of the level have to be in place. A level without subjects has zero
// sums, so its draw comes from the prior, taken on the unscaled matrix in the scaled route.
int32_t gside_draw_level(GsideStatement* g, int32_t level, double* theta_block, RngStream* stream) {
  const int32_t q = g->q;
  const int64_t e = pk_length(q);
  const double n = g->level_subjects[level];
  const double* C = g->cross + level * e;
  double* G = g->g_blocks + level * e;
  double* Gi = g->g_inverse + level * e;
  const double* S = g->prior_scale;
  switch (g->route) {
    case GsideRoute::kVarianceComponents: {
      clear(G, q);
      clear(Gi, q);
      for (int32_t k = 0; k < g->effect_count; ++k) {
        const int32_t first = k == 0 ? 0 : g->effect_ends[k - 1];
        const int32_t cols = g->effect_columns[k];
        double ss = 0.0;
        for (int32_t i = first; i < first + cols; ++i) ss += C[pk_offset(i, i)];
        // The index is held to the last column because there can be more effects than columns; the
        // diagonal is constant, so the value is the same.
        const double skk = S[pk_offset(std::min(k, q - 1), std::min(k, q - 1))];
        // All columns of an effect share its variance, so each subject adds cols squares. Ten
        // subjects, 3 columns and nu 4 give shape 17.
        const double v = draw_variance(stream, 0.5 * (n * cols + g->nu), 0.5 * (ss + skk));
        theta_block[k] = v;
        for (int32_t i = first; i < first + cols; ++i) {
          set_diagonal(G, i, v);
          set_diagonal(Gi, i, 1.0 / v);
        }
      }
      return 0;
    }
    case GsideRoute::kSingleVariance: {
      double ss = 0.0;
      for (int32_t i = 0; i < q; ++i) ss += C[pk_offset(i, i)];
      // The sum runs over all q columns, but the prior scale enters once, since there is just one
      // variance.
      const double v = draw_variance(stream, 0.5 * (n * q + g->nu), 0.5 * (ss + S[0]));
      theta_block[0] = v;
      clear(G, q);
      clear(Gi, q);
      for (int32_t i = 0; i < q; ++i) {
        set_diagonal(G, i, v);
        set_diagonal(Gi, i, 1.0 / v);
      }
      return 0;
    }
    case GsideRoute::kDiagonal: {
      clear(G, q);
      clear(Gi, q);
      for (int32_t i = 0; i < q; ++i) {
        const double v = draw_variance(stream, 0.5 * (n + g->nu), 0.5 * (C[pk_offset(i, i)] + S[pk_offset(i, i)]));
        // Only params values belong to this level; writing past them would run into the next
        // level's block.
        if (i < g->params) theta_block[i] = v;
        set_diagonal(G, i, v);
        set_diagonal(Gi, i, 1.0 / v);
      }
      return 0;
    }
    case GsideRoute::kUnstructured: {
      // On failure G, its inverse and theta still hold the previous draw.
      if (inverse_wishart(g, C, n + g->nu, G, Gi, stream) != 0) return 1;
      std::copy(G, G + e, theta_block);
      return 0;
    }
    case GsideRoute::kScaledWishart: {
      // Since G is Delta Q Delta, dividing the sums by the scale factors gives those of the
      // unscaled effects, and Q then has an ordinary conjugate draw. A sum of squares of 40 with
      // delta 2 counts as 10.
      const double* delta = g->siw_scales + static_cast<int64_t>(level) * q;
      double* Q = g->unscaled + level * e;
      if (g->type == kCovVc) {
        clear(Q, q);
        // Effect k uses diagonal entry k of Q and scale factor k, not its columns, so at most q
        // effects fit.
        for (int32_t k = 0; k < g->effect_count && k < q; ++k) {
          const int32_t first = k == 0 ? 0 : g->effect_ends[k - 1];
          const int32_t cols = g->effect_columns[k];
          double ss = 0.0;
          for (int32_t i = first; i < first + cols; ++i) ss += C[pk_offset(i, i)];
          at(Q, k, k) = draw_variance(stream, 0.5 * (n * cols + g->nu), 0.5 * (ss / (delta[k] * delta[k]) + S[0]));
        }
      } else if (g->band == 1 && q > 1) {
        clear(Q, q);
        for (int32_t i = 0; i < q; ++i)
          at(Q, i, i) = draw_variance(stream, 0.5 * (n + g->nu),
                                      0.5 * (C[pk_offset(i, i)] / (delta[i] * delta[i]) + S[pk_offset(i, i)]));
      } else {
        // M = Delta^-1 C Delta^-1 + S, Q^-1 ~ Wishart(n + nu, M^-1). The scaled
        // sums sit in the draw's dense area, which inverse_wishart reads into M
        // before it draws there.
        double* scaled = g->work + e + q;
        for (int32_t i = 0; i < q; ++i)
          for (int32_t j = 0; j <= i; ++j) scaled[pk_offset(i, j)] = C[pk_offset(i, j)] / (delta[i] * delta[j]);
        double* Qinv = Gi;  // G and G^-1 are rebuilt once the scale factors have moved
        if (inverse_wishart(g, scaled, n + g->nu, Q, Qinv, stream) != 0) return 1;
      }
      // Q is new, but G and theta are not yet: the caller moves the scale factors and then calls
      // gside_assemble_scaled.
      return 2;
    }
    case GsideRoute::kNuts:
      // Nothing has been changed; the caller has to make the transition itself.
      return 2;
  }
  return 2;
}

void gside_assemble_scaled(GsideStatement* g, int32_t level, double* theta_block) {
  const int32_t q = g->q;
  const int64_t e = pk_length(q);
  const double* delta = g->siw_scales + static_cast<int64_t>(level) * q;
  const double* Q = g->unscaled + level * e;
  double* G = g->g_blocks + level * e;
  double* Gi = g->g_inverse + level * e;
  if (g->type == kCovVc) {
    clear(G, q);
    clear(Gi, q);
    for (int32_t k = 0; k < g->effect_count && k < q; ++k) {
      const int32_t first = k == 0 ? 0 : g->effect_ends[k - 1];
      // With delta 2 and an unscaled variance of 0.5 the variance is 2, shared by all columns of
      // the effect.
      const double v = delta[k] * delta[k] * Q[pk_offset(k, k)];
      theta_block[k] = v;
      for (int32_t i = first; i < first + g->effect_columns[k]; ++i) {
        set_diagonal(G, i, v);
        set_diagonal(Gi, i, 1.0 / v);
      }
    }
    return;
  }
  for (int32_t i = 0; i < q; ++i)
    for (int32_t j = 0; j <= i; ++j) G[pk_offset(i, j)] = delta[i] * Q[pk_offset(i, j)] * delta[j];
  // The inverse is taken afresh from G, since the draw may have used this array for Q^-1.
  std::copy(G, G + e, Gi);
  smp_invert_packed(Gi, q, g->mask, g->work);
  // A banded block of width 1 keeps only its variances as parameters, so the off-diagonal zeros
  // must not be copied to theta.
  if (g->band == 1 && q > 1) {
    for (int32_t i = 0; i < q && i < g->params; ++i) theta_block[i] = G[pk_offset(i, i)];
  } else {
    std::copy(G, G + std::min<int64_t>(e, g->params), theta_block);
  }
}

}  // namespace zyl
