// Random variates drawn from a stream's uniform generator: twenty distributions, each with a scalar
// draw and a vector fill, reached through the RandomVariateTable that every stream carries.
//
// A scalar draw returns the value (counts as whole doubles) or MissingValue for invalid parameters.
// A fill writes stream->fill_count draws to stream->fill_output, each exactly as the scalar draw
// would give, and returns 0; with a null output or a count below 1 it writes nothing and returns 1.
#pragma once
#include <cstddef>
#include <cstdint>

#include "rng/variate_table.h"

namespace zyl {

struct RngStream;

// Scalar draws.
double rv_bernoulli(RngStream* s, double p);
double rv_beta(RngStream* s, double a, double b);
double rv_binomial(RngStream* s, int32_t n, double p);
double rv_cauchy(RngStream* s);
double rv_chisquare(RngStream* s, double df);
double rv_erlang(RngStream* s, int32_t k);
double rv_exponential(RngStream* s);
double rv_f(RngStream* s, double df1, double df2);
double rv_gamma(RngStream* s, double shape);
double rv_geometric(RngStream* s, double p);  // trials up to and including the first success
double rv_hypergeometric(RngStream* s, int32_t N, int32_t R, int32_t n);
double rv_lognormal(RngStream* s);
double rv_negbinomial(RngStream* s, double p, double k);  // failures before the k-th success
double rv_normal(RngStream* s);
double rv_poisson(RngStream* s, double mean);
double rv_table(RngStream* s, int32_t n, const double* probabilities);
double rv_t(RngStream* s, double df);
double rv_triangular(RngStream* s, double mode);
double rv_uniform(RngStream* s);
double rv_weibull(RngStream* s, double a, double b);

// Fills.
int32_t rv_bernoulli_fill(RngStream* s, double p);
int32_t rv_beta_fill(RngStream* s, double a, double b);
int32_t rv_binomial_fill(RngStream* s, int32_t n, double p);
int32_t rv_cauchy_fill(RngStream* s);
int32_t rv_chisquare_fill(RngStream* s, double df);
int32_t rv_erlang_fill(RngStream* s, int32_t k);
int32_t rv_exponential_fill(RngStream* s);
int32_t rv_f_fill(RngStream* s, double df1, double df2);
int32_t rv_gamma_fill(RngStream* s, double shape);
int32_t rv_geometric_fill(RngStream* s, double p);
int32_t rv_hypergeometric_fill(RngStream* s, int32_t N, int32_t R, int32_t n);
int32_t rv_lognormal_fill(RngStream* s);
int32_t rv_negbinomial_fill(RngStream* s, double p, double k);
int32_t rv_normal_fill(RngStream* s);
int32_t rv_poisson_fill(RngStream* s, double mean);
int32_t rv_table_fill(RngStream* s, int32_t n, const double* probabilities);
int32_t rv_t_fill(RngStream* s, double df);
int32_t rv_triangular_fill(RngStream* s, double mode);
int32_t rv_uniform_fill(RngStream* s);
int32_t rv_weibull_fill(RngStream* s, double a, double b);

// The table every stream gets from rv_stream_setup.
extern const RandomVariateTable kRandomVariateTable;

// Prepares an owner-allocated stream whose requests are set: points it at its own descriptor and
// state, initialises it and installs the variate table. 1 for a null or uninitialised stream, else 0.
[[nodiscard]] int32_t rv_stream_setup(RngStream* stream);

}  // namespace zyl
