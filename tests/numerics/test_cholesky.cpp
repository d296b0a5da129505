/*
 * Checks Cholesky factorisation, log-determinants, triangular solves, tridiagonal reduction and
 * the ridge search on packed symmetric matrices. Stored reference values and random matrices sent
 * through LAPACK cover general accuracy, and that suite is repeated for the listed kernel modes.
 * The remaining tests use tiny matrices with hand-computed results to pin down pivot thresholds,
 * return codes and what is written on failure. Matrices are packed by rows of the lower triangle,
 * so {4, 2, 5} is the order 2 matrix with diagonal 4, 5 and off-diagonal 2. Several routines
 * overwrite their input, so the tests copy or reset the data between calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "host/abi/objects.h"
#include "host/abi/types.h"
#include "host/fpx.h"
#include "numerics/cholesky.h"
#include "numerics/packed_kernels.h"
#include "test_packed_support.h"

// LAPACK from the same OpenBLAS library, as an independent reference. The packed 'U' storage of
// LAPACK (column-major upper) is the same array as our row-packed lower triangle.
extern "C" {
// Fortran calling convention: scalars go by address, and the length of each character argument is
// passed by value at the end of the list.
void dpptrf_(const char* uplo, const int* n, double* ap, int* info, size_t uplo_len);
void dspev_(const char* jobz, const char* uplo, const int* n, double* ap, double* w, double* z,
            const int* ldz, double* work, int* info, size_t jobz_len, size_t uplo_len);
void dstev_(const char* jobz, const int* n, double* d, double* e, double* z, const int* ldz,
            double* work, int* info, size_t jobz_len);
}

namespace zyl {
namespace {

using test::close_to;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One reference matrix with its named value lists. at() throws for an absent key, so optional keys
// such as "L" must be tested with has() first.
struct RefMatrix {
  std::string name;
  int n = 0;
  std::map<std::string, std::vector<double>> v;
  bool has(const std::string& key) const { return v.count(key) != 0; }
  const std::vector<double>& at(const std::string& key) const { return v.at(key); }
};

// Reads kern_factor_refs.txt (made by kern_make_refs.py with numpy and scipy).
std::vector<RefMatrix> load_refs() {
  std::ifstream in(std::string(ZYL_TEST_DATA) + "/numerics/data/kern_factor_refs.txt");
  std::vector<RefMatrix> out;
  std::string line;
  RefMatrix cur;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::string key;
    ls >> key;
    // A fresh record keeps values of the previous matrix from leaking into this one. The record
    // reaches the list only at its "end" line.
    if (key == "matrix") {
      cur = RefMatrix{};
      ls >> cur.name >> cur.n;
    } else if (key == "end") {
      out.push_back(cur);
    } else {
      // The rest of the line is a list of numbers of any length: "tol 1e-12" is stored as v["tol"]
      // = {1e-12}.
      std::vector<double> vals;
      std::string tok;
      while (ls >> tok) vals.push_back(std::strtod(tok.c_str(), nullptr));
      cur.v[key] = vals;
    }
  }
  return out;
}

const std::vector<RefMatrix>& refs() {
  // The file is parsed on first use and then shared by all the parameterised runs. If it cannot be
  // opened the list is empty, which the size assertion in the reference test reports.
  static const std::vector<RefMatrix> r = load_refs();
  return r;
}

// LAPACK computes A = U'U with U = L', so the returned array can be compared with a packed L
// element by element. The copy is needed because dpptrf_ overwrites its input.
std::vector<double> lapack_cholesky(const std::vector<double>& A, int n) {
  std::vector<double> ap = A;
  int info = 0;
  dpptrf_("U", &n, ap.data(), &info, 1);
  EXPECT_EQ(info, 0);
  return ap;
}

// A is taken by value because dspev_ destroys it. Only eigenvalues are requested, so z is a dummy,
// yet its leading dimension must still be at least 1. The values come back in ascending order.
std::vector<double> lapack_eigenvalues(std::vector<double> A, int n) {
  std::vector<double> w(n), work(3 * n);
  int info = 0, one = 1;
  double z = 0;
  dspev_("N", "U", &n, A.data(), w.data(), &z, &one, work.data(), &info, 1, 1);
  EXPECT_EQ(info, 0);
  return w;
}

// Eigenvalues of the tridiagonal form that pk_tridiagonalize leaves in w.
std::vector<double> tridiagonal_eigenvalues(const std::vector<double>& w, int n) {
  // w holds three runs of n values: the diagonal, the off-diagonals and their squares. The first
  // off-diagonal slot, w[n], has no neighbour to couple, so for n = 3 the two off-diagonals are
  // w[4] and w[5].
  std::vector<double> d(w.begin(), w.begin() + n);
  std::vector<double> e(n > 1 ? n - 1 : 1);
  for (int i = 0; i + 1 < n; ++i) e[i] = w[n + i + 1];
  std::vector<double> work(2 * n);
  int info = 0, one = 1;
  double z = 0;
  dstev_("N", &n, d.data(), e.data(), &z, &one, work.data(), &info, 1);
  EXPECT_EQ(info, 0);
  return d;
}

// The reduction works in place, hence the copy of A. An orthogonal reduction keeps the
// eigenvalues, so they can be compared without fixing the signs of the off-diagonals.
std::vector<double> eigenvalues_after_tridiagonalize(std::vector<double> A, int n) {
  std::vector<double> w(3 * n);
  pk_tridiagonalize(n, A.data(), w.data());
  return tridiagonal_eigenvalues(w, n);
}

void expect_close_all(const std::vector<double>& got, const std::vector<double>& want, double rel,
                      const std::string& what) {
  test::expect_all_close(got, want, rel, what);
}

// A pool that counts its calls and can refuse to allocate.
struct CountingPool {
  // Must stay the first member: the callbacks receive a MemoryPool pointer and cast it back to the
  // CountingPool around it.
  MemoryPool pool{};
  int allocations = 0;
  int frees = 0;
  size_t last_size = 0;
  uint32_t last_flags = 0;
  bool refuse = false;
  // Owns the memory handed out until the pool object dies. Growing the outer vector moves the
  // inner ones without moving their buffers, so earlier pointers stay valid.
  std::vector<std::vector<double>> blocks;

  CountingPool() {
    pool.allocate = [](MemoryPool* p, size_t size, uint32_t flags) -> void* {
      auto* self = reinterpret_cast<CountingPool*>(p);
      // Counted before the refusal check, so a refused request also raises the count.
      ++self->allocations;
      self->last_size = size;
      self->last_flags = flags;
      if (self->refuse) return nullptr;
      // The extra element covers a byte count that is not a multiple of sizeof(double), and keeps
      // a request for zero bytes from giving a null pointer.
      self->blocks.emplace_back(size / sizeof(double) + 1, 0.0);
      return self->blocks.back().data();
    };
    // Only counts the call; the block itself stays in blocks.
    pool.free = [](MemoryPool* p, void*) { ++reinterpret_cast<CountingPool*>(p)->frees; };
  }
};
static_assert(offsetof(CountingPool, pool) == 0);

// ---- Against numpy/scipy references and LAPACK, in every build and path.

class Factorisations : public test::KernelModeTest {};

TEST_P(Factorisations, AgreeWithStoredReferences) {
  ASSERT_GE(refs().size(), 9u) << "reference file missing or short";
  for (const RefMatrix& r : refs()) {
    SCOPED_TRACE(r.name);
    const int n = r.n;
    const double tol = r.at("tol")[0];
    const std::vector<double>& A = r.at("A");
    ASSERT_EQ(A.size(), static_cast<size_t>(pk_length(n)));

    // The tridiagonal form keeps the eigenvalues.
    const std::vector<double>& eig = r.at("eig");
    // The eigenvalues are in ascending order, so the largest magnitude is at one of the two ends.
    // Rounding errors grow with that magnitude, so even tiny eigenvalues are judged against it.
    const double scale = std::fmax(std::fabs(eig.front()), std::fabs(eig.back()));
    const auto tri = eigenvalues_after_tridiagonalize(A, n);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(tri[i], eig[i], 1e-13 * scale) << "eigenvalue " << i;

    // The ridge search on a copy.
    auto S = A;
    // The work area holds a packed copy plus 4n values. The temporary vector lives until the end
    // of the full expression, so its pointer is valid throughout the call.
    const double shift = pk_ridge_to_pd(S.data(), n, 1.0, nullptr, std::vector<double>(pk_length(n) + 4 * n).data());
    EXPECT_EQ(shift, r.at("ridge")[0]);
    // Exact equality requires the final shift to be added once to the original diagonal; a sum
    // built up trial by trial could round differently. Off-diagonal elements must come back
    // unchanged.
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) EXPECT_EQ(S[pk_offset(i, j)], A[pk_offset(i, j)] + (i == j ? shift : 0.0));

    // Matrices stored without a factor take part only in the eigenvalue and ridge checks above.
    if (!r.has("L")) continue;
    const std::vector<double>& L = r.at("L");
    const double logdet = r.at("logdet")[0];

    std::vector<double> got(A.size()), diag(n);
    pk_cholesky_rel(A.data(), got.data(), diag.data(), n);
    expect_close_all(got, L, tol, "pk_cholesky_rel");

    got = A;
    // Rows must be factored in ascending order, because row k uses the finished rows above it in
    // the same array.
    for (int k = 0; k < n; ++k) pk_cholesky_row(k, got.data(), 0.0);
    expect_close_all(got, L, tol, "pk_cholesky_row");

    got = A;
    double ld = 0;
    EXPECT_EQ(pk_cholesky_logdet(n, 0.0, &ld, got.data()), 0);
    expect_close_all(got, L, tol, "pk_cholesky_logdet");
    EXPECT_TRUE(close_to(ld, logdet, tol));

    std::vector<double> factor(A.size());
    // The record only points at the source and the factor buffer. Its length and ok fields start
    // at 0, so the values expected below must have been written by the call.
    PackedCholesky rec{n, 0, A.data(), factor.data(), 0.0, 0};
    EXPECT_EQ(pk_logdet(&rec), 0);
    EXPECT_EQ(rec.ok, 1);
    EXPECT_EQ(rec.packed_length, pk_length(n));
    EXPECT_TRUE(close_to(rec.log_determinant, logdet, tol));
    expect_close_all(factor, L, tol, "pk_logdet factor");

    const std::vector<double>& own = factor;
    // Solving with the reference factor as well as the computed one separates errors of the solves
    // from errors of the factorisation. Both solves overwrite b, so it is reloaded, and the back
    // solve is checked on b itself, not on the forward result.
    for (const std::vector<double>* lf : {&L, &own}) {
      auto b = r.at("b");
      pk_forward_solve(n, lf->data(), b.data());
      expect_close_all(b, r.at("fwd"), tol, "forward solve");
      b = r.at("b");
      pk_back_solve(n, lf->data(), b.data());
      expect_close_all(b, r.at("back"), tol, "back solve");
    }
  }
}

TEST_P(Factorisations, AgreeWithLapackOnRandomMatrices) {
  // The fixed seed gives the same sequence of matrices in each kernel mode.
  std::mt19937_64 rng(77);
  for (int n = 1; n <= 24; ++n) {
    SCOPED_TRACE(n);
    const auto A = test::random_spd(rng, n);
    const auto want = lapack_cholesky(A, n);
    double want_logdet = 0;
    // det A is the product of the squared diagonal elements of L, so its logarithm is twice the
    // sum of their logarithms.
    for (int i = 0; i < n; ++i) want_logdet += 2 * std::log(want[pk_offset(i, i)]);

    std::vector<double> L(A.size()), diag(n);
    pk_cholesky_rel(A.data(), L.data(), diag.data(), n);
    expect_close_all(L, want, 1e-12, "pk_cholesky_rel");
    auto F = A;
    double ld = 0;
    // A tolerance that is not positive selects the default.
    EXPECT_EQ(pk_cholesky_logdet(n, -1.0, &ld, F.data()), 0);
    expect_close_all(F, want, 1e-12, "pk_cholesky_logdet");
    EXPECT_TRUE(close_to(ld, want_logdet, 1e-12));
    PackedCholesky rec{n, 0, A.data(), F.data(), 0.0, 0};
    EXPECT_EQ(pk_logdet(&rec), 0);
    EXPECT_TRUE(close_to(rec.log_determinant, want_logdet, 1e-12));

    // Solving L L' x = b recovers b through the dense product.
    const auto b = test::random_vector(rng, n);
    auto x = b;
    // The forward solve gives y = L^-1 b and the back solve then turns y into x = L'^-1 y; the
    // order matters. The product A x uses the original matrix, so it does not rely on the factor
    // being right.
    pk_forward_solve(n, L.data(), x.data());
    pk_back_solve(n, L.data(), x.data());
    const auto Ax = test::dense_product(test::dense_from_sym(A.data(), n), x, n, n, 1);
    expect_close_all(Ax, b, 1e-11, "A x = b");

    // Symmetric, not definite: eigenvalues survive the reduction.
    const auto S = test::random_packed(rng, n);
    const auto lam = lapack_eigenvalues(S, n);
    expect_close_all(eigenvalues_after_tridiagonalize(S, n), lam, 1e-12, "eigenvalues");
  }
}

TEST_P(Factorisations, PascalMatrixClosedForm) {
  // P(i, j) = C(i + j, i) = L L' with L(i, j) = C(i, j); det P = 1.
  const int n = 8;
  auto binom = [](int a, int b) {
    double r = 1;
    // After step t, r is the whole number C(a - b + t, t), so each division is exact. For C(4, 2)
    // the steps give 1 * 3 / 1 = 3 and then 3 * 4 / 2 = 6.
    for (int t = 1; t <= b; ++t) r = r * (a - b + t) / t;
    return r;
  };
  std::vector<double> P(static_cast<size_t>(pk_length(n))), want(P.size());
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      P[pk_offset(i, j)] = binom(i + j, i);
      want[pk_offset(i, j)] = binom(i, j);
    }
  std::vector<double> L(P.size()), diag(n);
  pk_cholesky_rel(P.data(), L.data(), diag.data(), n);
  expect_close_all(L, want, 1e-10, "Pascal factor");
  // Starting at 1 shows that the expected 0 was really written. This call factors P in place, so
  // it has to come after pk_cholesky_rel, which needs the original matrix.
  double ld = 1;
  EXPECT_EQ(pk_cholesky_logdet(n, 0, &ld, P.data()), 0);
  EXPECT_NEAR(ld, 0.0, 1e-9);
}

TEST_P(Factorisations, TridiagonalizeLeavesControlWordAfterBlas) {
  std::mt19937_64 rng(5);
  auto S = test::random_packed(rng, 6);
  std::vector<double> w(18);
  // A known starting word keeps the outcome independent of earlier tests. Only the exception mask
  // bits are compared after the call.
  fpx_set_control_word(kFpxAllMasked);
  pk_tridiagonalize(6, S.data(), w.data());
  EXPECT_EQ(fpx_control_word() & kFpxMaskBits, kFpxBlasAfter);
  // With n = 6, w[6] is the unused first off-diagonal slot and w[12 + i] holds the square of w[6 +
  // i].
  EXPECT_EQ(w[6], 0.0);
  for (int i = 1; i < 6; ++i) EXPECT_TRUE(close_to(w[12 + i], w[6 + i] * w[6 + i], 1e-14));
}

INSTANTIATE_TEST_SUITE_P(Modes, Factorisations, ::testing::ValuesIn(test::kKernelModes),
                         test::kernel_mode_name);

// ---- Pivot rules and edge cases.

TEST(CholeskyRow, ToleranceAtThePivotZeroesTheDiagonal) {
  // Row 1 of (4; 2, 5) has the pivot 5 - 1 = 4.
  struct Case {
    double tol;
    double diag;
  };
  // The pivot must be strictly above the tolerance. At 4.0 the diagonal becomes 0, while 3.9 and
  // -1 let it through as sqrt(4) = 2. The return value is the pivot itself, 4, in all three cases,
  // so it does not reveal that the diagonal was zeroed.
  for (const Case& c : {Case{4.0, 0.0}, Case{3.9, 2.0}, Case{-1.0, 2.0}}) {
    std::vector<double> A = {4, 2, 5};
    pk_cholesky_row(0, A.data(), 0.0);
    EXPECT_EQ(pk_cholesky_row(1, A.data(), c.tol), 4.0);
    EXPECT_EQ(A, (std::vector<double>{2, 1, c.diag}));
  }
  std::vector<double> A = {4, 2, 5};
  // A negative row index returns 0 and leaves the array alone.
  EXPECT_EQ(pk_cholesky_row(-1, A.data(), 0.0), 0.0);
  EXPECT_EQ(A, (std::vector<double>{4, 2, 5}));
  // A NaN pivot gives a NaN diagonal.
  std::vector<double> B = {kNaN};
  EXPECT_TRUE(std::isnan(pk_cholesky_row(0, B.data(), 0.0)));
  EXPECT_TRUE(std::isnan(B[0]));
}

// It cannot fail, so it returns no status a caller could take for a check.
static_assert(std::is_void_v<decltype(pk_cholesky_rel(nullptr, nullptr, nullptr, 0))>);

TEST(CholeskyRel, SingularRowsGetZeroDiagonals) {
  struct Case {
    std::vector<double> A;
    std::vector<double> L;
  };
  const Case cases[] = {
      {{1, 1, 1}, {1, 1, 0}},                        // pivot 0 is not above 1e-8
      {{1, 1, 1 + 1e-9}, {1, 1, 0}},                 // pivot 1e-9 is not above 1e-8 (1 + 1e-9)
      {{0, 0, 4}, {0, 0, 2}},                        // zero diagonal: absolute 1e-8, zero below
      {{0, 3, 4, 5, 6, 9}, {0, 0, 2, 0, 3, 0}},      // elements under a zero diagonal are 0
  };
  // In the last case row 1 drops the 3 under the zero diagonal and keeps sqrt(4) = 2. Row 2 drops
  // the 5, gets 6 / 2 = 3, and its pivot 9 - 9 = 0 becomes a zero diagonal.
  for (const Case& c : cases) {
    // L is prefilled with -1, so the expected zeros have to be written by the routine. Three
    // packed values mean order 2 and six mean order 3.
    std::vector<double> L(c.A.size(), -1.0), diag(3);
    pk_cholesky_rel(c.A.data(), L.data(), diag.data(), c.A.size() == 3 ? 2 : 3);
    EXPECT_EQ(L, c.L);
  }
  // Here the pivot 1e-7 is above the relative threshold of about 1e-8, so its root is kept. diag
  // receives the diagonal of A, not that of L.
  std::vector<double> A = {1, 1, 1 + 1e-7}, L(3), diag(2);
  pk_cholesky_rel(A.data(), L.data(), diag.data(), 2);
  EXPECT_NEAR(L[2], std::sqrt(1e-7), 1e-12);
  EXPECT_EQ(diag, (std::vector<double>{1, 1 + 1e-7}));
}

TEST(CholeskyLogdet, DefaultToleranceAndSingularRows) {
  std::vector<double> A = {4, 0, 9};
  double ld = 0;
  EXPECT_EQ(pk_cholesky_logdet(2, 0.0, &ld, A.data()), 0);
  EXPECT_DOUBLE_EQ(ld, std::log(36.0));
  EXPECT_EQ(A, (std::vector<double>{2, 0, 3}));

  A = {1, 1, 1};
  // The negative return value counts the singular rows, and the factor is still completed with
  // zeros on their diagonals.
  EXPECT_EQ(pk_cholesky_logdet(2, 0.0, &ld, A.data()), -1);
  EXPECT_TRUE(is_missing(ld)) << "a singular matrix has no log-determinant: " << ld;
  EXPECT_EQ(A, (std::vector<double>{1, 1, 0}));

  // Pivot about 1.0000889e-12: below the default 1.110223024625157e-12, above 1e-13.
  for (double tol : {0.0, -5.0, 1e-13}) {
    A = {1, 1, 1 + 1e-12};
    const int32_t r = pk_cholesky_logdet(2, tol, &ld, A.data());
    // Both tolerances that are not positive fall back to the default and reject this pivot; 1e-13
    // is used as given and accepts it.
    EXPECT_EQ(r, tol > 0 ? 0 : -1) << tol;
  }

  // Two singular rows (and a NaN one counts as singular).
  A = {0, 0, 0, 0, 0, kNaN};
  EXPECT_EQ(pk_cholesky_logdet(3, 0.0, &ld, A.data()), -3);
  EXPECT_TRUE(is_missing(ld));

  // Off-diagonal elements are multiplied by the reciprocal: 3 x (1/5), not 3 / 5.
  A = {25, 3, 10};
  EXPECT_EQ(pk_cholesky_logdet(2, 0.0, &ld, A.data()), 0);
  // The two expressions differ in the last bit, so dividing directly instead of multiplying by the
  // reciprocal would fail here.
  EXPECT_EQ(A[1], 3.0 * (1.0 / 5.0));
  EXPECT_NE(A[1], 3.0 / 5.0);

  // Order 0 counts as success and must overwrite the 7 with the log-determinant of an empty
  // matrix, 0.
  ld = 7;
  EXPECT_EQ(pk_cholesky_logdet(0, 0.0, &ld, A.data()), 0);
  EXPECT_EQ(ld, 0.0);
}

TEST(PackedLogdet, RecordChecksAndFailures) {
  std::vector<double> factor(6, -1.0);
  const std::vector<double> diag28 = {2, 0, 8};
  struct Case {
    const char* what;
    int32_t order;
    const double* source;
    double* factor;
  };
  const Case incomplete[] = {
      {"order 0", 0, diag28.data(), factor.data()},
      {"negative order", -2, diag28.data(), factor.data()},
      {"null source", 2, nullptr, factor.data()},
      {"null factor", 2, diag28.data(), nullptr},
  };
  for (const Case& c : incomplete) {
    // ok starts at 1, so the expected 0 shows that a rejected record has the field cleared.
    PackedCholesky rec{c.order, 0, c.source, c.factor, 0.0, 1};
    EXPECT_EQ(pk_logdet(&rec), 1) << c.what;
    EXPECT_EQ(rec.ok, 0) << c.what;
  }

  PackedCholesky rec{2, 0, diag28.data(), factor.data(), 0.0, 0};
  EXPECT_EQ(pk_logdet(&rec), 0);
  EXPECT_EQ(rec.ok, 1);
  EXPECT_EQ(rec.packed_length, 3);
  EXPECT_DOUBLE_EQ(rec.log_determinant, std::log(16.0));

  const std::vector<std::vector<double>> not_pd = {
      {-1, 0, 4},             // negative first diagonal
      {4, 0, 0},              // zero diagonal element
      {1, 1, 1},              // pivot 0
      {1, 1, 1 + 1e-15},      // pivot at or below 1.11e-14 of its diagonal
      {4, kNaN, 9},           // NaN pivot: fails instead of a NaN log-determinant
      {kNaN, 0, 9},           // NaN diagonal
  };
  for (const auto& S : not_pd) {
    PackedCholesky r{2, 0, S.data(), factor.data(), 123.0, 1};
    EXPECT_EQ(pk_logdet(&r), 1) << S[0] << " " << S[1] << " " << S[2];
    EXPECT_EQ(r.ok, 0);
    // On failure the old log-determinant stays in the record, unlike pk_cholesky_logdet, which
    // stores a missing value. Callers must look at ok or the return value before using it.
    EXPECT_EQ(r.log_determinant, 123.0);
  }
}

TEST(TriangularSolves, ZeroDiagonalsGiveZeroAndTheSolveGoesOn) {
  // The rows of L are (2), (1, 0) and (1, 1, 4). Forward: 2 / 2 = 1, then 0 for the zero diagonal,
  // then (9 - 1 - 0) / 4 = 2. Backward: 9 / 4 = 2.25, then 0, then (2 - 0 - 2.25) / 2 = -0.125.
  const std::vector<double> L = {2, 1, 0, 1, 1, 4};
  std::vector<double> b = {2, 5, 9};
  pk_forward_solve(3, L.data(), b.data());
  EXPECT_EQ(b, (std::vector<double>{1, 0, 2}));
  b = {2, 5, 9};
  pk_back_solve(3, L.data(), b.data());
  EXPECT_EQ(b, (std::vector<double>{-0.125, 0, 2.25}));
  b = {2, 5, 9};
  pk_forward_solve(0, L.data(), b.data());
  pk_back_solve(-1, L.data(), b.data());
  EXPECT_EQ(b, (std::vector<double>{2, 5, 9}));
}

TEST(Tridiagonalize, OrdersOneAndTwoStayUnreduced) {
  std::vector<double> A = {3.5};
  std::vector<double> w(3, -1.0);
  pk_tridiagonalize(1, A.data(), w.data());
  EXPECT_EQ(w, (std::vector<double>{3.5, 0, 0}));

  A = {2, -3, 5};
  w.assign(6, -1.0);
  pk_tridiagonalize(2, A.data(), w.data());
  EXPECT_EQ(w[0], 2.0);
  EXPECT_EQ(w[1], 5.0);
  EXPECT_EQ(w[2], 0.0);
  // The sign of an off-diagonal element is left open because it does not affect the eigenvalues;
  // its square in w[5] is fixed at 9.
  EXPECT_EQ(std::fabs(w[3]), 3.0);
  EXPECT_EQ(w[5], 9.0);

  A = {2, 0, 5};  // a zero row is skipped
  pk_tridiagonalize(2, A.data(), w.data());
  EXPECT_EQ(w[0], 2.0);
  EXPECT_EQ(w[1], 5.0);
  EXPECT_EQ(w[3], 0.0);
  EXPECT_EQ(w[5], 0.0);
}

// ---- The ridge search.

TEST(Ridge, ClosedFormShifts) {
  std::vector<double> work(3 + 8);
  std::vector<double> S = {2, 1, 2};  // positive definite
  EXPECT_EQ(pk_ridge_to_pd(S.data(), 2, 1.0, nullptr, work.data()), 0.0);
  EXPECT_EQ(S, (std::vector<double>{2, 1, 2}));

  S = {0, 0, 0};  // tries 1: cumulative 1 passes
  EXPECT_EQ(pk_ridge_to_pd(S.data(), 2, 1.0, nullptr, work.data()), 1.05);
  EXPECT_EQ(S, (std::vector<double>{1.05, 0, 1.05}));

  // The unshifted matrix is tried first, then the step grows fourfold: 1, 4, 16, giving totals 1,
  // 5 and 21. -10 + 21 is the first positive sum, and the result is that total enlarged by 5
  // percent, 22.05.
  S = {-10, 0, 1};  // totals 1, 5 fail; 21 passes
  EXPECT_EQ(pk_ridge_to_pd(S.data(), 2, 1.0, nullptr, work.data()), 1.05 * 21);
  EXPECT_EQ(S, (std::vector<double>{-10 + 1.05 * 21, 0, 1 + 1.05 * 21}));

  S = {-10, 0, 1};  // totals 0.5 and 2.5 fail; 10.5 passes
  EXPECT_EQ(pk_ridge_to_pd(S.data(), 2, 0.5, nullptr, work.data()), 1.05 * 10.5);

  // Positive definite matrices need no shift, whatever shift0 is.
  for (double s0 : {0.0, -1.0, kNaN}) {
    S = {2, 1, 2};
    EXPECT_EQ(pk_ridge_to_pd(S.data(), 2, s0, nullptr, work.data()), 0.0);
  }
  // Order 0 returns before a work area is needed, so both pointers may be null.
  EXPECT_EQ(pk_ridge_to_pd(S.data(), 0, 1.0, nullptr, nullptr), 0.0);
}

TEST(Ridge, SearchesThatCannotSucceedReturnMissing) {
  std::vector<double> work(3 + 8);
  struct Case {
    const char* what;
    std::vector<double> S;
    double shift0;
  };
  // A zero step stays zero when multiplied by four, and NaN never compares as positive definite,
  // so the search must give up instead of repeating. The result is then missing and S keeps its
  // input values.
  const Case cases[] = {
      {"zero start", {0, 0, 0}, 0.0},
      {"negative start", {-1, 0, 1}, -2.0},
      {"NaN start", {-1, 0, 1}, kNaN},
      {"start that vanishes when quartered", {-1, 0, 1}, 4.9406564584124654e-324},
      {"NaN off the diagonal", {1, kNaN, 1}, 1.0},
      {"NaN on the diagonal", {kNaN, 0, 1}, 1.0},
      {"shift beyond 8.99e307", {-1e308, 0, 1}, 1.0},
      {"infinite start", {-1, 0, 1}, std::numeric_limits<double>::infinity()},
  };
  for (const Case& c : cases) {
    std::vector<double> S = c.S;
    EXPECT_TRUE(is_missing(pk_ridge_to_pd(S.data(), 2, c.shift0, nullptr, work.data()))) << c.what;
    for (size_t i = 0; i < S.size(); ++i) {
      // NaN is unequal to itself, so preserved NaN elements need their own check.
      if (std::isnan(c.S[i])) {
        EXPECT_TRUE(std::isnan(S[i])) << c.what;
      } else {
        EXPECT_EQ(S[i], c.S[i]) << c.what;
      }
    }
  }
}

TEST(Ridge, WorkAreaComesFromThePoolOnlyWhenNoneIsGiven) {
  CountingPool pool;
  std::vector<double> S = {0, 0, 0, 0, 0, 0};
  EXPECT_EQ(pk_ridge_to_pd(S.data(), 3, 1.0, &pool.pool, nullptr), 1.05);
  EXPECT_EQ(pool.allocations, 1);
  EXPECT_EQ(pool.frees, 1);
  // Order 3 needs 6 packed values plus 4 * 3 more, the same rule as for the caller's own work
  // area.
  EXPECT_EQ(pool.last_size, (6 + 12) * sizeof(double));
  EXPECT_EQ(pool.last_flags, kPoolZeroFill);

  S = {2, 0, 2, 0, 0, 2};  // already positive definite: released all the same
  EXPECT_EQ(pk_ridge_to_pd(S.data(), 3, 1.0, &pool.pool, nullptr), 0.0);
  EXPECT_EQ(pool.allocations, 2);
  EXPECT_EQ(pool.frees, 2);

  std::vector<double> work(6 + 12);
  S = {0, 0, 0, 0, 0, 0};
  EXPECT_EQ(pk_ridge_to_pd(S.data(), 3, 1.0, &pool.pool, work.data()), 1.05);
  EXPECT_EQ(pool.allocations, 2);

  pool.refuse = true;
  // A refused allocation gives a missing result, leaves S untouched, and the null block is not
  // passed to free.
  S = {0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(is_missing(pk_ridge_to_pd(S.data(), 3, 1.0, &pool.pool, nullptr)));
  EXPECT_EQ(S, std::vector<double>(6, 0.0));
  EXPECT_EQ(pool.frees, 2);

  EXPECT_TRUE(is_missing(pk_ridge_to_pd(S.data(), 3, 1.0, nullptr, nullptr)));
}

}  // namespace
}  // namespace zyl
