// The parallel passes of the normal mixed model's Gibbs chain. Each worker
// reads rows of the partitioned data and writes only its own partition's entry
// of the chain, its own scratch block, the response slots of its own missing
// rows and the coefficients of the subjects it draws.
#include <cmath>
#include <cstring>

#include "host/abi/types.h"
#include "host/pdata.h"
#include "numerics/packed_kernels.h"
#include "numerics/variates.h"
#include "sampling/conjugate_draws.h"
#include "sampling/normal_chain.h"
#include "sampling/normal_rside.h"
#include "sampling/thread_work.h"
#include "records/zorvel_model_spec.h"
#include "records/zorvel_run_context.h"

namespace zyl {

namespace {

NormalChain* chain_of(void* context) {
  auto* ctx = static_cast<RunContext*>(context);
  return ctx && ctx->model_spec ? ctx->model_spec->normal_chain : nullptr;
}

// The partition of the block's worker, or -1 when the chain or the partition is
// not there.
int32_t partition_of(void* block, const NormalChain* c) {
  if (!c) return -1;
  const int32_t t = pdata_thread_partition(block);
  return t >= 0 && t < c->parts ? t : -1;
}

// The variance of the row's residual: sigma^2, or its R-side group's.
inline double row_variance(const NormalChain& c, int32_t group) { return c.theta[c.p + (c.weighted ? group : 0)]; }

// Statement `current`'s sums z z' / sigma_g^2 and z e / sigma_g^2 over the rows of partitions
// first .. last whose subject partition t draws; *ee receives the weighted e'e. False when a row
// cannot be used.
bool row_random_sums(NormalChain* c, int32_t t, int32_t first, int32_t last, double* ee_out) {
  NormalPartWork& w = c->part[t];
  const int32_t j = c->current;
  const NormalStatement& st = c->statements[j];
  const int32_t q = st.q;
  const int64_t e = pk_length(q);
  auto* data = c->ctx->partitioned_data;
  const int32_t p = c->p;
  const DataRowLayout& L = c->layout;
  double ee = 0.0;
  for (int32_t pp = first; pp <= last; ++pp) {
    DataPartition* part = pdata_partition(data, pp);
    if (!part) return false;
    const int64_t n = part_row_count(part);
    for (int64_t r = 0; r < n; ++r) {
      const double* row = part_row(part, r);
      const auto s = static_cast<int64_t>(row[st.position]);
      if (s < 0 || s >= st.subjects) return false;
      if (st.owner[s] != t) {
        if (!st.spread) {
          return false;  // a subject of this partition that another one draws:
                         // the set-up is broken
        }
        continue;
      }
      double zu = 0.0;
      const int32_t g = normal_row_group(*c, row);
      if (g < 0 || !chain_random_part(*c, row, j, &zu)) return false;
      const double res = row[L.response] - chain_offset(*c, row) - chain_dot(row, c->theta, p) - zu;
      const double wt = c->weighted ? 1.0 / row_variance(*c, g) : 1.0;
      const double* z = row + st.position - q;
      double* P = w.precisions + s * e;
      double* b = w.rhs + s * q;
      for (int32_t a = 0; a < q; ++a) {
        const double za = wt * z[a];
        b[a] += za * res;
        double* out = P + pk_offset(a, 0);
        for (int32_t bb = 0; bb <= a; ++bb) out[bb] += za * z[bb];
      }
      ee += wt * res * res;
    }
  }
  *ee_out = ee;
  return true;
}

}  // namespace

int32_t normal_row_group(const NormalChain& c, const double* row) {
  if (c.rgroups <= 1) return 0;
  const auto subject = static_cast<int64_t>(row[c.layout.repeated_subject]);
  if (subject < 0 || subject >= c.rsubject_count) return -1;
  const int32_t g = c.rsubject_group[subject];
  return g >= 0 && g < c.rgroups ? g : -1;
}

void smp_pass_setup_normal(void* block, void* context) {
  NormalChain* c = chain_of(context);
  const int32_t t = partition_of(block, c);
  if (t < 0) return;
  NormalPartWork& w = c->part[t];
  DataPartition* part = pdata_partition(c->ctx->partitioned_data, t);
  if (!part) {
    w.failed = 1;
    return;
  }
  const int32_t p = c->p;
  std::memset(w.xtx, 0, sizeof(double) * static_cast<size_t>(pk_length(p)));
  std::memset(w.group_sums, 0, sizeof(double) * static_cast<size_t>(c->rgroups));
  const int64_t n = part_row_count(part);
  for (int64_t j = 0; j < n; ++j) {
    const double* row = part_row(part, j);
    for (int32_t a = 0; a < p; ++a) {
      double* out = w.xtx + pk_offset(a, 0);
      const double xa = row[a];
      for (int32_t b = 0; b <= a; ++b) out[b] += xa * row[b];
    }
    const int32_t g = normal_row_group(*c, row);
    if (g < 0) {
      w.failed = 1;
      return;
    }
    w.group_sums[g] += 1.0;
  }
}

void smp_pass_normal_equations(void* block, void* context) {
  NormalChain* c = chain_of(context);
  const int32_t t = partition_of(block, c);
  // The header's p places the arrays, so it goes in before the view is taken.
  auto* header = static_cast<NormalEquationsHeader*>(block);
  header->p = c && t >= 0 ? c->p : 0;
  NormalEquationsBlock nb = normal_equations_view(block);
  if (t < 0) {
    nb.header->failed = 1;
    return;
  }
  const int32_t p = c->p;
  nb.header->model = c->model;
  nb.header->failed = 0;
  std::memset(nb.rhs, 0, sizeof(double) * static_cast<size_t>(p));
  if (c->weighted) std::memset(nb.cross, 0, sizeof(double) * static_cast<size_t>(pk_length(p)));
  NormalPartWork& w = c->part[t];
  w.sum = 0.0;
  DataPartition* part = pdata_partition(c->ctx->partitioned_data, t);
  if (!part) {
    nb.header->failed = 1;
    return;
  }
  if (c->rside) {
    if (!normal_rside_equations(c, t, part, &nb)) nb.header->failed = 1;
    return;
  }
  const DataRowLayout& L = c->layout;
  const double* beta = c->theta;
  const int64_t n = part_row_count(part);
  double rr = 0.0;
  for (int64_t j = 0; j < n; ++j) {
    double* row = part_row(part, j);
    double zu = 0.0;
    const int32_t g = normal_row_group(*c, row);
    if (g < 0 || !chain_random_part(*c, row, -1, &zu)) {
      nb.header->failed = 1;
      return;
    }
    const double off = chain_offset(*c, row);
    if (L.missing_slot >= 0 && row[L.missing_slot] >= 0) {
      // A missing response: drawn from N(x beta + Z u + offset, sigma^2) at the
      // current point.
      const double y = chain_dot(row, beta, p) + zu + off + std::sqrt(row_variance(*c, g)) * rv_normal(w.stream);
      row[L.response] = y;
      c->imputed[static_cast<int64_t>(row[L.missing_slot])] = y;
    }
    const double r = row[L.response] - off - zu;
    if (!c->weighted) {
      for (int32_t a = 0; a < p; ++a) nb.rhs[a] += r * row[a];
      rr += r * r;
    } else {
      const double wt = 1.0 / row_variance(*c, g);
      for (int32_t a = 0; a < p; ++a) {
        const double xa = wt * row[a];
        nb.rhs[a] += xa * r;
        double* out = nb.cross + pk_offset(a, 0);
        for (int32_t b = 0; b <= a; ++b) out[b] += xa * row[b];
      }
      rr += wt * r * r;
    }
  }
  if (!std::isfinite(rr)) nb.header->failed = 1;
  w.sum = rr;
}

void smp_pass_random_effects_normal(void* block, void* context) {
  NormalChain* c = chain_of(context);
  const int32_t t = partition_of(block, c);
  if (t < 0) return;
  NormalPartWork& w = c->part[t];
  w.failed = 0;
  w.sum = 0.0;
  const int32_t j = c->current;
  if (normal_rside_coupled(c->rside, j)) {
    // Subjects that share R-side blocks are drawn jointly, set by set.
    if (!normal_rside_coupled_draws(c, t)) w.failed = 1;
    return;
  }
  const NormalStatement& st = c->statements[j];
  const int32_t q = st.q;
  const int64_t e = pk_length(q);
  const int32_t* list = w.subjects[j];
  const int32_t count = w.subject_counts[j];
  for (int32_t k = 0; k < count; ++k) {
    const int64_t s = list[k];
    std::memset(w.precisions + s * e, 0, sizeof(double) * static_cast<size_t>(e));
    std::memset(w.rhs + s * q, 0, sizeof(double) * static_cast<size_t>(q));
  }
  const int32_t p = c->p;
  double ee = 0.0;
  // Rows of the own partition, or of every partition when a subject's rows are
  // spread.
  const int32_t first = st.spread ? 0 : t;
  const int32_t last = st.spread ? c->parts - 1 : t;
  const bool summed = c->rside ? normal_rside_random_sums(c, t, first, last) : row_random_sums(c, t, first, last, &ee);
  if (!summed) {
    w.failed = 1;
    return;
  }
  // Each subject: precision Z'R^-1 Z + G^-1, right-hand side Z'R^-1 e; u ~
  // N(P^-1 b, P^-1).
  const double scale = c->weighted ? 1.0 : 1.0 / c->theta[p];
  double* A = w.draw;
  double* rhs = A + e;
  double* mean = rhs + q;
  double* work = mean + q;
  double quad = 0.0;
  for (int32_t k = 0; k < count; ++k) {
    const int64_t s = list[k];
    const int32_t level = st.subject_level ? st.subject_level[s] : 0;
    if (level < 0 || level >= st.g.levels) {
      w.failed = 1;
      return;
    }
    const double* Gi = st.g.g_inverse + level * e;
    const double* P = w.precisions + s * e;
    const double* b = w.rhs + s * q;
    for (int64_t i = 0; i < e; ++i) A[i] = scale * P[i] + Gi[i];
    for (int32_t i = 0; i < q; ++i) rhs[i] = scale * b[i];
    double* u = c->theta + st.coef_start + s * q;
    smp_draw_from_precision(A, rhs, q, mean, u, w.mask, work, w.stream);
    if (c->fuse_residuals) quad += 2.0 * chain_dot(u, b, q) - smp_quadform(P, u, q);
  }
  // The residuals' squares after the draw: sum (e - z'u)^2 = e'e - 2 u'Z'e +
  // u'Z'Z u per subject.
  w.sum = ee - quad;
  if (!std::isfinite(w.sum)) w.failed = 1;
}

void cov_pass_residuals(void* block, void* context) {
  NormalChain* c = chain_of(context);
  const int32_t t = partition_of(block, c);
  if (t < 0) return;
  NormalPartWork& w = c->part[t];
  w.failed = 0;
  std::memset(w.group_sums, 0, sizeof(double) * static_cast<size_t>(c->rgroups));
  DataPartition* part = pdata_partition(c->ctx->partitioned_data, t);
  if (!part) {
    w.failed = 1;
    return;
  }
  const int64_t n = part_row_count(part);
  for (int64_t j = 0; j < n; ++j) {
    const double* row = part_row(part, j);
    double zu = 0.0;
    const int32_t g = normal_row_group(*c, row);
    if (g < 0 || !chain_random_part(*c, row, -1, &zu)) {
      w.failed = 1;
      return;
    }
    const double r = row[c->layout.response] - chain_offset(*c, row) - chain_dot(row, c->theta, c->p) - zu;
    w.group_sums[g] += r * r;
  }
}

}  // namespace zyl
