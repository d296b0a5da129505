// Per-partition workers and reducers of the fixed-block updates of the logit
// sampler.
#pragma once
#include <cstdint>

namespace zyl {

// One per partition; the Hessian sum (packed order n) and the score sum (n)
// follow the header, then the worker's scratch.
struct IwlsPassRecord {
  int32_t order;
  double loglik;
  const double *vector;
  uint8_t failure;
};

// One per partition; 2J doubles of scratch follow the header.
struct LoglikPassRecord {
  double loglik;
  const double *vector;
  const double *bounded;
  uint8_t failure;
  uint8_t second;
};

[[nodiscard]] int64_t ch_smp_iwls_record_bytes(int32_t n, int32_t J);
[[nodiscard]] int64_t ch_smp_loglik_record_bytes(int32_t J);
double *ch_smp_iwls_hessian(IwlsPassRecord *r);
double *ch_smp_iwls_score(IwlsPassRecord *r);

// Workers over the differenced rows (J = 2 and J > 2) and over the choice rows.
void ch_smp_pass_iwls_sums_binary(void *block, void *context);
void ch_smp_pass_iwls_sums(void *block, void *context);
void ch_smp_pass_partition_loglik(void *block, void *context);
void ch_smp_reduce_iwls_sums(void *destination, void *source);
void ch_smp_reduce_loglik(void *destination, void *source);

}  // namespace zyl
