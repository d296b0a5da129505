// The G side of the generalized model where a conjugate draw exists: variance components (VC, or
// any one-parameter block) under their inverse gamma prior. Per RANDOM statement and GROUP= level
// the block G, its inverse, and the draw of its variances given the subjects' random effects.
#pragma once
#include <cstdint>

namespace zyl {

struct MemoryPool;
struct RandomEffectSpec;
struct RngStream;

struct GsideBlock {
  int32_t q = 0;       // columns
  int32_t levels = 1;  // GROUP= levels
  int32_t params = 0;  // variances per level
  int32_t subject_count = 0;
  const int32_t* effect_ends = nullptr;    // running column counts of the variances (null: one per column)
  const int32_t* subject_group = nullptr;  // per subject its level, null: all level 0
  int64_t cov_start = 0;                   // theta index of level 0's first variance
  int64_t coef_start = 0;                  // theta index of subject 0's first coefficient
  double nu = 4.0;                         // prior degrees of freedom
  double h = 4.0;                          // prior scale
  double* g = nullptr;                     // levels packed matrices of order q
  double* g_inverse = nullptr;
  double* mean = nullptr;   // q zeros
  double* ss = nullptr;     // work: params x levels sums of squares
  double* count = nullptr;  // work: params x levels counts
};

// Null when the statement's structure and prior have a conjugate draw here, else what is missing.
const char* gside_unsupported(const RandomEffectSpec* r);
// Fills the block from the statement (prior, sizes, arrays from the pool); the variances of theta
// start at 1. Returns 0, or -1 when the pool is empty.
int32_t gside_setup(GsideBlock* b, const RandomEffectSpec* r, int64_t cov_start, int64_t coef_start,
                    MemoryPool* pool, double* theta);
// G and G^-1 of every level from the variances in theta.
void gside_rebuild(GsideBlock* b, const double* theta);
// Draws every variance from IG((nu + n) / 2, (h + SS) / 2) given the random effects in theta, then
// rebuilds G. One gamma variate per variance, level by level.
void gside_update(GsideBlock* b, double* theta, RngStream* stream);

}  // namespace zyl
