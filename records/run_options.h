// Records of the run's numeric limits and diagnostics requests, made at session set-up.
#pragma once
#include <cstdint>

namespace zyl {

struct NumericLimits {
  double tolerance;
  double sqrt_max;
  double neg_huge;
  double exp_arg_max;
  double exp_arg_min;
  double epsilon;
  double singular;
  double singchol;
  double epsilon2;
};

struct DiagnosticOptions {
  uint8_t summaries, autocorr, intervals, intervals2, brief, cov, corr, summaries2, mcse, ess, geweke, raftery,
      heidelberger;
  int32_t maxlag;
  int32_t max_acf_lag;
  double geweke_frac1, geweke_frac2;
  int32_t lag_count;
  int32_t* lags;
  int32_t percent_count;
  double* percents;
  int32_t alpha_count;
  double* alphas;
  double raftery_quantile, raftery_accuracy, raftery_probability, raftery_eps;
  double heidel_salpha, heidel_halpha, heidel_eps;
};

// Per-CLASS-variable options, one record per variable of the CLASS list.
struct ClassVariableOptions {
  int32_t order;       // 'M' formatted, 'D' data, 'F' frequency, 'I' internal
  int32_t coding;      // 0 EFFECT (and GLM), 2 REF
  int32_t missing;     // 1: missing values form a level
  char* ref_text;      // REF='text', left-justified in place
  int32_t ref_kind;    // -1 FIRST, -2 LAST, -3 the text
  int32_t descending;
  int32_t cprefix;     // -1 when not given
  int32_t lprefix;     // -1 when not given
};

}  // namespace zyl
