/*
 * Evaluates the multivariate normal log density through a Cholesky factor, and draws from the
 * distribution given such a factor. A density runs in two steps on one work record: mvn_log_norm
 * factors the covariance and sets the constant, then mvn_quadform solves against that factor and
 * adds the constant, so their order is fixed. The pool form of mvn_log_density only obtains work
 * space and passes it to the scratch form.
 */
#include "numerics/mvn.h"

#include <cstring>

#include "host/abi/objects.h"
#include "host/abi/types.h"
#include "host/binding.h"
#include "numerics/cholesky.h"
#include "numerics/packed_kernels.h"
#include "numerics/vector_kernels.h"
#include "rng/rng_stream.h"

namespace zyl {

namespace {

constexpr double kHalfLogTwoPi = 0.9189385332046728;
}  // namespace

int32_t mvn_log_norm(MvnDensityWork* work) {
  PackedCholesky* rec = work->cholesky;
  if (pk_logdet(rec) != 0) return kMvnNotPositiveDefinite;
  // For n = 2 and a unit covariance the log determinant is 0 and the constant is -1.8379.
  work->constant = (-0.5 * rec->log_determinant) - (static_cast<double>(rec->order) * kHalfLogTwoPi);
  return 0;
}

int32_t mvn_quadform(MvnDensityWork* work) {
  const int32_t n = work->cholesky->order;
  double* d = work->difference;
  vec_add_scaled(d, work->point, work->mean, n, -1.0);
  // Solves L z = x - m in place. As S = L L', the squared length of z equals (x - m)' S^-1 (x -
  // m), so no inverse is formed.
  pk_forward_solve(n, work->cholesky->factor, d);
  const double q = vec_dot_blas(d, d, n);
  work->result = (-0.5 * q) + work->constant;
  return 0;
}

// Room for the difference, a copy of S and the factor, in that order: n = 3 needs 3 + 2 * 6 = 15
// doubles.
int64_t mvn_density_scratch(int32_t n) { return n > 0 ? n + 2 * pk_length(n) : 0; }

double mvn_log_density(const double* x, const double* m, const double* S, int32_t n, double* scratch) {
  if (n <= 0 || !x || !m || !S || !scratch) return missing_value();
  const int64_t length = pk_length(n);
  double* difference = scratch;
  double* block = scratch + n;
  // The record works on a copy, so the caller's S is left as it was.
  std::memcpy(block, S, static_cast<size_t>(length) * sizeof(double));
  PackedCholesky rec{};
  rec.order = n;
  rec.source = block;
  rec.factor = block + length;
  MvnDensityWork work{};
  work.point = x;
  work.mean = m;
  work.difference = difference;
  work.cholesky = &rec;
  if (mvn_log_norm(&work) != 0) return missing_value();
  if (mvn_quadform(&work) != 0) return missing_value();
  return work.result;
}

double mvn_log_density(const double* x, const double* m, const double* S, int32_t n) {
  if (n <= 0 || !x || !m || !S) return missing_value();
  HostEnvironment* env = current_environment();
  if (!env || !env->create_pool) return missing_value();
  PoolParams params{};
  params.flags = kPoolFlagsWork;
  MemoryPool* pool = env->create_pool(env, &params, 0, "WORKPOOL");
  if (!pool) return missing_value();
  auto* scratch = static_cast<double*>(
      pool->allocate(pool, static_cast<size_t>(mvn_density_scratch(n)) * sizeof(double), kPoolZeroFill));
  // A failed allocation still reaches the destroy below, and the value is taken out before the
  // pool goes.
  const double value = scratch ? mvn_log_density(x, m, S, n, scratch) : missing_value();
  pool->destroy(pool);
  return value;
}

int32_t rv_mvn_packed(const double* mean, const double* L, double* out, double* z, int32_t n, RngStream* stream) {
  // Tested before the stream, so an empty draw succeeds even with a null stream.
  if (n <= 0) return 0;
  auto normal = stream ? stream->variates.normal : nullptr;
  if (!normal) return 1;
  for (int64_t i = 0; i < n; ++i) {
    z[i] = normal(stream);
    const double* row = L + pk_offset(i, 0);
    double sum = 0.0;
    // Row i of the lower triangle reaches only z[0] to z[i], all drawn by now, so one pass is
    // enough. With rows (2) and (1, 3), z = (1, -1) and zero mean, out is (2, -2).
    for (int64_t j = 0; j <= i; ++j) sum += row[j] * z[j];
    out[i] = sum + mean[i];
  }
  return 0;
}

}  // namespace zyl
