// The hyperparameter step of the mixed logit: the mean of the subjects' coefficients (none, one
// vector, or a regression on subject covariates with prior Gamma ~ 0, A0 = 0.01 I) and their
// covariance (inverse Wishart, or an inverse gamma variance per coefficient).
#include "choice/random_hyper.h"

#include <algorithm>
#include <cmath>

#include "choice/iwls_terms.h"
#include "choice/logit_sampler.h"
#include "records/kestran_model_spec.h"
#include "choice/row_partitions.h"
#include "choice/wishart.h"
#include "host/abi/pdata.h"
#include "host/pdata.h"
#include "host/pool_take.h"
#include "numerics/packed_kernels.h"
#include "numerics/sweep.h"
#include "numerics/variates.h"

namespace zyl {

namespace {

constexpr double kTolerance = 1e-8;
constexpr double kRegressionPrior = 0.01;  // A0 = 0.01 I
// The root of A0's diagonal: a row scaled by 0.1 adds 0.01 times its cross products in a rank-one
// update.
constexpr double kRegressionPriorRoot = 0.1;

ChoiceModelSpec *spec_of(ChoiceRunContext *ctx) { return ctx->model_spec; }

// Sweeping every pivot turns the packed symmetric matrix into its inverse in place, so a caller
// that still needs the original must copy it first.
void invert_by_sweep(double *a, int32_t n, char *mask, double *row) {
  std::fill(mask, mask + n, '0');
  for (int32_t k = 0; k < n; ++k) sweep_pivot(a, k, n, mask, row, kTolerance);
}

// Sigma^-1 ~ Wishart(N + nu, S^-1) for the packed S in hyper_s (the prior scale included); Sigma,
// its inverse, goes to the covariance block. -1 when the draw fails, with nothing changed.
int32_t draw_full(LogitSamplerWork *w, double *cov_block) {
  const int32_t q = w->q;
  const int64_t P = pk_length(q);
  double *S = w->hyper_s;
  // From here hyper_s holds the inverse scale, no longer S.
  invert_by_sweep(S, q, w->hyper_mask, w->hyper_row);
  if (ch_cov_draw_wishart_packed(static_cast<double>(w->subjects) + w->prior_df, S, q, w->hyper_dense, w->wishart_work,
                                 w->choice_stream, w->random_precision) != 0)
    return -1;
  // The sweep destroys its input, and the subject updates read random_precision, so the inversion
  // works on a copy. Precision, covariance and the vector's block thus describe the same draw.
  std::copy(w->random_precision, w->random_precision + P, w->random_cov);
  invert_by_sweep(w->random_cov, q, w->hyper_mask, w->hyper_row);
  std::copy(w->random_cov, w->random_cov + P, cov_block);
  return 0;
}

// Each variance 1 / tau with tau ~ Gamma((N + nu) / 2) / ((ss_j + Psi_jj) / 2).
void draw_diagonal(LogitSamplerWork *w, const double *ss, double *cov_block) {
  // A standard gamma variate divided by the rate has that rate: with N = 10, nu = 4, Psi_jj = 4
  // and ss_j = 6 the shape is 7 and the rate 5.
  const double shape = (static_cast<double>(w->subjects) + w->prior_df) / 2;
  for (int32_t j = 0; j < w->q; ++j) {
    const double tau = rv_gamma(w->main_stream, shape) / ((w->random_prior_scale[pk_offset(j, j)] + ss[j]) / 2);
    // The vector's block holds q plain variances here, while the two work matrices are packed.
    // Only their diagonals are written; the off-diagonal entries keep the zeros of the identity
    // set at the start.
    cov_block[j] = 1 / tau;
    w->random_cov[pk_offset(j, j)] = 1 / tau;
    w->random_precision[pk_offset(j, j)] = tau;
  }
}

}  // namespace

int32_t ch_smp_random_hyper_setup(ChoiceRunContext *ctx, LogitSamplerWork *w) {
  const ChoiceRowShape shape = ch_row_shape(ctx);
  const int32_t q = w->q;
  const int64_t N = w->subjects;
  const int32_t p = q > 0 ? spec_of(ctx)->parameter_counts[3] / q : 0;
  auto *data = ctx->choice_partition;
  if (p < 2 || shape.m != p || !data) return -1;
  MemoryPool *pool = ctx->group_pool;
  // The mask and the sweep row have room for the larger of the two orders, p and q.
  const int32_t D = std::max(p, q);
  auto *h = pool_take<RandomHyperWork>(pool, 1);
  double *block = pool_take<double>(pool, N * p + 2 * pk_length(p) + 3 * static_cast<int64_t>(p) * q + q + D);
  char *mask = pool_take<char>(pool, D);
  if (!h || !block || !mask) return -1;
  h->p = p;
  h->q = q;
  h->subjects = N;
  h->Z = block;
  h->inverse = h->Z + N * p;
  h->inverse_factor = h->inverse + pk_length(p);
  h->M = h->inverse_factor + pk_length(p);
  h->gamma_hat = h->M + p * q;
  h->normals = h->gamma_hat + p * q;
  h->row = h->normals + p * q;
  h->sweep_row = h->row + q;
  h->mask = mask;
  // Each subject's covariates from its first row (a subject's rows are consecutive).
  for (int32_t k = 0; k < data->partition_count; ++k) {
    const DataPartition *part = pdata_partition(data, k);
    const int64_t rows = part_row_count(part);
    int64_t previous = -1;
    for (int64_t i = 0; i < rows; ++i) {
      const double *row = part_row(part, i);
      const int64_t g = ch_subject_of(row[shape.subject]);
      // One copy per run of a subject's rows is enough; the later rows of the run are passed over.
      if (g == previous) continue;
      // The subject number indexes Z, so it is checked before anything is written.
      if (g < 0 || g >= N) return -1;
      std::copy(row + shape.subject + 1, row + shape.subject + 1 + p, h->Z + g * p);
      previous = g;
    }
  }
  for (int64_t g = 0; g < N; ++g) pk_rank1_update(h->Z + g * p, p, 1.0, h->inverse);
  // Adding A0 makes Z'Z positive definite even with fewer subjects than covariates or with
  // collinear ones, so it must come before the inversion.
  for (int32_t k = 0; k < p; ++k) h->inverse[pk_offset(k, k)] += kRegressionPrior;
  invert_by_sweep(h->inverse, p, h->mask, h->sweep_row);
  if (!ch_pk_factor_rows(h->inverse, h->inverse_factor, p)) return -1;
  // Set only once everything has succeeded, because ch_smp_random_hyper_step takes a non-null
  // hyper as the sign to draw the regression.
  w->hyper = h;
  w->random.covariates = h->Z;
  w->random.covariate_count = p;
  return 0;
}

int32_t ch_smp_random_hyper(ChoiceRunContext *ctx, LogitSamplerWork *w, double *parameters) {
  RandomHyperWork *h = w->hyper;
  const ChoiceModelSpec *spec = spec_of(ctx);
  const int32_t p = h->p, q = h->q;
  const int64_t N = h->subjects;
  // The vector holds the fixed parameters, the mean block, the covariance block and the subjects'
  // coefficients, one after the other.
  double *mean = parameters + spec->parameter_counts[1];
  double *cov_block = mean + spec->parameter_counts[3];
  const double *B = cov_block + spec->parameter_counts[4];
  double *M = h->M, *G = h->gamma_hat;
  // Gamma_hat = (Z'Z + A0)^-1 Z'B.
  std::fill(M, M + p * q, 0.0);
  for (int64_t g = 0; g < N; ++g)
    for (int32_t k = 0; k < p; ++k) {
      const double z = h->Z[g * p + k];
      for (int32_t j = 0; j < q; ++j) M[k * q + j] += z * B[g * q + j];
    }
  for (int32_t k = 0; k < p; ++k)
    for (int32_t j = 0; j < q; ++j) {
      double s = 0;
      // Only entries with row >= column are stored, so the indices are swapped for the other half.
      for (int32_t l = 0; l < p; ++l) s += h->inverse[k >= l ? pk_offset(k, l) : pk_offset(l, k)] * M[l * q + j];
      G[k * q + j] = s;
    }
  // S = (B - Z Gamma_hat)'(B - Z Gamma_hat) + Gamma_hat' A0 Gamma_hat.
  double *S = w->hyper_s;
  std::fill(S, S + pk_length(q), 0.0);
  for (int64_t g = 0; g < N; ++g) {
    for (int32_t j = 0; j < q; ++j) {
      // The residual is formed as Z Gamma_hat - B; its sign drops out of the cross products.
      double s = -B[g * q + j];
      for (int32_t k = 0; k < p; ++k) s += h->Z[g * p + k] * G[k * q + j];
      h->row[j] = s;
    }
    pk_rank1_update(h->row, q, 1.0, S);
  }
  for (int32_t k = 0; k < p; ++k) {
    for (int32_t j = 0; j < q; ++j) h->row[j] = kRegressionPriorRoot * G[k * q + j];
    pk_rank1_update(h->row, q, 1.0, S);
  }
  if (w->cov_type == COV_UN) {
    // The prior scale is added for the full matrix only, because draw_diagonal adds Psi_jj itself
    // and would otherwise count it twice.
    for (int64_t k = 0; k < pk_length(q); ++k) S[k] += w->random_prior_scale[k];
    if (draw_full(w, cov_block) != 0) return -1;
  } else {
    for (int32_t j = 0; j < q; ++j) h->row[j] = S[pk_offset(j, j)];
    draw_diagonal(w, h->row, cov_block);
  }
  // Gamma = Gamma_hat + L_A Z L_S', matrix normal with row covariance (Z'Z + A0)^-1 and column
  // covariance Sigma. Both products run from the last index down, in place.
  if (!ch_pk_factor_rows(w->random_cov, w->hyper_factor, q)) return -1;
  double *E = h->normals;
  for (int64_t k = 0; k < static_cast<int64_t>(p) * q; ++k) E[k] = rv_normal(w->main_stream);
  // Row k of the product needs the raw rows 0 to k. Going down from the last row, each overwritten
  // row is one that no later step reads: with p = 3, row 2 is replaced first, then 1, then 0.
  for (int32_t k = p - 1; k >= 0; --k)
    for (int32_t j = 0; j < q; ++j) {
      double s = 0;
      for (int32_t l = 0; l <= k; ++l) s += h->inverse_factor[pk_offset(k, l)] * E[l * q + j];
      E[k * q + j] = s;
    }
  // The same holds along each row for the multiplication by L_S' from the right: column j needs
  // the columns up to j, so the last goes first.
  for (int32_t k = 0; k < p; ++k)
    for (int32_t j = q - 1; j >= 0; --j) {
      double s = 0;
      for (int32_t m = 0; m <= j; ++m) s += E[k * q + m] * w->hyper_factor[pk_offset(j, m)];
      E[k * q + j] = s;
    }
  for (int64_t k = 0; k < static_cast<int64_t>(p) * q; ++k) mean[k] = G[k] + E[k];
  return 0;
}

int32_t ch_smp_random_hyper_step(ChoiceRunContext *ctx, LogitSamplerWork *w, double *vector) {
  if (w->hyper) return ch_smp_random_hyper(ctx, w, vector);
  ChoiceModelSpec *spec = spec_of(ctx);
  const int32_t q = w->q;
  const int64_t N = w->subjects, P = pk_length(q);
  // The max avoids a division by zero when there are no random coefficients.
  const int32_t p = spec->parameter_counts[3] / std::max(q, 1);
  double *mean = vector + spec->parameter_counts[1];
  double *cov_block = mean + spec->parameter_counts[3];
  const double *b = cov_block + spec->parameter_counts[4];
  const double n = static_cast<double>(N);
  if (p == 1) {
    if (!ch_pk_factor_rows(w->random_cov, w->hyper_factor, q)) return -1;
    // Dividing the factor of Sigma by sqrt(N) gives the factor of Sigma / N, the covariance of the
    // mean about the subjects' average: 25 subjects divide it by 5.
    for (int64_t k = 0; k < P; ++k) w->hyper_factor[k] /= std::sqrt(n);
    std::fill(w->hyper_bbar, w->hyper_bbar + q, 0.0);
    for (int64_t g = 0; g < N; ++g)
      for (int32_t j = 0; j < q; ++j) w->hyper_bbar[j] += b[g * q + j];
    for (int32_t j = 0; j < q; ++j) w->hyper_bbar[j] /= n;
    ch_smp_normal_draw(w->hyper_bbar, w->hyper_factor, w->main_stream, w->hyper_row, mean, q);
  }
  // With p = 1 this reads the mean drawn just above, so the covariance draw is conditional on the
  // new mean; with p = 0 the coefficients are taken about zero.
  auto centred = [&](int64_t g, int32_t j) { return b[g * q + j] - (p == 1 ? mean[j] : 0); };
  if (w->cov_type == COV_UN) {
    double *S = w->hyper_s;
    std::copy(w->random_prior_scale, w->random_prior_scale + P, S);
    for (int64_t g = 0; g < N; ++g) {
      for (int32_t j = 0; j < q; ++j) w->hyper_row[j] = centred(g, j);
      pk_rank1_update(w->hyper_row, q, 1.0, S);
    }
    return draw_full(w, cov_block);
  }
  for (int32_t j = 0; j < q; ++j) {
    double ss = 0;
    for (int64_t g = 0; g < N; ++g) ss += centred(g, j) * centred(g, j);
    // hyper_bbar is free again once the mean is drawn and serves here for the sums of squares.
    w->hyper_bbar[j] = ss;
  }
  draw_diagonal(w, w->hyper_bbar, cov_block);
  return 0;
}

}  // namespace zyl
