// The sweep operator of one pivot, the worker counts and the row ranges of the threaded form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "numerics/packed_kernels.h"
#include "numerics/sweep.h"

// LAPACK from the same OpenBLAS library as the reference inverse. Its packed 'U' storage
// (column-major upper) is the same array as our row-packed lower triangle.
extern "C" {
void dpptrf_(const char* uplo, const int* n, double* ap, int* info, size_t uplo_len);
void dpptri_(const char* uplo, const int* n, double* ap, int* info, size_t uplo_len);
}

namespace zyl {
namespace {

constexpr double kNaNSweep = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfSweep = std::numeric_limits<double>::infinity();

double at(const std::vector<double>& A, int i, int j) { return i >= j ? A[pk_offset(i, j)] : A[pk_offset(j, i)]; }

// A random symmetric positive definite matrix with eigenvalues spread over exp(+-spread).
std::vector<double> random_spd(int n, double spread, std::mt19937_64& rng) {
  std::normal_distribution<double> g;
  std::uniform_real_distribution<double> u(-spread, spread);
  // Q from Gram-Schmidt of a Gaussian matrix, then Q diag Q'.
  std::vector<double> q(static_cast<size_t>(n) * n);
  for (double& v : q) v = g(rng);
  for (int c = 0; c < n; ++c) {
    for (int p = 0; p < c; ++p) {
      double d = 0;
      for (int r = 0; r < n; ++r) d += q[r * n + c] * q[r * n + p];
      for (int r = 0; r < n; ++r) q[r * n + c] -= d * q[r * n + p];
    }
    double s = 0;
    for (int r = 0; r < n; ++r) s += q[r * n + c] * q[r * n + c];
    s = std::sqrt(s);
    for (int r = 0; r < n; ++r) q[r * n + c] /= s;
  }
  std::vector<double> ev(n);
  for (double& e : ev) e = std::exp(u(rng));
  std::vector<double> A(pk_length(n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0;
      for (int t = 0; t < n; ++t) s += q[i * n + t] * ev[t] * q[j * n + t];
      A[pk_offset(i, j)] = s;
    }
  return A;
}

std::vector<double> lapack_inverse(std::vector<double> A, int n) {
  int info = 0;
  dpptrf_("U", &n, A.data(), &info, 1);
  EXPECT_EQ(info, 0);
  dpptri_("U", &n, A.data(), &info, 1);
  EXPECT_EQ(info, 0);
  return A;
}

double max_abs(const std::vector<double>& A) {
  double m = 0;
  for (double v : A) m = std::max(m, std::fabs(v));
  return m;
}

void sweep_all(std::vector<double>& A, int n, std::string& mask, const std::vector<int>& order) {
  std::vector<double> work(n);
  for (int k : order) sweep_pivot(A.data(), k, n, mask.data(), work.data(), 0.0);
}

TEST(SweepPivot, WorkedExamples) {
  {
    std::vector<double> A = {2, 0, 4};
    std::string mask = "00";
    std::vector<double> work(2);
    sweep_pivot(A.data(), 0, 2, mask.data(), work.data(), 0.0);
    EXPECT_EQ(A, (std::vector<double>{0.5, 0, 4}));
    EXPECT_EQ(mask, "10");
    sweep_pivot(A.data(), 1, 2, mask.data(), work.data(), 0.0);
    EXPECT_EQ(A, (std::vector<double>{0.5, 0, 0.25}));
    EXPECT_EQ(mask, "11");
  }
  {
    std::vector<double> A = {2, 1, 2};
    std::string mask = "00";
    std::vector<double> work(2, 99.0);
    sweep_pivot(A.data(), 0, 2, mask.data(), work.data(), 0.0);
    EXPECT_EQ(A, (std::vector<double>{0.5, 0.5, 1.5}));
    EXPECT_EQ(mask, "10");
    EXPECT_EQ(work, (std::vector<double>{0.0, 1.0}));  // w_k = 0, w_1 = A(1, 0)
    sweep_pivot(A.data(), 1, 2, mask.data(), work.data(), 0.0);
    EXPECT_NEAR(A[0], 2.0 / 3, 1e-15);
    EXPECT_NEAR(A[1], -1.0 / 3, 1e-15);
    EXPECT_NEAR(A[2], 2.0 / 3, 1e-15);
    EXPECT_EQ(mask, "11");
  }
}

TEST(SweepPivot, ToleranceDecidesWhetherThePivotIsSwept) {
  struct Case {
    double pivot, tol;
    bool swept;
  };
  const Case cases[] = {
      {1e-9, 1e-9, false},  {-2.0, 1e-9, false}, {2e-9, 1e-9, true},   {-2.0, -1e-9, true},
      {-1e-10, -1e-9, false}, {0.0, 0.0, false},   {1.0, kNaNSweep, true},    {kNaNSweep, 1e-9, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pivot " << c.pivot << " tol " << c.tol);
    std::vector<double> A = {c.pivot, 0.5, 3.0};
    const std::vector<double> before = A;
    std::string mask = "00";
    std::vector<double> work = {7.0, 7.0};
    sweep_pivot(A.data(), 0, 2, mask.data(), work.data(), c.tol);
    EXPECT_EQ(mask[0] == '1', c.swept);
    if (!c.swept) {
      EXPECT_EQ(A, before);
      EXPECT_EQ(work, (std::vector<double>{7.0, 7.0}));  // work untouched by a skip
    }
  }
  // A zero pivot with a NaN tolerance is swept into infinities.
  std::vector<double> A = {0.0, 1.0, 3.0};
  std::string mask = "00";
  std::vector<double> work(2);
  sweep_pivot(A.data(), 0, 2, mask.data(), work.data(), kNaNSweep);
  EXPECT_EQ(mask, "10");
  EXPECT_EQ(A[0], kInfSweep);
}

TEST(SweepPivot, PivotOutsideTheMatrixChangesNothing) {
  std::vector<double> A = {2, 1, 2};
  std::string mask = "00";
  std::vector<double> work(2);
  for (int k : {-1, 2, 100}) sweep_pivot(A.data(), k, 2, mask.data(), work.data(), 0.0);
  EXPECT_EQ(A, (std::vector<double>{2, 1, 2}));
  EXPECT_EQ(mask, "00");
}

TEST(SweepPivot, SweepingEveryPivotGivesTheInverse) {
  std::mt19937_64 rng(11);
  for (int n : {1, 2, 3, 5, 8, 17, 40, 97}) {
    for (double spread : {0.5, 4.0}) {
      SCOPED_TRACE(testing::Message() << "n " << n << " spread " << spread);
      const std::vector<double> A0 = random_spd(n, spread, rng);
      const std::vector<double> ref = lapack_inverse(A0, n);
      // Pivot order must not matter: natural, reversed and shuffled.
      std::vector<int> order(n);
      for (int i = 0; i < n; ++i) order[i] = i;
      std::vector<std::vector<int>> orders = {order, std::vector<int>(order.rbegin(), order.rend())};
      std::shuffle(order.begin(), order.end(), rng);
      orders.push_back(order);
      // Condition number is at most exp(2 spread); allow that times a few hundred ulps.
      const double tol = 500 * std::numeric_limits<double>::epsilon() * std::exp(2 * spread) * n * max_abs(ref);
      for (const auto& o : orders) {
        std::vector<double> A = A0;
        std::string mask(n, '0');
        sweep_all(A, n, mask, o);
        EXPECT_EQ(mask, std::string(n, '1'));
        for (size_t i = 0; i < A.size(); ++i) ASSERT_NEAR(A[i], ref[i], tol) << "element " << i;
      }
    }
  }
}

TEST(SweepPivot, PartialSweepGivesTheBlockInverseRegressionAndSchurComplement) {
  std::mt19937_64 rng(12);
  const int n = 7;
  const std::vector<double> A0 = random_spd(n, 1.0, rng);
  const std::vector<int> K = {1, 4, 5};
  std::vector<double> A = A0;
  std::string mask(n, '0');
  sweep_all(A, n, mask, K);
  EXPECT_EQ(mask, "0100110");
  // Reference: inverse of the K block by LAPACK, then the products in plain arithmetic.
  const int m = static_cast<int>(K.size());
  std::vector<double> AKK(pk_length(m));
  for (int a = 0; a < m; ++a)
    for (int b = 0; b <= a; ++b) AKK[pk_offset(a, b)] = at(A0, K[a], K[b]);
  const std::vector<double> inv = lapack_inverse(AKK, m);
  auto inv_at = [&](int a, int b) { return at(inv, a, b); };
  std::vector<int> rest;
  for (int i = 0; i < n; ++i) {
    if (std::find(K.begin(), K.end(), i) == K.end()) rest.push_back(i);
  }
  for (int a = 0; a < m; ++a)
    for (int b = 0; b < m; ++b) EXPECT_NEAR(at(A, K[a], K[b]), inv_at(a, b), 1e-12);
  for (int r : rest) {
    for (int a = 0; a < m; ++a) {
      double reg = 0;  // A_rK A_KK^-1
      for (int b = 0; b < m; ++b) reg += at(A0, r, K[b]) * inv_at(b, a);
      // The stored triangle holds the lower half of the swept matrix [inv, -inv A_Kr; A_rK inv,
      // Schur]: the sign depends on whether the swept index is the row or the column.
      const double sign = r > K[a] ? 1.0 : -1.0;
      EXPECT_NEAR(at(A, r, K[a]), sign * reg, 1e-12);
    }
    for (int s : rest) {
      double schur = at(A0, r, s);
      for (int a = 0; a < m; ++a)
        for (int b = 0; b < m; ++b) schur -= at(A0, r, K[a]) * inv_at(a, b) * at(A0, K[b], s);
      EXPECT_NEAR(at(A, r, s), schur, 1e-12);
    }
  }
}

TEST(SweepPivot, SweepingAPivotAgainRestoresMatrixAndMask) {
  std::mt19937_64 rng(13);
  const int n = 12;
  const std::vector<double> A0 = random_spd(n, 2.0, rng);
  std::vector<double> A = A0;
  std::string mask(n, '0');
  std::vector<double> work(n);
  // Sweep a few pivots, then each once more in another order.
  const std::vector<int> forward = {3, 0, 11, 7, 5};
  const std::vector<int> back = {7, 3, 5, 11, 0};
  for (int k : forward) sweep_pivot(A.data(), k, n, mask.data(), work.data(), 0.0);
  EXPECT_EQ(mask, "100101010001");
  for (int k : back) sweep_pivot(A.data(), k, n, mask.data(), work.data(), 0.0);
  EXPECT_EQ(mask, std::string(n, '0'));
  for (size_t i = 0; i < A.size(); ++i) EXPECT_NEAR(A[i], A0[i], 1e-12 * max_abs(A0)) << i;
}

TEST(SweepWorkers, CountDependsOnOrderAndConfiguration) {
  struct Case {
    int32_t order, threads;
    bool use;
    int32_t expected;
  };
  const Case cases[] = {
      {199, 8, false, 0}, {200, 8, false, 2}, {399, 8, false, 2}, {400, 8, false, 4},
      {999, 8, false, 4}, {1000, 8, false, 8}, {1000, 0, false, 0}, {1000, -3, false, 0},
      {5, 3, true, 3},    {450, 1, true, 1},   {450, 0, true, 0},   {2000, 16, false, 16},
  };
  for (const Case& c : cases) {
    SweepRequest r{};
    r.order = c.order;
    r.thread_count = c.threads;
    r.use_thread_count = c.use ? 1 : 0;
    EXPECT_EQ(sweep_worker_count(&r), c.expected) << "order " << c.order << " threads " << c.threads;
  }
}

TEST(SweepWorkers, RangesCoverTheRowsWithAboutEqualWork) {
  int32_t b[8];
  sweep_cut_ranges(400, 4, b);
  EXPECT_EQ(std::vector<int32_t>(b, b + 8), (std::vector<int32_t>{0, 200, 200, 282, 282, 346, 346, 400}));
  for (int n : {1, 3, 200, 450, 1000, 4097}) {
    for (int t : {1, 2, 3, 4, 7, 16}) {
      std::vector<int32_t> r(2 * t);
      sweep_cut_ranges(n, t, r.data());
      EXPECT_EQ(r.front(), 0);
      EXPECT_EQ(r.back(), n);
      const double total = 0.5 * n * (n + 1.0);
      for (int i = 0; i < t; ++i) {
        EXPECT_LE(r[2 * i], r[2 * i + 1]);
        if (i > 0) {
          EXPECT_EQ(r[2 * i], r[2 * i - 1]);
        }
        // Elements in the range's rows against an equal share: the cuts are truncated to whole
        // rows, so each end may be off by one row of at most n elements.
        const double a = r[2 * i], e = r[2 * i + 1];
        const double work = 0.5 * (e * (e + 1) - a * (a + 1));
        EXPECT_NEAR(work, total / t, 2.0 * n) << "n " << n << " t " << t << " range " << i;
      }
    }
  }
}

}  // namespace
}  // namespace zyl
