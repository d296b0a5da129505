// The data passes of the fixed-block updates: the Gamerman (IWLS) sums of the
// log likelihood's score and Hessian over the differenced rows, and the log
// likelihood over the choice rows. One record per partition; the host folds the
// records into the first in partition order.
#include "choice/logit_passes.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "choice/iwls_terms.h"
#include "choice/log_posterior.h"
#include "records/kestran_model_spec.h"
#include "choice/row_partitions.h"
#include "host/pdata.h"
#include "numerics/packed_kernels.h"
#include "numerics/vector_kernels.h"

namespace zyl {

namespace {

// The square root of the largest double: a denominator below it can still be squared without
// overflowing. It is reached at a linear predictor of about 354.9, so it binds long before
// kExpOverflow does.
constexpr double kSumGuard = 1.3407807929942596e154;

ChoiceModelSpec *spec_of(ChoiceRunContext *ctx) { return ctx->model_spec; }

// Where a record's arrays start: the header, then doubles.
template <class Record>
double *payload(Record *r) {
  return reinterpret_cast<double *>(reinterpret_cast<char *>(r) + sizeof(Record));
}

// Gives up the partition: the host learns of it through the exit hook, the
// caller through the byte.
template <class Record>
void give_up(Record *r) {
  // The flag is set before the hook runs, and the reducers or the flags together, so one partition
  // giving up fails the whole pass. Callers return at once and leave partial sums that must not be
  // used.
  r->failure = 1;
  pdata_thread_exit(r);
}

struct IwlsLayout {
  double *hessian;
  double *score;
  double *v;
  double *e;
  double *y;
  double *x;   // n x (J - 1), row-major by coefficient
  double *xw;  // X W
  double *w;   // packed J - 1
};

// Hessian and score come first and adjacent, because the reducer adds them in one run and
// ch_smp_iwls_score finds the score from the order alone. The sizes must agree with
// ch_smp_iwls_record_bytes: n = 2 and J = 3 give m = 2 and 3 + 2 + 6 + 8 + 3 = 22 doubles, within
// the 26 allotted.
IwlsLayout iwls_layout(IwlsPassRecord *r, int32_t n, int32_t J) {
  IwlsLayout l{};
  double *p = payload(r);
  const int64_t m = std::max(J - 1, 1);
  l.hessian = p;
  l.score = l.hessian + pk_length(n);
  l.v = l.score + n;
  l.e = l.v + m;
  l.y = l.e + m;
  l.x = l.y + m;
  l.xw = l.x + n * m;
  l.w = l.xw + n * m;
  return l;
}

// Runs before the partition index is checked, so a record without a partition still reduces as
// zeros. Only the sums are cleared, not the scratch arrays.
void begin_record(IwlsPassRecord *r, ChoiceRunContext *ctx, int32_t n, const IwlsLayout &l) {
  r->order = n;
  r->loglik = 0;
  r->vector = spec_of(ctx)->evaluated_vector;
  r->failure = 0;
  std::fill(l.hessian, l.hessian + pk_length(n), 0.0);
  std::fill(l.score, l.score + n, 0.0);
}

// The subjects' random parts z'b of the rows, 0 without random coefficients.
struct RandomPart {
  const double *b = nullptr;  // the first subject's coefficients; null without random coefficients
  int32_t subject = 0, z = 0, q = 0;
  RandomPart(const ChoiceRunContext *ctx, const ChoiceRowShape &shape, const double *vector) {
    if (!shape.random || shape.q <= 0) return;
    const ChoiceModelSpec *spec = ctx->model_spec;
    // The subjects' coefficients lie behind three earlier blocks of the same vector, q values per
    // subject: with q = 2, subject index 3 reads values 6 and 7 from here.
    b = vector + spec->parameter_counts[1] + spec->parameter_counts[3] + spec->parameter_counts[4];
    subject = shape.subject;
    z = shape.response + 1;
    q = shape.q;
  }
  double of(const double *row) const {
    if (!b) return 0;
    return ch_small_dot(row + z, b + ch_subject_of(row[subject]) * q, q);
  }
};

// Allocation data scales the score and Hessian terms by the set's weight; other
// data weighs only the log likelihood.
double term_weight(const ChoiceRunContext *ctx, double multiplier) { return ctx->choice_kind == 3 ? multiplier : 1; }

}  // namespace

int64_t ch_smp_iwls_record_bytes(int32_t n, int32_t J) {
  const int64_t m = std::max(J - 1, 1);
  const int64_t doubles = pk_length(n) + n + 3 * m + 2 * n * m + pk_length(m) + 4;
  return static_cast<int64_t>(sizeof(IwlsPassRecord)) + doubles * 8;
}

int64_t ch_smp_loglik_record_bytes(int32_t J) {
  return static_cast<int64_t>(sizeof(LoglikPassRecord)) + 2 * static_cast<int64_t>(std::max(J, 1)) * 8;
}

double *ch_smp_iwls_hessian(IwlsPassRecord *r) { return payload(r); }
double *ch_smp_iwls_score(IwlsPassRecord *r) { return payload(r) + pk_length(r->order); }

void ch_smp_pass_iwls_sums_binary(void *block, void *context) {
  auto *r = static_cast<IwlsPassRecord *>(block);
  auto *ctx = static_cast<ChoiceRunContext *>(context);
  const ChoiceRowShape shape = ch_row_shape(ctx);
  const int32_t n = shape.w - 1;
  const IwlsLayout l = iwls_layout(r, n, 2);
  begin_record(r, ctx, n, l);
  const int32_t part_index = pdata_thread_partition(block);
  if (part_index < 0) return;
  const DataPartition *part = pdata_partition(ctx->difference_partition, part_index);
  const int64_t rows = part_row_count(part);
  const double *beta = r->vector;
  const RandomPart random(ctx, shape, beta);
  for (int64_t j = 0; j < rows; ++j) {
    const double *row = part_row(part, j);
    const double *x = row + 3;
    const double fixed = ch_small_dot(x, beta, n);
    const double v = fixed + random.of(row);
    if (v > kExpOverflow) return give_up(r);
    const double e = v < kExpUnderflow ? 0 : std::exp(v);
    // A vanished e would make both the probability and the weight zero, so the partition ends
    // rather than adding such a row. The second test keeps the denominator within kSumGuard.
    if (e == 0 || 1 + e > kSumGuard) return give_up(r);
    const double y = row[shape.response];
    const double multiplier = ch_post_set_multiplier(ctx, row[0]);
    const double a = term_weight(ctx, multiplier);
    const double p = e / (1 + e);
    // This is p(1 - p) written without the subtraction, which would lose digits when p is near 1.
    // At v = 0, e = 1, p = 0.5 and w = 0.25.
    const double w = p / (1 + e);
    // w z x with the working response z = v + (y - p) / w less the random part.
    const double s = a * (w * fixed + y - p);
    // Since v less the random part is the fixed part, the response term above reduces to w * fixed
    // + y - p and nothing is divided by w. With v = fixed = 0, y = 1 and a = 1, s is 0.5 and h is
    // 0.25.
    const double h = a * w;
    double *hp = l.hessian;
    for (int32_t i = 0; i < n; ++i) {
      const double hx = h * x[i];
      for (int32_t k = 0; k <= i; ++k) hp[k] += hx * x[k];
      // Row i of the packed lower triangle has i + 1 entries, so the pointer moves on to the next
      // row.
      hp += i + 1;
      l.score[i] += s * x[i];
    }
    r->loglik += multiplier * (y * v - std::log1p(e));
  }
}

void ch_smp_pass_iwls_sums(void *block, void *context) {
  auto *r = static_cast<IwlsPassRecord *>(block);
  auto *ctx = static_cast<ChoiceRunContext *>(context);
  const ChoiceRowShape shape = ch_row_shape(ctx);
  const int32_t n = shape.w - 1;
  const int32_t J = std::max(ctx->alternatives, 2);
  const IwlsLayout l = iwls_layout(r, n, J);
  begin_record(r, ctx, n, l);
  const int32_t part_index = pdata_thread_partition(block);
  if (part_index < 0) return;
  const DataPartition *part = pdata_partition(ctx->difference_partition, part_index);
  const int64_t rows = part_row_count(part);
  const double *beta = r->vector;
  const RandomPart random(ctx, shape, beta);
  for (int64_t begin = 0; begin < rows;) {
    const double *first = part_row(part, begin);
    int64_t m = static_cast<int64_t>(first[1]) - 1;
    // A set of s alternatives has s - 1 differenced rows. The clamp keeps the step at least 1, so
    // the loop ends, and stays inside both the partition and the scratch arrays, which hold J - 1
    // entries.
    m = std::clamp<int64_t>(m, 1, std::min<int64_t>(rows - begin, J - 1));
    // The base alternative has predictor 0, so it contributes 1 to H and nothing to dot.
    double H = 1, dot = 0;
    for (int64_t i = 0; i < m; ++i) {
      const double *row = part_row(part, begin + i);
      const double *x = row + 3;
      // Only the fixed part is kept for the working response; the exponential and dot use the sum
      // with the random part.
      l.v[i] = ch_small_dot(x, beta, n);
      const double v = l.v[i] + random.of(row);
      l.y[i] = row[shape.response];
      // Pairs read their covariates straight from the rows below, so the copy by coefficient is
      // made only for other set sizes.
      if (m != 2)
        for (int32_t c = 0; c < n; ++c) l.x[c * m + i] = x[c];
      if (v > kExpOverflow) return give_up(r);
      const double e = v < kExpUnderflow ? 0 : std::exp(v);
      // Tested as a subtraction, since H + e itself could overflow.
      if (e > DBL_MAX - H) return give_up(r);
      l.e[i] = e;
      H += e;
      dot += l.y[i] * v;
    }
    if (H > kSumGuard) return give_up(r);
    const double multiplier = ch_post_set_multiplier(ctx, first[0]);
    const double a = term_weight(ctx, multiplier);
    if (m == 2) {
      if (!ch_smp_pair_iwls_terms(first + 3, part_row(part, begin + 1) + 3, n, l.e, H, a, l.v, l.y, l.hessian,
                                  l.score))
        return give_up(r);
    } else {
      if (!ch_smp_set_weight_matrix(l.e, H, m, l.w)) return give_up(r);
      ch_smp_set_iwls_terms(l.x, n, m, l.w, a, l.v, l.y, l.e, H, l.xw, l.hessian, l.score);
    }
    // With two rows at v = 0, H is 3, and a set whose first alternative was chosen adds 0 - log 3
    // = -1.0986 times the multiplier.
    r->loglik += multiplier * (dot - std::log(H));
    begin += m;
  }
}

void ch_smp_reduce_iwls_sums(void *destination, void *source) {
  auto *d = static_cast<IwlsPassRecord *>(destination);
  auto *s = static_cast<IwlsPassRecord *>(source);
  d->loglik += s->loglik;
  d->failure |= s->failure;
  const int64_t packed = pk_length(d->order);
  double *dh = payload(d);
  const double *sh = payload(s);
  // Hessian and score are one run of doubles: order 3 adds 6 + 3 = 9. The scratch behind them is
  // not merged.
  for (int64_t k = 0; k < packed + d->order; ++k) dh[k] += sh[k];
}

void ch_smp_pass_partition_loglik(void *block, void *context) {
  auto *r = static_cast<LoglikPassRecord *>(block);
  auto *ctx = static_cast<ChoiceRunContext *>(context);
  ChoiceModelSpec *spec = spec_of(ctx);
  const ChoiceRowShape shape = ch_row_shape(ctx);
  const int32_t n = shape.w - 1;
  r->loglik = 0;
  r->failure = 0;
  r->second = 0;
  r->vector = spec->evaluated_vector;
  r->bounded = spec->bounded_parameters;
  const int32_t part_index = pdata_thread_partition(block);
  if (part_index < 0) return;
  // The bounded copy replaces only the fixed coefficients; the random parts are still read from
  // the evaluated vector.
  const double *beta = ctx->restrict_present ? r->bounded : r->vector;
  double *u = payload(r);
  const int32_t J = std::max(ctx->alternatives, 2);
  const RandomPart random(ctx, shape, r->vector);
  const DataPartition *part = pdata_partition(ctx->choice_partition, part_index);
  const int64_t rows = part_row_count(part);
  for (int64_t begin = 0; begin < rows;) {
    const double *first = part_row(part, begin);
    const int64_t s = std::clamp<int64_t>(static_cast<int64_t>(first[1]), 1, std::min<int64_t>(rows - begin, J));
    for (int64_t i = 0; i < s; ++i) {
      const double *row = part_row(part, begin + i);
      u[i] = ch_small_dot(row + 3, beta, n) + random.of(row);
    }
    // Utilities are taken relative to the set's last alternative, which therefore enters as the 1
    // inside log1p and adds nothing to chosen. Utilities 2, 1, 0 with the first chosen give 2 -
    // log(1 + 7.389 + 2.718) = -0.408. A set of one row adds 0.
    const double last = u[s - 1];
    double sum = 0, chosen = 0;
    for (int64_t i = 0; i < s - 1; ++i) {
      const double d = u[i] - last;
      if (d > kExpOverflow) return give_up(r);
      const double e = d < kExpUnderflow ? 0 : std::exp(d);
      if (e > DBL_MAX - sum) return give_up(r);
      sum += e;
      chosen += part_row(part, begin + i)[shape.response] * d;
    }
    r->loglik += ch_post_set_multiplier(ctx, first[0]) * (chosen - std::log1p(sum));
    begin += s;
  }
}

void ch_smp_reduce_loglik(void *destination, void *source) {
  auto *d = static_cast<LoglikPassRecord *>(destination);
  auto *s = static_cast<LoglikPassRecord *>(source);
  d->loglik += s->loglik;
  d->failure |= s->failure;
}

}  // namespace zyl
