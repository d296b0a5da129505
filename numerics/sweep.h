// The sweep operator on packed symmetric matrices, in its self-inverse form: a PivotMask (one
// character per row, '1' swept, '0' not) steers the signs, so sweeping every pivot of a positive
// definite matrix gives its inverse and sweeping a pivot again undoes it.
//
// Two forms: sweep_pivot, single-threaded and allocation-free over caller-owned arrays; and the
// sweep context, which owns the per-pivot tolerances and, for large orders, a worker team of the
// host extension vxepdl that updates the rows of each pivot in parallel. Both give bit-identical
// matrices whatever the number of workers.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zyl {

struct MemoryPool;
struct HostLog;
struct ExtensionInstance;
struct WorkerTeam;

// Sweeps pivot k of the packed A (order n) unless it fails the tolerance: tol >= 0 skips
// A(k, k) <= tol, tol < 0 skips |A(k, k)| <= -tol, a NaN tol never skips. A skipped pivot leaves
// A, mask and work untouched; the caller reads mask[k] to learn the outcome. On a sweep, work
// (n doubles) receives the pivot's work vector with work[k] = 0. A k outside 0 .. n-1 is skipped.
void sweep_pivot(double* A, int32_t k, int32_t n, char* mask, double* work, double tol);

// Default relative tolerance of a sweep context.
inline constexpr double kSweepDefaultTolerance = 1.110223024625157e-9;

struct SweepRequest {
  int32_t order;             // n
  int32_t thread_count;      // workers for n >= 1000, or always with use_thread_count
  double* matrix;            // packed, order n
  double tolerance;          // relative; <= 0 selects kSweepDefaultTolerance
  char* mask;                // caller's PivotMask of n characters, or null for the context's own
  MemoryPool* pool;          // null: the context creates its own pool
  uint8_t copy_matrix;       // sweep a private copy rather than the caller's matrix
  uint8_t use_thread_count;  // thread_count workers whatever the order
  const double* diagonal;    // base values of the tolerances, or null for the matrix's diagonal
};
static_assert(offsetof(SweepRequest, matrix) == 8);
static_assert(offsetof(SweepRequest, copy_matrix) == 40);
static_assert(offsetof(SweepRequest, diagonal) == 48);

// One worker's share of a pivot: rows first_row .. end_row - 1.
struct SweepRange {
  int32_t first_row;
  int32_t end_row;
  int32_t order;
  int32_t pivot;             // set before each parallel run
  double* matrix;
  double* multipliers;
  double* work;
};
static_assert(offsetof(SweepRange, matrix) == 16);
static_assert(sizeof(SweepRange) == 40);

struct SweepContext {
  ExtensionInstance* extension;  // the vxepdl instance, or null
  WorkerTeam* team;              // or null
  uint8_t own_pool;              // the pool was created by the context
  MemoryPool* pool;
  SweepRequest request;          // copy; tolerance already defaulted
  double* matrix;                // the matrix swept: a private copy or the caller's
  double* tolerances;            // n: tolerance x base value
  double* multipliers;           // 2n: multipliers of the current pivot, then the work vector
  char* mask;
  int32_t worker_count;          // 0: rows are updated on the calling thread
  int32_t order;
  SweepRange* ranges;            // worker_count records
};

struct SweepHandle {
  MemoryPool* pool;
  SweepContext* context;
};

// Makes a context; null on failure, with everything taken released. Only a failed allocation of
// the handle or context is reported (0x803FC002 at level 4 through log, when given).
SweepHandle* sweep_context_create(const SweepRequest* request, HostLog* log);

// Sweeps pivot k unless it fails its tolerance (an unswept pivot at or below its tolerance, or a
// swept pivot whose value is not positive). The pivot is always complete on return, and the mask
// then tells whether it was swept; the status is 0, the team's status when it refused an item (the
// refused rows were then done on this thread), 1 when the wait could not be set up (the batch was
// then waited for by closing it), or -1 for a null handle or a pivot outside 0 .. n-1.
[[nodiscard]] int32_t sweep_context_pivot(SweepHandle* handle, int32_t k);

// Worker callback: updates the rows of the range for its pivot; returns the range's first row.
int32_t sweep_worker_rows(void* ignored, SweepRange* range);
// The same with the worker team's callback type.
int32_t sweep_worker_entry(void* ignored, void* range);

// Releases the team, then the extension instance, then the context's memory (its own pool as a
// whole, or every block it took from the caller's pool). The caller's matrix and mask stay.
void sweep_context_release(SweepHandle* handle);

// Number of workers a request gets (0: the calling thread does the work).
[[nodiscard]] int32_t sweep_worker_count(const SweepRequest* request);

// Cuts rows 0 .. n-1 into t ranges of about equal work; writes t pairs (first, end).
void sweep_cut_ranges(int32_t n, int32_t t, int32_t* bounds);

}  // namespace zyl
