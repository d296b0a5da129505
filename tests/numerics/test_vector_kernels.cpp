/*
 * Checks the dense vector kernels for result bits, order of additions, length and zero-factor edge
 * cases, and the floating-point control word they leave. One group fixes how a CPU build is
 * chosen, one compares the generic and AVX2 tables directly, one runs the public vec_ functions in
 * each kernel mode, and the last covers the handling of exceptions around BLAS. The tests share
 * global state: the CPU feature word, the cached build choice, the control word and a running
 * count of raises. So tests that look at the word or the raises load a known word first or compare
 * the raise count with one taken just before the call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "host/abi/types.h"
#include "host/fpx.h"
#include "numerics/cpu_dispatch.h"
#include "numerics/vector_kernels.h"
#include "test_packed_support.h"

namespace zyl {
namespace {

using test::bits_of;
using test::close_to;
using test::KernelModeTest;

constexpr double kInfVectorKernels = std::numeric_limits<double>::infinity();
constexpr double kNaNVectorKernels = std::numeric_limits<double>::quiet_NaN();
const double kEpsVectorKernels = std::ldexp(1.0, -53);  // half an ulp of 1

// The pairwise-then-sequential order, written out independently.
double reference_dot(const std::vector<double>& x, const std::vector<double>& y, size_t n) {
  double total = 0.0;
  size_t i = 0;
  // Writing the bound as i + 1 < n instead of i < n - 1 matters because n is unsigned: for n = 0
  // the subtraction would wrap to a huge value, while 1 < 0 ends the loop at once.
  for (; i + 1 < n; i += 2) {
    const double pair = x[i] * y[i] + x[i + 1] * y[i + 1];
    total = total + pair;
  }
  // An odd length leaves one product without a partner, and it joins the total last. For n = 5 the
  // order is ((p0+p1) + (p2+p3)) + p4, starting from 0.
  if (i < n) total = total + x[i] * y[i];
  return total;
}

// ---- Build selection.

class KernelDispatch : public ::testing::Test {
 protected:
  // The feature word is global to the process, so it is saved here and put back for the tests that
  // follow.
  void SetUp() override { saved_ = g_module.cpu_features; }
  void TearDown() override {
    g_module.cpu_features = saved_;
    // Restoring the word is not enough, because the build chosen during the test stays cached. The
    // reset has to come too, so that the next kernel_build() decides again.
    kernel_dispatch_reset();
  }
  uint32_t saved_ = 0;
};

// Every feature bit but the wide one is set, so no other bit may lead to the AVX2 build, even on a
// processor that has it.
TEST_F(KernelDispatch, FeatureWordWithoutWideBitChoosesGenericBuild) {
  kernel_dispatch_reset();
  g_module.cpu_features = 0xFFFFFFFFu & ~kCpuWideVectors;
  EXPECT_EQ(kernel_build(), KernelBuild::kGeneric);
}

// Two conditions must hold together: the bit in the feature word and the processor's own support.
// The expected value follows the machine, so the test needs no skip on older processors.
TEST_F(KernelDispatch, WideBitChoosesAvx2BuildOnlyWhenTheProcessorHasIt) {
  kernel_dispatch_reset();
  g_module.cpu_features = kCpuWideVectors;
  EXPECT_EQ(kernel_build(), cpu_has_avx2() ? KernelBuild::kAvx2 : KernelBuild::kGeneric);
}

// Clearing the word after the first kernel_build() must change nothing until the reset, which
// shows that the choice is made on the first query and then kept. Code that edits cpu_features
// must therefore reset before it expects another build.
TEST_F(KernelDispatch, ChoiceIsMadeOnceUntilReset) {
  if (!cpu_has_avx2()) GTEST_SKIP() << "processor without AVX2";
  kernel_dispatch_reset();
  g_module.cpu_features = kCpuWideVectors;
  EXPECT_EQ(kernel_build(), KernelBuild::kAvx2);
  g_module.cpu_features = 0;
  EXPECT_EQ(kernel_build(), KernelBuild::kAvx2);
  kernel_dispatch_reset();
  EXPECT_EQ(kernel_build(), KernelBuild::kGeneric);
}

// Both builds must compute the same bits for every loop and both paths.
TEST(KernelBuilds, AgreeBitForBit) {
  if (!cpu_has_avx2()) GTEST_SKIP() << "processor without AVX2";
  const KernelTable& g = kernel_table_generic();
  const KernelTable& a = kernel_table_avx2();
  std::mt19937_64 rng(11);
  for (int n = 0; n <= 37; ++n) {
    SCOPED_TRACE(n);
    // The buffer serves several layouts at once: packed rows up to k = n, which is why the length
    // is asked for order n + 1, and strided reads at step 3 that reach index 3(n - 1). The 8 keeps
    // it non-empty for n = 0.
    const size_t big = static_cast<size_t>(pk_length(n + 1)) + 3 * static_cast<size_t>(n) + 8;
    std::vector<double> x = test::random_vector(rng, big, -3, 3);
    std::vector<double> y = test::random_vector(rng, big, -3, 3);
    const double s = test::random_vector(rng, 1, -2, 2)[0];
    EXPECT_EQ(bits_of(g.dot(x.data(), y.data(), n)), bits_of(a.dot(x.data(), y.data(), n)));
    EXPECT_EQ(bits_of(g.dot_strided(x.data(), 3, y.data(), n)), bits_of(a.dot_strided(x.data(), 3, y.data(), n)));
    for (bool wide : {false, true}) {
      for (int k = 0; k <= n; ++k) {
        const double* row = x.data() + pk_offset(k, 0);
        EXPECT_EQ(bits_of(g.sym_row_dot(row, k, y.data(), n, wide)),
                  bits_of(a.sym_row_dot(row, k, y.data(), n, wide)));
      }
      // One slot more than n is allotted and starts at zero in both vectors. Whole vectors are
      // compared, so a build that wrote past n would differ from one that did not.
      std::vector<double> o1(n + 1), o2(n + 1);
      g.add(o1.data(), x.data(), y.data(), n, wide);
      a.add(o2.data(), x.data(), y.data(), n, wide);
      EXPECT_EQ(o1, o2);
    }
    // Here k stops at n - 1, unlike the loop above, since lower_col_dot starts from the diagonal
    // entry (k, k), which a matrix of order n has just for k < n.
    for (int k = 0; k < n; ++k) {
      const double* rk = x.data() + pk_offset(k, 0);
      const double* r0 = x.data();
      EXPECT_EQ(bits_of(g.sym_row_dot_strided(rk, k, y.data(), 2, n)),
                bits_of(a.sym_row_dot_strided(rk, k, y.data(), 2, n)));
      EXPECT_EQ(bits_of(g.sym_rows_dot(rk, k, r0, 0, n)), bits_of(a.sym_rows_dot(rk, k, r0, 0, n)));
      EXPECT_EQ(bits_of(g.lower_col_dot(x.data() + pk_offset(k, k), k, y.data(), n)),
                bits_of(a.lower_col_dot(x.data() + pk_offset(k, k), k, y.data(), n)));
    }
    std::vector<double> o1(n + 1), o2(n + 1);
    g.sub(o1.data(), x.data(), y.data(), n);
    a.sub(o2.data(), x.data(), y.data(), n);
    EXPECT_EQ(o1, o2);
    g.scale(o1.data(), x.data(), n, s);
    a.scale(o2.data(), x.data(), n, s);
    EXPECT_EQ(o1, o2);
    g.add_scalar(o1.data(), x.data(), n, s);
    a.add_scalar(o2.data(), x.data(), n, s);
    EXPECT_EQ(o1, o2);
    g.add_scaled(o1.data(), x.data(), y.data(), n, s);
    a.add_scaled(o2.data(), x.data(), y.data(), n, s);
    EXPECT_EQ(o1, o2);
  }
}

// ---- Plain kernels, in every build and path.

class VectorKernels : public KernelModeTest {};

TEST_P(VectorKernels, DotFollowsPairwiseThenSequentialOrder) {
  std::mt19937_64 rng(1);
  // The lengths take in the empty and single-element cases and both odd and even counts, with 7, 8
  // and 9 to cross a likely unrolling boundary. The vectors get n + 1 elements so that data()
  // points at real storage for n = 0.
  for (size_t n : {0u, 1u, 2u, 3u, 7u, 8u, 9u, 100u, 101u}) {
    std::vector<double> x = test::random_vector(rng, n + 1, -1e3, 1e3);
    std::vector<double> y = test::random_vector(rng, n + 1, -1e3, 1e3);
    EXPECT_EQ(bits_of(vec_dot(x.data(), y.data(), static_cast<int64_t>(n))), bits_of(reference_dot(x, y, n)))
        << "n = " << n;
  }
}

TEST_P(VectorKernels, DotOrderIsVisibleInTheLastBits) {
  // Sequentially every 2^-53 would vanish against 1; in pairs they survive.
  const double e = kEpsVectorKernels;
  // With 4 elements the pairs are 1 + e, a tie that rounds to 1, and e + e = 2e, so the total is 1
  // + 2e, exactly one ulp above 1. The fifth e makes 1 + 3e, halfway between 1 + 2e and 1 + 4e,
  // and goes to the even neighbour. The strided form adds one e at a time, and each is lost in a
  // tie back to 1.
  std::vector<double> x = {1, e, e, e, e};
  std::vector<double> ones(5, 1.0);
  EXPECT_EQ(vec_dot(x.data(), ones.data(), 4), 1.0 + 2 * e);
  EXPECT_EQ(vec_dot(x.data(), ones.data(), 5), 1.0 + 4 * e);  // 1 + 3e rounds to even
  EXPECT_EQ(vec_dot_strided(x.data(), 1, ones.data(), 5), 1.0);
}

TEST_P(VectorKernels, StridedDotAddsInIndexOrder) {
  std::mt19937_64 rng(2);
  for (int64_t n : {0, 1, 2, 5, 17}) {
    for (int64_t stride : {1, 2, 5}) {
      std::vector<double> x = test::random_vector(rng, static_cast<size_t>(n * stride + 1));
      std::vector<double> y = test::random_vector(rng, static_cast<size_t>(n + 1));
      // The expected value is a plain running sum, not reference_dot: the strided kernel has a
      // different rounding order from vec_dot, and the two must not be swapped even at stride 1.
      double want = 0.0;
      for (int64_t i = 0; i < n; ++i) want = want + x[i * stride] * y[i];
      EXPECT_EQ(bits_of(vec_dot_strided(x.data(), stride, y.data(), n)), bits_of(want));
    }
  }
}

TEST_P(VectorKernels, ElementwiseKernelsMatchDirectLoops) {
  std::mt19937_64 rng(3);
  for (int n = 0; n <= 13; ++n) {
    SCOPED_TRACE(n);
    const auto a = test::random_vector(rng, n + 1);
    const auto b = test::random_vector(rng, n + 1);
    const double s = 0.75;
    // Both vectors hold 42 in a slot beyond n. The kernels must leave it alone, so a write one
    // element too far fails the comparison, and n = 0 must leave the 42 in place.
    std::vector<double> out(n + 1, 42.0), want(n + 1, 42.0);

    vec_add(out.data(), a.data(), b.data(), n);
    for (int i = 0; i < n; ++i) want[i] = a[i] + b[i];
    EXPECT_EQ(out, want) << "add";

    vec_sub(out.data(), a.data(), b.data(), n);
    for (int i = 0; i < n; ++i) want[i] = a[i] - b[i];
    EXPECT_EQ(out, want) << "sub";

    vec_scaled_copy(a.data(), out.data(), s, n);
    for (int i = 0; i < n; ++i) want[i] = s * a[i];
    EXPECT_EQ(out, want) << "scaled copy";

    vec_scale(out.data(), b.data(), n, -s);
    for (int i = 0; i < n; ++i) want[i] = -s * b[i];
    EXPECT_EQ(out, want) << "scale";

    vec_add_scalar(out.data(), a.data(), n, s);
    for (int i = 0; i < n; ++i) want[i] = s + a[i];
    EXPECT_EQ(out, want) << "add scalar";

    vec_add_scaled_simd(out.data(), a.data(), b.data(), n, s);
    // The factor belongs to the second input: out = p + s * q. Swapping a and b here would still
    // compile and give other values.
    for (int i = 0; i < n; ++i) want[i] = s * b[i] + a[i];
    EXPECT_EQ(out, want) << "add scaled simd";

    // The fill of 7 sits in the gaps between strided elements. For n = 2 just indices 0 and 3 of
    // the 7 slots may change.
    std::vector<double> strided(3 * n + 1, 7.0), swant(3 * n + 1, 7.0);
    vec_strided_scaled_copy(strided.data(), 3, a.data(), n, s);
    for (int i = 0; i < n; ++i) swant[3 * i] = s * a[i];
    EXPECT_EQ(strided, swant) << "strided scaled copy";
  }
}

TEST_P(VectorKernels, InPlaceForms) {
  std::mt19937_64 rng(4);
  for (int n : {1, 2, 3, 4, 5, 9}) {
    const auto a = test::random_vector(rng, n);
    const auto b = test::random_vector(rng, n);
    std::vector<double> want(n);

    std::vector<double> v = a;
    vec_add(v.data(), v.data(), b.data(), n);  // out is the first input
    for (int i = 0; i < n; ++i) want[i] = a[i] + b[i];
    EXPECT_EQ(v, want);
    v = b;
    vec_add(v.data(), a.data(), v.data(), n);  // out is the second input
    // The sum is the same whichever input is overwritten, so want from the first form is reused. A
    // kernel that stored an element before reading both inputs for it would fail one of the two.
    EXPECT_EQ(v, want);

    v = a;
    vec_scaled_copy(v.data(), v.data(), -1.0, n);  // negation in place
    for (int i = 0; i < n; ++i) want[i] = -a[i];
    EXPECT_EQ(v, want);

    v = a;
    vec_scale(v.data(), v.data(), n, 3.0);
    for (int i = 0; i < n; ++i) want[i] = 3.0 * a[i];
    EXPECT_EQ(v, want);
  }
}

TEST_P(VectorKernels, NonPositiveLengthsWriteNothing) {
  std::vector<double> a = {1, 2}, b = {3, 4}, out = {9, 9};
  // Lengths are signed, so a negative count must act as an empty one and not turn into a huge
  // unsigned loop bound. The reductions give 0 for it.
  for (int32_t n : {0, -1, -7}) {
    vec_sub(out.data(), a.data(), b.data(), n);
    vec_scaled_copy(a.data(), out.data(), 2, n);
    vec_scale(out.data(), a.data(), n, 2);
    vec_strided_scaled_copy(out.data(), 1, a.data(), n, 2);
    vec_add_scalar(out.data(), a.data(), n, 2);
    vec_add_scaled(out.data(), a.data(), b.data(), n, 2);
    vec_add_scaled_simd(out.data(), a.data(), b.data(), n, 2);
    vec_axpy(out.data(), a.data(), n, 2);
    EXPECT_EQ(out, (std::vector<double>{9, 9}));
    EXPECT_EQ(vec_dot_blas(a.data(), b.data(), n), 0.0);
    EXPECT_EQ(vec_max_abs(a.data(), n), 0.0);
  }
  // These three are exercised with zero alone; nothing here fixes what they do with a negative
  // length.
  vec_add(out.data(), a.data(), b.data(), 0);
  EXPECT_EQ(out, (std::vector<double>{9, 9}));
  EXPECT_EQ(vec_dot(a.data(), b.data(), 0), 0.0);
  EXPECT_EQ(vec_dot_strided(a.data(), 1, b.data(), 0), 0.0);
}

TEST_P(VectorKernels, AddScaledZeroFactor) {
  const std::vector<double> p = {1, 2, 3, 4};
  // Zero times infinity or NaN is NaN, so a kernel that carried out the multiplication would spoil
  // the result. Getting p back unchanged proves that a zero factor is handled as a case of its
  // own, and -0.0 counts as zero too.
  const std::vector<double> q = {kInfVectorKernels, kNaNVectorKernels, -kInfVectorKernels, kNaNVectorKernels};
  // In place: nothing happens, whatever q holds.
  std::vector<double> v = p;
  vec_add_scaled(v.data(), v.data(), q.data(), 4, 0.0);
  EXPECT_EQ(v, p);
  vec_add_scaled(v.data(), v.data(), q.data(), 4, -0.0);
  EXPECT_EQ(v, p);
  // Into another array: a copy of p.
  std::vector<double> out(4, 0.0);
  vec_add_scaled(out.data(), p.data(), q.data(), 4, 0.0);
  EXPECT_EQ(out, p);
  out.assign(4, 0.0);
  vec_add_scaled_simd(out.data(), p.data(), q.data(), 4, 0.0);
  EXPECT_EQ(out, p);
  v = p;
  vec_add_scaled_simd(v.data(), v.data(), q.data(), 4, 0.0);
  EXPECT_EQ(v, p);
}

TEST_P(VectorKernels, AddScaledIntoAnotherArrayNeverUsesBlas) {
  // Overflowing values: the direct loop raises nothing and leaves the control word alone.
  const std::vector<double> p = {1e308, 1e308, 1e308, 1e308, 1e308};
  const std::vector<double> q = {1e308, 1, 2, 3, 1e308};
  std::vector<double> out(5);
  // A word unlike the one a BLAS call leaves behind is loaded, so a pass through the BLAS path
  // would show. Elements 0 and 4 overflow, as 2 * 1e308 exceeds the largest double of about
  // 1.8e308, yet the raise count must stand still.
  fpx_set_control_word(0x1F80 | 0x6000);
  const uint64_t raised = fpx_raise_count();
  vec_add_scaled(out.data(), p.data(), q.data(), 5, 2.0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], 2.0 * q[i] + p[i]);
  EXPECT_EQ(out[0], kInfVectorKernels);
  EXPECT_EQ(fpx_raise_count(), raised);
  EXPECT_EQ(fpx_control_word(), 0x1F80u | 0x6000u);
}

TEST_P(VectorKernels, AddScaledInPlaceShortAndBlasLengths) {
  std::mt19937_64 rng(5);
  for (int n : {1, 2, 3, 4, 17}) {
    const auto p = test::random_vector(rng, n);
    const auto q = test::random_vector(rng, n);
    const double a = -1.25;
    std::vector<double> v = p;
    // Starting with all mask bits clear makes the path visible afterwards: lengths 1 and 2 use the
    // direct loop and keep them clear, while from 3 on the BLAS bracket sets its own masks.
    fpx_set_control_word(0x0000);
    vec_add_scaled(v.data(), v.data(), q.data(), n, a);
    for (int i = 0; i < n; ++i) {
      if (n <= 2) {
        EXPECT_EQ(v[i], a * q[i] + p[i]);
      } else {
        EXPECT_TRUE(close_to(v[i], a * q[i] + p[i], 1e-15));  // BLAS may fuse
      }
    }
    // Just the mask bits are compared, since random inputs may also leave status flags such as
    // precision in the word.
    EXPECT_EQ(fpx_control_word() & kFpxMaskBits, n <= 2 ? 0u : kFpxBlasAfter) << n;
  }
}

TEST_P(VectorKernels, AxpyFactorEdgeCases) {
  for (int n : {1, 2, 3, 6}) {
    SCOPED_TRACE(n);
    // Infinity and NaN in x would reach y through 0 * x, so y staying at 5 shows that x is not
    // used when the factor is zero. This holds for n = 3 and 6 as well, lengths that would
    // otherwise go to BLAS.
    std::vector<double> x(n, kInfVectorKernels);
    if (n > 1) x[1] = kNaNVectorKernels;
    std::vector<double> y(n, 5.0);
    const uint64_t raised = fpx_raise_count();
    fpx_set_control_word(0x1234);
    vec_axpy(y.data(), x.data(), n, 0.0);
    vec_axpy(y.data(), x.data(), n, -0.0);
    EXPECT_EQ(y, std::vector<double>(n, 5.0));
    EXPECT_EQ(fpx_control_word(), 0x1234u);  // no BLAS call, no word change
    EXPECT_EQ(fpx_raise_count(), raised);

    std::vector<double> finite(n, 1.0);
    // A NaN factor must not slip through the zero shortcut: it has to reach each element of y, on
    // the short path and on the BLAS path.
    vec_axpy(y.data(), finite.data(), n, kNaNVectorKernels);
    for (double v : y) EXPECT_TRUE(std::isnan(v));
  }
}

TEST_P(VectorKernels, AxpyMatchesReference) {
  std::mt19937_64 rng(6);
  for (int n : {1, 2, 3, 8, 33, 1000}) {
    const auto x = test::random_vector(rng, n);
    auto y = test::random_vector(rng, n);
    const auto y0 = y;
    vec_axpy(y.data(), x.data(), n, 0.3);
    for (int i = 0; i < n; ++i) {
      if (n <= 2) {
        EXPECT_EQ(y[i], x[i] * 0.3 + y0[i]);
      } else {
        EXPECT_TRUE(close_to(y[i], x[i] * 0.3 + y0[i], 1e-15));
      }
    }
  }
}

TEST_P(VectorKernels, DotBlasMatchesLongDoubleSum) {
  std::mt19937_64 rng(7);
  for (int n : {1, 2, 3, 10, 257, 4096}) {
    const auto x = test::random_vector(rng, n);
    const auto y = test::random_vector(rng, n);
    long double want = 0;
    long double mag = 0;
    for (int i = 0; i < n; ++i) {
      want += static_cast<long double>(x[i]) * y[i];
      mag += std::fabs(static_cast<long double>(x[i]) * y[i]);
    }
    // The tolerance scales with the sum of absolute products, not with the result, because random
    // signs can cancel and leave a small sum with a comparatively large rounding error. The 1e-300
    // keeps the bound above zero.
    EXPECT_NEAR(vec_dot_blas(x.data(), y.data(), n), static_cast<double>(want),
                1e-15 * static_cast<double>(mag) + 1e-300);
  }
}

TEST_P(VectorKernels, MaxAbsPicksFirstLargest) {
  const std::vector<double> v = {1, -3, 3};
  EXPECT_EQ(vec_max_abs(v.data(), 3), 3.0);
  const std::vector<double> w = {0.5, -7.25, 2, 7};
  EXPECT_EQ(vec_max_abs(w.data(), 4), 7.25);
  // The count limits the scan: with n = 1 just 0.5 is seen, although -7.25 comes next.
  EXPECT_EQ(vec_max_abs(w.data(), 1), 0.5);
  EXPECT_EQ(vec_max_abs(w.data(), 0), 0.0);
  std::mt19937_64 rng(8);
  const auto r = test::random_vector(rng, 500, -100, 100);
  double want = 0;
  for (double d : r) want = std::fmax(want, std::fabs(d));
  EXPECT_EQ(vec_max_abs(r.data(), 500), want);
}

// Runs each VectorKernels test once per entry of kKernelModes, so an expectation written above has
// to hold in all of those modes.
INSTANTIATE_TEST_SUITE_P(Modes, VectorKernels, ::testing::ValuesIn(test::kKernelModes),
                         test::kernel_mode_name);

// ---- The floating-point protocol around BLAS calls.

class BlasTrapPolicy : public ::testing::Test {
 protected:
  // Processor status flags belong to a thread. With a single BLAS thread the arithmetic runs in
  // the caller, where its overflow and invalid flags can be read after the call.
  void SetUp() override { openblas_set_num_threads(1); }
  // The tests leave words with unmasked exceptions or odd bits, so the fully masked word is put
  // back for whatever runs next on this thread.
  void TearDown() override { fpx_set_control_word(kFpxAllMasked); }
};

TEST_F(BlasTrapPolicy, CodeForFlagsFollowsOverflowDivideInvalidPriority) {
  struct Case {
    uint32_t flags;
    uint32_t code;
  };
  // The low six bits are laid out as in the x86 MXCSR status: 0x01 invalid, 0x04 divide by zero,
  // 0x08 overflow. When several are set one code wins: 0x05 gives divide by zero, and 0x0C gives
  // overflow.
  const Case cases[] = {
      {0x00, 0},
      {0x01, kExcFltInvalid},
      {0x04, kExcFltDivideByZero},
      {0x08, kExcFltOverflow},
      {0x05, kExcFltDivideByZero},
      {0x09, kExcFltOverflow},
      {0x0C, kExcFltOverflow},
      {0x3F, kExcFltOverflow},
      {0x02 | 0x10 | 0x20, 0},  // denormal, underflow and precision raise nothing
      {0x21, kExcFltInvalid},
  };
  for (const Case& c : cases) EXPECT_EQ(blas_trap_code(c.flags), c.code) << std::hex << c.flags;
}

TEST_F(BlasTrapPolicy, ShortAxpyNeverTouchesTheControlWord) {
  for (int n : {1, 2}) {
    // 1e308 + 1e308 overflows to infinity, but lengths 1 and 2 run the direct loop, which neither
    // loads the word nor raises.
    std::vector<double> y(n, 1e308), x(n, 1e308);
    fpx_set_control_word(0xABCD);
    const uint64_t raised = fpx_raise_count();
    vec_axpy(y.data(), x.data(), n, 1.0);
    EXPECT_EQ(y[0], kInfVectorKernels);
    EXPECT_EQ(fpx_control_word(), 0xABCDu);
    EXPECT_EQ(fpx_raise_count(), raised);
  }
}

TEST_F(BlasTrapPolicy, MasksAre0x1900AfterwardsWhateverTheWordHeld) {
  // The starting words vary the masks, rounding bits and old status flags; 0x7FBF, for example, is
  // 0x1F80 with both rounding bits and all six flags added. In MXCSR terms 0x1900 keeps denormal,
  // underflow and precision masked and unmasks invalid, divide by zero and overflow, the three
  // that blas_trap_code turns into codes.
  for (uint32_t before : {0x1F80u, 0x0000u, 0x7FBFu, 0xFFFFu, 0x1F80u | 0x3Fu}) {
    std::vector<double> y = {1, 2, 3}, x = {4, 5, 6};  // exact: no flag at all
    fpx_set_control_word(before);
    const uint64_t raised = fpx_raise_count();
    vec_axpy(y.data(), x.data(), 3, 2.0);
    EXPECT_EQ(y, (std::vector<double>{9, 12, 15}));
    // 0x1F80 was loaded first, so rounding, flush-to-zero and old status bits are gone too.
    EXPECT_EQ(fpx_control_word(), kFpxBlasAfter) << std::hex << before;
    EXPECT_EQ(fpx_raise_count(), raised);
  }
}

TEST_F(BlasTrapPolicy, OverflowRaisesOnceAndLeavesTheFlagSet) {
  // Element 0 overflows, element 1 is inf - inf (invalid): only the overflow is raised.
  std::vector<double> y = {1e308, -kInfVectorKernels, 1.0, 2.0};
  const std::vector<double> x = {1e308, kInfVectorKernels, 1.0, 1.0};
  const uint64_t raised = fpx_raise_count();
  // The flags are looked at after the whole call, not per element, so two failing elements give
  // one raise. Overflow and invalid together are 0x09, which maps to the overflow code. The clean
  // elements must still be computed.
  vec_axpy(y.data(), x.data(), 4, 1.0);
  EXPECT_EQ(y[0], kInfVectorKernels);
  EXPECT_TRUE(std::isnan(y[1]));
  EXPECT_EQ(y[2], 2.0);
  EXPECT_EQ(y[3], 3.0);
  EXPECT_EQ(fpx_raise_count(), raised + 1);
  EXPECT_EQ(fpx_last_code(), kExcFltOverflow);
  const uint32_t word = fpx_control_word();
  EXPECT_EQ(word & kFpxMaskBits, kFpxBlasAfter);
  EXPECT_NE(word & 0x08u, 0u);  // overflow flag still set
  EXPECT_NE(word & 0x01u, 0u);  // and the invalid flag
}

TEST_F(BlasTrapPolicy, InvalidAloneRaisesInvalid) {
  std::vector<double> y = {kInfVectorKernels, 1.0, 1.0};
  const std::vector<double> x = {kInfVectorKernels, 1.0, 1.0};
  const uint64_t raised = fpx_raise_count();
  // inf * -1 + inf is inf - inf, an invalid operation with a NaN result and no overflow. The other
  // elements are exactly 0.
  vec_axpy(y.data(), x.data(), 3, -1.0);
  EXPECT_TRUE(std::isnan(y[0]));
  EXPECT_EQ(fpx_raise_count(), raised + 1);
  EXPECT_EQ(fpx_last_code(), kExcFltInvalid);
  // The precision bit 0x20 is left out of the comparison, so the check does not depend on whether
  // some step was inexact.
  EXPECT_EQ(fpx_control_word() & 0x3Fu & ~0x20u, 0x01u);
}

TEST_F(BlasTrapPolicy, UnderflowRaisesNothingButIsRecorded) {
  std::vector<double> y = {0, 0, 0};
  const std::vector<double> x = {1e-300, 1e-300, 1e-300};
  const uint64_t raised = fpx_raise_count();
  // The product 1e-320 lies below the smallest normal double, about 2.2e-308, and cannot be held
  // exactly, so underflow is flagged. That exception stays masked after the call, hence no raise.
  vec_axpy(y.data(), x.data(), 3, 1e-20);
  EXPECT_EQ(fpx_raise_count(), raised);
  const uint32_t word = fpx_control_word();
  EXPECT_EQ(word & kFpxMaskBits, kFpxBlasAfter);
  EXPECT_NE(word & 0x10u, 0u);  // underflow
  // 0x0D joins invalid, divide by zero and overflow, the three flags that would have caused a
  // raise.
  EXPECT_EQ(word & 0x0Du, 0u);
}

TEST_F(BlasTrapPolicy, FlagsFromBeforeTheCallAreNotBlamedOnIt) {
  // volatile keeps the compiler from folding the product, so the multiplication really runs and
  // leaves its sticky flag behind. The axpy after it is exact, so a raise or a leftover flag could
  // just come from this line.
  volatile double big = 1e308;
  volatile double r = big * big;  // sets the processor's overflow flag
  (void)r;
  std::vector<double> y = {1, 2, 3}, x = {1, 1, 1};
  const uint64_t raised = fpx_raise_count();
  vec_axpy(y.data(), x.data(), 3, 1.0);
  EXPECT_EQ(fpx_raise_count(), raised);
  EXPECT_EQ(fpx_control_word(), kFpxBlasAfter);
}

TEST_F(BlasTrapPolicy, DotBlasOverflowAndEmptyCall) {
  const std::vector<double> x = {1e200, 1e200, 1e200};
  fpx_set_control_word(0x0042);
  EXPECT_EQ(vec_dot_blas(x.data(), x.data(), 0), 0.0);
  EXPECT_EQ(fpx_control_word(), 0x0042u);  // n = 0 leaves the word as it was
  const uint64_t raised = fpx_raise_count();
  // 1e200 squared is 1e400, past the double range, so the products overflow. Adding infinities of
  // one sign stays infinite without an invalid operation, which leaves overflow as the code.
  EXPECT_EQ(vec_dot_blas(x.data(), x.data(), 3), kInfVectorKernels);
  EXPECT_EQ(fpx_raise_count(), raised + 1);
  EXPECT_EQ(fpx_last_code(), kExcFltOverflow);
  EXPECT_EQ(fpx_control_word() & (kFpxMaskBits | 0x08u), kFpxBlasAfter | 0x08u);
}

TEST_F(BlasTrapPolicy, ControlWordIsPerThread) {
  fpx_set_control_word(0x1F80);
  uint32_t other_word = 0;
  std::thread t([&] {
    std::vector<double> y = {1, 2, 3}, x = {1, 1, 1};
    vec_axpy(y.data(), x.data(), 3, 1.0);
    other_word = fpx_control_word();
  });
  // join() orders the thread's write to other_word before the read below. The main thread's word
  // must still be the one it loaded, although the other thread went through the BLAS bracket.
  t.join();
  EXPECT_EQ(other_word, kFpxBlasAfter);
  EXPECT_EQ(fpx_control_word(), 0x1F80u);
}

// The one-bracket rank-1 update against one vec_add_scaled per row: the same matrix bits, the same
// raises (one per failing row) and the same control word, whatever the rows leave behind.
TEST_F(BlasTrapPolicy, PackedRankOneMatchesOneBracketPerRow) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<double> v;
    double a;
  };
  // In the case with two overflowing rows, rows 2 and 3 compute 1e200 * 1e200 and each raises,
  // while rows 4 and 5 scale 1e200 by 1 and 2 and stay finite. In the last case 1e-10 * 1e-320
  // becomes 0, so row 3 is a zero-factor update although v[3] is not zero.
  const std::vector<Case> cases = {
      {"plain", {0.3, -1.7, 2.9, 0.1, 4.4, -0.6, 1.3}, 0.7},
      {"zeros skipped", {0.0, 1.5, 0.0, -2.5, 0.0, 3.5}, -1.1},
      {"short rows only", {2.0, -3.0}, 1.0},
      {"underflow in the last row", {1.0, 1.0, 1.0, 1e-300}, 1e-20},
      {"underflow before a clean last row", {1.0, 1.0, 1e-300, 1e-300, 1.0}, 1e-20},
      {"factor overflows", {1.0, 1.0, 1e200, 1e200, 1.0, 2.0}, 1e150},
      {"overflow in two rows then clean rows", {1.0, 1.0, 1e200, 1e200, 1.0, 2.0}, 1.0},
      {"overflow in a middle row only", {1.0, 1.0, 1.0, 1e160, 1.0, 2.0}, 1e150},
      {"overflow in the last row", {1.0, 2.0, 3.0, 1e300}, 1e10},
      {"invalid from infinity", {1.0, 1.0, 1.0, inf, -1.0}, 1.0},
      {"not a number", {1.0, 2.0, nan, 3.0}, 1.0},
      {"factor underflows to zero", {1.0, 1.0, 1.0, 1e-320}, 1e-10},
  };
  for (const Case& c : cases) {
    const auto n = static_cast<int32_t>(c.v.size());
    // Packed lower rows: row i starts at i(i + 1) / 2 and has i + 1 elements. For n = 4 that is 10
    // values, with rows starting at 0, 1, 3 and 6.
    const size_t packed = static_cast<size_t>(n) * (n + 1) / 2;
    std::vector<double> want(packed), got(packed);
    for (size_t k = 0; k < packed; ++k) want[k] = got[k] = 0.25 * static_cast<double>(k) - 1.0;
    // Two starting words show whether a run entered BLAS at all. With n = 2 the rows have 1 and 2
    // elements, both short, so the word must come out as it went in.
    for (uint32_t start : {kFpxAllMasked, 0x0042u}) {
      std::vector<double> S = want;
      fpx_set_control_word(start);
      const uint64_t before_rows = fpx_raise_count();
      for (int32_t i = 0; i < n; ++i) {
        // A zero entry leaves its whole row untouched, and the rank-1 kernel must match that in
        // values, raises and control word.
        if (c.v[i] == 0.0) continue;
        double* row = S.data() + static_cast<ptrdiff_t>(i) * (i + 1) / 2;
        vec_add_scaled(row, row, c.v.data(), i + 1, c.a * c.v[i]);
      }
      const uint64_t rows_raised = fpx_raise_count() - before_rows;
      const uint32_t rows_code = fpx_last_code();
      const uint32_t rows_word = fpx_control_word();

      std::vector<double> T = want;
      fpx_set_control_word(start);
      const uint64_t before_one = fpx_raise_count();
      vec_packed_rank1(T.data(), c.v.data(), n, c.a);
      EXPECT_EQ(fpx_raise_count() - before_one, rows_raised) << c.name;
      // The last code is compared just when something was raised; otherwise it is a leftover from
      // an earlier case and says nothing about this one.
      if (rows_raised) {
        EXPECT_EQ(fpx_last_code(), rows_code) << c.name;
      }
      EXPECT_EQ(fpx_control_word(), rows_word) << c.name << std::hex << " start " << start;
      // Bytes are compared because some cases produce NaN, which is unequal to itself under ==. It
      // also tells 0.0 from -0.0.
      EXPECT_EQ(std::memcmp(S.data(), T.data(), packed * sizeof(double)), 0) << c.name;
    }
  }
}

}  // namespace
}  // namespace zyl
