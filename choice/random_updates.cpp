// The subjects' random coefficients of the mixed logit: one Metropolis-Hastings step per subject
// and iteration, in parallel over the partitions (a subject's rows never span two), with a
// Gamerman (one IWLS step) or a random-walk proposal; then the mean and covariance draws.
#include "choice/random_updates.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "choice/iwls_terms.h"
#include "choice/logit_sampler.h"
#include "records/kestran_model_spec.h"
#include "choice/random_hyper.h"
#include "choice/row_partitions.h"
#include "host/pool_take.h"
#include "host/abi/types.h"
#include "host/pdata.h"
#include "numerics/cholesky.h"
#include "numerics/packed_kernels.h"
#include "numerics/sweep.h"
#include "numerics/variates.h"
#include "numerics/vector_kernels.h"

namespace zyl {

namespace {

// About the square root of DBL_MAX, so the square of a sum up to this size is still finite.
constexpr double kSumGuard = 1.3407807929942596e154;
constexpr double kTolerance = 1e-8;
// Compared with >, so the rule in decide applies from the 101st rejection in a row.
constexpr double kForcedAfter = 100;

ChoiceModelSpec* spec_of(ChoiceRunContext* ctx) { return ctx->model_spec; }
LogitSamplerWork* work_of(ChoiceRunContext* ctx) { return ctx->sampler_work; }

// A worker's scratch: the failure byte, then the arrays of one subject and one set.
struct SubjectScratch {
  uint8_t failure;
  double* P;  // precision sum, packed q
  double* s;  // score sum
  double* V;  // proposal covariance at the current value
  double* m;
  double* L;
  double* Vc;  // the same at the candidate
  double* mc;
  double* Lc;
  double* b;  // candidate
  double* z;
  double* m0;
  double* t;
  double* r;  // the set's random parts, utilities, exponentials, chosen values
  double* v;
  double* e;
  double* y;
  double* Z;  // q x (J - 1)
  double* ZW;
  double* W;  // packed J - 1
  double* sweep_row;
  char* mask;
};

// Must cover everything layout hands out. The doubles left over at the end hold the mask, which
// needs only q bytes.
int64_t scratch_doubles(int32_t q, int32_t J) {
  const int64_t P = pk_length(q), m = std::max(J, 2);
  return 6 * P + 8 * q + 4 * m + 2 * q * m + pk_length(m) + q + 8;
}

SubjectScratch layout(void* block, int32_t q, int32_t J) {
  SubjectScratch x{};
  // The first byte of the block is the failure flag; skipping 16 bytes keeps the doubles aligned.
  // run_subject_pass adds the same 16 to the size.
  auto* d = reinterpret_cast<double*>(static_cast<char*>(block) + 16);
  const int64_t P = pk_length(q), m = std::max(J, 2);
  x.P = d, d += P;
  x.s = d, d += q;
  x.V = d, d += P;
  x.m = d, d += q;
  x.L = d, d += P;
  x.Vc = d, d += P;
  x.mc = d, d += q;
  x.Lc = d, d += P;
  x.b = d, d += q;
  x.z = d, d += q;
  x.m0 = d, d += q;
  x.t = d, d += q;
  x.r = d, d += m;
  x.v = d, d += m;
  x.e = d, d += m;
  x.y = d, d += m;
  x.Z = d, d += q * m;
  x.ZW = d, d += q * m;
  x.W = d, d += pk_length(m);
  x.sweep_row = d, d += q;
  x.mask = reinterpret_cast<char*>(d);
  return x;
}

// A view of one parameter vector with the sampler's work: the pointers lead into the live vector,
// so a write through current changes the subject's coefficients there.
struct Subjects {
  ChoiceRunContext* ctx;
  ChoiceRowShape shape;
  int32_t q, J, p;
  const double* beta;
  const double* mean;       // mean block of the vector
  const double* precision;  // Sigma^-1
  double* current;          // subjects' coefficients of the current vector
  LogitSamplerWork* w;
};

Subjects subjects_of(ChoiceRunContext* ctx, double* vector) {
  Subjects s{};
  ChoiceModelSpec* spec = spec_of(ctx);
  s.ctx = ctx;
  s.shape = ch_row_shape(ctx);
  s.q = s.shape.q;
  s.J = std::max(ctx->alternatives, 2);
  s.p = s.q > 0 ? spec->parameter_counts[3] / s.q : 0;
  s.beta = vector;
  s.mean = vector + spec->parameter_counts[1];
  s.w = work_of(ctx);
  s.precision = s.w->random_precision;
  s.current = vector + spec->parameter_counts[1] + spec->parameter_counts[3] + spec->parameter_counts[4];
  return s;
}

void prior_mean(const Subjects& S, const double* first_row, double* m0) {
  ch_smp_subject_prior_mean(S.mean, S.p, S.q, first_row + S.shape.subject + 1, m0);
}

// Computes (b - m0)' Sigma^-1 (b - m0) and leaves the difference in t, which must therefore hold
// nothing the caller still needs.
double prior_quad(const Subjects& S, const double* b, const double* m0, double* t) {
  for (int32_t j = 0; j < S.q; ++j) t[j] = b[j] - m0[j];
  double q = 0;
  for (int32_t i = 0; i < S.q; ++i)
    for (int32_t k = 0; k < S.q; ++k) q += t[i] * S.precision[i >= k ? pk_offset(i, k) : pk_offset(k, i)] * t[k];
  return q;
}

// The subject's log posterior and its Gamerman proposal (covariance V, mean m) at b from the
// differenced rows [begin, end). -1 on a numerical failure.
int32_t derivatives(const Subjects& S, const DataPartition* part, int64_t begin, int64_t end, const double* b,
                    SubjectScratch& x, double* V, double* mean, double* lp) {
  const int32_t q = S.q, n = S.shape.w - 1;
  const int64_t P = pk_length(q);
  std::fill(x.P, x.P + P, 0.0);
  std::fill(x.s, x.s + q, 0.0);
  *lp = 0;
  for (int64_t at = begin; at < end;) {
    const double* first = part_row(part, at);
    // The second column gives the number of alternatives, and the differenced rows are one fewer:
    // 4 alternatives make 3 rows. The clamp keeps m within the subject's rows and the scratch
    // arrays, and being at least 1 it makes the loop advance.
    const int64_t m = std::clamp<int64_t>(static_cast<int64_t>(first[1]) - 1, 1, std::min<int64_t>(end - at, S.J - 1));
    // H starts at 1 for the reference alternative, whose utility difference is 0.
    double H = 1, dot = 0;
    for (int64_t i = 0; i < m; ++i) {
      const double* row = part_row(part, at + i);
      const double* z = row + S.shape.response + 1;
      // The random part is kept apart from the full utility because the working response is built
      // from it alone.
      const double r = ch_small_dot(z, b, q);
      const double v = ch_small_dot(row + 3, S.beta, n) + r;
      x.r[i] = r;
      x.y[i] = row[S.shape.response];
      // Z is stored one coefficient after another for the general path; the path for two rows
      // reads the partition directly.
      if (m != 2)
        for (int32_t c = 0; c < q; ++c) x.Z[c * m + i] = z[c];
      if (v > kExpOverflow) return -1;
      const double e = v < kExpUnderflow ? 0 : std::exp(v);
      // Tested before the addition, so H itself never overflows.
      if (e > DBL_MAX - H) return -1;
      x.e[i] = e;
      H += e;
      dot += x.y[i] * v;
    }
    if (H > kSumGuard) return -1;
    const double multiplier = ch_post_set_multiplier(S.ctx, first[0]);
    const double a = S.ctx->choice_kind == 3 ? multiplier : 1;
    // The working response of the random part: r + W^-1 (y - pi).
    if (m == 2) {
      // Two differenced rows, that is three alternatives, have their own routine, which needs
      // neither Z nor the weight matrix.
      const int64_t z = S.shape.response + 1;
      if (!ch_smp_pair_iwls_terms(first + z, part_row(part, at + 1) + z, q, x.e, H, a, x.r, x.y, x.P, x.s)) return -1;
    } else {
      if (!ch_smp_set_weight_matrix(x.e, H, m, x.W)) return -1;
      ch_smp_set_iwls_terms(x.Z, q, m, x.W, a, x.r, x.y, x.e, H, x.ZW, x.P, x.s);
    }
    *lp += multiplier * (dot - std::log(H));
    at += m;
  }
  // The proposal's precision is the sum of the data's and the prior's; the sweep below turns it
  // into the covariance V. V starts as a fresh sum because x.P holds the data part alone.
  for (int64_t k = 0; k < P; ++k) V[k] = x.P[k] + S.precision[k];
  std::fill(x.mask, x.mask + q, '0');
  for (int32_t k = 0; k < q; ++k) sweep_pivot(V, k, q, x.mask, x.sweep_row, kTolerance);
  prior_mean(S, part_row(part, begin), x.m0);
  // The prior adds Sigma^-1 m0 to the right-hand side, and the mean is V times the total. With one
  // coefficient, data precision 3, data score 6, prior precision 1 and prior mean 2, V is 1/4 and
  // the mean (6 + 2) / 4 = 2.
  for (int32_t i = 0; i < q; ++i) {
    double s = 0;
    for (int32_t k = 0; k < q; ++k) s += S.precision[i >= k ? pk_offset(i, k) : pk_offset(k, i)] * x.m0[k];
    x.s[i] += s;
  }
  for (int32_t i = 0; i < q; ++i) {
    double s = 0;
    for (int32_t k = 0; k < q; ++k) s += V[i >= k ? pk_offset(i, k) : pk_offset(k, i)] * x.s[k];
    mean[i] = s;
  }
  *lp -= 0.5 * prior_quad(S, b, x.m0, x.t);
  return 0;
}

// The subject's log posterior at b from the choice rows [begin, end): 0 or -1.
int32_t subject_logpost(const Subjects& S, const DataPartition* part, int64_t begin, int64_t end, const double* b,
                        SubjectScratch& x, double* lp) {
  // These are undifferenced rows, so the reference is subtracted here and no derivatives are
  // formed, which is all the random walk needs.
  const int32_t q = S.q, n = S.shape.w - 1;
  *lp = 0;
  for (int64_t at = begin; at < end;) {
    const double* first = part_row(part, at);
    const int64_t s = std::clamp<int64_t>(static_cast<int64_t>(first[1]), 1, std::min<int64_t>(end - at, S.J));
    for (int64_t i = 0; i < s; ++i) {
      const double* row = part_row(part, at + i);
      x.v[i] = ch_small_dot(row + 3, S.beta, n) + ch_small_dot(row + S.shape.response + 1, b, q);
    }
    // The last row of the set is the reference. With utilities 2, 1, 1 and the first chosen, the
    // differences are 1 and 0, H = 1 + e + 1 = 4.718, and the set adds 1 - ln 4.718 = -0.55 before
    // its multiplier. A set of one row adds 0.
    const double last = x.v[s - 1];
    double H = 1, chosen = 0;
    for (int64_t i = 0; i < s - 1; ++i) {
      const double d = x.v[i] - last;
      if (d > kExpOverflow) return -1;
      const double e = d < kExpUnderflow ? 0 : std::exp(d);
      if (e > DBL_MAX - H) return -1;
      H += e;
      chosen += part_row(part, at + i)[S.shape.response] * d;
    }
    *lp += ch_post_set_multiplier(S.ctx, first[0]) * (chosen - std::log(H));
    at += s;
  }
  prior_mean(S, part_row(part, begin), x.m0);
  *lp -= 0.5 * prior_quad(S, b, x.m0, x.t);
  return 0;
}

void decide(const Subjects& S, int64_t g, double a, double lp, double lp_new, const double* proposal,
            RngStream* stream) {
  LogitSamplerWork* w = S.w;
  // Frees a subject that is stuck: after a long run of rejections, a candidate with a higher log
  // posterior is taken whatever its proposal densities say.
  if (w->subject_consecutive[g] > kForcedAfter && lp_new > lp) a = 1;
  // The uniform is drawn even when a is already 0 or 1, so a decision always uses one draw of the
  // stream.
  const double u = rv_uniform(stream);
  // Threads write to the shared vector and counters without a lock; this works because a subject
  // belongs to one partition and its entries to no other subject.
  double* b = S.current + g * S.q;
  if (a > u) {
    std::copy(proposal, proposal + S.q, b);
    w->subject_consecutive[g] = 0;
  } else {
    w->subject_consecutive[g] += 1;
    w->subject_rejections[g] += 1;
  }
}

double probability(double log_ratio) {
  if (std::isnan(log_ratio)) return 1;
  return ch_smp_accept_probability(log_ratio);
}

// What every subject worker does around its step: its partition of `data`, its scratch and the
// partition's own stream; step(S, x, part, stream, g, begin, end) updates one subject, false on a
// failure that fails the pass.
template <class Step>
void subject_worker(void* block, void* context, PartitionedData* ChoiceRunContext::*data, Step step) {
  auto* ctx = static_cast<ChoiceRunContext*>(context);
  const Subjects S = subjects_of(ctx, spec_of(ctx)->current_parameters);
  SubjectScratch x = layout(block, S.q, S.J);
  auto* flag = static_cast<uint8_t*>(block);
  *flag = 0;
  // A worker without a partition leaves with its flag cleared and does not count as failed.
  const int32_t k = pdata_thread_partition(block);
  if (k < 0) return;
  // Partition k draws from stream k alone: a stream shared by two partitions would be raced for, and
  // the draws would depend on the threads' timing. The set-up opens a stream per partition.
  RngStream* stream = k < S.w->thread_count ? &S.w->thread_streams[k] : nullptr;
  const DataPartition* part = pdata_partition(ctx->*data, k);
  // A missing stream fails the pass before any subject is touched. Otherwise the first step that
  // returns false makes ok false, while subjects already updated keep their new values.
  const bool ok = stream && ch_for_each_subject(part, S.shape, [&](int64_t g, int64_t begin, int64_t end) {
    return step(S, x, part, stream, g, begin, end);
  });
  if (!ok) {
    *flag = 1;
    pdata_thread_exit(block);
  }
}

bool gamerman_step(const Subjects& S, SubjectScratch& x, const DataPartition* part, RngStream* stream, int64_t g,
                   int64_t begin, int64_t end) {
  const int32_t q = S.q;
  const double* b = S.current + g * q;
  double lp = 0, lp_new = 0;
  // The first call fills V and m at the current value. The candidate's go to Vc and mc, because
  // the acceptance ratio needs both proposals at once.
  if (derivatives(S, part, begin, end, b, x, x.V, x.m, &lp) != 0) return false;
  // A subject's proposal that cannot be factored fails the update; a candidate's rejects it.
  if (!ch_pk_factor_rows(x.V, x.L, q)) return false;
  ch_smp_normal_draw(x.m, x.L, stream, x.z, x.b, q);
  double a = 0;
  if (derivatives(S, part, begin, end, x.b, x, x.Vc, x.mc, &lp_new) == 0 && ch_pk_factor_rows(x.Vc, x.Lc, q)) {
    // f is the density of moving to the candidate, h that of moving back from it. With lp_new - lp
    // = 0.5, f = -1 and h = -2 the log ratio is 0.5 + 1 - 2 = -0.5. A missing density leaves a at
    // 0.
    const double f = ch_smp_proposal_log_density(x.b, x.m, x.L, x.t, q);
    const double h = ch_smp_proposal_log_density(b, x.mc, x.Lc, x.t, q);
    if (!is_missing(f) && !is_missing(h)) a = probability(lp_new - lp - f + h);
  } else {
    // Minus infinity keeps decide's rule for long rejection runs from accepting a candidate that
    // could not be evaluated.
    lp_new = -HUGE_VAL;
  }
  decide(S, g, a, lp, lp_new, x.b, stream);
  return true;
}

bool random_walk_step(const Subjects& S, SubjectScratch& x, const DataPartition* part, RngStream* stream, int64_t g,
                      int64_t begin, int64_t end) {
  const int32_t q = S.q;
  const int64_t P = pk_length(q);
  const double* b = S.current + g * q;
  // Each subject has its own walk covariance, packed one after another; it is factored into
  // scratch, so the stored matrix is not changed by the scaling below.
  if (!ch_pk_factor_rows(S.w->subject_walk_cov + g * P, x.L, q)) return false;
  // Scaling the factor by c scales the covariance by c squared: scale 2.4 with q = 4 gives c = 1.2
  // and 1.44 times the covariance.
  const double c = S.ctx->subject_scales[g] / std::sqrt(static_cast<double>(q));
  for (int64_t i = 0; i < P; ++i) x.L[i] *= c;
  double lp = 0, lp_new = 0;
  // A failure at the current value fails the whole pass, whereas one at the candidate only rejects
  // it.
  if (subject_logpost(S, part, begin, end, b, x, &lp) != 0) return false;
  // The step is centred on the current value and its covariance does not depend on it, so the two
  // proposal densities cancel and the ratio below needs the posteriors alone.
  ch_smp_normal_draw(b, x.L, stream, x.z, x.b, q);
  double a = 0;
  if (subject_logpost(S, part, begin, end, x.b, x, &lp_new) == 0)
    a = probability(lp_new - lp);
  else
    lp_new = -HUGE_VAL;
  decide(S, g, a, lp, lp_new, x.b, stream);
  return true;
}

// derivatives expects rows already differenced against the reference alternative, so this worker
// must run over difference_partition and the random walk over choice_partition.
void gamerman_worker(void* block, void* context) {
  subject_worker(block, context, &ChoiceRunContext::difference_partition, gamerman_step);
}

void random_walk_worker(void* block, void* context) {
  subject_worker(block, context, &ChoiceRunContext::choice_partition, random_walk_step);
}

int32_t run_subject_pass(ChoiceRunContext* ctx, void* holder, PassWorkerFn worker) {
  const ChoiceRowShape shape = ch_row_shape(ctx);
  // The holder is the address of the context's partition pointer, not the partition itself; an
  // empty one fails before the pass is built.
  auto** data = reinterpret_cast<PartitionedData**>(holder);
  auto fail = [&] {
    raise_code(ctx, STEP_SETUP_FAILED);
    return ctx->max_return_code;
  };
  if (!*data) return fail();
  const int64_t bytes = 16 + 8 * scratch_doubles(shape.q, std::max(ctx->alternatives, 2));
  PdataPass pass(bytes, ctx, data, worker);
  if (pass.run() != 0) return fail();
  return 0;
}

}  // namespace

// Gives m0 = Gamma' z for a regression: with p = 2, m0_j is z_0 Gamma_0j + z_1 Gamma_1j. The
// covariates are read only when p is 2 or more.
void ch_smp_subject_prior_mean(const double* mean_block, int32_t p, int32_t q, const double* covariates, double* m0) {
  for (int32_t j = 0; j < q; ++j) {
    if (p == 0) {
      m0[j] = 0;
    } else if (p == 1) {
      m0[j] = mean_block[j];
    } else {
      double v = 0;
      for (int32_t k = 0; k < p; ++k) v += covariates[k] * mean_block[k * q + j];
      m0[j] = v;
    }
  }
}

int32_t ch_smp_random_gamerman(ChoiceRunContext* ctx) {
  return run_subject_pass(ctx, &ctx->difference_partition, gamerman_worker);
}

int32_t ch_smp_random_random_walk(ChoiceRunContext* ctx) {
  return run_subject_pass(ctx, &ctx->choice_partition, random_walk_worker);
}

int32_t ch_smp_random_setup(ChoiceRunContext* ctx, LogitSamplerWork* w) {
  ChoiceModelSpec* spec = spec_of(ctx);
  const auto* re = ctx->random_effects;
  MemoryPool* pool = ctx->group_pool;
  const int32_t q = re->q;
  const int64_t N = re->subject_count, P = pk_length(q);
  w->q = q;
  w->subjects = N;
  w->cov_type = re->cov_type;
  // A prior value that is not positive means the default: with q = 2 both the degrees of freedom
  // and the diagonal of the prior scale become 5.
  w->prior_df = re->cov_prior_a > 0 ? re->cov_prior_a : q + 3;
  const double scale = re->cov_prior_b > 0 ? re->cov_prior_b : q + 3;
  // One block serves all the arrays below, so the total and the offsets must change together.
  // wishart_work comes last and takes the remainder.
  double* block = pool_take<double>(pool, 8 * P + 6 * q + q * q + 4 * N + N * P + 2 * N + q * (q + 1) + q * q + 8);
  w->hyper_mask = pool_take<char>(pool, q);
  if (!block || !w->hyper_mask) return -1;
  w->random_prior_scale = block;
  w->random_cov = block + P;
  w->random_precision = block + 2 * P;
  w->hyper_s = block + 3 * P;
  w->hyper_factor = block + 4 * P;
  w->random.work = block + 5 * P;  // 2P + 2q for the log posterior's inverse Wishart term
  double* d = block + 7 * P + 2 * q;
  w->random.mean = d, d += q;  // zeros: the log posterior centres b itself
  w->hyper_row = d, d += q;
  w->hyper_bbar = d, d += q;
  w->hyper_dense = d, d += q * q;
  w->subject_consecutive = d, d += N;
  w->subject_rejections = d, d += N;
  w->subject_walk_cov = d, d += N * P;
  ctx->subject_scales = d, d += N;
  ctx->subject_accept_rates = d, d += N;
  w->wishart_work = d;
  for (int32_t i = 0; i < q; ++i) w->random_prior_scale[pk_offset(i, i)] = scale;
  // Covariance and precision start as identities, which are each other's inverse; draw_diagonal
  // also relies on their zero off-diagonal entries.
  pk_identity(w->random_cov, q);
  pk_identity(w->random_precision, q);
  for (int64_t g = 0; g < N; ++g) {
    pk_identity(w->subject_walk_cov + g * P, q);
    // Every subject starts from the common scale; ch_smp_tune then adapts each one separately.
    ctx->subject_scales[g] = ctx->current_scale;
  }
  // The vector's covariance block has to match random_cov from the start: q ones when only
  // variances are kept, else the packed identity.
  double* cov = spec->current_parameters + spec->parameter_counts[1] + spec->parameter_counts[3];
  if (re->cov_type == COV_VC)
    for (int32_t j = 0; j < q; ++j) cov[j] = 1;
  else
    pk_identity(cov, q);
  // The log posterior's record shares this memory, so it sees each new covariance draw without a
  // copy.
  w->random.covariance = w->random_cov;
  w->random.prior_scale = w->random_prior_scale;
  w->random.prior_df = w->prior_df;
  // Two or more mean parameters per coefficient mean a regression on covariates. Its set-up comes
  // last because it uses the q and subjects stored in w above.
  if (spec->parameter_counts[3] >= 2 * q) return ch_smp_random_hyper_setup(ctx, w);
  return 0;
}

}  // namespace zyl
