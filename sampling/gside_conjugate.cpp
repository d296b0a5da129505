/*
 * Draws the variances of a diagonal G from their inverse gamma conditionals. Setup carves one pool
 * block, turns the prior into degrees of freedom and scale, and starts the variances at 1; each
 * update then sums the squared random effects per variance, writes new variances to theta and
 * rebuilds G with its inverse. The matrices are derived from theta, so a caller that changes a
 * variance there must rebuild before reading them.
 */
#include "sampling/gside_conjugate.h"

#include <algorithm>

#include "host/abi/objects.h"
#include "numerics/packed_kernels.h"
#include "numerics/variates.h"
#include "shell/model_spec.h"

namespace zyl {

namespace {

// The variance that column c of the block uses.
int32_t param_of(const GsideBlock* b, int32_t c) {
  if (!b->effect_ends) return b->params == 1 ? 0 : c;
  // The loop stops at the last variance, which takes whatever columns remain, so the index stays
  // below params. With ends {2, 5}, columns 0 and 1 give 0 and columns 2 to 4 give 1.
  int32_t e = 0;
  while (e + 1 < b->params && c >= b->effect_ends[e]) ++e;
  return e;
}

}  // namespace

const char* gside_unsupported(const RandomEffectSpec* r) {
  const bool one_parameter = r->cov_param_count == 1;
  if (r->cov_type != kCovVc && !one_parameter)
    return "covariance structures other than VC and one-parameter blocks";
  if (r->cov_prior_kind != kCovPriorIGamma && r->cov_prior_kind != kCovPriorIWishart &&
      r->cov_prior_kind != 0)
    return "COVPRIOR= choices without a conjugate draw (the NUTS sampler)";
  return nullptr;
}

int32_t gside_setup(GsideBlock* b, const RandomEffectSpec* r, int64_t cov_start, int64_t coef_start,
                    MemoryPool* pool, double* theta) {
  b->q = r->column_count;
  b->levels = std::max(r->group_count, 1);
  b->params = r->cov_param_count;
  b->subject_count = r->subject_count;
  b->effect_ends = r->cov_type == kCovVc && r->vc_effect_count > 0 ? r->effect_ends : nullptr;
  b->subject_group = r->group_count > 1 ? r->subject_group : nullptr;
  b->cov_start = cov_start;
  b->coef_start = coef_start;
  // An inverse gamma's shape and scale are half the degrees of freedom and scale of the same prior.
  const bool ig = r->cov_prior_kind == kCovPriorIGamma;
  // A zero prior value counts as not given and becomes 4. The update halves nu and h again, so an
  // inverse gamma shape of 3 is kept as 6 and enters the draw as 3 plus half the count.
  b->nu = r->cov_prior_p1 != 0.0 ? (ig ? 2.0 * r->cov_prior_p1 : r->cov_prior_p1) : 4.0;
  b->h = r->cov_prior_p2 != 0.0 ? (ig ? 2.0 * r->cov_prior_p2 : r->cov_prior_p2) : 4.0;
  const int64_t e = pk_length(b->q);
  const int64_t size = 2 * e * b->levels + b->q + 2 * static_cast<int64_t>(b->params) * b->levels;
  auto* block = static_cast<double*>(
      pool->allocate(pool, sizeof(double) * static_cast<size_t>(std::max<int64_t>(size, 1)), kPoolZeroFill));
  if (!block) return -1;
  b->g = block;
  b->g_inverse = b->g + e * b->levels;
  b->mean = b->g_inverse + e * b->levels;
  b->ss = b->mean + b->q;
  b->count = b->ss + static_cast<int64_t>(b->params) * b->levels;
  // This must come before the rebuild, which divides by each variance.
  for (int64_t k = 0; k < static_cast<int64_t>(b->params) * b->levels; ++k) theta[cov_start + k] = 1.0;
  gside_rebuild(b, theta);
  return 0;
}

void gside_rebuild(GsideBlock* b, const double* theta) {
  const int64_t e = pk_length(b->q);
  for (int32_t l = 0; l < b->levels; ++l) {
    double* g = b->g + l * e;
    double* gi = b->g_inverse + l * e;
    std::fill(g, g + e, 0.0);
    std::fill(gi, gi + e, 0.0);
    for (int32_t c = 0; c < b->q; ++c) {
      const double v = theta[b->cov_start + static_cast<int64_t>(l) * b->params + param_of(b, c)];
      g[pk_offset(c, c)] = v;
      gi[pk_offset(c, c)] = 1.0 / v;
    }
  }
}

void gside_update(GsideBlock* b, double* theta, RngStream* stream) {
  const int64_t k = static_cast<int64_t>(b->params) * b->levels;
  std::fill(b->ss, b->ss + k, 0.0);
  std::fill(b->count, b->count + k, 0.0);
  for (int32_t s = 0; s < b->subject_count; ++s) {
    // A level outside the range is counted in the nearest one, which keeps the index inside ss and
    // count.
    const int32_t l = b->subject_group ? std::clamp(b->subject_group[s], 0, b->levels - 1) : 0;
    const double* u = theta + b->coef_start + static_cast<int64_t>(s) * b->q;
    for (int32_t c = 0; c < b->q; ++c) {
      const int64_t at = static_cast<int64_t>(l) * b->params + param_of(b, c);
      b->ss[at] += u[c] * u[c];
      b->count[at] += 1.0;
    }
  }
  for (int64_t j = 0; j < k; ++j) {
    // With nu and h at 4, ten subjects of one column and squares summing to 16 give shape 7 and
    // scale 10. A variance without subjects is drawn from its prior alone.
    const double shape = 0.5 * (b->nu + b->count[j]);
    const double scale = 0.5 * (b->h + b->ss[j]);
    theta[b->cov_start + j] = scale / rv_gamma(stream, shape);
  }
  gside_rebuild(b, theta);
}

}  // namespace zyl
