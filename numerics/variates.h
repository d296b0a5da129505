// Random variates drawn from a stream's uniform generator: twenty distributions, each with a scalar
// draw and a vector fill, reached through the RandomVariateTable that every stream carries.
//
// A scalar draw returns the value (counts as whole doubles) or MissingValue for invalid parameters.
// A fill writes stream->fill_count draws to stream->fill_output, each exactly as the scalar draw
// would give, and returns 0; with a null output or a count below 1 it writes nothing and returns 1.
#pragma once
#include <cstddef>
#include <cstdint>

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

struct RandomVariateTable {
  double (*bernoulli)(RngStream*, double);                            // 0
  double (*beta)(RngStream*, double, double);                         // 1
  double (*binomial)(RngStream*, int32_t, double);                    // 2
  double (*cauchy)(RngStream*);                                       // 3
  double (*chisquare)(RngStream*, double);                            // 4
  double (*erlang)(RngStream*, int32_t);                              // 5
  double (*exponential)(RngStream*);                                  // 6
  double (*f)(RngStream*, double, double);                            // 7
  double (*gamma)(RngStream*, double);                                // 8
  double (*geometric)(RngStream*, double);                            // 9
  double (*hypergeometric)(RngStream*, int32_t, int32_t, int32_t);    // 10
  double (*lognormal)(RngStream*);                                    // 11
  double (*negbinomial)(RngStream*, double, double);                  // 12
  double (*normal)(RngStream*);                                       // 13
  double (*poisson)(RngStream*, double);                              // 14
  double (*table)(RngStream*, int32_t, const double*);                // 15
  double (*t)(RngStream*, double);                                    // 16
  double (*triangular)(RngStream*, double);                           // 17
  double (*uniform)(RngStream*);                                      // 18
  double (*weibull)(RngStream*, double, double);                      // 19
  int32_t (*bernoulli_fill)(RngStream*, double);                      // 20
  int32_t (*beta_fill)(RngStream*, double, double);                   // 21
  int32_t (*binomial_fill)(RngStream*, int32_t, double);              // 22
  int32_t (*cauchy_fill)(RngStream*);                                 // 23
  int32_t (*chisquare_fill)(RngStream*, double);                      // 24
  int32_t (*erlang_fill)(RngStream*, int32_t);                        // 25
  int32_t (*exponential_fill)(RngStream*);                            // 26
  int32_t (*f_fill)(RngStream*, double, double);                      // 27
  int32_t (*gamma_fill)(RngStream*, double);                          // 28
  int32_t (*geometric_fill)(RngStream*, double);                      // 29
  int32_t (*hypergeometric_fill)(RngStream*, int32_t, int32_t, int32_t);  // 30
  int32_t (*lognormal_fill)(RngStream*);                              // 31
  int32_t (*negbinomial_fill)(RngStream*, double, double);            // 32
  int32_t (*normal_fill)(RngStream*);                                 // 33
  int32_t (*poisson_fill)(RngStream*, double);                        // 34
  int32_t (*table_fill)(RngStream*, int32_t, const double*);          // 35
  int32_t (*t_fill)(RngStream*, double);                              // 36
  int32_t (*triangular_fill)(RngStream*, double);                     // 37
  int32_t (*uniform_fill)(RngStream*);                                // 38
  int32_t (*weibull_fill)(RngStream*, double, double);                // 39
};
static_assert(sizeof(RandomVariateTable) == 40 * sizeof(void*));
static_assert(offsetof(RandomVariateTable, weibull) == 19 * sizeof(void*));
static_assert(offsetof(RandomVariateTable, bernoulli_fill) == 20 * sizeof(void*));
static_assert(offsetof(RandomVariateTable, weibull_fill) == 39 * sizeof(void*));

// The table every stream gets from rv_stream_setup.
extern const RandomVariateTable kRandomVariateTable;

}  // namespace zyl
