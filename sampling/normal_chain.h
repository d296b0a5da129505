// The state of the normal mixed model's Gibbs chain that its parallel passes
// share: where the parts of a row are, the subjects each partition draws, the
// per-partition sums and work, and the G side of every RANDOM statement. The
// sampler makes it once per BY group; the passes read it through
// ModelSpec::normal_chain and write only their own partition's entry.
#pragma once
#include <cstdint>

#include "design/subject_index.h"
#include "sampling/gside_update.h"

namespace zyl {

struct ModelSpec;
struct NormalRside;
struct RngStream;
struct RunContext;

// One partition's entry.
struct NormalPartWork {
  double* precisions = nullptr;  // per subject of the drawn statement: sum of w z z' (packed q)
  double* rhs = nullptr;         // per subject: sum of w e z
  double* draw = nullptr;        // the precision, right-hand side, mean and draw work
                                 // of a subject
  char* mask = nullptr;          // max(q, 1) characters
  int32_t** subjects = nullptr;  // per statement, the subjects this partition draws
  int32_t* subject_counts = nullptr;
  double* xtx = nullptr;         // set-up: the partition's X'X (packed p)
  double* group_sums = nullptr;  // per R-side group: sum of squared residuals (set-up: its rows)
  double sum = 0.0;              // the pass's sum of squares (r'r, or the residual sum)
  RngStream* stream = nullptr;
  uint8_t failed = 0;
};

// One RANDOM statement.
struct NormalStatement {
  int32_t q = 0;
  int32_t subjects = 0;
  int32_t position = 0;                    // the subject index's place in a row; z_j right before it
  int64_t coef_start = 0;                  // theta index of subject 0's first coefficient
  int64_t cov_start = 0;                   // theta index of level 0's covariance parameters
  const int32_t* subject_level = nullptr;  // GROUP= level per subject; null: all 0
  int32_t* owner = nullptr;                // per subject, the partition that draws it
  bool spread = false;                     // some subject's rows lie in several partitions
  GsideStatement g;
};

struct NormalChain {
  RunContext* ctx = nullptr;
  ModelSpec* model = nullptr;
  double* theta = nullptr;
  int32_t p = 0;
  int32_t parts = 0;
  DataRowLayout layout{};
  NormalStatement* statements = nullptr;
  int32_t statement_count = 0;
  int32_t current = 0;          // the statement the random-effect pass draws
  bool fuse_residuals = false;  // the pass of `current` also sums the residuals' squares
  // R side: one variance, or one per R-side group (rows of group g weighted by
  // 1 / sigma_g^2).
  int32_t rgroups = 1;
  bool weighted = false;
  const int32_t* rsubject_group = nullptr;
  int32_t rsubject_count = 0;
  double* imputed = nullptr;  // one per missing response, at its position
  NormalPartWork* part = nullptr;
  // An R side of several parameters per group (null otherwise): rows are weighted by blocks.
  NormalRside* rside = nullptr;
};

// The passes; context is the RunContext, block the pass's scratch block.
// Set-up: each partition's X'X and rows per R-side group.
void smp_pass_setup_normal(void* block, void* context);
// Missing responses drawn from their full conditional, then the fixed effects'
// normal equations (NormalEquationsBlock) and the sum r'r of the targets.
void smp_pass_normal_equations(void* block, void* context);
// The random effects of statement `current` for every subject the partition
// draws.
void smp_pass_random_effects_normal(void* block, void* context);
// Per R-side group, the sum of squared residuals.
void cov_pass_residuals(void* block, void* context);

// The row's R-side group (0 with one), or -1 when its subject or group is out
// of range.
[[nodiscard]] int32_t normal_row_group(const NormalChain& c, const double* row);

inline double chain_dot(const double* a, const double* b, int32_t n) {
  double s = 0.0;
  for (int32_t i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

// Sum over the statements but `skip` of z_j' u_{j, s}; false when a subject is
// out of range.
[[nodiscard]] inline bool chain_random_part(const NormalChain& c, const double* row, int32_t skip, double* out) {
  double s = 0.0;
  for (int32_t j = 0; j < c.statement_count; ++j) {
    if (j == skip) continue;
    const NormalStatement& st = c.statements[j];
    const auto subject = static_cast<int64_t>(row[st.position]);
    if (subject < 0 || subject >= st.subjects) return false;
    s += chain_dot(row + st.position - st.q, c.theta + st.coef_start + subject * st.q, st.q);
  }
  *out = s;
  return true;
}

inline double chain_offset(const NormalChain& c, const double* row) {
  return c.layout.offset >= 0 ? row[c.layout.offset] : 0.0;
}

}  // namespace zyl
