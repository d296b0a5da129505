// Shared helpers of the vector, packed-matrix and factorisation tests: the four kernel modes
// (generic or AVX2 build, 128-bit or 256-bit path), random inputs, dense references.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "host/abi/task.h"
#include "host/binding.h"
#include "host/fpx.h"
#include "numerics/cpu_dispatch.h"
#include "numerics/packed_kernels.h"

extern "C" void openblas_set_num_threads(int threads);

namespace zyl::test {

struct KernelMode {
  const char* name;
  bool avx2_build;
  bool wide;
};

inline const KernelMode kKernelModes[] = {
    {"GenericNarrow", false, false},
    {"GenericWide", false, true},
    {"Avx2Narrow", true, false},
    {"Avx2Wide", true, true},
};

inline void PrintTo(const KernelMode& m, std::ostream* os) { *os << m.name; }

inline std::string kernel_mode_name(const ::testing::TestParamInfo<KernelMode>& info) {
  return info.param.name;
}

inline uint64_t bits_of(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

// Selects a build at the "first call" and then sets the per-call feature bit; restores the
// module's feature word and forgets the choice afterwards.
class KernelModeTest : public ::testing::TestWithParam<KernelMode> {
 protected:
  void SetUp() override {
    openblas_set_num_threads(1);
    saved_features_ = g_module.cpu_features;
    const KernelMode& m = GetParam();
    if (m.avx2_build && !cpu_has_avx2()) GTEST_SKIP() << "processor without AVX2";
    kernel_dispatch_reset();
    g_module.cpu_features = m.avx2_build ? kCpuWideVectors : 0u;
    (void)kernels();
    ASSERT_EQ(kernel_build(), m.avx2_build ? KernelBuild::kAvx2 : KernelBuild::kGeneric);
    g_module.cpu_features = m.wide ? kCpuWideVectors : 0u;
  }
  void TearDown() override {
    g_module.cpu_features = saved_features_;
    kernel_dispatch_reset();
    fpx_set_control_word(kFpxAllMasked);
  }
  uint32_t saved_features_ = 0;
};

inline std::vector<double> random_vector(std::mt19937_64& rng, size_t n, double lo = -1.0,
                                         double hi = 1.0) {
  std::uniform_real_distribution<double> u(lo, hi);
  std::vector<double> v(n);
  for (double& x : v) x = u(rng);
  return v;
}

// S(i, j) of a packed symmetric matrix.
inline double sym_at(const double* S, int64_t i, int64_t j) {
  return i >= j ? S[pk_offset(i, j)] : S[pk_offset(j, i)];
}
// L(i, j) of a packed lower-triangular matrix (0 above the diagonal).
inline double lower_at(const double* L, int64_t i, int64_t j) {
  return j <= i ? L[pk_offset(i, j)] : 0.0;
}

inline std::vector<double> dense_from_sym(const double* S, int n) {
  std::vector<double> d(static_cast<size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) d[static_cast<size_t>(i) * n + j] = sym_at(S, i, j);
  return d;
}
inline std::vector<double> dense_from_lower(const double* L, int n) {
  std::vector<double> d(static_cast<size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) d[static_cast<size_t>(i) * n + j] = lower_at(L, i, j);
  return d;
}

// Dense product in long double, row-major: (r x k) times (k x c).
inline std::vector<double> dense_product(const std::vector<double>& a, const std::vector<double>& b,
                                         int r, int k, int c) {
  std::vector<double> out(static_cast<size_t>(r) * c);
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < c; ++j) {
      long double s = 0;
      for (int t = 0; t < k; ++t)
        s += static_cast<long double>(a[static_cast<size_t>(i) * k + t]) * b[static_cast<size_t>(t) * c + j];
      out[static_cast<size_t>(i) * c + j] = static_cast<double>(s);
    }
  return out;
}

inline std::vector<double> transpose(const std::vector<double>& a, int r, int c) {
  std::vector<double> t(a.size());
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < c; ++j) t[static_cast<size_t>(j) * r + i] = a[static_cast<size_t>(i) * c + j];
  return t;
}

// A random symmetric positive definite matrix B B' + n I, packed.
inline std::vector<double> random_spd(std::mt19937_64& rng, int n) {
  std::vector<double> b = random_vector(rng, static_cast<size_t>(n) * n);
  std::vector<double> bbt = dense_product(b, transpose(b, n, n), n, n, n);
  std::vector<double> s(static_cast<size_t>(pk_length(n)));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) s[pk_offset(i, j)] = bbt[static_cast<size_t>(i) * n + j] + (i == j ? n : 0);
  return s;
}

inline std::vector<double> random_packed(std::mt19937_64& rng, int n) {
  return random_vector(rng, static_cast<size_t>(pk_length(n)));
}

// Relative closeness scaled by the magnitude of the reference (or 1 for small values).
inline ::testing::AssertionResult close_to(double got, double want, double rel) {
  const double tol = rel * std::fmax(1.0, std::fabs(want));
  if (std::fabs(got - want) <= tol) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << got << " differs from " << want << " by "
                                       << std::fabs(got - want) << " (tolerance " << tol << ")";
}

inline void expect_all_close(const std::vector<double>& got, const std::vector<double>& want,
                             double rel, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(close_to(got[i], want[i], rel)) << what << " [" << i << "]";
}

}  // namespace zyl::test
