/*
 * Turns data rows into model residuals and sums r' V^-1 r over the subjects of one R group in
 * parallel. rside_thread_buffers must have run first, because the pass keeps its residuals, matrix
 * and mask in those buffers. Each worker takes one partition, files its residuals by subject slot
 * and level, then adds up the subjects of the group; the reduce folds the subtotals together. A
 * failure is left as a flag in the worker's ThreadWork and read after the run.
 */
#include "sampling/rside_rows.h"

#include <cmath>
#include <cstring>

#include "host/abi/objects.h"
#include "host/pdata.h"
#include "numerics/packed_kernels.h"
#include "numerics/special_packed_index.h"
#include "numerics/sweep.h"
#include "records/zorvel_model_spec.h"

namespace zyl {

namespace {

double dot(const double* a, const double* b, int32_t n) {
  double s = 0.0;
  for (int32_t i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

}  // namespace

// With q = 2, coef_start = 10 and subject index 3 the coefficients are theta[16] and theta[17],
// and their design values are the two places just before the subject index in the row.
double rside_row_residual(const RsideRows& v, const double* row) {
  double eta = dot(row, v.theta, v.p);
  for (int32_t k = 0; k < v.random_count; ++k) {
    const RsideRandom& r = v.random[k];
    const auto s = static_cast<int64_t>(row[r.subject_position]);
    eta += dot(row + r.subject_position - r.q, v.theta + r.coef_start + s * r.q, r.q);
  }
  const double o = v.offset >= 0 ? row[v.offset] : 0.0;
  return row[v.response] - o - eta;
}

// For d = 3 (6 packed elements), 4 slots and 2 groups this is 24 + 24 + 6 + 6 = 60 doubles. It
// must agree with what rside_thread_buffers carves.
int64_t rside_thread_doubles(const RsideRows& v, int32_t slots) {
  const int64_t dd = pk_length(v.d);
  // slot values and completions, group cross-products and completions, packed and vector work.
  return 2 * static_cast<int64_t>(v.d) * slots + 2 * v.groups * dd + dd + 2 * v.d;
}

int32_t rside_thread_buffers(const RsideRows& v, int32_t slots, MemoryPool* pool) {
  if (slots < 1) slots = 1;
  const int64_t n = rside_thread_doubles(v, slots);
  const int64_t dd = pk_length(v.d);
  for (int32_t t = 0; t < v.threads; ++t) {
    ThreadWork* w = v.work[t];
    auto* b = static_cast<double*>(
        pool->allocate(pool, sizeof(double) * static_cast<size_t>(n), kPoolZeroFill));
    auto* mask =
        static_cast<uint8_t*>(pool->allocate(pool, static_cast<size_t>(v.d) + 1, kPoolZeroFill));
    auto* ints = static_cast<int32_t*>(
        pool->allocate(pool, sizeof(int32_t) * static_cast<size_t>(slots), kPoolZeroFill));
    if (!b || !mask || !ints) return -1;
    // The order matters: the completed cross-products have to follow the plain ones directly,
    // since the residual pass clears both, and its reduce adds both, through rside_group_cross.
    // The zero fill gives missing levels a first value of 0 in rside_slot_values2.
    w->rside_slot_values = b;
    w->rside_slot_values2 = b + static_cast<int64_t>(v.d) * slots;
    w->rside_group_cross = w->rside_slot_values2 + static_cast<int64_t>(v.d) * slots;
    w->rside_group_cross2 = w->rside_group_cross + v.groups * dd;
    w->rside_lik_packed = w->rside_group_cross2 + v.groups * dd;
    w->rside_lik_vec = w->rside_lik_packed + dd;
    w->rside_lik_mask = mask;
    w->rside_slot_ints = ints;
  }
  return 0;
}

void cov_pass_quadforms(void* block, void* context) {
  // The partition number goes into the first int of the block, where cov_reduce_loglik reads it to
  // find the two ThreadWorks to add.
  const int32_t i = pdata_thread_partition(block);
  if (i < 0) return;
  *static_cast<int32_t*>(block) = i;
  const auto& pass = *static_cast<const QuadformPass*>(context);
  const RsideRows& v = *pass.view;
  ThreadWork* w = v.work[i];
  const SubjectThreadEntry& e = v.entries[i];
  const int32_t d = v.d;
  w->failed = 0;
  w->loglik_total = 0.0;
  DataPartition* part = pdata_partition(v.rows, i);
  auto give_up = [&] {
    if (part && !v.by_index) part_close(part, 0);
    pdata_thread_exit(block);
    w->failed = 1;
  };
  if (!part) return give_up();
  const int64_t slot_values =
      static_cast<int64_t>(d) * (e.subject_listed > 0 ? e.subject_listed : 1);
  for (int64_t k = 0; k < slot_values; ++k) w->rside_slot_values[k] = 0.0;

  if (!v.by_index) part_rewind(part, kPdataRead);
  const int64_t rows = part_row_count(part);
  for (int64_t j = 0; j < rows; ++j) {
    const double* row = v.by_index ? part_row(part, j) : part_next_row(part);
    if (!row) return give_up();
    const auto s = static_cast<int64_t>(row[v.subject]);
    const auto level = static_cast<int64_t>(row[v.level]);
    // A row whose subject has no slot here, or a level out of range, cannot be placed.
    if (s < 0 || s >= v.subject_count || level < 0 || level >= d) return give_up();
    const int32_t slot = e.subject_work[s];
    if (slot < 0 || slot >= e.subject_listed) return give_up();
    // Slot 2 with d = 3 and level 1 fills place 7. A second row for the same subject and level
    // replaces the first.
    w->rside_slot_values[slot * d + level] = rside_row_residual(v, row);
  }

  double* M = w->rside_lik_packed;
  auto* mask = reinterpret_cast<char*>(w->rside_lik_mask);
  double total = 0.0;
  for (int32_t k = 0; k < e.subject_listed; ++k) {
    const int32_t s = e.subjects[k];
    if (s < 0 || (v.subject_group ? v.subject_group[s] : 0) != pass.group) continue;
    double* r = w->rside_slot_values + static_cast<int64_t>(e.subject_work[s]) * d;
    const int32_t n = e.subject_rows ? e.subject_rows[s] : d;
    if (n < 1) continue;
    if (n >= d) {
      std::memcpy(M, pass.V_inverse, sizeof(double) * static_cast<size_t>(pk_length(d)));
    } else {
      // Packs the present residuals to the front in place: levels {0, 2} turn (5, 0, 7) into (5,
      // 7, 7), of which two are used. The list must ascend, so that L[a] >= a and nothing is
      // overwritten before it is read.
      const int32_t* L = e.present_levels + static_cast<int64_t>(s) * v.level_stride;
      for (int32_t a = 0; a < n; ++a) r[a] = r[L[a]];
      pk_gather(n, L, M, pass.V);
      for (int32_t a = 0; a < n; ++a) mask[a] = '0';
      for (int32_t a = 0; a < n; ++a) {
        sweep_pivot(M, a, n, mask, w->rside_lik_vec,
                    pass.tolerance * std::fabs(pass.V[pk_index(L[a], L[a])]));
        // A mask still '0' after its sweep means the pivot was refused as too small against its
        // own diagonal of V; one such subject fails the whole pass.
        if (mask[a] == '0') return give_up();
      }
    }
    double q = 0.0;
    pk_bilinear_rows(r, M, &q, 1, n, 0);
    total += q;
  }
  w->loglik_total = total;
  if (!v.by_index) part_close(part, 0);
}

void cov_reduce_loglik(void* destination, void* source) {
  const auto& pass = *static_cast<const QuadformPass*>(pdata_thread_control(destination)->context);
  ThreadWork** work = pass.view->work;
  const int32_t a = *static_cast<int32_t*>(destination), b = *static_cast<int32_t*>(source);
  work[a]->loglik_total += work[b]->loglik_total;
}

int32_t cov_run_quadforms(void* context, double* total) {
  auto* pass = static_cast<QuadformPass*>(context);
  const RsideRows& v = *pass->view;
  PartitionedData* rows = v.rows;
  PdataPass run(4, pass, &rows, &cov_pass_quadforms);
  run.control().reduce = &cov_reduce_loglik;
  // *total is written on success only, when the reduce has brought the subtotals to thread 0.
  const int32_t rc = run.run();
  if (rc != 0) return rc;
  // Every thread's failure counts, not only thread 0's.
  for (int32_t t = 0; t < v.threads; ++t) {
    if (v.work[t]->failed) return -1;
  }
  *total = v.work[0]->loglik_total;
  return 0;
}

}  // namespace zyl
