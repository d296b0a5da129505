// The data passes of the probit Gibbs iteration: the latent utilities and the
// covariance sums over the choice rows, the coefficient sums over the
// differenced rows. Each set's unit (or, for allocation data, each of its
// units, grouped by the alternative they chose) owns one latent vector; the
// MaxDiff copies of a set carry keys of their own, so they need no other rule.
#include <algorithm>
#include <cstring>

#include "choice/iwls_terms.h"
#include "choice/logit_sampler.h"
#include "records/kestran_model_spec.h"
#include "choice/random_hyper.h"
#include "choice/random_updates.h"
#include "choice/probit_sampler.h"
#include "choice/row_partitions.h"
#include "host/pdata.h"
#include "numerics/packed_kernels.h"
#include "numerics/sweep.h"
#include "numerics/vector_kernels.h"

namespace zyl {

namespace {

ProbitSamplerWork *work_of(ChoiceRunContext *ctx) { return ctx->probit_work; }

double *payload(void *block) { return reinterpret_cast<double *>(static_cast<char *>(block) + sizeof(ProbitSumsRecord)); }

// The subject's random part z'b of a row, 0 without random coefficients.
double random_part(const ChoiceModelSpec *spec, const ChoiceRowShape &shape, const double *row,
                   const double *theta) {
  if (!shape.random || shape.q <= 0) return 0;
  const int64_t first = spec->parameter_counts[1] + spec->parameter_counts[3] + spec->parameter_counts[4];
  const int64_t g = ch_subject_of(row[shape.subject]);
  return ch_small_dot(row + shape.response + 1, theta + first + g * shape.q, shape.q);
}

struct PassView {
  ChoiceRunContext *ctx;
  ProbitSamplerWork *w;
  const ChoiceModelSpec *spec;
  ChoiceRowShape shape;
  const DataPartition *part;
  int32_t index;
  bool allocation;
};

bool open_view(void *block, void *context, void *holder_field, PassView *v) {
  v->ctx = static_cast<ChoiceRunContext *>(context);
  v->w = work_of(v->ctx);
  v->spec = v->ctx->model_spec;
  v->shape = ch_row_shape(v->ctx);
  v->allocation = v->ctx->choice_kind == 3;
  v->index = pdata_thread_partition(block);
  if (v->index < 0) return false;
  v->part = pdata_partition(static_cast<PartitionedData *>(holder_field), v->index);
  return v->part != nullptr;
}

// The partition's own stream: a stream shared by two partitions would be raced for, and the draws
// would depend on the threads' timing. The set-up opens a stream per partition; a partition beyond
// them fails the pass.
RngStream *own_stream(const PassView &v, void *block) {
  if (v.index < v.w->thread_count) return &v.w->thread_streams[v.index];
  static_cast<ProbitSumsRecord *>(block)->failure = 1;
  pdata_thread_exit(block);
  return nullptr;
}

// The differenced means d of the set whose J rows start at `first`; y the
// chosen fields.
void set_means(const PassView &v, int64_t first, const double *theta, double *mu, double *d, double *y) {
  const int32_t J = v.w->J, k = v.w->k;
  for (int32_t j = 0; j < J; ++j) {
    const double *row = part_row(v.part, first + j);
    mu[j] = ch_small_dot(row + 3, theta, k) + random_part(v.spec, v.shape, row, theta);
    y[j] = row[v.shape.response];
  }
  for (int32_t l = 0; l + 1 < J; ++l) d[l] = mu[l] - mu[J - 1];
}

// Calls visit(u) for every latent vector of the set, with the rules of its
// unit when `rules` is set.
template <class Visit>
void for_each_unit(const PassView &v, int64_t key, const double *y, int8_t *rule, int64_t *counts, Visit visit) {
  const int32_t m = v.w->m;
  if (!v.allocation) {
    if (key < 0 || key >= v.w->units) return;
    if (rule) ch_smp_probit_rules_from_choice(y, m, rule);
    visit(v.w->latent + m * key);
    return;
  }
  const int64_t n = ch_smp_probit_set_units(v.ctx, key);
  const int64_t first = ch_smp_probit_first_unit(v.ctx, key);
  if (n <= 0 || first < 0 || first + n > v.w->units) return;
  ch_smp_probit_allocation_counts(y, v.w->J, n, counts);
  double *u = v.w->latent + m * first;
  for (int32_t j = 0; j <= m; ++j) {
    if (rule) ch_smp_probit_rules_for_alternative(j, m, rule);
    for (int64_t t = 0; t < counts[j]; ++t, u += m) visit(u);
  }
}

// One set's share of a block's normal equations, D (n x m) the block's design differences:
// P += units D Sigma^-1 D' and s += D Sigma^-1 (u - offset) over the set's units.
void add_set_equations(const PassView &v, int64_t key, const double *D, int32_t n, const double *offset,
                       const double *y, double *A, double *res, int64_t *counts, double *P, double *s) {
  const int32_t m = v.w->m;
  const double *Sinv = v.w->sigma_inverse;
  for (int32_t i = 0; i < n; ++i)
    for (int32_t c = 0; c < m; ++c) A[i * m + c] = ch_small_dot(D + i * m, Sinv + c * m, m);
  std::fill(res, res + m, 0.0);
  double units = 0;
  for_each_unit(v, key, y, nullptr, counts, [&](double *u) {
    for (int32_t c = 0; c < m; ++c) res[c] += u[c] - offset[c];
    units += 1;
  });
  if (units == 0) return;
  for (int32_t i = 0; i < n; ++i) {
    s[i] += ch_small_dot(A + i * m, res, m);
    for (int32_t j = 0; j <= i; ++j) P[pk_offset(i, j)] += units * ch_small_dot(A + i * m, D + j * m, m);
  }
}

void latent_pass(void *block, void *context) {
  auto *r = static_cast<ProbitSumsRecord *>(block);
  r->failure = 0;
  PassView v;
  if (!open_view(block, context, static_cast<ChoiceRunContext *>(context)->choice_partition, &v)) return;
  const int32_t J = v.w->J, m = v.w->m;
  double *mu = payload(block), *d = mu + J, *y = d + J;
  auto *counts = reinterpret_cast<int64_t *>(y + J);
  auto *rule = reinterpret_cast<int8_t *>(counts + J);
  RngStream *stream = own_stream(v, block);
  if (!stream) return;
  const double *theta = static_cast<const ChoiceModelSpec *>(v.spec)->evaluated_vector;
  const int64_t rows = part_row_count(v.part);
  for (int64_t first = 0; first + J <= rows; first += J) {
    set_means(v, first, theta, mu, d, y);
    const auto key = static_cast<int64_t>(part_row(v.part, first)[0]);
    for_each_unit(v, key, y, rule, counts,
                  [&](double *u) { ch_smp_probit_draw_unit(&v.w->conditionals, d, rule, u, stream); });
  }
  (void)m;
}

// P += X Sinv X' and s += X Sinv r over the set's units (X: k x m, column c the
// design difference of row c).
void coeff_pass(void *block, void *context) {
  auto *r = static_cast<ProbitSumsRecord *>(block);
  r->failure = 0;
  PassView v;
  if (!open_view(block, context, static_cast<ChoiceRunContext *>(context)->difference_partition, &v)) return;
  const int32_t m = v.w->m, k = v.w->k;
  r->order = k;
  double *P = payload(block), *s = P + pk_length(k);
  double *X = s + k, *A = X + static_cast<int64_t>(k) * m, *res = A + static_cast<int64_t>(k) * m;
  double *zb = res + m, *t = zb + m, *y = t + m;
  auto *counts = reinterpret_cast<int64_t *>(y + m + 1);
  std::fill(P, P + pk_length(k), 0.0);
  std::fill(s, s + k, 0.0);
  const double *theta = v.spec->evaluated_vector;
  const int64_t rows = part_row_count(v.part);
  for (int64_t first = 0; first + m <= rows; first += m) {
    for (int32_t c = 0; c < m; ++c) {
      const double *row = part_row(v.part, first + c);
      for (int32_t i = 0; i < k; ++i) X[i * m + c] = row[3 + i];
      zb[c] = random_part(v.spec, v.shape, row, theta);
    }
    // The chosen fields of the differenced rows hold the first m alternatives';
    // the last one's share is what remains.
    double rest = 1;
    for (int32_t c = 0; c < m; ++c) rest -= (y[c] = part_row(v.part, first + c)[v.shape.response]);
    y[m] = rest;
    const auto key = static_cast<int64_t>(part_row(v.part, first)[0]);
    add_set_equations(v, key, X, k, zb, y, A, res, counts, P, s);
  }
}

constexpr double kSweepTolerance = 1e-8;

double symmetric(const double *packed, int32_t i, int32_t j) {
  return packed[i >= j ? pk_offset(i, j) : pk_offset(j, i)];
}

// b_i | latent, beta, Sigma, hyperparameters, for every subject of the partition: normal with
// precision P_b + Sigma_b^-1, P_b = sum Z Sigma^-1 Z', and mean V (Z Sigma^-1 (u - X beta) summed
// + Sigma_b^-1 m0), written into the subject's block of theta.
void random_pass(void *block, void *context) {
  auto *r = static_cast<ProbitSumsRecord *>(block);
  r->failure = 0;
  r->order = 0;  // only the failure byte is merged
  PassView v;
  if (!open_view(block, context, static_cast<ChoiceRunContext *>(context)->difference_partition, &v)) return;
  const LogitSamplerWork *rw = v.w->random_work;
  const int32_t m = v.w->m, k = v.w->k, q = rw->q;
  const int64_t Pq = pk_length(q);
  double *P = payload(block), *s = P + Pq, *V = s + q, *L = V + Pq, *m0 = L + Pq, *mean = m0 + q;
  double *z = mean + q, *Z = z + q, *A = Z + static_cast<int64_t>(q) * m, *res = A + static_cast<int64_t>(q) * m;
  double *xb = res + m, *y = xb + m, *sweep_row = y + m + 1;
  auto *counts = reinterpret_cast<int64_t *>(sweep_row + q);
  auto *mask = reinterpret_cast<char *>(counts + m + 1);
  double *theta = v.spec->evaluated_vector;
  const int32_t *pc = v.spec->parameter_counts;
  const int32_t p = pc[3] / std::max(q, 1);
  double *subjects = theta + pc[1] + pc[3] + pc[4];
  const double *Sb_inv = rw->random_precision;
  RngStream *stream = own_stream(v, block);
  if (!stream) return;
  const bool ok = ch_for_each_subject(v.part, v.shape, [&](int64_t g, int64_t begin, int64_t end) {
    if (g < 0 || g >= rw->subjects) return true;
    std::fill(P, P + Pq, 0.0);
    std::fill(s, s + q, 0.0);
    for (int64_t first = begin; first + m <= end; first += m) {
      double rest = 1;
      for (int32_t c = 0; c < m; ++c) {
        const double *row = part_row(v.part, first + c);
        for (int32_t i = 0; i < q; ++i) Z[i * m + c] = row[v.shape.response + 1 + i];
        xb[c] = ch_small_dot(row + 3, theta, k);
        rest -= (y[c] = row[v.shape.response]);
      }
      y[m] = rest;
      const auto key = static_cast<int64_t>(part_row(v.part, first)[0]);
      add_set_equations(v, key, Z, q, xb, y, A, res, counts, P, s);
    }
    for (int64_t i = 0; i < Pq; ++i) V[i] = P[i] + Sb_inv[i];
    std::fill(mask, mask + q, '0');
    for (int32_t i = 0; i < q; ++i) {
      sweep_pivot(V, i, q, mask, sweep_row, kSweepTolerance);
      if (mask[i] != '1') return false;
    }
    ch_smp_subject_prior_mean(theta + pc[1], p, q, rw->hyper ? rw->hyper->Z + g * p : nullptr, m0);
    for (int32_t i = 0; i < q; ++i) {
      double t = 0;
      for (int32_t j = 0; j < q; ++j) t += symmetric(Sb_inv, i, j) * m0[j];
      s[i] += t;
    }
    for (int32_t i = 0; i < q; ++i) {
      double t = 0;
      for (int32_t j = 0; j < q; ++j) t += symmetric(V, i, j) * s[j];
      mean[i] = t;
    }
    if (!ch_pk_factor_rows(V, L, q)) return false;
    ch_smp_normal_draw(mean, L, stream, z, subjects + g * q, q);
    return true;
  });
  if (!ok) r->failure = 1;
}

// S += e e' as pk_rank1_update(e, m, 1, S) forms it (row i gains e_i e, the rows of three or more
// through BLAS axpy, whose short vectors are multiplied and added unfused), without the exception
// bracket of the BLAS call on these short rows.
void add_outer(const double *e, int32_t m, double *S) {
  if (m > 8) {
    pk_rank1_update(e, m, 1.0, S);
    return;
  }
  for (int32_t i = 0; i < m; ++i)
    if (is_missing(e[i])) return;
  for (int32_t i = 0; i < m; ++i) {
    if (e[i] == 0.0) continue;
    double *row = S + pk_offset(i, 0);
    for (int32_t j = 0; j <= i; ++j) row[j] = e[i] * e[j] + row[j];
  }
}

void cov_pass(void *block, void *context) {
  auto *r = static_cast<ProbitSumsRecord *>(block);
  r->failure = 0;
  PassView v;
  if (!open_view(block, context, static_cast<ChoiceRunContext *>(context)->choice_partition, &v)) return;
  const int32_t J = v.w->J, m = v.w->m;
  r->order = m;
  double *S = payload(block), *mu = S + pk_length(m), *d = mu + J, *y = d + J, *e = y + J;
  auto *counts = reinterpret_cast<int64_t *>(e + J);
  std::fill(S, S + pk_length(m), 0.0);
  const double *theta = v.spec->evaluated_vector;
  const int64_t rows = part_row_count(v.part);
  for (int64_t first = 0; first + J <= rows; first += J) {
    set_means(v, first, theta, mu, d, y);
    const auto key = static_cast<int64_t>(part_row(v.part, first)[0]);
    for_each_unit(v, key, y, nullptr, counts, [&](double *u) {
      for (int32_t c = 0; c < m; ++c) e[c] = u[c] - d[c];
      add_outer(e, m, S);
    });
  }
}

}  // namespace

int64_t ch_smp_probit_set_units(const ChoiceRunContext *ctx, int64_t key) {
  if (ctx->choice_kind != 3) return 1;
  if (ctx->set_weights) return key >= 0 && key < ctx->set_array_length ? std::max(ctx->set_weights[key], 0) : 0;
  return std::max(ctx->allocation_total, 0);
}

int64_t ch_smp_probit_first_unit(const ChoiceRunContext *ctx, int64_t key) {
  if (ctx->choice_kind != 3) return key;
  if (ctx->set_weights && ctx->set_offsets) return key >= 0 && key < ctx->set_array_length ? ctx->set_offsets[key] : -1;
  return key * std::max<int64_t>(ctx->allocation_total, 0);
}

// The allocation and the standard/MaxDiff builds of a worker share one body:
// the data kind decides per set.
void ch_smp_pass_probit_latent(void *block, void *context) { latent_pass(block, context); }
void ch_smp_pass_probit_latent_maxdiff(void *block, void *context) { latent_pass(block, context); }
void ch_smp_pass_probit_coeff_sums(void *block, void *context) { coeff_pass(block, context); }
void ch_smp_pass_probit_coeff_sums_maxdiff(void *block, void *context) { coeff_pass(block, context); }
void ch_smp_pass_probit_cov_sums(void *block, void *context) { cov_pass(block, context); }
void ch_smp_pass_probit_cov_sums_maxdiff(void *block, void *context) { cov_pass(block, context); }

void ch_smp_pass_probit_random_coeffs(void *block, void *context) { random_pass(block, context); }
void ch_smp_pass_probit_random_coeffs_maxdiff(void *block, void *context) { random_pass(block, context); }

void ch_smp_reduce_probit_coeff(void *destination, void *source) {
  auto *dst = static_cast<ProbitSumsRecord *>(destination);
  const auto *src = static_cast<const ProbitSumsRecord *>(source);
  dst->failure |= src->failure;
  const int64_t n = pk_length(src->order) + src->order;
  const double *a = payload(source);
  double *b = payload(destination);
  for (int64_t i = 0; i < n; ++i) b[i] += a[i];
}

void ch_smp_reduce_probit_cov(void *destination, void *source) {
  auto *dst = static_cast<ProbitSumsRecord *>(destination);
  const auto *src = static_cast<const ProbitSumsRecord *>(source);
  dst->failure |= src->failure;
  const int64_t n = pk_length(src->order);
  const double *a = payload(source);
  double *b = payload(destination);
  for (int64_t i = 0; i < n; ++i) b[i] += a[i];
}

}  // namespace zyl
