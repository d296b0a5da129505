#include "sampling/hmc_nuts.h"

#include <cmath>
#include <cstring>

#include "host/abi/objects.h"
#include "host/abi/types.h"
#include "host/pool_take.h"
#include "numerics/power_exp.h"
#include "numerics/variates.h"
#include "rng/rng_stream.h"

namespace zyl {

namespace {

constexpr double kSliceSlack = 1000.0;  // a leaf this far outside the slice stops the tree

void give_back(MemoryPool* pool, void* block) {
  if (block && pool && pool->free) pool->free(pool, block);
}

void copy(double* to, const double* from, int32_t d) {
  std::memcpy(to, from, static_cast<size_t>(d) * sizeof(double));
}

double dot(const double* a, const double* b, int32_t d) {
  double s = 0.0;
  for (int32_t i = 0; i < d; ++i) s += a[i] * b[i];
  return s;
}

// Both ends still move apart: (theta+ - theta-) . r- >= 0 and (theta+ - theta-) . r+ >= 0.
bool no_uturn(const double* minus_pos, const double* minus_mom, const double* plus_pos,
              const double* plus_mom, double* diff, int32_t d) {
  for (int32_t i = 0; i < d; ++i) diff[i] = plus_pos[i] - minus_pos[i];
  return dot(diff, minus_mom, d) >= 0.0 && dot(diff, plus_mom, d) >= 0.0;
}

// exp of a log ratio, guarded: 1 above the overflow bound, 0 below the underflow bound.
double accept_probability(double log_ratio) {
  if (!(log_ratio == log_ratio)) return 0.0;
  if (log_ratio >= 0.0) return 1.0;
  if (log_ratio < kExpUnderflowArg) return 0.0;
  return num_exp(log_ratio);
}

void carve_start(NutsStart* s, double* block, int32_t d) {
  s->position = block;
  s->momentum = block + d;
  s->gradient = block + 2 * d;
}

void carve_subtree(NutsSubtree* t, double* block, int32_t d) {
  double** v[] = {&t->minus_position, &t->minus_momentum, &t->minus_gradient,
                  &t->plus_position,  &t->plus_momentum,  &t->plus_gradient,
                  &t->proposal,       &t->leaf_momentum,  &t->proposal_gradient};
  for (int32_t k = 0; k < 9; ++k) *v[k] = block + static_cast<int64_t>(k) * d;
}

// Records of the recursion: the preallocated ones in stack order, then the pool's.
NutsSubtree* take_subtree(CovBlockSampler* s) {
  if (s->records_in_use < kNutsRecords) return &s->subtrees[s->records_in_use++];
  auto* t = pool_take<NutsSubtree>(s->pool, 1);
  double* block = t ? pool_take<double>(s->pool, 10 * static_cast<int64_t>(s->dimension)) : nullptr;
  if (!block) {
    give_back(s->pool, t);
    return nullptr;
  }
  carve_subtree(t, block, s->dimension);
  ++s->records_in_use;
  return t;
}
void release_subtree(CovBlockSampler* s, NutsSubtree* t) {
  if (s->records_in_use > kNutsRecords) {
    give_back(s->pool, t->minus_position);
    give_back(s->pool, t);
  }
  --s->records_in_use;
}
NutsStart* take_start(CovBlockSampler* s) {
  if (s->starts_in_use < kNutsRecords) return &s->starts[s->starts_in_use++];
  auto* t = pool_take<NutsStart>(s->pool, 1);
  double* block = t ? pool_take<double>(s->pool, 3 * static_cast<int64_t>(s->dimension)) : nullptr;
  if (!block) {
    give_back(s->pool, t);
    return nullptr;
  }
  carve_start(t, block, s->dimension);
  ++s->starts_in_use;
  return t;
}
void release_start(CovBlockSampler* s, NutsStart* t) {
  if (s->starts_in_use > kNutsRecords) {
    give_back(s->pool, t->position);
    give_back(s->pool, t);
  }
  --s->starts_in_use;
}

void set_failed_counts(NutsSubtree* t) {
  t->count = 0.0;
  t->keep_going = 0.0;
  t->accept_sum = 0.0;
  t->accept_count = 1.0;
}

// The map of one scaled coordinate z to x = l + e^z or l + (u - l) / (1 + e^-z): x, dx/dz, its log
// and the derivative of that log. False where the map leaves the doubles (x would sit on a bound).
struct Mapped {
  double x, dxdz, log_dxdz, dlog_dz;
};
bool map_coordinate(uint8_t scale, double l, double u, double z, Mapped* m) {
  if (!(std::fabs(z) < 700.0)) return false;
  // Far out the point rounds onto its bound, where the Jacobian (kept exact) all but zeroes it.
  if (scale == kCoordLog) {
    const double e = std::exp(z);
    *m = Mapped{l + e, e, z, 1.0};
    return true;
  }
  // p = 1 / (1 + e^-z) and q = 1 - p, each without cancellation; x from its nearer bound.
  const double t = std::exp(-std::fabs(z));
  const double big = 1.0 / (1.0 + t), small = t / (1.0 + t);
  const double p = z >= 0.0 ? big : small, q = z >= 0.0 ? small : big;
  const double w = u - l;
  const double log_pq = -std::fabs(z) - 2.0 * std::log1p(t);
  *m = Mapped{z >= 0.0 ? u - w * q : l + w * p, w * p * q, std::log(w) + log_pq, q - p};
  return true;
}

bool to_scaled(uint8_t scale, double l, double u, double x, double* z) {
  if (scale == kCoordLog) {
    if (!(x > l)) return false;
    *z = std::log(x - l);
    return true;
  }
  // A point on an edge of the box (a start moved there) leaves from just inside it.
  const double inside = 1e-9 * (u - l);
  const double y = std::fmin(std::fmax(x, l + inside), u - inside);
  *z = std::log(y - l) - std::log(u - y);
  return std::isfinite(*z);
}

// The metric's factor L (lower triangular, row-major): z = L y, in place (rows from the last).
void from_metric(const CovBlockSampler* s, double* v) {
  if (s->metric_updates == 0) return;
  const int32_t d = s->dimension;
  for (int32_t i = d - 1; i >= 0; --i) {
    const double* row = s->metric_factor + static_cast<int64_t>(i) * d;
    double z = 0.0;
    for (int32_t j = 0; j <= i; ++j) z += row[j] * v[j];
    v[i] = z;
  }
}
// y = L^-1 z, in place (forward substitution).
void to_metric(const CovBlockSampler* s, double* v) {
  if (s->metric_updates == 0) return;
  const int32_t d = s->dimension;
  for (int32_t i = 0; i < d; ++i) {
    const double* row = s->metric_factor + static_cast<int64_t>(i) * d;
    double z = v[i];
    for (int32_t j = 0; j < i; ++j) z -= row[j] * v[j];
    v[i] = z / row[i];
  }
}
// A gradient in z to one in y: L^T g, in place (each entry reads only the ones after it).
void gradient_to_metric(const CovBlockSampler* s, double* g) {
  if (s->metric_updates == 0) return;
  const int32_t d = s->dimension;
  for (int32_t j = 0; j < d; ++j) {
    double t = 0.0;
    for (int32_t i = j; i < d; ++i) t += s->metric_factor[static_cast<int64_t>(i) * d + j] * g[i];
    g[j] = t;
  }
}

// U and its gradient at a transition's point y: as the objective gives them, or on the scaled
// coordinates z = L y minus the log Jacobian of the map (the metric's is constant). Until the
// tuning learns a metric L is the identity and is not applied, so the bits are those of the
// identity metric.
int32_t evaluate(CovBlockSampler* s, const double* y, double* value, double* gradient) {
  if (!s->coordinate_scale) return s->objective(y, s->context, value, gradient);
  const int32_t d = s->dimension;
  double* natural = s->natural;
  double* slope = s->natural + d;
  double* x = s->scaled_work;
  copy(x, y, d);
  from_metric(s, x);
  double log_jacobian = 0.0;
  for (int32_t i = 0; i < d; ++i) {
    const uint8_t c = s->coordinate_scale[i];
    if (c == kCoordAsIs) {
      natural[i] = x[i];
      slope[i] = 1.0;
      continue;
    }
    Mapped m{};
    if (!map_coordinate(c, s->lower_bounds[i], s->upper_bounds[i], x[i], &m)) return -1;
    natural[i] = m.x;
    slope[i] = m.dxdz;
    log_jacobian += m.log_dxdz;
  }
  const int32_t rc = s->objective(natural, s->context, value, gradient);
  if (rc != 0) return rc;
  *value -= log_jacobian;
  for (int32_t i = 0; i < d && gradient; ++i) {
    const uint8_t c = s->coordinate_scale[i];
    if (c != kCoordAsIs) {
      Mapped m{};
      map_coordinate(c, s->lower_bounds[i], s->upper_bounds[i], x[i], &m);
      gradient[i] = gradient[i] * slope[i] - m.dlog_dz;
    }
  }
  if (gradient) gradient_to_metric(s, gradient);
  return 0;
}

void keep_in_box(CovBlockSampler* s, double* position, double* momentum) {
  if (s->coordinate_scale) {
    // The scaled coordinates are unbounded; the others keep the reflection.
    if (!s->boundary) cov_reflect_generic(s, position, momentum);
    else s->boundary(s, position, momentum, s->context);
    return;
  }
  if (s->boundary)
    s->boundary(s, position, momentum, s->context);
  else if (s->has_lower || s->has_upper)
    cov_reflect_generic(s, position, momentum);
}

// Ends of a subtree on one side.
struct End {
  double* position;
  double* momentum;
  double* gradient;
};
End side(NutsSubtree* t, int32_t direction) {
  return direction < 0 ? End{t->minus_position, t->minus_momentum, t->minus_gradient}
                       : End{t->plus_position, t->plus_momentum, t->plus_gradient};
}
void copy_end(End to, End from, int32_t d) {
  copy(to.position, from.position, d);
  copy(to.momentum, from.momentum, d);
  copy(to.gradient, from.gradient, d);
}

int32_t build_tree(CovBlockSampler* s, NutsStart* S, NutsSubtree* T);

int32_t build_leaf(CovBlockSampler* s, NutsStart* S, NutsSubtree* T) {
  const int32_t d = s->dimension;
  const double eps = s->direction * s->step_size;
  double* x = T->proposal;
  double* r = T->leaf_momentum;
  for (int32_t i = 0; i < d; ++i) r[i] = S->momentum[i] - 0.5 * eps * S->gradient[i];
  for (int32_t i = 0; i < d; ++i) x[i] = S->position[i] + eps * r[i];
  keep_in_box(s, x, r);
  double u = 0.0;
  if (evaluate(s, x, &u, T->proposal_gradient) != 0 || !(u == u)) {
    ++s->failed_evaluations;
    // The ends stay at the start, so that nothing reads unset vectors.
    End start{S->position, S->momentum, S->gradient};
    copy_end(side(T, -1), start, d);
    copy_end(side(T, +1), start, d);
    set_failed_counts(T);
    return -1;
  }
  for (int32_t i = 0; i < d; ++i) r[i] -= 0.5 * eps * T->proposal_gradient[i];
  const double h = u + 0.5 * dot(r, r, d);
  End leaf{x, r, T->proposal_gradient};
  copy_end(side(T, -1), leaf, d);
  copy_end(side(T, +1), leaf, d);
  T->proposal_value = u;
  T->count = s->log_slice <= -h ? 1.0 : 0.0;
  T->keep_going = s->log_slice < kSliceSlack - h ? 1.0 : 0.0;
  T->accept_sum = accept_probability(S->start_energy - h);
  T->accept_count = 1.0;
  return 0;
}

void copy_subtree(NutsSubtree* to, const NutsSubtree* from, int32_t d) {
  copy_end(side(to, -1), End{from->minus_position, from->minus_momentum, from->minus_gradient}, d);
  copy_end(side(to, +1), End{from->plus_position, from->plus_momentum, from->plus_gradient}, d);
  copy(to->proposal, from->proposal, d);
  copy(to->leaf_momentum, from->leaf_momentum, d);
  copy(to->proposal_gradient, from->proposal_gradient, d);
  to->proposal_value = from->proposal_value;
  to->count = from->count;
  to->keep_going = from->keep_going;
  to->accept_sum = from->accept_sum;
  to->accept_count = from->accept_count;
}

int32_t build_tree(CovBlockSampler* s, NutsStart* S, NutsSubtree* T) {
  const int32_t j = S->depth;
  if (j == 0) return build_leaf(s, S, T);
  const int32_t d = s->dimension;
  NutsSubtree* A = take_subtree(s);
  if (!A) {
    set_failed_counts(T);
    return -1;
  }
  S->depth = j - 1;
  int32_t status = build_tree(s, S, A);
  S->depth = j;
  if (A->keep_going == 1.0) {
    NutsStart* S2 = take_start(s);
    NutsSubtree* B = S2 ? take_subtree(s) : nullptr;
    if (!B) {
      if (S2) release_start(s, S2);
      A->keep_going = 0.0;
      status = -1;
    } else {
      S2->start_energy = S->start_energy;
      S2->depth = j - 1;
      const End a_end = side(A, s->direction);
      copy_end(End{S2->position, S2->momentum, S2->gradient}, a_end, d);
      status = build_tree(s, S2, B);
      copy_end(a_end, side(B, s->direction), d);
      const double w = rv_uniform(s->stream);
      const double total = A->count + B->count;
      if (total != 0.0 && w < B->count / total) {
        copy(A->proposal, B->proposal, d);
        copy(A->proposal_gradient, B->proposal_gradient, d);
        A->proposal_value = B->proposal_value;
      }
      const bool apart =
          B->keep_going != 0.0 && no_uturn(A->minus_position, A->minus_momentum, A->plus_position,
                                           A->plus_momentum, s->difference, d);
      A->keep_going = apart ? 1.0 : 0.0;
      A->count = total;
      A->accept_sum += B->accept_sum;
      A->accept_count += B->accept_count;
      release_subtree(s, B);
      release_start(s, S2);
    }
  }
  copy_subtree(T, A, d);
  release_subtree(s, A);
  return status;
}

// The dual-averaging update after iteration m; the step size is frozen after the tuning
// iterations (at the set-up's when there were none, since the average then holds no step size).
// A step size whose exponential leaves the double range keeps its old value.
// m counts from the last restart (a metric update), from the first iteration when there was none.
void adapt_step_size(CovBlockSampler* s, int32_t iteration, double accept) {
  if (iteration > s->tuning_iterations) {
    if (s->tuning_iterations > 0) s->step_size = s->step_size_bar;
    return;
  }
  const int32_t since = iteration - s->adapt_origin;
  const double m = since > 0 ? since : 1.0;
  const double w = 1.0 / (m + s->adapt_t0);
  s->h_bar = (1.0 - w) * s->h_bar + w * (s->target_accept - accept);
  const double log_eps = s->log_step_target - s->h_bar * std::sqrt(m) / s->adapt_gamma;
  const double eps = guarded_exp(log_eps);
  if (is_missing(eps) || !(eps > 0.0)) return;
  s->step_size = eps;
  const double x = num_pow(m, -s->adapt_kappa);
  const double bar = guarded_exp(x * std::log(eps) + (1.0 - x) * std::log(s->step_size_bar));
  if (!is_missing(bar) && bar > 0.0) s->step_size_bar = bar;
}

constexpr int32_t kMetricMinTuning = 20;

bool learns_metric(const CovBlockSampler* s) {
  return s->coordinate_scale && s->metric_adapts && s->metric_factor && s->dimension > 1 &&
         s->tuning_iterations >= kMetricMinTuning;
}

// Stan's warm-up buffers for a tuning of w iterations: first buffer, first window, final buffer.
struct WindowPlan {
  int32_t first, window, final_buffer;
};
WindowPlan window_plan(int32_t w) {
  WindowPlan p{75, 25, 50};
  if (p.first + p.window + p.final_buffer > w) {
    p.first = static_cast<int32_t>(0.15 * w);
    p.final_buffer = static_cast<int32_t>(0.1 * w);
    p.window = w - (p.first + p.final_buffer);
  }
  return p;
}

// H after one leapfrog step of `eps` from (y, r) with U(y) = u and its gradient g; +infinity
// where the objective fails.
double one_step_energy(CovBlockSampler* s, const double* y, const double* r, const double* g,
                       double eps) {
  const int32_t d = s->dimension;
  double* x = s->proposal;
  double* p = s->minus_momentum;
  double* g1 = s->proposal_gradient;
  for (int32_t i = 0; i < d; ++i) p[i] = r[i] - 0.5 * eps * g[i];
  for (int32_t i = 0; i < d; ++i) x[i] = y[i] + eps * p[i];
  keep_in_box(s, x, p);
  double u = 0.0;
  if (evaluate(s, x, &u, g1) != 0 || !(u == u)) return HUGE_VAL;
  for (int32_t i = 0; i < d; ++i) p[i] -= 0.5 * eps * g1[i];
  const double h = u + 0.5 * dot(p, p, d);
  return h == h ? h : HUGE_VAL;
}

// Stan's first step size for a new metric: from the current one, doubled while one leapfrog step
// keeps the energy error above ln 0.8, or halved while it does not. The transition's momentum r
// (a standard normal draw on the new scale) stands in for a fresh one. Keeps the step size when
// the search fails.
void find_step_size(CovBlockSampler* s, const double* y, const double* r) {
  const int32_t d = s->dimension;
  double* g = s->plus_gradient;
  double u = 0.0;
  if (evaluate(s, y, &u, g) != 0 || !(u == u)) return;
  const double h0 = u + 0.5 * dot(r, r, d);
  const double log_target = std::log(0.8);
  double eps = s->step_size;
  const int32_t direction = h0 - one_step_energy(s, y, r, g, eps) > log_target ? 1 : -1;
  for (int32_t k = 0; k < 100; ++k) {
    const double next = direction > 0 ? 2.0 * eps : 0.5 * eps;
    if (!(next > 1e-12 && next < 1e7)) return;
    const double delta = h0 - one_step_energy(s, y, r, g, next);
    if (direction > 0 ? !(delta > log_target) : !(delta < log_target)) {
      s->step_size = direction > 0 ? eps : next;
      return;
    }
    eps = next;
  }
}

// The window's covariance, regularised towards 1e-3 I as Stan's (n C + 5e-3 I) / (n + 5), its
// coordinates that may not adapt kept apart on a unit scale, factored into the metric's L. The
// window_m2 block holds the lower triangle of sums; the factor is made in place of a copy. False
// (the metric stays) when the factor does not exist.
bool learn_factor(CovBlockSampler* s, double n) {
  const int32_t d = s->dimension;
  double* a = s->metric_work;
  const double keep = n / (n + 5.0) / (n - 1.0), shrink = 1e-3 * (5.0 / (n + 5.0));
  for (int32_t i = 0; i < d; ++i)
    for (int32_t j = 0; j <= i; ++j) {
      const int64_t e = static_cast<int64_t>(i) * d + j;
      const bool both = s->metric_adapts[i] && s->metric_adapts[j];
      a[e] = both ? keep * s->window_m2[e] : 0.0;
      if (i == j) a[e] = both ? a[e] + shrink : 1.0;
    }
  for (int32_t j = 0; j < d; ++j) {
    double* rj = a + static_cast<int64_t>(j) * d;
    double diag = rj[j];
    for (int32_t k = 0; k < j; ++k) diag -= rj[k] * rj[k];
    if (!(diag > 0.0) || !std::isfinite(diag)) return false;
    rj[j] = std::sqrt(diag);
    for (int32_t i = j + 1; i < d; ++i) {
      double* ri = a + static_cast<int64_t>(i) * d;
      double t = ri[j];
      for (int32_t k = 0; k < j; ++k) t -= ri[k] * rj[k];
      ri[j] = t / rj[j];
    }
  }
  for (int32_t i = 0; i < d; ++i)
    for (int32_t j = 0; j < d; ++j)
      s->metric_factor[static_cast<int64_t>(i) * d + j] = j <= i ? a[static_cast<int64_t>(i) * d + j] : 0.0;
  return true;
}

// After a tuning transition: the window's running moments of z (the transition-scale point, as
// `position` holds it before the map back) and, where a window closes, the new metric, the step
// size found for it and a fresh start of the dual averaging.
void learn_metric(CovBlockSampler* s, int32_t iteration, double* z) {
  const int32_t w = s->tuning_iterations;
  if (!learns_metric(s) || iteration < 1 || iteration > w) return;
  const int32_t d = s->dimension;
  const WindowPlan plan = window_plan(w);
  const int32_t c = iteration - 1;
  if (c >= plan.first && c < w - plan.final_buffer) {
    const double n = ++s->window_draws;
    double* delta = s->scaled_work;  // free between evaluations
    for (int32_t i = 0; i < d; ++i) {
      delta[i] = z[i] - s->window_mean[i];
      s->window_mean[i] += delta[i] / n;
    }
    // Welford's update of the sums of cross-products, lower triangle.
    for (int32_t i = 0; i < d; ++i)
      for (int32_t j = 0; j <= i; ++j)
        s->window_m2[static_cast<int64_t>(i) * d + j] += delta[i] * (z[j] - s->window_mean[j]);
  }
  if (!hmc_metric_window_ends(w, iteration)) return;
  const double n = s->window_draws;
  if (n >= 2 && learn_factor(s, n)) {
    ++s->metric_updates;
    to_metric(s, z);
    find_step_size(s, z, s->initial_momentum);
    from_metric(s, z);
    s->log_step_target = std::log(10.0 * s->step_size);
    s->h_bar = 0.0;
    s->step_size_bar = 1.0;
    s->adapt_origin = iteration;
  }
  s->window_draws = 0;
  for (int32_t i = 0; i < d; ++i) s->window_mean[i] = 0.0;
  for (int64_t e = 0; e < static_cast<int64_t>(d) * d; ++e) s->window_m2[e] = 0.0;
}

}  // namespace

bool hmc_metric_window_ends(int32_t w, int32_t iteration) {
  if (w < kMetricMinTuning || iteration < 1 || iteration > w) return false;
  const WindowPlan plan = window_plan(w);
  const int32_t c = iteration - 1, last = w - plan.final_buffer - 1;
  int32_t size = plan.window, next = plan.first + plan.window - 1;
  while (c > next && next < last) {
    size *= 2;
    next += size;
    if (next != last && next + 2 * size >= w - plan.final_buffer) next = last;
  }
  return c == next;
}

void cov_reflect_generic(CovBlockSampler* s, double* x, double* m) {
  for (int32_t i = 0; i < s->dimension; ++i) {
    if (s->coordinate_scale && s->coordinate_scale[i] != kCoordAsIs) continue;
    const double l = s->lower_bounds ? s->lower_bounds[i] : -1e300;
    const double u = s->upper_bounds ? s->upper_bounds[i] : 1e300;
    const bool lo = s->has_lower, hi = s->has_upper;
    if (lo && x[i] < l) {
      if (hi && l - x[i] > u - l) {
        const double r = (l - x[i]) / (u - l);
        x[i] = l - (r - std::floor(r)) * (u - l);
      }
      x[i] = 2.0 * l - x[i];
      m[i] = -m[i];
    }
    if (hi && x[i] > u) {
      if (lo && x[i] - u > u - l) {
        const double r = (x[i] - u) / (u - l);
        x[i] = u + (r - std::floor(r)) * (u - l);
      }
      x[i] = 2.0 * u - x[i];
      m[i] = -m[i];
    }
  }
}

int32_t hmc_unbounded_scales(CovBlockSampler* s, double unbounded) {
  const int32_t d = s->dimension;
  if (!s->pool || d <= 0 || !s->lower_bounds || !s->upper_bounds) return -1;
  give_back(s->pool, s->coordinate_scale);
  give_back(s->pool, s->natural);
  give_back(s->pool, s->metric_adapts);
  s->coordinate_scale = pool_take<uint8_t>(s->pool, d);
  s->metric_adapts = pool_take<uint8_t>(s->pool, d);
  s->natural = pool_take<double>(s->pool, 2 * static_cast<int64_t>(d));
  if (!s->coordinate_scale || !s->metric_adapts || !s->natural) return -1;
  for (int32_t i = 0; i < d; ++i) {
    const bool lower = s->lower_bounds[i] > -unbounded, upper = s->upper_bounds[i] < unbounded;
    s->coordinate_scale[i] = lower && upper ? kCoordLogit : lower ? kCoordLog : kCoordAsIs;
    s->metric_adapts[i] = 1;
    if (lower && upper && !(s->upper_bounds[i] > s->lower_bounds[i])) {
      s->coordinate_scale[i] = kCoordAsIs;
      s->metric_adapts[i] = 0;  // reflected at its walls on its own scale
    }
  }
  return 0;
}

int32_t hmc_setup(CovBlockSampler* s) {
  if (!(s->step_size > 0.0)) s->step_size = 0.1;
  MemoryPool* pool = s->pool;
  if (!pool) return -1;
  give_back(pool, s->stream);
  s->stream = pool_take<RngStream>(pool, 1);
  if (!s->stream) return STEP_NO_MEMORY;
  std::memset(static_cast<void*>(s->stream), 0, sizeof(RngStream));
  s->stream->requested_seed = static_cast<double>(s->seed);
  if (rv_stream_setup(s->stream) != 0) return -1;
  const int32_t d = s->dimension;
  if (d <= 0) return -1;
  s->has_lower = s->lower_bounds != nullptr;
  s->has_upper = s->upper_bounds != nullptr;
  give_back(pool, s->vector_block);
  s->vector_block = pool_take<double>(pool, 5 * static_cast<int64_t>(d));
  if (!s->vector_block) return STEP_NO_MEMORY;
  s->position = s->vector_block;
  s->saved_position = s->position + d;
  s->momentum = s->saved_position + d;
  s->initial_momentum = s->momentum + d;
  s->gradient_work = s->initial_momentum + d;
  return 0;
}

int32_t hmc_nuts_setup(CovBlockSampler* s) {
  MemoryPool* pool = s->pool;
  const int64_t d = s->dimension;
  if (!pool || d <= 0) return -1;
  // One block: ten vectors, the root start (3d), the root subtree (10d), the records' blocks and
  // the metric's four vectors.
  give_back(pool, s->nuts_block);
  const int64_t doubles = 10 * d + 3 * d + 10 * d + kNutsRecords * (3 * d + 10 * d) + 2 * d + 3 * d * d;
  s->nuts_block = pool_take<double>(pool, doubles);
  if (!s->root_start) s->root_start = pool_take<NutsStart>(pool, 1);
  if (!s->root_subtree) s->root_subtree = pool_take<NutsSubtree>(pool, 1);
  if (!s->starts) s->starts = pool_take<NutsStart>(pool, kNutsRecords);
  if (!s->subtrees) s->subtrees = pool_take<NutsSubtree>(pool, kNutsRecords);
  if (!s->nuts_block || !s->root_start || !s->root_subtree || !s->starts || !s->subtrees) return -1;
  double* v = s->nuts_block;
  double** vectors[] = {&s->difference,       &s->minus_position, &s->minus_momentum,
                        &s->minus_gradient,   &s->plus_position,  &s->plus_momentum,
                        &s->plus_gradient,    &s->proposal,       &s->proposal_gradient,
                        &s->position_gradient};
  for (double** p : vectors) {
    *p = v;
    v += d;
  }
  carve_start(s->root_start, v, s->dimension);
  v += 3 * d;
  carve_subtree(s->root_subtree, v, s->dimension);
  v += 10 * d;
  for (int32_t k = 0; k < kNutsRecords; ++k) {
    carve_start(&s->starts[k], v, s->dimension);
    v += 3 * d;
    carve_subtree(&s->subtrees[k], v, s->dimension);
    v += 10 * d;
  }
  s->window_mean = v;
  s->scaled_work = v + d;
  s->metric_factor = v + 2 * d;
  s->window_m2 = s->metric_factor + d * d;
  s->metric_work = s->window_m2 + d * d;
  for (int64_t i = 0; i < 2 * d + 3 * d * d; ++i) v[i] = 0.0;
  for (int64_t i = 0; i < d; ++i) s->metric_factor[i * d + i] = 1.0;
  s->window_draws = 0;
  s->adapt_origin = 0;
  s->metric_updates = 0;
  s->records_in_use = 0;
  s->starts_in_use = 0;
  s->log_step_target = std::log(10.0 * s->step_size);
  s->step_size_bar = 1.0;
  s->h_bar = 0.0;
  if (!(s->adapt_gamma > 0.0)) s->adapt_gamma = 0.05;
  if (!(s->adapt_t0 > 0.0)) s->adapt_t0 = 10.0;
  if (!(s->adapt_kappa > 0.5 && s->adapt_kappa <= 1.0)) s->adapt_kappa = 0.75;
  if (!(s->target_accept > 0.0 && s->target_accept < 1.0)) s->target_accept = 0.8;
  if (s->max_tree_depth < 1) s->max_tree_depth = 15;
  return 0;
}

int32_t hmc_nuts_transition(CovBlockSampler* s, int32_t iteration) {
  const int32_t d = s->dimension;
  ++s->transitions;
  s->not_moved = 1;
  copy(s->saved_position, s->position, d);
  for (int32_t i = 0; i < d; ++i) s->initial_momentum[i] = rv_normal(s->stream);
  // The transition runs on the scaled coordinates; `position` is put back on its own scale below.
  bool scalable = true;
  for (int32_t i = 0; i < d && s->coordinate_scale; ++i) {
    const uint8_t c = s->coordinate_scale[i];
    if (c != kCoordAsIs)
      scalable = scalable && to_scaled(c, s->lower_bounds[i], s->upper_bounds[i], s->position[i], &s->position[i]);
  }
  if (s->coordinate_scale) to_metric(s, s->position);
  if (!scalable || evaluate(s, s->position, &s->current_value, s->position_gradient) != 0 ||
      !(s->current_value == s->current_value)) {
    copy(s->position, s->saved_position, d);
    ++s->failed_evaluations;
    return -1;
  }
  const double h0 = s->current_value + 0.5 * dot(s->initial_momentum, s->initial_momentum, d);
  s->log_slice = -(h0 + rv_exponential(s->stream));
  End start{s->position, s->initial_momentum, s->position_gradient};
  const End minus{s->minus_position, s->minus_momentum, s->minus_gradient};
  const End plus{s->plus_position, s->plus_momentum, s->plus_gradient};
  copy_end(minus, start, d);
  copy_end(plus, start, d);
  NutsStart* root = s->root_start;
  NutsSubtree* tree = s->root_subtree;
  root->start_energy = h0;
  double n = 1.0, alpha = 0.0, n_alpha = 1.0;
  int32_t status = 0;
  s->records_in_use = 0;
  s->starts_in_use = 0;
  for (int32_t j = 0; j <= s->max_tree_depth; ++j) {
    s->direction = rv_uniform(s->stream) < 0.5 ? 1 : -1;
    root->depth = j;
    const End end = s->direction < 0 ? minus : plus;
    copy_end(End{root->position, root->momentum, root->gradient}, end, d);
    status = build_tree(s, root, tree);
    copy_end(end, side(tree, s->direction), d);
    const double w = rv_uniform(s->stream);
    if (tree->keep_going == 1.0 && tree->count / n > w) {
      copy(s->position, tree->proposal, d);
      copy(s->position_gradient, tree->proposal_gradient, d);
      s->current_value = tree->proposal_value;
      s->not_moved = 0;
    }
    n = std::floor(n + tree->count);
    if (status == 0) {
      alpha = tree->accept_sum;
      n_alpha = tree->accept_count;
    }
    if (tree->keep_going == 0.0 || !no_uturn(s->minus_position, s->minus_momentum, s->plus_position,
                                             s->plus_momentum, s->difference, d))
      break;
  }
  s->last_accept = alpha / n_alpha;
  if (!s->not_moved) ++s->accepted_moves;
  adapt_step_size(s, iteration, s->last_accept);
  if (s->coordinate_scale) {
    from_metric(s, s->position);
    learn_metric(s, iteration, s->position);
    if (s->not_moved) {
      copy(s->position, s->saved_position, d);
    } else {
      for (int32_t i = 0; i < d; ++i) {
        Mapped m{};
        const uint8_t c = s->coordinate_scale[i];
        if (c != kCoordAsIs && map_coordinate(c, s->lower_bounds[i], s->upper_bounds[i], s->position[i], &m))
          s->position[i] = m.x;
      }
    }
  }
  return status;
}

}  // namespace zyl
