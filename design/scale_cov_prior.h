// The ScaleCovPrior table: one row for the prior of the scale or residual
// parameters, one per RANDOM statement, and a "Constant" row for the
// off-diagonal part where a prior covers only the diagonal.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zyl {

struct ModelSpec;
struct RunContext;
struct RdvObject;

// Degrees of freedom and the first element of the prior scale matrix of one
// covariance block.
struct CovPriorNumbers {
  double df;
  double scale;
};

struct CovPriorRow {
  std::string parameter;
  std::string prior;
};

// Degrees of freedom and scale that the covariance set-up derives from
// COVPRIOR= values a and b for a block of q columns: given values unchanged
// (doubled for the inverse gamma), else 4 for VC and for UN or TOEP of band 1,
// else q + 3.
CovPriorNumbers cov_prior_default_numbers(int32_t prior_kind, double a, double b, int32_t cov_type, int32_t band,
                                          int32_t q);

// The rows in table order. `rside` and `random` (one per RANDOM statement) may
// be null: then the numbers come from cov_prior_default_numbers.
std::vector<CovPriorRow> cov_prior_rows(const ModelSpec &m, const CovPriorNumbers *rside,
                                        const CovPriorNumbers *random);

// Writes the table through RDV when the model has a scale or residual parameter
// or a RANDOM statement; returns the table's data object (null when there is
// none).
RdvObject *par_describe_cov_priors(RunContext *ctx, const CovPriorNumbers *rside = nullptr,
                                   const CovPriorNumbers *random = nullptr);

inline constexpr int32_t kMsgTitleScaleCovPrior = 125;

}  // namespace zyl
