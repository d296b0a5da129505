// What the R-side passes read: the data rows of a normal identity-link model with their
// residuals at the current parameters, the R-side subjects of each partition and the per-thread
// buffers. The covariance objective's subject form and the R-side update both run their passes
// over this view.
//
// The quadratic-form pass (cov_pass_quadforms with the reduce cov_reduce_loglik) adds, over the
// subjects of one R group, r_s' V_s^-1 r_s with V_s the group matrix at the levels the subject
// has: V^-1 itself for a complete subject, a swept gathered sub-matrix otherwise.
#pragma once
#include <cstdint>

namespace zyl {

struct PartitionedData;
struct SubjectThreadEntry;
struct ThreadWork;
struct MemoryPool;

// One RANDOM statement as a row's residual reads it.
struct RsideRandom {
  int32_t q;
  int32_t subject_position;  // the subject index's place; its q design values sit right before
  int64_t coef_start;        // theta index of subject 0's first coefficient
};

struct RsideRows {
  PartitionedData* rows;
  int32_t p;         // fixed columns, first in a row
  int32_t response;  // places in a row
  int32_t offset;    // -1 without an offset
  int32_t level;     // the row's REPEATED level, -1 without REPEATED
  int32_t subject;   // the row's R-side subject, -1 without REPEATED
  const RsideRandom* random;
  int32_t random_count;
  const double* theta;
  int32_t d;                          // levels of the R block (1 without REPEATED)
  int32_t groups;                     // R-side groups
  int32_t subject_count;              // R-side subjects
  const int32_t* subject_group;       // per subject; null: all group 0
  const SubjectThreadEntry* entries;  // per thread, the partition's R-side subjects
  int32_t level_stride;               // stride of the entries' level lists
  ThreadWork** work;
  int32_t threads;
  bool by_index;  // rows read by index (rows handed out in subject blocks)
};

// y - offset - x'beta - sum of z_k'u_k of one row.
double rside_row_residual(const RsideRows& view, const double* row);

// Doubles each thread's R-side buffers take for `slots` subject slots.
int64_t rside_thread_doubles(const RsideRows& view, int32_t slots);
// Gives every thread's ThreadWork its R-side buffers (slot values and their completions, the
// group cross-products and their completions after them, the likelihood work) from one block of
// the pool each. 0, or -1 when memory runs out.
[[nodiscard]] int32_t rside_thread_buffers(const RsideRows& view, int32_t slots, MemoryPool* pool);

// The context of one quadratic-form pass.
struct QuadformPass {
  const RsideRows* view;
  int32_t group;            // u
  const double* V;          // the group's matrix
  const double* V_inverse;  // and its inverse
  double tolerance;         // relative pivot tolerance of a subject's sub-matrix
};

// The pass worker and reduce; the ParallelPassControl's context is the QuadformPass.
void cov_pass_quadforms(void* block, void* context);
void cov_reduce_loglik(void* destination, void* source);

// Runs the pass and leaves the total in *total; context is a QuadformPass. 0; -1 when a worker
// found a singular sub-matrix or a subject without a slot; the runner's status.
[[nodiscard]] int32_t cov_run_quadforms(void* context, double* total);

}  // namespace zyl
