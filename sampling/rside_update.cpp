/*
 * Draws the parameters of the R groups given the current residuals and evaluates the likelihood
 * they give. Each update starts with a parallel pass that reduces the residuals to cross-products
 * per group and, on incomplete data, draws the levels a subject lacks. A group then gets gamma
 * draws for variances, a Wishart draw for an unrestricted matrix or a No-U-Turn transition
 * otherwise. In the matrix cases R_k, its inverse and its factor are renewed together, so that
 * they describe the same parameters. The groups share one objective target and one scratch area
 * and must be handled one at a time.
 */
#include "sampling/rside_update.h"

#include <cmath>
#include <cstring>

#include "host/abi/types.h"
#include "host/pdata.h"
#include "numerics/cholesky.h"
#include "numerics/packed_kernels.h"
#include "numerics/special_packed_index.h"
#include "numerics/variates.h"
#include "rng/rng_stream.h"
#include "sampling/wishart_draw.h"
#include "records/zorvel_model_spec.h"

namespace zyl {

namespace {

void copy(double* to, const double* from, int64_t n) {
  std::memcpy(to, from, static_cast<size_t>(n) * sizeof(double));
}

// Subject -1 (no REPEATED) and a null group list both mean group 0.
int32_t group_of(const RsideRows& v, int64_t s) {
  return v.subject_group && s >= 0 ? v.subject_group[s] : 0;
}

// The weights and sd of level m given the other d - 1 levels under R (order d), by sweeping the
// others' block: w = R_mo R_oo^-1, v = R_mm - w R_om. work: d^2 + d doubles; others: d entries.
void conditional_of(const double* R, int32_t d, int32_t m, double* w, double* sd, double* work,
                    char* mask, int32_t* others) {
  // Example with d = 2, m = 0 and R = (4, 2; 2, 2): the only other level has inverse 1/2, so w = 2
  // * 1/2 = 1 and v = 4 - 1 * 2 = 2. The weights follow the order of others, that is, the levels
  // ascending with m left out.
  const int32_t o = d - 1;
  for (int32_t k = 0, j = 0; j < d; ++j)
    if (j != m) others[k++] = j;
  double* Roo = work;
  double* inverse = Roo + pk_length(o);
  double* row = inverse + pk_length(o);
  pk_gather(o, others, Roo, R);
  if (cov_invert(Roo, inverse, o, mask, row, kCovSingularityTolerance) != 0) {
    // A singular block of the others: the level is drawn from its own variance.
    for (int32_t k = 0; k < o; ++k) w[k] = 0.0;
    *sd = std::sqrt(std::fmax(R[pk_index(m, m)], 0.0));
    return;
  }
  for (int32_t k = 0; k < o; ++k) {
    double s = 0.0;
    for (int32_t l = 0; l < o; ++l) s += R[pk_index(m, others[l])] * inverse[pk_index(l, k)];
    w[k] = s;
  }
  // Rounding can push the difference below zero; the sd is then 0 and the level is set to its
  // conditional mean.
  double v = R[pk_index(m, m)];
  for (int32_t k = 0; k < o; ++k) v -= w[k] * R[pk_index(m, others[k])];
  *sd = v > 0.0 ? std::sqrt(v) : 0.0;
}

}  // namespace

// Row i of the factor is built from the rows above it, so they are taken in order. The pivot
// tolerance is relative to the diagonal (4 gives 4e-8), with 1e-8 in its place when the diagonal
// is 0.
void rside_factor_rows(const double* A, double* L, int32_t d) {
  copy(L, A, pk_length(d));
  for (int32_t i = 0; i < d; ++i) {
    const double a = std::fabs(A[pk_index(i, i)]);
    pk_cholesky_row(i, L, a > 0.0 ? 1e-8 * a : 1e-8);
  }
}

int32_t rside_group_objective(const double* x, void* context, double* value, double* gradient) {
  auto* r = static_cast<RsideState*>(context);
  return cov_block_objective(x, &r->target, value, gradient, false);
}

void cov_pass_rside_residuals(void* block, void* context) {
  const int32_t i = pdata_thread_partition(block);
  if (i < 0) return;
  *static_cast<int32_t*>(block) = i;
  auto* st = static_cast<RsideState*>(context);
  const RsideRows& v = st->view;
  ThreadWork* w = v.work[i];
  w->failed = 0;
  const int32_t d = v.d;
  const int64_t dd = pk_length(d);
  const bool one = rside_one_variance(*st);
  for (int64_t k = 0; k < 2 * v.groups * dd; ++k) w->rside_group_cross[k] = 0.0;
  DataPartition* part = pdata_partition(v.rows, i);
  auto give_up = [&] {
    if (part && !v.by_index) part_close(part, 0);
    pdata_thread_exit(block);
    w->failed = 1;
  };
  if (!part) return give_up();
  // The entries are null without REPEATED, where there is a single variance, so they are looked at
  // only in the matrix cases.
  const SubjectThreadEntry* e = !one ? &v.entries[i] : nullptr;
  if (e) {
    // rside_slot_values2 is not cleared along with these: its missing levels still hold the
    // previous iteration's draws, which the new draws are conditioned on.
    for (int64_t k = 0; k < static_cast<int64_t>(d) * e->subject_listed; ++k)
      w->rside_slot_values[k] = 0.0;
  }
  if (!v.by_index) part_rewind(part, kPdataRead);
  const int64_t rows = part_row_count(part);
  for (int64_t j = 0; j < rows; ++j) {
    const double* row = v.by_index ? part_row(part, j) : part_next_row(part);
    if (!row) return give_up();
    const double r = rside_row_residual(v, row);
    const int64_t s = v.subject >= 0 ? static_cast<int64_t>(row[v.subject]) : -1;
    if (v.subject >= 0 && (s < 0 || s >= v.subject_count)) return give_up();
    if (one) {
      const int32_t g = group_of(v, s);
      if (g < 0 || g >= v.groups) return give_up();
      // Residuals 1 and -2 in group 0 leave 5 in the first array and 2 in the second.
      w->rside_group_cross[g] += r * r;
      w->rside_group_cross2[g] += 1.0;  // rows of the group
      continue;
    }
    const auto level = static_cast<int64_t>(row[v.level]);
    const int32_t slot = e->subject_work[s];
    if (level < 0 || level >= d || slot < 0 || slot >= e->subject_listed) return give_up();
    w->rside_slot_values[slot * d + level] = r;
    if (st->incomplete) w->rside_slot_values2[slot * d + level] = r;
  }
  if (!v.by_index) part_close(part, 0);
  if (one) return;
  RngStream* stream = st->thread_streams ? &st->thread_streams[i] : nullptr;
  for (int32_t k = 0; k < e->subject_listed; ++k) {
    const int32_t s = e->subjects[k];
    const int32_t g = group_of(v, s);
    if (g < 0 || g >= v.groups) return give_up();
    const int64_t at = static_cast<int64_t>(e->subject_work[s]) * d;
    // Adds r r' in packed form: residuals (1, 2) add 1, 2 and 4. A missing level counts as 0 here,
    // which is why the update reads the completed products on incomplete data.
    pk_add_gram(w->rside_slot_values + at, d, 1, w->rside_group_cross + g * dd);
    if (!st->incomplete) continue;
    // Levels the subject lacks: one at a time from their conditional given the others (the
    // missing ones at their values of the previous iteration).
    double* r = w->rside_slot_values2 + at;
    const int32_t absent = d - (e->subject_rows ? e->subject_rows[s] : d);
    for (int32_t a = 0; a < absent; ++a) {
      const int32_t m = e->absent_levels[static_cast<int64_t>(s) * v.level_stride + a];
      if (m < 0 || m >= d) continue;
      // With d = 3 the weights of group 1, level 2 begin at (1 * 3 + 2) * 2 = 10. The index l
      // passes over level m just as conditional_of did. Each draw goes straight into r, so a
      // subject lacking several levels has the next one conditioned on the new value.
      const double* wm = st->cond_weights + (static_cast<int64_t>(g) * d + m) * (d - 1);
      double mean = 0.0;
      for (int32_t o = 0, l = 0; o < d; ++o) {
        if (o != m) mean += wm[l++] * r[o];
      }
      r[m] = mean + st->cond_sd[g * d + m] * rv_normal(stream);
    }
    pk_add_gram(r, d, 1, w->rside_group_cross2 + g * dd);
  }
}

void smp_reduce_cross_products(void* destination, void* source) {
  const auto* st = static_cast<const RsideState*>(pdata_thread_control(destination)->context);
  const RsideRows& v = st->view;
  ThreadWork* a = v.work[*static_cast<int32_t*>(destination)];
  const ThreadWork* b = v.work[*static_cast<int32_t*>(source)];
  const int64_t n = 2 * v.groups * pk_length(v.d);  // the completions follow in the same block
  for (int64_t k = 0; k < n; ++k) a->rside_group_cross[k] += b->rside_group_cross[k];
  a->failed = a->failed || b->failed;
}

int32_t rside_residual_pass(RsideState* st) {
  const RsideRows& v = st->view;
  const int32_t d = v.d;
  // Done before the threads start: the workers share these weights and only read them, and the
  // weights must belong to the R_k current for this pass.
  if (st->incomplete && !rside_one_variance(*st)) {
    for (int32_t g = 0; g < v.groups; ++g)
      for (int32_t m = 0; m < d; ++m)
        conditional_of(st->r_blocks + g * pk_length(d), d, m,
                       st->cond_weights + (static_cast<int64_t>(g) * d + m) * (d - 1),
                       &st->cond_sd[g * d + m], st->work, st->mask, st->others);
  }
  PartitionedData* rows = v.rows;
  PdataPass pass(4, st, &rows, &cov_pass_rside_residuals);
  pass.set_reduce(&smp_reduce_cross_products);
  const int32_t rc = pass.run();
  bool failed = rc != 0;
  for (int32_t t = 0; t < v.threads && !failed; ++t) failed = v.work[t]->failed != 0;
  if (failed) return STEP_SETUP_FAILED;
  const int64_t n = v.groups * pk_length(d);
  copy(st->cross, v.work[0]->rside_group_cross, n);
  copy(st->cross2, v.work[0]->rside_group_cross2, n);
  return 0;
}

namespace {

// Points the objective at group k's slots and data.
void select_group(RsideState* st, int32_t k, const double* S) {
  // V is R_k itself, not a copy. The quadratic-form pass has to see the same group and the same
  // two matrices as the objective, so all of these are switched together.
  const int64_t dd = pk_length(st->view.d);
  st->current_group = k;
  st->target.V = st->r_blocks + k * dd;
  st->target.V_inverse = st->inverses + k * dd;
  st->target.S = S;
  st->target.subjects = st->group_subjects ? st->group_subjects[k] : 0;
  st->quadforms.group = k;
  st->quadforms.V = st->target.V;
  st->quadforms.V_inverse = st->target.V_inverse;
  st->subject_form.level = k;
}

// R_k^-1 and its factor from R_k in place.
void finish_group(RsideState* st, int32_t k) {
  const int32_t d = st->view.d;
  const int64_t dd = pk_length(d);
  double* R = st->r_blocks + k * dd;
  double* Ri = st->r_inverse_blocks + k * dd;
  // If the inversion fails, the former inverse stays in r_inverse_blocks and the factor is made
  // from that, so the two still match.
  if (cov_invert(R, st->inverses + k * dd, d, st->mask, st->work, kCovSingularityTolerance) == 0)
    copy(Ri, st->inverses + k * dd, dd);
  rside_factor_rows(Ri, st->r_inverse_factors + k * dd, d);
}

}  // namespace

namespace {

// Minus the log-likelihood of every group at theta, from this pass's cross-products or through
// the subject form.
int32_t groups_minus_loglik(RsideState* st, double* value) {
  const int64_t dd = pk_length(st->view.d);
  const int32_t P = st->shape.param_count;
  double total = 0.0;
  for (int32_t k = 0; k < st->view.groups; ++k) {
    select_group(st, k, st->cross + k * dd);
    // The subject form is attached for this call only and detached even on failure, because a
    // No-U-Turn transition works on the completed cross-products instead.
    st->target.subject_form = st->incomplete ? &st->subject_form : nullptr;
    double v = 0.0;
    const int32_t rc = cov_block_objective(st->theta + st->first + static_cast<int64_t>(k) * P,
                                           &st->target, &v, nullptr, false);
    st->target.subject_form = nullptr;
    if (rc != 0) return rc;
    total += v;
  }
  *value = total;
  return 0;
}

}  // namespace

void rside_rebuild_group(RsideState* st, int32_t k) {
  const int64_t dd = pk_length(st->view.d);
  cov_block_build(st->shape,
                  st->theta + st->first + static_cast<int64_t>(k) * st->shape.param_count,
                  st->r_blocks + k * dd, nullptr, true);
  finish_group(st, k);
}

int32_t rside_minus_loglik(RsideState* st, double* value) {
  // On incomplete data the subject form makes its own passes over the rows, so the residual pass,
  // which would also draw new missing levels, is left out.
  if (!st->incomplete) {
    const int32_t rc = rside_residual_pass(st);
    if (rc != 0) return rc;
  }
  return groups_minus_loglik(st, value);
}

int32_t cov_update_rside(RsideState* st, int32_t iteration, bool want_loglik) {
  const int32_t d = st->view.d;
  const int64_t dd = pk_length(d);
  const int32_t P = st->shape.param_count;
  const int32_t L = st->view.groups;
  if (rside_residual_pass(st) != 0) return STEP_SETUP_FAILED;
  double* theta = st->theta + st->first;

  if (rside_one_variance(*st)) {
    for (int32_t k = 0; k < L; ++k) {
      // Without REPEATED or with one group every row counts; with several groups the rows of
      // the group (not d times its subjects, which overcounts subjects that lack levels).
      const double n = (st->view.subject < 0 || L < 2) ? st->observations : st->cross2[k];
      // With n = 10, nu = 4, scale = 4 and a residual sum of squares of 16 the precision is a
      // gamma draw of shape 7 divided by 10, and theta gets its reciprocal.
      const double tau =
          rv_gamma(st->main_stream, 0.5 * (n + st->nu)) / (0.5 * (st->scale + st->cross[k]));
      theta[k] = 1.0 / tau;
    }
    return 0;
  }

  const double* C = st->incomplete ? st->cross2 : st->cross;
  // A band outside 1 to d means the full matrix: with d = 4 both 0 and 9 become 4.
  const int32_t b = (st->shape.band < 1 || st->shape.band > d) ? d : st->shape.band;
  for (int32_t k = 0; k < L; ++k) {
    double* R = st->r_blocks + k * dd;
    const double* Ck = C + k * dd;
    const double n = st->group_subjects ? st->group_subjects[k] : 0;
    if (st->shape.type == COV_UN && b == 1) {
      // The levels are independent here, so each variance has its own draw and the off-diagonals
      // stay 0. A diagonal cross-product of 12 with scale 4, n = 20 and nu = 4 gives a gamma draw
      // of shape 12 divided by 8.
      std::memset(R, 0, sizeof(double) * static_cast<size_t>(dd));
      for (int32_t i = 0; i < d; ++i) {
        const double tau = rv_gamma(st->main_stream, 0.5 * (n + st->nu)) /
                           (0.5 * (Ck[pk_index(i, i)] + st->scale));
        theta[k * P + i] = 1.0 / tau;
        R[pk_index(i, i)] = 1.0 / tau;
      }
      finish_group(st, k);
    } else if (st->shape.type == COV_UN && b == d) {
      double* M = st->work;
      double* Mi = M + dd;
      double* W = Mi + dd;
      // The scale added to the diagonal matters when a group has fewer subjects than levels, since
      // the cross-products alone are then singular.
      for (int64_t e = 0; e < dd; ++e) M[e] = Ck[e];
      for (int32_t i = 0; i < d; ++i) M[pk_index(i, i)] += st->scale;
      if (cov_invert(M, Mi, d, st->mask, W, kCovSingularityTolerance) != 0) return STEP_SETUP_FAILED;
      // W ~ Wishart(n + nu, M^-1), the new R^-1.
      double* dense = W + dd;
      WishartRequest w{};
      w.result = dense;
      w.df = n + st->nu;
      w.scale = Mi;
      w.kind = kWishartDraw;
      w.dimension = d;
      w.work = dense + static_cast<int64_t>(d) * d;
      w.stream = st->main_stream;
      if (cov_draw_wishart(&w) != 0) return STEP_SETUP_FAILED;
      for (int32_t i = 0; i < d; ++i)
        for (int32_t j = 0; j <= i; ++j) W[pk_index(i, j)] = dense[i * d + j];
      // W is the new R^-1.
      if (cov_invert(W, R, d, st->mask, M, kCovSingularityTolerance) != 0) return STEP_SETUP_FAILED;
      // The draw is itself the inverse, so finish_group and its second inversion are not needed.
      // Theta takes the packed R_k as it stands, 3 parameters for d = 2.
      copy(st->r_inverse_blocks + k * dd, W, dd);
      copy(st->inverses + k * dd, W, dd);
      rside_factor_rows(W, st->r_inverse_factors + k * dd, d);
      copy(theta + k * P, R, dd);
    } else {
      if (!st->samplers) return STEP_SETUP_FAILED;
      CovBlockSampler* s = &st->samplers[k];
      select_group(st, k, Ck);
      // The transition works on target.V, which is R_k itself, so the matrix is built again
      // afterwards at the sampler's position whether or not it moved. A failed transition is
      // counted and the update goes on.
      if (hmc_nuts_transition(s, iteration) != 0) ++st->failed_transitions;
      (void)cov_block_objective(s->position, &st->target, nullptr, nullptr, true);  // build-only: cannot fail
      finish_group(st, k);
      if (!s->not_moved) copy(theta + k * P, s->position, P);
    }
  }
  if (want_loglik) {
    double v = 0.0;
    // Runs once every group has its new values. The residuals of this pass still hold, because
    // only covariance parameters have changed since. The value is stored with the sign
    // groups_minus_loglik gives it, as a minus log-likelihood.
    if (groups_minus_loglik(st, &v) != 0) return STEP_SETUP_FAILED;
    st->log_likelihood = v;
  }
  return 0;
}

}  // namespace zyl
