// The mean and covariance of the subjects' random coefficients, drawn after every sweep over the
// subjects: one mean vector (p = 1) or none (p = 0) with an inverse Wishart or inverse gamma
// covariance, or a multivariate regression on the subjects' covariates (p >= 2).
#pragma once
#include <cstdint>

#include "records/kestran_run_context.h"

namespace zyl {

// The regression's fixed part and scratch, made once per BY group (p >= 2).
struct RandomHyperWork {
  int32_t p;
  int32_t q;
  int64_t subjects;
  double *Z;               // N x p, row g: subject g's random-mean design values (its first row's)
  double *inverse;         // (Z'Z + A0)^-1, packed p, A0 = 0.01 I
  double *inverse_factor;  // its Cholesky factor
  double *M;               // Z'B (p x q)
  double *gamma_hat;       // the regression's posterior mean (p x q)
  double *normals;         // p x q deviates, then L_A times them
  double *row;             // q
  double *sweep_row;       // max(p, q)
  char *mask;
};

// The subjects' covariates read from the choice rows and the fixed matrices of the regression
// into the sampler's work: 0, or -1 when memory runs out or a row names no known subject.
[[nodiscard]] int32_t ch_smp_random_hyper_setup(ChoiceRunContext *ctx, LogitSamplerWork *w);

// The regression draw (w->hyper) for the vector's subject coefficients B: Sigma with Gamma
// integrated out, then Gamma given Sigma (matrix normal about Gamma_hat). 0, or -1 when the
// Wishart draw fails (the mean block is then left alone).
[[nodiscard]] int32_t ch_smp_random_hyper(ChoiceRunContext *ctx, LogitSamplerWork *w, double *parameters);

// The whole step: the regression (p >= 2), or the mean (p = 1) and then the covariance draw.
// 0, or -1 when the Wishart draw fails.
[[nodiscard]] int32_t ch_smp_random_hyper_step(ChoiceRunContext *ctx, LogitSamplerWork *w, double *vector);

}  // namespace zyl
