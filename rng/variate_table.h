// The table of forty variate operations that every stream carries; the variates library fills it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zyl {

// An incomplete type is enough here, since the table's functions take the stream only by pointer.
struct RngStream;

// Two halves of twenty pointers: slots 0 to 19 return one variate as a double, slots 20 to 39 are
// the fill forms, with the same parameters and an int32_t result. The fill form of slot n is slot
// n + 20, so normal at 13 pairs with normal_fill at 33. An entry inserted in the first half would
// shift everything after it and break this pairing.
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
  // From here on no buffer or count is passed, so apart from the distribution's parameters the
  // stream is the only argument that can lead a fill to its destination.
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
// Holds only with exactly forty entries and no padding; with 8-byte pointers that is 320 bytes.
static_assert(sizeof(RandomVariateTable) == 40 * sizeof(void*));
static_assert(offsetof(RandomVariateTable, weibull) == 19 * sizeof(void*));
// Together with the check on weibull this fixes the border between the halves. Two entries swapped
// inside one half can still pass, so the order there has to be kept by hand.
static_assert(offsetof(RandomVariateTable, bernoulli_fill) == 20 * sizeof(void*));
static_assert(offsetof(RandomVariateTable, weibull_fill) == 39 * sizeof(void*));

}  // namespace zyl
