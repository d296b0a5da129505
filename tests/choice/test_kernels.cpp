// The choice samplers' small kernels against plain dense arithmetic, and the effect equality test.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "choice/kernels.h"
#include "choice/kernels_dispatch.h"
#include "numerics/cpu_dispatch.h"

namespace zyl {
namespace {

// Runs each kernel on small seeded matrices and checks the output against a plain triple loop or
// hand-written values. Inputs come from one generator whose fixed seed repeats the same numbers on
// every run, and packed triangles are expanded to dense form so that the reference loops need no
// packed indexing. Dense matrices are row-major throughout. Sums are compared within 1e-13, since
// the order of additions may differ, while copies and the comparison of the two processor builds
// must match exactly.
std::vector<double> random_matrix(int rows, int cols, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-2, 2);
  std::vector<double> m(static_cast<size_t>(rows) * cols);
  for (double& v : m) v = u(g);
  return m;
}

// The dense n x n lower triangle of a packed matrix (zeros above).
std::vector<double> unpack_lower(const std::vector<double>& p, int n) {
  std::vector<double> d(static_cast<size_t>(n) * n, 0.0);
  // Row i of the packed triangle starts at i(i+1)/2, after the 1 + 2 + ... + i entries of the rows
  // above it: element (2, 1) is at 3 + 1 = 4.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) d[i * n + j] = p[i * (i + 1) / 2 + j];
  return d;
}

TEST(ChoiceKernels, StridedCopyAndTranspose) {
  std::vector<double> src = {1, 2, 3, 4, 5, 6, 7};
  std::vector<double> dst(3, -1);
  // The stride comes before the count: elements 0, 3 and 6 hold 1, 4 and 7, which halve to 0.5, 2
  // and 3.5.
  ch_vec_scaled_strided_copy(dst.data(), src.data(), 3, 3, 0.5);
  EXPECT_EQ(dst, (std::vector<double>{0.5, 2, 3.5}));
  // A count of 0 must leave the destination as it was, whatever the scale.
  ch_vec_scaled_strided_copy(dst.data(), src.data(), 3, 0, 9);
  EXPECT_EQ(dst, (std::vector<double>{0.5, 2, 3.5}));

  std::vector<double> a = random_matrix(3, 5, 1), t(15);
  ch_mat_transpose_copy(a.data(), t.data(), 3, 5);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 5; ++j) EXPECT_EQ(t[j * 3 + i], a[i * 5 + j]);
}

TEST(ChoiceKernels, PackLowerReadsOnlyTheLowerTriangle) {
  const int n = 4;
  std::vector<double> a = random_matrix(n, n, 2);
  // NaN equals nothing, itself included, so one upper entry copied into the packed result would
  // fail the comparison below.
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) a[i * n + j] = std::nan("");
  std::vector<double> p(n * (n + 1) / 2);
  ch_pk_pack_lower(a.data(), p.data(), n);
  std::vector<double> back = unpack_lower(p, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) EXPECT_EQ(back[i * n + j], a[i * n + j]);
}

TEST(ChoiceKernels, CrossProductAddsXtX) {
  const int rows = 7, n = 5;
  std::vector<double> x = random_matrix(rows, n, 3);
  x[2 * n + 1] = 0;  // zero entries are skipped, not mistaken
  // Starting from 1 rather than 0 tells adding to the triangle apart from overwriting it.
  std::vector<double> s(n * (n + 1) / 2, 1.0);
  ch_pk_crossprod_add(x.data(), rows, n, s.data());
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double expected = 1.0;
      for (int r = 0; r < rows; ++r) expected += x[r * n + i] * x[r * n + j];
      EXPECT_NEAR(s[i * (i + 1) / 2 + j], expected, 1e-13);
    }
}

TEST(ChoiceKernels, TriangleTimesColumnsAndRows) {
  const int n = 4, m = 3, rows = 5;
  std::vector<double> l = random_matrix(1, n * (n + 1) / 2, 4);
  // The zeros above the diagonal let the reference loops run k over all n columns.
  std::vector<double> dense = unpack_lower(l, n);
  // The reference sums start at 0, so a kernel that added to the -7 already in the output would
  // fail.
  std::vector<double> b = random_matrix(n, m, 5), out(n * m, -7);
  ch_pk_tri_times_columns(l.data(), b.data(), out.data(), n, m);
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < m; ++c) {
      double expected = 0;
      for (int k = 0; k < n; ++k) expected += dense[i * n + k] * b[k * m + c];
      EXPECT_NEAR(out[i * m + c], expected, 1e-13);
    }
  // With either dimension 0 there is no output element, so nothing may be written.
  std::vector<double> untouched(6, 42.0);
  ch_pk_tri_times_columns(l.data(), b.data(), untouched.data(), n, 0);
  ch_pk_tri_times_columns(l.data(), b.data(), untouched.data(), 0, m);
  EXPECT_EQ(untouched, std::vector<double>(6, 42.0));

  std::vector<double> p = random_matrix(rows, n, 6), out2(rows * n);
  ch_pk_tri_times_rows(p.data(), l.data(), out2.data(), rows, n);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < n; ++j) {
      double expected = 0;  // (P L')[i, j] = sum over k of P[i, k] L[j, k]
      for (int k = 0; k < n; ++k) expected += p[i * n + k] * dense[j * n + k];
      EXPECT_NEAR(out2[i * n + j], expected, 1e-13);
    }
}

// Both processor builds give the same bits.
TEST(ChoiceKernels, BuildsAgreeBitForBit) {
  if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
  // Each size leaves 1 over when divided by 4, the number of doubles in an AVX2 register, so no
  // dimension is a whole number of registers.
  const int rows = 37, n = 13, m = 5;
  std::vector<double> x = random_matrix(rows, n, 8), s1(n * (n + 1) / 2, 0.25), s2 = s1;
  choice_kernel_table_generic().crossprod_add(x.data(), rows, n, s1.data());
  choice_kernel_table_avx2().crossprod_add(x.data(), rows, n, s2.data());
  EXPECT_EQ(s1, s2);
  std::vector<double> l = random_matrix(1, n * (n + 1) / 2, 9), b = random_matrix(n, m, 10), o1(n * m), o2(n * m);
  choice_kernel_table_generic().tri_times_columns(l.data(), b.data(), o1.data(), n, m);
  choice_kernel_table_avx2().tri_times_columns(l.data(), b.data(), o2.data(), n, m);
  EXPECT_EQ(o1, o2);
}

TEST(ChoiceKernels, IndexSetsEqual) {
  int32_t c1[] = {1, 2}, x1[] = {3}, n1[] = {4, 5}, b1[] = {6, 7};
  int32_t b2[] = {6, 8};
  EffectNode a{}, b{};
  a.continuous_count = 2, a.continuous = c1;
  a.crossed_count = 1, a.crossed = x1;
  a.nested_count = 2, a.nested = n1;
  a.by_value_count = 2, a.by_value = b1;
  // The copy shares the arrays of a, so each change to b below tests one difference alone.
  b = a;
  EXPECT_EQ(ch_index_sets_equal(&a, &b), 1);
  b.by_value = b2;  // equal counts, one element differs in the last list
  EXPECT_EQ(ch_index_sets_equal(&a, &b), 0);
  b.by_value = b1;
  // The shared array still starts with the same element, so only the count tells the lists apart.
  b.nested_count = 1;
  EXPECT_EQ(ch_index_sets_equal(&a, &b), 0);
  EXPECT_EQ(ch_index_sets_equal(&a, nullptr), 0);
  // Zeroed nodes have four empty lists, which count as equal.
  EffectNode empty1{}, empty2{};
  EXPECT_EQ(ch_index_sets_equal(&empty1, &empty2), 1);
}

}  // namespace
}  // namespace zyl
