// Per-thread work of the samplers' parallel passes: the ThreadWork buffers and
// streams (smp_alloc_thread_work), the normal-equation block of the
// fixed-effect pass, and the reduces that merge the threads' results pairwise.
#pragma once
#include <cstdint>

namespace zyl {

struct MemoryPool;
struct ModelSpec;
struct ResponseFamily;
struct RunContext;

// A buffer other than the records, gradient_work or ridge_work could not be
// had, or a stream not set up; the run's code is left alone.
inline constexpr int32_t kStatusThreadWorkBuffer = static_cast<int32_t>(0x803FC002u);

// Makes the ThreadWork array and records when absent and (again) every thread's
// buffers and stream for the model's sampler. Returns 0; the run's code (raised
// to at least 1016) when the array, a record, gradient_work or ridge_work
// cannot be had; kStatusThreadWorkBuffer for any other buffer or the stream;
// for the generalized model the last thread family's fam_configure result.
[[nodiscard]] int32_t smp_alloc_thread_work(RunContext* ctx);

// A thread's own copy of the model's family (distribution, link, the negative log-likelihood), its
// dispersion given as `dispersion` (MissingValue: a free parameter) when the family has one. The
// fam_configure result.
[[nodiscard]] int32_t smp_configure_thread_family(ResponseFamily* family, const ModelSpec* m, double dispersion);

// The scratch block of the fixed-effect pass: the header, then from the first
// 8-byte boundary the row copy (p), X'r (p), the packed X'R^-1 X (p(p+1)/2) and
// any per-slot work.
struct NormalEquationsHeader {
  int32_t p;
  int32_t pad;
  ModelSpec* model;
  uint8_t failed;
};
struct NormalEquationsBlock {
  NormalEquationsHeader* header;
  double* row;
  double* rhs;
  double* cross;
};
// Bytes to ask of the pass for p fixed columns and `extra` doubles of per-slot
// work.
[[nodiscard]] int64_t normal_equations_block_size(int32_t p, int64_t extra);
NormalEquationsBlock normal_equations_view(void* block);

// The pass reduces, called as reduce(destination, source) on two scratch blocks
// of one pass. Normal equations: failed and X'r always; X'R^-1 X only when the
// R side is not one plain variance.
void smp_reduce_normal_equations(void* destination, void* source);
// Blocks holding thread indices: the source thread's imputed values into thread
// 0's.
void imp_reduce_imputed(void* destination, void* source);

}  // namespace zyl
