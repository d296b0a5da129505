// The covariance structures of RANDOM and REPEATED (TYPE=): one row per code. The constants of
// the model records and of the block builds (kCov*, COV_*), the count of structures, the
// parameter counts, the orders the statement reader accepts, the conjugate ones and the parameter
// names are read from these rows, so a structure is added here. What cannot be a column of a
// table, a structure's own matrix V(theta) with its derivatives, its starting values and which of
// its parameters are variances, sits in switches that assert kCovTypeCount and stop the build
// until they have a case for the new row. The statement grammar's codes are checked against the
// keywords by a test that parses every one.
#pragma once
#include <cstdint>
#include <iterator>
#include <string_view>

#include "numerics/code_table.h"

namespace zyl {

// The order of a structure given without one (and the FA variant left unset).
inline constexpr int32_t kCovNoOrder = 2147483647;

// How the TYPE= order is read.
enum class CovOrder : uint8_t {
  kNone,      // none in the grammar
  kOptional,  // TYPE(b): a band, kCovNoOrder without one
  kFirst,     // TYPE(1) only
  kFactor,    // FA(f): the factors; an order other than 1 is refused later, with its message
  kArma,      // ARMA(1,1) only
};

// Parameters of one block of d columns and order q (kCovNoOrder: none given).
enum class CovCount : uint8_t {
  kEffects,            // one per kept effect on the G side, one on the R side
  kUpToTwo,            // min(2, d)
  kBanded,             // the b = min(q, d) diagonals of a symmetric matrix
  kVariancesPlusOne,   // d variances and one parameter (1 when d = 1)
  kLags,               // min(q, d) lags
  kUpToThree,          // min(3, d)
  kFactor,             // the banded loadings and the specific variances
  kVariancesPlusLags,  // d variances and q - 1 lags
  kVariancesPlusChain, // d variances and d - 1 neighbour correlations
  kCorrelations,       // d variances and the in-band correlations
};

// Whether the block has a conjugate update (and so takes the IW, IG and SIW COVPRIOR= choices); a
// block of one parameter has one whatever its structure.
enum class CovConjugate : uint8_t {
  kNo,
  kAlways,
  kFullOrDiagonalBand,  // with an order of 1 or one that covers the block
};

// Whether a block is a diagonal matrix (one variance per column or effect, no covariance).
enum class CovDiagonal : uint8_t {
  kNever,
  kAlways,
  kAtOrderOne,  // with an order of 1
};

// How the parameters after the first ("Var") are named; the row's two formats fill them.
enum class CovNaming : uint8_t {
  kFirstOnly,                  // only the first
  kEach,                       // every parameter k: format(k + 1)
  kSecond,                     // the second: format
  kTriangle,                   // the in-band (i, j), row by row: format(i, j)
  kFromSecond,                 // parameters k >= 1: format(k + 1)
  kGammaRho,                   // the second and the third: the two formats
  kLoadingsThenSpecific,       // d loadings format(i, 1), then d specifics format(i)
  kVariancesThenOne,           // d variances VAR(i), then one: format
  kVariancesThenIndexed,       // d variances VAR(i), then format(k - d + 1)
  kVariancesThenCorrelations,  // d variances Var(i), then the in-band format(i, j)
};

struct CovTypeRow {
  int32_t code;              // the grammar's TYPE= code
  std::string_view keyword;  // the canonical keyword; empty for a code the grammar never gives
  CovOrder order;
  CovCount count;
  CovConjugate conjugate;
  CovDiagonal diagonal;
  bool heterogeneous;  // the variances first, then the parameters of a correlation
  bool built;          // the block builds make V(theta) for it (sampling/cov_structure)
  CovNaming naming;
  const char* name_format;   // the column name of a parameter
  const char* label_format;  // its label
  const char* name_format2 = nullptr;
  const char* label_format2 = nullptr;
};

inline constexpr CovTypeRow kCovTypeRows[] = {
    // code, keyword, order, count, conjugate, diagonal, heterogeneous, built, naming, formats
    {1, "VC", CovOrder::kNone, CovCount::kEffects, CovConjugate::kAlways, CovDiagonal::kAlways, false, true,
     CovNaming::kEach, "VC_%d", "VC(%d)"},
    {2, "CS", CovOrder::kNone, CovCount::kUpToTwo, CovConjugate::kNo, CovDiagonal::kNever, false, true,
     CovNaming::kSecond, "CS", "CS"},
    {3, "UN", CovOrder::kOptional, CovCount::kBanded, CovConjugate::kFullOrDiagonalBand, CovDiagonal::kAtOrderOne,
     false, true, CovNaming::kTriangle, "UN_%d_%d", "UN(%d,%d)"},
    {4, "AR", CovOrder::kFirst, CovCount::kUpToTwo, CovConjugate::kNo, CovDiagonal::kNever, false, true,
     CovNaming::kSecond, "AR_1", "AR(1)"},
    {5, "ARH", CovOrder::kFirst, CovCount::kVariancesPlusOne, CovConjugate::kNo, CovDiagonal::kNever, true, true,
     CovNaming::kVariancesThenOne, "ARH_1", "ARH(1)"},
    {6, "TOEP", CovOrder::kOptional, CovCount::kLags, CovConjugate::kNo, CovDiagonal::kAtOrderOne, false, true,
     CovNaming::kFromSecond, "TOEP_%d", "TOEP(%d)"},
    {13, "ARMA", CovOrder::kArma, CovCount::kUpToThree, CovConjugate::kNo, CovDiagonal::kNever, false, true,
     CovNaming::kGammaRho, "Gamma", "Gamma", "Rho", "Rho"},
    {14, "FA", CovOrder::kFactor, CovCount::kFactor, CovConjugate::kNo, CovDiagonal::kNever, false, true,
     CovNaming::kLoadingsThenSpecific, "FA_%d_%d", "FA(%d,%d)", "FA_%d", "FA(%d)"},
    {18, "HF", CovOrder::kNone, CovCount::kVariancesPlusOne, CovConjugate::kNo, CovDiagonal::kNever, false, true,
     CovNaming::kVariancesThenOne, "HF", "HF"},
    {19, "CSH", CovOrder::kNone, CovCount::kVariancesPlusOne, CovConjugate::kNo, CovDiagonal::kNever, true, true,
     CovNaming::kVariancesThenOne, "CSH", "CSH"},
    {20, "TOEPH", CovOrder::kOptional, CovCount::kVariancesPlusLags, CovConjugate::kNo, CovDiagonal::kNever, true, true,
     CovNaming::kVariancesThenIndexed, "TOEPH_%d", "TOEPH(%d)"},
    {22, "ANTE", CovOrder::kFirst, CovCount::kVariancesPlusChain, CovConjugate::kNo, CovDiagonal::kNever, true, true,
     CovNaming::kVariancesThenIndexed, "Rho_%d", "Rho(%d)"},
    // Unstructured in variances and in-band correlations.
    {23, "", CovOrder::kOptional, CovCount::kCorrelations, CovConjugate::kNo, CovDiagonal::kNever, true, true,
     CovNaming::kVariancesThenCorrelations, "Corr_%d_%d", "Corr(%d,%d)"},
    // Counted and started as CSH; no block build.
    {30, "", CovOrder::kNone, CovCount::kVariancesPlusOne, CovConjugate::kNo, CovDiagonal::kNever, false, false,
     CovNaming::kFirstOnly, "", ""},
};

inline constexpr int32_t kCovTypeCount = static_cast<int32_t>(std::size(kCovTypeRows));

// The row of a code, or null.
constexpr const CovTypeRow* cov_type_row(int64_t code) { return row_with_code(kCovTypeRows, code); }

constexpr int32_t cov_type_code(std::string_view keyword) {
  return static_cast<int32_t>(code_named<&CovTypeRow::keyword>(kCovTypeRows, keyword));
}

// A code whose V(theta) the block builds make.
constexpr bool cov_type_builds(int64_t code) {
  const CovTypeRow* r = cov_type_row(code);
  return r && r->built;
}

// Structures whose off-diagonal elements are sigma_i sigma_j C(i, j) for a correlation C of their
// own parameters after the q variances.
constexpr bool cov_type_heterogeneous(int64_t code) {
  const CovTypeRow* r = cov_type_row(code);
  return r && r->heterogeneous;
}

// A block of this structure and band is diagonal.
constexpr bool cov_type_diagonal(int64_t code, int32_t band) {
  const CovTypeRow* r = cov_type_row(code);
  if (!r) return false;
  switch (r->diagonal) {
    case CovDiagonal::kAlways:
      return true;
    case CovDiagonal::kAtOrderOne:
      return band == 1;
    case CovDiagonal::kNever:
      return false;
  }
  return false;
}

// A block of this structure, band and parameter count has a conjugate update.
constexpr bool cov_type_conjugate(int64_t code, int32_t band, int32_t dimension, int32_t parameters) {
  if (parameters == 1) return true;
  const CovTypeRow* r = cov_type_row(code);
  if (!r) return false;
  switch (r->conjugate) {
    case CovConjugate::kAlways:
      return true;
    case CovConjugate::kFullOrDiagonalBand:
      return band == dimension || band == 1;
    case CovConjugate::kNo:
      return false;
  }
  return false;
}

namespace cov_types_detail {
constexpr bool rows_agree() {
  for (int32_t i = 0; i < kCovTypeCount; ++i) {
    const CovTypeRow& r = kCovTypeRows[i];
    if (r.code < 1 || r.code == kCovNoOrder || !r.name_format || !r.label_format) return false;
    for (int32_t j = 0; j < i; ++j) {
      if (kCovTypeRows[j].code == r.code) return false;
      if (!r.keyword.empty() && kCovTypeRows[j].keyword == r.keyword) return false;
    }
  }
  return true;
}
}  // namespace cov_types_detail

// Codes and keywords are unique and every row names its parameters.
static_assert(cov_types_detail::rows_agree());

// The codes by name, for the model records (kCov*) and the block builds (CovStructureType).
enum CovStructureType : int32_t {
  COV_VC = cov_type_code("VC"),
  COV_CS = cov_type_code("CS"),
  COV_UN = cov_type_code("UN"),
  COV_AR1 = cov_type_code("AR"),
  COV_ARH1 = cov_type_code("ARH"),
  COV_TOEP = cov_type_code("TOEP"),
  COV_ARMA11 = cov_type_code("ARMA"),
  COV_FA1 = cov_type_code("FA"),
  COV_HF = cov_type_code("HF"),
  COV_CSH = cov_type_code("CSH"),
  COV_TOEPH = cov_type_code("TOEPH"),
  COV_ANTE1 = cov_type_code("ANTE"),
  COV_UNR = 23,     // no keyword: the unstructured correlations
  COV_CODE30 = 30,  // no keyword: counted and started as CSH, never built
};
static_assert(cov_type_builds(COV_UNR) && cov_type_heterogeneous(COV_UNR) && !cov_type_builds(COV_CODE30));

// The COVPRIOR= kinds.
inline constexpr int32_t kCovPriorIWishart = 1;
inline constexpr int32_t kCovPriorIGamma = 2;
inline constexpr int32_t kCovPriorUniform = 3;
inline constexpr int32_t kCovPriorHalfCauchy = 4;
inline constexpr int32_t kCovPriorHalfNormal = 5;
inline constexpr int32_t kCovPriorSIWishart = 6;

}  // namespace zyl
