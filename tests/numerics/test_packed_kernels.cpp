/*
 * Checks kernels on packed symmetric and lower-triangular matrices, stored by rows with element
 * (i, j) at i (i + 1) / 2 + j for j <= i, against plain sums and dense products. Where the order
 * of additions is part of the contract the comparison is bit for bit; elsewhere a small tolerance
 * is allowed. The parameterized tests repeat their bodies in each kernel mode, while the rank-one
 * guards and the structure and selection tests run once. Output buffers are often filled with a
 * marker first, so that an element wrongly kept or wrongly written shows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "host/abi/types.h"
#include "host/fpx.h"
#include "numerics/packed_kernels.h"
#include "numerics/vector_kernels.h"
#include "test_packed_support.h"

namespace zyl {
namespace {

using test::bits_of;
using test::close_to;
using test::dense_from_lower;
using test::dense_from_sym;
using test::dense_product;
using test::expect_all_close;
using test::sym_at;
using test::transpose;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaNPackedKernels = std::numeric_limits<double>::quiet_NaN();
// Tolerance for results whose order of summation the tests do not pin down; where it is pinned,
// bits_of compares instead.
constexpr double kRel = 1e-13;

// The row dot product's summation order, written against element indices rather than the
// kernels' pointer walk: both paths add the row part in groups of four (two pair sums together,
// then to the total), then one pair and one product.
double reference_row_dot(const double* S, int64_t k, const double* x, int64_t n) {
  // Needed before the first product below, which reads x[0] unconditionally.
  if (n <= 0) return 0.0;
  auto p = [&](int64_t j) { return sym_at(S, k, j) * x[j]; };
  // The row part ends at the diagonal, or at n - 1 for a row beyond the vector's length. With k =
  // 6 and n = 9: product 0, the group 1 to 4, the pair 5 and 6, then 7 and 8 singly.
  const int64_t last = std::min(k, n - 1);
  double total = p(0);
  int64_t j = 1;
  for (; j + 3 <= last; j += 4) total = total + ((p(j) + p(j + 1)) + (p(j + 2) + p(j + 3)));
  for (; j + 1 <= last; j += 2) total = total + (p(j) + p(j + 1));
  if (j <= last) total = total + p(j);
  // Past the diagonal the elements lie in column k of later rows, and their products are added one
  // at a time.
  for (int64_t t = k + 1; t < n; ++t) total = total + p(t);
  return total;
}

class PackedKernels : public test::KernelModeTest {
 protected:
  bool wide() const { return GetParam().wide; }
  // Built with the fixture, so each test in each mode starts from the same seed and its data do
  // not depend on which tests ran before.
  std::mt19937_64 rng_{2024};
};

TEST_P(PackedKernels, SymRowDotFollowsItsPathsOrder) {
  for (int n : {1, 2, 3, 4, 5, 6, 9, 12, 31}) {
    // Four rows more than x has elements, so that k can exceed n - 1 and the kernel must stop at n
    // instead of at the diagonal.
    const auto S = test::random_packed(rng_, n + 4);
    const auto x = test::random_vector(rng_, n, -5, 5);
    for (int k = 0; k < n + 4; ++k) {  // rows beyond n read only their first n elements
      const double got = pk_sym_row_dot(S.data() + pk_offset(k, 0), k, x.data(), n);
      // Equal bits pin the order of the additions; the long double sum below checks separately
      // that the value itself is right, since the reference could share a mistake.
      EXPECT_EQ(bits_of(got), bits_of(reference_row_dot(S.data(), k, x.data(), n)))
          << "n = " << n << ", k = " << k;
      long double want = 0;
      for (int j = 0; j < n; ++j) want += static_cast<long double>(sym_at(S.data(), k, j)) * x[j];
      EXPECT_TRUE(close_to(got, static_cast<double>(want), kRel));
    }
  }
  // With n = 0 neither pointer may be read, so null is accepted.
  EXPECT_EQ(pk_sym_row_dot(nullptr, 0, nullptr, 0), 0.0);
}

TEST_P(PackedKernels, SymRowDotPathsAgreeInTheLastBits) {
  // Row 4 = (1, e, 0, e, 0): pairs added to the total one after the other would lose each 2^-53
  // against 1; the group of four keeps them, on either path.
  const double e = std::ldexp(1.0, -53);
  std::vector<double> S(static_cast<size_t>(pk_length(5)), 0.0);
  const double row4[] = {1, e, 0, e, 0};
  for (int j = 0; j < 5; ++j) S[pk_offset(4, j)] = row4[j];
  const std::vector<double> ones(5, 1.0);
  // The group sums to 2^-52, the spacing of doubles just above 1, so adding it to 1 is exact.
  // Added singly, each 2^-53 would be a tie that rounds back to 1.
  EXPECT_EQ(pk_sym_row_dot(S.data() + pk_offset(4, 0), 4, ones.data(), 5), 1.0 + 2 * e);
}

TEST_P(PackedKernels, OtherRowAndColumnDots) {
  for (int n : {1, 2, 5, 8, 13}) {
    const auto S = test::random_packed(rng_, n);
    const auto T = test::random_packed(rng_, n);
    const auto x = test::random_vector(rng_, 3 * n);
    for (int k = 0; k < n; ++k) {
      double want = 0.0;
      // Strictly left to right: unlike the unstrided kernel, this one does not group its products,
      // and the bit comparison would notice if it did.
      for (int j = 0; j < n; ++j) want = want + sym_at(S.data(), k, j) * x[3 * j];
      EXPECT_EQ(bits_of(pk_sym_row_dot_strided(S.data() + pk_offset(k, 0), k, x.data(), 3, n)), bits_of(want));

      // j runs over the whole order, so the second row is taken from above, at and below the
      // first, and the two diagonals are met in either order.
      for (int j = 0; j < n; ++j) {
        double rows = 0.0;  // one matrix, then two
        double rows2 = 0.0;
        for (int t = 0; t < n; ++t) {
          rows = rows + sym_at(S.data(), k, t) * sym_at(S.data(), j, t);
          rows2 = rows2 + sym_at(S.data(), k, t) * sym_at(T.data(), j, t);
        }
        EXPECT_EQ(bits_of(pk_sym_rows_dot(S.data() + pk_offset(k, 0), k, S.data() + pk_offset(j, 0), j, n)),
                  bits_of(rows));
        EXPECT_EQ(bits_of(pk_sym_rows_dot(S.data() + pk_offset(k, 0), k, T.data() + pk_offset(j, 0), j, n)),
                  bits_of(rows2));
      }

      double col = 0.0;
      // The sum starts at the diagonal. The kernel gets a pointer to S(k, k) but the whole of x,
      // whose elements are still counted from 0.
      for (int t = k; t < n; ++t) col = col + S[pk_offset(t, k)] * x[t];
      EXPECT_EQ(bits_of(pk_lower_col_dot(S.data() + pk_offset(k, k), k, x.data(), n)), bits_of(col));
    }
  }
  double d = 1;
  EXPECT_EQ(pk_sym_row_dot_strided(&d, 0, &d, 1, 0), 0.0);
  EXPECT_EQ(pk_sym_row_dot_strided(&d, 0, &d, 1, -3), 0.0);  // never read as a huge count
  EXPECT_EQ(pk_sym_rows_dot(&d, 0, &d, 0, 0), 0.0);
  EXPECT_EQ(pk_lower_col_dot(&d, 0, &d, 0), 0.0);
}

TEST_P(PackedKernels, ProductsMatchDenseReferences) {
  for (int n : {1, 3, 4, 7}) {
    for (int m : {1, 2, 5}) {
      SCOPED_TRACE(testing::Message() << "n = " << n << ", m = " << m);
      const auto S = test::random_packed(rng_, n);
      const auto B = test::random_packed(rng_, n);
      const auto L = test::random_packed(rng_, n);
      const auto Sd = dense_from_sym(S.data(), n);
      const auto Bd = dense_from_sym(B.data(), n);
      const auto Ld = dense_from_lower(L.data(), n);

      const auto Q = test::random_vector(rng_, static_cast<size_t>(n) * m);
      std::vector<double> out(static_cast<size_t>(n) * m);
      pk_sym_times_dense(S.data(), Q.data(), out.data(), n, m);
      expect_all_close(out, dense_product(Sd, Q, n, n, m), kRel, "S Q");

      const auto P = test::random_vector(rng_, static_cast<size_t>(m) * n);
      std::vector<double> pm(static_cast<size_t>(m) * n);
      pk_dense_times_sym(P.data(), S.data(), pm.data(), m, n);
      expect_all_close(pm, dense_product(P, Sd, m, n, n), kRel, "P S");
      // Writes into the buffer that still holds P S, so the kernel has to overwrite and not add. L
      // is read as zero above its diagonal here, not mirrored.
      pk_dense_times_lower(P.data(), L.data(), pm.data(), m, n);
      expect_all_close(pm, dense_product(P, Ld, m, n, n), kRel, "P L");

      // The product of two symmetric matrices is in general not symmetric, so the result takes a
      // full n by n array instead of a packed one.
      std::vector<double> nn(static_cast<size_t>(n) * n);
      pk_sym_product(S.data(), B.data(), nn.data(), n);
      expect_all_close(nn, dense_product(Sd, Bd, n, n, n), kRel, "A B");

      // An inner dimension different from m, so that mixing up the two would change the result.
      const int k = m + 1;
      const auto A = test::random_vector(rng_, static_cast<size_t>(n) * k);
      const auto C = test::random_vector(rng_, static_cast<size_t>(k) * m);
      std::vector<double> am(static_cast<size_t>(n) * m);
      dense_matmul(A.data(), C.data(), am.data(), n, k, m);
      expect_all_close(am, dense_product(A, C, n, k, m), kRel, "dense");
    }
  }
}

TEST_P(PackedKernels, TriangularTimesVectorKinds) {
  const int n = 6;
  const auto L = test::random_packed(rng_, n);
  const auto x = test::random_vector(rng_, n);
  const auto Ld = dense_from_lower(L.data(), n);
  const auto lx = dense_product(Ld, x, n, n, 1);
  const auto ltx = dense_product(transpose(Ld, n, n), x, n, n, 1);
  struct Case {
    int32_t kind;
    const std::vector<double>* want;
  };
  // Kinds 0 and 3 give L x, and 1 and 2 give L' x. The others also return 0 but must leave the
  // output as it was, which the 99s make visible.
  const Case cases[] = {{0, &lx}, {3, &lx}, {1, &ltx}, {2, &ltx}, {4, nullptr}, {-1, nullptr}};
  for (const Case& c : cases) {
    std::vector<double> out(n, 99.0);
    EXPECT_EQ(pk_tri_times_vec(c.kind, n, L.data(), x.data(), out.data()), 0);
    if (c.want) {
      expect_all_close(out, *c.want, kRel, "kind " + std::to_string(c.kind));
    } else {
      EXPECT_EQ(out, std::vector<double>(n, 99.0)) << "kind " << c.kind;
    }
  }
}

TEST_P(PackedKernels, CongruenceAndSandwich) {
  for (int n : {1, 2, 4, 9}) {
    const auto A = test::random_packed(rng_, n);
    auto S = test::random_packed(rng_, n);
    const auto Ad_lower = dense_from_lower(A.data(), n);
    const auto Ad_sym = dense_from_sym(A.data(), n);
    const auto Sd = dense_from_sym(S.data(), n);
    std::vector<double> work(static_cast<size_t>(n) * n);

    // The second argument is overwritten with the result, so each kernel gets a copy and S
    // survives for the second one. The return value is the first argument.
    auto T = S;
    EXPECT_EQ(pk_tri_congruence(A.data(), T.data(), n, work.data()), A.data());
    const auto want = dense_product(dense_product(Ad_lower, Sd, n, n, n), transpose(Ad_lower, n, n), n, n, n);
    expect_all_close(dense_from_sym(T.data(), n), want, kRel, "A S A'");

    T = S;
    // The same packed A is now read as a full symmetric matrix, where pk_tri_congruence took it as
    // lower triangular.
    EXPECT_EQ(pk_sym_sandwich(A.data(), T.data(), n, work.data()), A.data());
    const auto want2 = dense_product(dense_product(Ad_sym, Sd, n, n, n), Ad_sym, n, n, n);
    expect_all_close(dense_from_sym(T.data(), n), want2, kRel, "A B A");
  }
}

TEST_P(PackedKernels, QuadraticFormStoresOrAccumulates) {
  const int k = 5, m = 3;
  const auto X = test::random_vector(rng_, static_cast<size_t>(k) * m);
  const auto S = test::random_packed(rng_, k);
  const auto want = dense_product(dense_product(transpose(X, k, m), dense_from_sym(S.data(), k), m, k, k), X, m, k, m);
  std::vector<double> work(k);
  std::vector<double> out(static_cast<size_t>(pk_length(m)), 1.5);
  // The last argument scales what out already holds before X' S X is added. With 0 the 1.5s
  // vanish; with 2 in the next call the stored form is doubled and added to once more, which gives
  // 3 times the form.
  pk_quadform_accumulate(X.data(), S.data(), out.data(), k, m, work.data(), 0);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j <= i; ++j) EXPECT_TRUE(close_to(out[pk_offset(i, j)], want[i * m + j], kRel));
  pk_quadform_accumulate(X.data(), S.data(), out.data(), k, m, work.data(), 2);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j <= i; ++j) EXPECT_TRUE(close_to(out[pk_offset(i, j)], 3 * want[i * m + j], kRel));

  // The scalar x' S x of the callers: m = 1, a = 0.
  const auto x = test::random_vector(rng_, k);
  double q = 123;
  // The 123 in q must not reach the result, so a caller may pass an uninitialized scalar when the
  // factor is 0.
  pk_quadform_accumulate(x.data(), S.data(), &q, k, 1, work.data(), 0);
  const auto sx = dense_product(dense_from_sym(S.data(), k), x, k, k, 1);
  EXPECT_TRUE(close_to(q, dense_product(x, sx, 1, k, 1)[0], kRel));
}

TEST_P(PackedKernels, BilinearRowsStoresOrAccumulates) {
  const int r = 4, n = 6;
  auto X = test::random_vector(rng_, static_cast<size_t>(r) * n);
  X[1] = 0.0;  // skipped entries must not change the value
  // Row 1, column 3: a negative zero compares equal to 0, so it is tried alongside the positive
  // one in row 0.
  X[n + 3] = -0.0;
  const auto S = test::random_packed(rng_, n);
  const auto want = dense_product(dense_product(X, dense_from_sym(S.data(), n), r, n, n), transpose(X, r, n), r, n, r);
  std::vector<double> out(static_cast<size_t>(pk_length(r)), -4.0);
  // The factor works as in pk_quadform_accumulate: 0 discards the -4s, and 2 doubles the stored
  // form before it is added again. Here the vectors are the rows of X, not its columns.
  pk_bilinear_rows(X.data(), S.data(), out.data(), r, n, 0);
  for (int i = 0; i < r; ++i)
    for (int j = 0; j <= i; ++j) EXPECT_TRUE(close_to(out[pk_offset(i, j)], want[i * r + j], kRel));
  pk_bilinear_rows(X.data(), S.data(), out.data(), r, n, 2);
  for (int i = 0; i < r; ++i)
    for (int j = 0; j <= i; ++j) EXPECT_TRUE(close_to(out[pk_offset(i, j)], 3 * want[i * r + j], kRel));
}

TEST_P(PackedKernels, BilinearRowsSkipsExactZerosButNotNaN) {
  // S X_0 = (inf, 1); X_1 has 0 (then NaN) where S X_0 is infinite.
  const std::vector<double> S = {1e308, 0, 1};
  // 1e308 * 10 overflows, hence the infinity in S X_0. The second row's 0 meets it: multiplied
  // out, 0 * inf would be NaN, but skipped it leaves out[1] = 1 * 1 = 1.
  std::vector<double> X = {10, 1, 0, 1};
  std::vector<double> out(3);
  pk_bilinear_rows(X.data(), S.data(), out.data(), 2, 2, 0);
  EXPECT_EQ(out[0], kInf);
  EXPECT_EQ(out[1], 1.0);
  EXPECT_EQ(out[2], 1.0);
  // NaN is not equal to 0, so it is not skipped and must come through in the result.
  X[2] = kNaNPackedKernels;
  pk_bilinear_rows(X.data(), S.data(), out.data(), 2, 2, 0);
  EXPECT_TRUE(std::isnan(out[1]));
}

TEST_P(PackedKernels, GramAddsToWhatOutHolds) {
  const int n = 4, k = 7;
  const auto X = test::random_vector(rng_, static_cast<size_t>(n) * k);
  // Starting from a nonzero matrix tells adding from storing; this kernel has no factor for the
  // old contents.
  const auto base = test::random_packed(rng_, n);
  auto out = base;
  pk_add_gram(X.data(), n, k, out.data());
  const auto xxt = dense_product(X, transpose(X, n, k), n, k, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      EXPECT_TRUE(close_to(out[pk_offset(i, j)], base[pk_offset(i, j)] + xxt[i * n + j], kRel));
}

TEST_P(PackedKernels, RankOneUpdate) {
  for (int n : {1, 2, 3, 6, 11}) {
    const auto v = test::random_vector(rng_, n);
    const auto S0 = test::random_packed(rng_, n);
    auto S = S0;
    // Sets a known control word, so that the masks read after the update show what the update
    // left. Orders 1 and 2 must leave them alone.
    fpx_set_control_word(kFpxAllMasked);
    EXPECT_EQ(pk_rank1_update(v.data(), n, -0.7, S.data()), 1);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j)
        EXPECT_TRUE(close_to(S[pk_offset(i, j)], S0[pk_offset(i, j)] + -0.7 * v[i] * v[j], 1e-15));
    // Rows of three or more go through BLAS and leave the post-BLAS masks behind.
    EXPECT_EQ(fpx_control_word() & kFpxMaskBits, n >= 3 ? kFpxBlasAfter : kFpxAllMasked);
  }
}

TEST(PackedRankOne, GuardsLeaveTheMatrixUnchanged) {
  const double missing = missing_value();
  std::vector<double> other_missing = {1, 2, 0};
  const uint64_t other_pattern = 0xFFFF000000000001ull;  // any top-16-ones pattern
  // Copied as bytes, so that exactly these bits reach the vector in place of the 0. The guard has
  // to recognize more patterns than the one missing_value() returns.
  std::memcpy(&other_missing[2], &other_pattern, sizeof(double));
  struct Case {
    std::vector<double> v;
    double a;
  };
  const Case cases[] = {
      {{1, 2, 3}, 0.0},         {{1, 2, 3}, -0.0},     {{1, 2, 3}, missing},
      {{1, missing, 3}, 1.0},   {other_missing, 1.0},
  };
  for (const Case& c : cases) {
    std::vector<double> S = {1, 2, 3, 4, 5, 6};
    // One missing element refuses the whole update: not even the rows before it may have been
    // changed, and the return value of 0 tells the caller so.
    EXPECT_EQ(pk_rank1_update(c.v.data(), 3, c.a, S.data()), 0);
    EXPECT_EQ(S, (std::vector<double>{1, 2, 3, 4, 5, 6}));
  }
  std::vector<double> S(3, 0.0);
  const std::vector<double> v = {0, 2};
  // A zero element is no reason to refuse: the update returns 1, and only S(1, 1) grows, by 2 * 2
  // = 4.
  EXPECT_EQ(pk_rank1_update(v.data(), 2, 1.0, S.data()), 1);
  EXPECT_EQ(S, (std::vector<double>{0, 0, 4}));
}

// The short update without BLAS leaves the bits the BLAS path leaves, over many rows summed into
// one matrix (zeros, signs, exponents far apart, -0 entries); what it refuses stays for that path.
TEST(PackedRankOne, TheShortUpdateLeavesTheBitsOfTheBlasRows) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-30, 30), kind(0, 9);
  for (int n = 1; n < 16; ++n) {
    SCOPED_TRACE(n);
    std::vector<double> by_blas(static_cast<size_t>(n * (n + 1) / 2), 0.0);
    // Adding +0 to -0 gives +0, so these elements reveal a kernel that adds the products of a zero
    // row instead of skipping the row.
    for (size_t k = 0; k < by_blas.size(); k += 3) by_blas[k] = -0.0;
    std::vector<double> short_way = by_blas, unfused = by_blas;
    std::vector<double> v(static_cast<size_t>(n));
    for (int row = 0; row < 500; ++row) {
      for (double& x : v) {
        const int k = kind(rng);
        // One draw in ten is 0, one is -0 and one a rounded integer from -10 to 10; the rest are
        // scaled by powers of two from 2^-30 to 2^30, so that sums round often.
        x = k == 0 ? 0.0 : k == 1 ? -0.0 : k == 2 ? std::round(u(rng) * 10) : std::ldexp(u(rng), exponent(rng));
      }
      ASSERT_EQ(pk_rank1_update(v.data(), n, 1.0, by_blas.data()), 1);
      ASSERT_EQ(pk_rank1_update_short(v.data(), n, short_way.data()), 1);
      for (int i = 0; i < n; ++i) {
        // Also true for -0, so either zero leaves its row of the matrix untouched.
        if (v[static_cast<size_t>(i)] == 0.0) continue;
        for (int j = 0; j <= i; ++j) {
          // The volatile store rounds the product to a double before the addition, which keeps the
          // compiler from fusing the two into one operation with a single rounding.
          volatile double product = v[static_cast<size_t>(i)] * v[static_cast<size_t>(j)];
          unfused[static_cast<size_t>(i * (i + 1) / 2 + j)] += product;
        }
      }
    }
    for (size_t k = 0; k < unfused.size(); ++k) EXPECT_EQ(bits_of(short_way[k]), bits_of(unfused[k])) << k;
    // The short way keeps X'X's bits only where BLAS multiplies and then adds on such rows, as the
    // kernels of the machines we build for do; a BLAS that fuses them would move the last bits.
    const bool blas_unfused = std::equal(by_blas.begin(), by_blas.end(), unfused.begin(),
                                         [](double a, double b) { return bits_of(a) == bits_of(b); });
    // The short update is always held to the separately rounded sums above, and to the BLAS result
    // only if BLAS rounds in that way too.
    if (blas_unfused) {
      for (size_t k = 0; k < by_blas.size(); ++k) EXPECT_EQ(bits_of(short_way[k]), bits_of(by_blas[k])) << k;
    }
  }
  const double missing = missing_value();
  const struct {
    std::vector<double> v;
  } refused[] = {{{1, missing, 3}}, {{1, kInf, 3}}, {{1, 2, kNaNPackedKernels}}, {{1, -1e101, 3}},
                 {std::vector<double>(16, 1.0)}, {{}}};
  for (const auto& c : refused) {
    // The extra element keeps the vector nonempty for the refused order 0 and catches a write past
    // the end of the triangle. Order 16 is refused although its values are ordinary, while 1 to 15
    // were accepted above.
    std::vector<double> S(c.v.size() * (c.v.size() + 1) / 2 + 1, 5.0);
    const auto before = S;
    EXPECT_EQ(pk_rank1_update_short(c.v.data(), static_cast<int32_t>(c.v.size()), S.data()), 0);
    EXPECT_EQ(S, before);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, PackedKernels, ::testing::ValuesIn(test::kKernelModes),
                         test::kernel_mode_name);

// ---- Structure and selection.

TEST(PackedStructure, IdentityAndTrace) {
  // The 7s make sure that the zeros are written too and not assumed. Diagonal elements sit at
  // offsets 0, 2, 5 and 9.
  std::vector<double> I(10, 7.0);
  pk_identity(I.data(), 4);
  EXPECT_EQ(I, (std::vector<double>{1, 0, 1, 0, 0, 1, 0, 0, 0, 1}));
  std::vector<double> untouched(3, 7.0);
  pk_identity(untouched.data(), 0);
  pk_identity(untouched.data(), -2);
  EXPECT_EQ(untouched, std::vector<double>(3, 7.0));

  const std::vector<double> A = {1, 2, 3, 4, 5, 6, 7, 8, 9.5};
  double t = -1;
  // The return value is the order, with a negative one taken as 0, and the sum 1 + 5 + 9.5 goes
  // through the pointer. It is set to 0 even when there is nothing to add.
  EXPECT_EQ(dense_trace(3, A.data(), &t), 3);
  EXPECT_EQ(t, 15.5);
  t = -1;
  EXPECT_EQ(dense_trace(0, A.data(), &t), 0);
  EXPECT_EQ(t, 0.0);
  t = -1;
  EXPECT_EQ(dense_trace(-4, A.data(), &t), 0);
  EXPECT_EQ(t, 0.0);
}

TEST(PackedStructure, GatherReadsUnsortedIndexLists) {
  // S(i, j) = 10 i + j for j <= i.
  std::vector<double> S(static_cast<size_t>(pk_length(4)));
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j <= i; ++j) S[pk_offset(i, j)] = 10 * i + j;
  // Element (1, 0) of the result is S(0, 2), which lies above the diagonal and has to be read as
  // S(2, 0) = 20.
  const int32_t idx[] = {2, 0};
  std::vector<double> out(3);
  EXPECT_EQ(pk_gather(2, idx, out.data(), S.data()), 2);
  EXPECT_EQ(out, (std::vector<double>{22, 20, 0}));
  // A repeated index is allowed and gives repeated rows: the last row is S(3, 3), S(3, 1), S(3, 3)
  // = 33, 31, 33.
  const int32_t idx3[] = {3, 1, 3};
  std::vector<double> out3(6);
  EXPECT_EQ(pk_gather(3, idx3, out3.data(), S.data()), 3);
  EXPECT_EQ(out3, (std::vector<double>{33, 31, 11, 33, 31, 33}));
}

TEST(PackedStructure, MaskKernelsReadTheMaskDifferently) {
  std::vector<double> S(static_cast<size_t>(pk_length(4)));
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j <= i; ++j) S[pk_offset(i, j)] = 10 * i + j;
  std::vector<double> out(10, -1.0);
  // The x counts as selected here, so rows 0 and 1 are kept. The return value is the mask length
  // and not the number selected, as the next mask shows: 4, with two rows kept.
  EXPECT_EQ(pk_select_by_mask(S.data(), out.data(), "1x0", 3), 3);
  EXPECT_EQ(std::vector<double>(out.begin(), out.begin() + 4), (std::vector<double>{0, 10, 11, -1}));
  out.assign(10, -1.0);
  EXPECT_EQ(pk_select_by_mask(S.data(), out.data(), "0101", 4), 4);
  EXPECT_EQ(std::vector<double>(out.begin(), out.begin() + 4), (std::vector<double>{11, 31, 33, -1}));
  EXPECT_EQ(pk_select_by_mask(S.data(), out.data(), "", 0), 0);

  const std::vector<double> src = {5, 6, 7, 8};
  std::vector<double> dst(4, -1.0);
  int32_t count = -9;
  // Here the x does not select; only the 1 does. The number kept comes back through the pointer,
  // and elements of dst beyond it stay as they were.
  vec_compress_by_mask(src.data(), dst.data(), "1x0", 3, &count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(dst, (std::vector<double>{5, -1, -1, -1}));
  vec_compress_by_mask(src.data(), dst.data(), "0111", 4, &count);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(dst, (std::vector<double>{6, 7, 8, -1}));
  vec_compress_by_mask(src.data(), dst.data(), "", -1, &count);
  EXPECT_EQ(count, 0);
}

TEST(PackedStructure, IndexIntersection) {
  const int32_t list[] = {4, 1, 9, 1};
  std::vector<int32_t> out(5, -1);
  // Keeps the list's values that lie in 0 to 4, ascending and without repeats: 9 is out of range
  // and the second 1 is dropped. The return value is the range's size, 5, not the number found.
  EXPECT_EQ(idx_intersect(5, 4, list, out.data()), 5);
  EXPECT_EQ(out, (std::vector<int32_t>{1, 4, -1, -1, -1}));
  out.assign(5, -1);
  EXPECT_EQ(idx_intersect(0, 4, list, out.data()), 0);
  EXPECT_EQ(idx_intersect(3, 0, list, out.data()), 3);
  const int32_t negative[] = {-1, 2, 0};
  // A negative entry is passed over like one that is too large, and must not be used as an index.
  EXPECT_EQ(idx_intersect(3, 3, negative, out.data()), 3);
  EXPECT_EQ(std::vector<int32_t>(out.begin(), out.begin() + 2), (std::vector<int32_t>{0, 2}));
}

}  // namespace
}  // namespace zyl
