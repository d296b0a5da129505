/*
 * Weights the normal chain's rows by residual precision blocks instead of single row variances.
 * The set-up gathers the rows of each R-side subject into one level-sorted block, joins RANDOM
 * subjects that share a block into sets, and prepares the covariance state from starting values in
 * theta. The passes then look up or compute a block's precision and factor, transform its rows by
 * the factor and add cross-products to the fixed-effect equations, to per-subject sums or to a
 * set's joint system. Blocks and sets store row numbers, so rows must keep their partition and
 * order after the set-up. Worker t uses its own scratch even when it reads another partition's
 * blocks.
 */
#include "sampling/normal_rside.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "design/subject_index.h"
#include "host/abi/types.h"
#include "host/host_api.h"
#include "host/pdata.h"
#include "host/pool_take.h"
#include "numerics/packed_kernels.h"
#include "numerics/variates.h"
#include "sampling/conjugate_draws.h"
#include "sampling/cov_objective.h"
#include "sampling/gside_update.h"
#include "sampling/normal_chain.h"
#include "sampling/rside_setup.h"
#include "sampling/thread_work.h"
#include "records/zorvel_model_spec.h"
#include "records/zorvel_run_context.h"

namespace zyl {

namespace {

// Only the lower triangle is stored, so an index pair above the diagonal is read from its mirror:
// (1, 2) comes from the entry of (2, 1).
inline double packed_at(const double* S, int32_t i, int32_t j) {
  return i >= j ? S[pk_offset(i, j)] : S[pk_offset(j, i)];
}

// The block's precision W (the inverse of R_g at the subject's levels) and the factor L with
// L L' = W. A complete subject takes its group's; false when the sub-matrix is singular.
bool block_weights(const NormalRside& r, const RsideBlocks& B, int32_t k, RsideBlockWork& w,
                   const double** precision, const double** factor) {
  const RsideState& st = *r.state;
  const int32_t n = B.start[k + 1] - B.start[k];
  // Groups lie one after another, each a packed triangle of order d. With d = 3 a triangle has 6
  // entries, so group 2 starts at entry 12.
  const int64_t at = static_cast<int64_t>(B.group[k]) * pk_length(r.d);
  // make_blocks has checked that levels are distinct, within 0 .. d - 1 and sorted, so d rows mean
  // exactly the levels 0 .. d - 1 in order. The group's stored inverse then fits without gathering
  // or inverting.
  if (n == r.d) {
    *precision = st.r_inverse_blocks + at;
    *factor = st.r_inverse_factors + at;
    return true;
  }
  // An incomplete subject needs the inverse of its part of R, which is not the matching part of
  // R's inverse. The covariance is therefore gathered first and inverted afterwards. The results
  // live in the worker's scratch and last until its next incomplete block.
  pk_gather(n, B.levels + B.start[k], w.gathered, st.r_blocks + at);
  if (cov_invert(w.gathered, w.precision, n, w.mask, w.sweep_row, kCovSingularityTolerance) != 0)
    return false;
  rside_factor_rows(w.precision, w.factor, n);
  *precision = w.precision;
  *factor = w.factor;
  return true;
}

// A += (L'X)'(L'X) and b += (L'X)'(L'e) for the block's n rows, X_i the m values of row i from
// `column`: row k of L'X is the sum over i >= k of L_ik X_i.
void add_weighted(const double* L, int32_t n, const double* const* rows, int32_t column, int32_t m,
                  const double* e, double* T, double* A, double* b) {
  // With L L' = W, summing the outer products of the rows of L'X gives X'WX, and pairing them with
  // L'e gives X'We. A and b are added to, not cleared, so the caller must zero them before the
  // first block.
  for (int32_t k = 0; k < n; ++k) {
    std::fill(T, T + m, 0.0);
    double te = 0.0;
    // L is lower triangular, so rows above k contribute nothing to row k of L'X. For n = 2, row 0
    // is L_00 X_0 + L_10 X_1 and row 1 is L_11 X_1.
    for (int32_t i = k; i < n; ++i) {
      const double l = L[pk_offset(i, k)];
      if (l == 0.0) continue;
      const double* x = rows[i] + column;
      for (int32_t a = 0; a < m; ++a) T[a] += l * x[a];
      te += l * e[i];
    }
    for (int32_t a = 0; a < m; ++a) {
      const double ta = T[a];
      b[a] += ta * te;
      double* out = A + pk_offset(a, 0);
      // Only the lower triangle of A is accumulated, matching the packed layout.
      for (int32_t c = 0; c <= a; ++c) out[c] += ta * T[c];
    }
  }
}

// Builds each partition's blocks; 1012 when an R-side subject's rows lie in several partitions.
int32_t make_blocks(NormalChain* c, const RepeatedSpec* rep, MemoryPool* pool) {
  // Works in two sweeps over the data. The first finds the one partition that holds each R-side
  // subject and checks subject and level ranges; the second numbers the blocks per partition and
  // fills them. Because the first sweep has checked the values, the second uses them as indexes
  // directly.
  NormalRside& r = *c->rside;
  auto* data = c->ctx->partitioned_data;
  const int32_t S = std::max(rep->subject_count, 1);
  const int32_t d = r.d;
  const int32_t levels_at = c->layout.repeated_level, subject_at = c->layout.repeated_subject;
  if (levels_at < 0 || subject_at < 0) return STEP_SETUP_FAILED;
  // One allocation holds two arrays of S entries: the partition of each subject, -1 while no row
  // has been seen, and the subject's block number within that partition.
  int32_t* home = pool_take<int32_t>(pool, 2 * static_cast<int64_t>(S));
  if (!home) return STEP_NO_MEMORY;
  int32_t* block_of = home + S;
  std::fill(home, home + S, -1);
  for (int32_t t = 0; t < c->parts; ++t) {
    DataPartition* part = pdata_partition(data, t);
    if (!part) return STEP_SETUP_FAILED;
    const int64_t n = part_row_count(part);
    for (int64_t j = 0; j < n; ++j) {
      const double* row = part_row(part, j);
      const auto s = static_cast<int64_t>(row[subject_at]);
      const auto level = static_cast<int64_t>(row[levels_at]);
      if (s < 0 || s >= S || level < 0 || level >= d) return STEP_SETUP_FAILED;
      // The first row seen settles the subject's partition and a later row elsewhere stops the
      // set-up. A block is described by row numbers of a single partition, so a split subject
      // could not be represented.
      if (home[s] < 0) home[s] = t;
      if (home[s] != t) {
        // Rows are keyed by the R-side subject or by a RANDOM subject that holds it whole.
        host_log_line("ERROR: The rows of an R-side subject lie in several partitions of the data.");
        return STEP_SETUP_FAILED;
      }
    }
  }
  for (int32_t t = 0; t < c->parts; ++t) {
    RsideBlocks& B = r.blocks[t];
    DataPartition* part = pdata_partition(data, t);
    const auto n = static_cast<int32_t>(part_row_count(part));
    // Blocks are numbered in subject order within the partition. Subjects without rows keep home
    // -1 and get no block, so every block has at least one row and reading its first row is valid.
    for (int32_t s = 0; s < S; ++s)
      if (home[s] == t) block_of[s] = B.count++;
    B.start = pool_take<int32_t>(pool, B.count + 1);
    B.group = pool_take<int32_t>(pool, std::max(B.count, 1));
    B.rows = pool_take<int32_t>(pool, std::max(n, 1));
    B.levels = pool_take<int32_t>(pool, std::max(n, 1));
    if (!B.start || !B.group || !B.rows || !B.levels) return STEP_NO_MEMORY;
    // Counts go one place to the right so that the running sum turns them into start positions.
    // Blocks of 2 and 3 rows give 0, 2, 3 and then 0, 2, 5, so block 1 covers positions 2 to 4.
    // The counting needs B.start to begin at zero.
    for (int32_t j = 0; j < n; ++j) ++B.start[block_of[static_cast<int64_t>(part_row(part, j)[subject_at])] + 1];
    for (int32_t k = 0; k < B.count; ++k) B.start[k + 1] += B.start[k];
    // Fill in row order, then sort each block by level (a block holds at most d rows).
    int32_t* next = pool_take<int32_t>(pool, std::max(B.count, 1));
    if (!next) return STEP_NO_MEMORY;
    // The fill moves these cursors, a copy, so that B.start keeps the block boundaries.
    std::copy(B.start, B.start + B.count, next);
    for (int32_t j = 0; j < n; ++j) {
      const double* row = part_row(part, j);
      const int32_t k = block_of[static_cast<int64_t>(row[subject_at])];
      const int32_t at = next[k]++;
      B.rows[at] = j;
      B.levels[at] = static_cast<int32_t>(row[levels_at]);
    }
    for (int32_t s = 0; s < S; ++s) {
      if (home[s] != t) continue;
      const int32_t k = block_of[s];
      const int32_t first = B.start[k], last = B.start[k + 1];
      // Levels lie in 0 .. d - 1, so more than d rows must repeat one. The count is tested before
      // sorting; repeats in smaller blocks show up as equal neighbours after it.
      if (last - first > d) return STEP_SETUP_FAILED;  // a level twice
      // Insertion sort that swaps levels and row numbers together, so B.levels[i] still describes
      // row B.rows[i]. Levels 2, 0, 1 become 0, 1, 2. The order lets a complete block use the
      // group's matrices as they are.
      for (int32_t i = first + 1; i < last; ++i)
        for (int32_t h = i; h > first && B.levels[h - 1] > B.levels[h]; --h) {
          std::swap(B.levels[h - 1], B.levels[h]);
          std::swap(B.rows[h - 1], B.rows[h]);
        }
      for (int32_t i = first + 1; i < last; ++i)
        if (B.levels[i] == B.levels[i - 1]) return STEP_SETUP_FAILED;
      // A block takes its subject's group, or group 0 when there is a single group or no group
      // table.
      const int32_t g = rep->group_count > 1 && rep->subject_group ? rep->subject_group[s] : 0;
      if (g < 0 || g >= std::max(rep->group_count, 1)) return STEP_SETUP_FAILED;
      B.group[k] = g;
    }
  }
  return 0;
}

// Follows parents up to the entry that is its own parent, pointing visited entries at their
// grandparents to shorten later searches. With parents 0, 0, 1, 2 for subjects 0 to 3, the search
// from 3 sets parent[3] to 1, moves to 1 and then reaches 0.
int32_t find_root(int32_t* parent, int32_t s) {
  while (parent[s] != s) {
    parent[s] = parent[parent[s]];
    s = parent[s];
  }
  return s;
}

// Statement j's sets of subjects joined by shared blocks; *out stays null when every block holds
// rows of one subject (the subject-by-subject draw serves it). *width grows to the set's q x size.
int32_t make_coupled(NormalChain* c, int32_t j, MemoryPool* pool, RsideCoupled** out, int32_t* width) {
  // Starts with every subject in its own set and merges the subjects met within one block. When
  // something merged, three index tables follow: members by set, blocks by set, and the partition
  // that draws each set.
  NormalRside& r = *c->rside;
  const NormalStatement& st = c->statements[j];
  const int32_t S = st.subjects;
  auto* data = c->ctx->partitioned_data;
  int32_t* parent = pool_take<int32_t>(pool, S);
  if (!parent) return STEP_NO_MEMORY;
  for (int32_t s = 0; s < S; ++s) parent[s] = s;
  bool joined = false;
  int32_t blocks = 0;
  for (int32_t t = 0; t < c->parts; ++t) {
    const RsideBlocks& B = r.blocks[t];
    DataPartition* part = pdata_partition(data, t);
    if (!part) return STEP_SETUP_FAILED;
    blocks += B.count;
    for (int32_t k = 0; k < B.count; ++k) {
      // The block's first row is the anchor: joining every later row's subject to it puts all the
      // block's subjects in one set. Later steps can therefore find a block's set from its first
      // row alone.
      const auto s0 = static_cast<int32_t>(part_row(part, B.rows[B.start[k]])[st.position]);
      if (s0 < 0 || s0 >= S) return STEP_SETUP_FAILED;
      for (int32_t i = B.start[k] + 1; i < B.start[k + 1]; ++i) {
        const auto s = static_cast<int32_t>(part_row(part, B.rows[i])[st.position]);
        if (s < 0 || s >= S) return STEP_SETUP_FAILED;
        const int32_t a = find_root(parent, s0), b = find_root(parent, s);
        if (a == b) continue;
        // The smaller root becomes the parent, so a root is the smallest subject of its set. The
        // numbering below depends on this.
        parent[std::max(a, b)] = std::min(a, b);
        joined = true;
      }
    }
  }
  if (!joined) return 0;
  auto* k = pool_take<RsideCoupled>(pool, 1);
  if (!k) return STEP_NO_MEMORY;
  new (k) RsideCoupled();
  // Sets numbered by their smallest subject; a root is its set's smallest subject.
  k->local = pool_take<int32_t>(pool, S);
  int32_t* set_of = pool_take<int32_t>(pool, S);
  if (!k->local || !set_of) return STEP_NO_MEMORY;
  // Ascending order guarantees that a root has its number before its other members ask for it. If
  // only subjects 1 and 3 of five are joined, set_of becomes 0, 1, 2, 1, 3 and count becomes 4.
  // Unjoined subjects form sets of one.
  for (int32_t s = 0; s < S; ++s) {
    const int32_t root = find_root(parent, s);
    set_of[s] = root == s ? k->count++ : set_of[root];
  }
  k->start = pool_take<int32_t>(pool, k->count + 1);
  k->members = pool_take<int32_t>(pool, S);
  k->block_start = pool_take<int32_t>(pool, k->count + 1);
  k->block_part = pool_take<int32_t>(pool, std::max(blocks, 1));
  k->block_index = pool_take<int32_t>(pool, std::max(blocks, 1));
  k->owner = pool_take<int32_t>(pool, k->count);
  int32_t* next = pool_take<int32_t>(pool, k->count + 1);
  if (!k->start || !k->members || !k->block_start || !k->block_part || !k->block_index || !k->owner || !next)
    return STEP_NO_MEMORY;
  for (int32_t s = 0; s < S; ++s) ++k->start[set_of[s] + 1];
  for (int32_t g = 0; g < k->count; ++g) k->start[g + 1] += k->start[g];
  for (int32_t g = 0; g < k->count; ++g) next[g] = k->start[g];
  for (int32_t s = 0; s < S; ++s) {
    const int32_t g = set_of[s];
    // local is the subject's place within its set and decides which columns of the joint system
    // its effects occupy.
    k->local[s] = next[g] - k->start[g];
    // After the cursor moves, its distance from the start is the number of members placed so far,
    // so the width below ends at the largest set's member count times q. Three members with q = 2
    // need 6.
    k->members[next[g]++] = s;
    *width = std::max(*width, (next[g] - k->start[g]) * st.q);
  }
  for (int32_t t = 0; t < c->parts; ++t) {
    const RsideBlocks& B = r.blocks[t];
    DataPartition* part = pdata_partition(data, t);
    // Groups the blocks by set with the same count, running sum and cursor steps as the members. A
    // set's blocks may come from several partitions, so partition and block number are stored side
    // by side.
    for (int32_t b = 0; b < B.count; ++b)
      ++k->block_start[set_of[static_cast<int32_t>(part_row(part, B.rows[B.start[b]])[st.position])] + 1];
  }
  for (int32_t g = 0; g < k->count; ++g) k->block_start[g + 1] += k->block_start[g];
  for (int32_t g = 0; g < k->count; ++g) next[g] = k->block_start[g];
  // A set is drawn by the partition of its first block (its rows' partition when it has one).
  std::fill(k->owner, k->owner + k->count, -1);
  for (int32_t t = 0; t < c->parts; ++t) {
    const RsideBlocks& B = r.blocks[t];
    DataPartition* part = pdata_partition(data, t);
    for (int32_t b = 0; b < B.count; ++b) {
      const int32_t g = set_of[static_cast<int32_t>(part_row(part, B.rows[B.start[b]])[st.position])];
      k->block_part[next[g]] = t;
      k->block_index[next[g]++] = b;
      if (k->owner[g] < 0) k->owner[g] = t;
    }
  }
  // A set none of whose subjects has rows still needs an owner, or its effects would never be
  // drawn. Such sets are dealt out by number: with 4 partitions, set 6 goes to partition 2.
  for (int32_t g = 0; g < k->count; ++g)
    if (k->owner[g] < 0) k->owner[g] = g % c->parts;
  *out = k;
  return 0;
}

// The coupled statements' sets and each partition's work for their draws.
int32_t make_coupled_all(NormalChain* c, MemoryPool* pool) {
  NormalRside& r = *c->rside;
  const int32_t R = c->statement_count;
  if (R <= 0) return 0;
  r.coupled = pool_take<RsideCoupled*>(pool, R);
  if (!r.coupled) return STEP_NO_MEMORY;
  // These maxima run over the coupled statements, so one scratch area per partition serves
  // whichever of them is current.
  int32_t width = 0, qmax = 1, members = 1;
  for (int32_t j = 0; j < R; ++j) {
    r.coupled[j] = nullptr;
    if (int32_t rc = make_coupled(c, j, pool, &r.coupled[j], &width)) return rc;
    if (!r.coupled[j]) continue;
    qmax = std::max(qmax, c->statements[j].q);
    const RsideCoupled& k = *r.coupled[j];
    for (int32_t g = 0; g < k.count; ++g) members = std::max(members, k.start[g + 1] - k.start[g]);
  }
  // A width of 0 means no statement has sets to draw jointly, so the table is dropped and no joint
  // work is allocated.
  if (width == 0) {
    r.coupled = nullptr;
    return 0;
  }
  r.coupled_work = pool_take<RsideCoupledWork>(pool, c->parts);
  if (!r.coupled_work) return STEP_NO_MEMORY;
  const int64_t W = width;
  for (int32_t t = 0; t < c->parts; ++t) {
    RsideCoupledWork& w = *new (&r.coupled_work[t]) RsideCoupledWork();
    w.width = width;
    // One allocation carries the packed matrix, four vectors of the full width and the draw's own
    // work space, in the order in which the pointers are set below. A change to a size here must
    // be matched there.
    w.precision = pool_take<double>(pool, pk_length(width) + 4 * W + smp_precision_draw_work(width));
    w.mask = pool_take<char>(pool, W + 1);
    // A block has at most d rows, each bringing at most one new subject with q columns. For d = 4
    // and q = 2 that is 8 entries.
    w.columns = pool_take<int32_t>(pool, static_cast<int64_t>(r.d) * qmax);
    w.seen = pool_take<int32_t>(pool, members);
    if (!w.precision || !w.mask || !w.columns || !w.seen) return STEP_NO_MEMORY;
    w.rhs = w.precision + pk_length(width);
    w.mean = w.rhs + W;
    w.draw = w.mean + W;
    w.transformed = w.draw + W;
    w.work = w.transformed + W;
  }
  return 0;
}

// The row's response less its offset, its fixed part and the random parts of every statement but
// `skip`: what statement skip's effects are drawn against. False when a subject is out of range.
bool target_without(const NormalChain& c, const double* row, int32_t skip, double* out) {
  // Leaving out the statement being drawn keeps its own old effects out of the target, as its full
  // conditional requires. The other statements enter at their current values in theta.
  double zu = 0.0;
  if (!chain_random_part(c, row, skip, &zu)) return false;
  *out = row[c.layout.response] - chain_offset(c, row) - chain_dot(row, c.theta, c.p) - zu;
  return true;
}

}  // namespace

int32_t normal_rside_setup(NormalChain* c, RunContext* ctx, MemoryPool* pool) {
  ModelSpec* m = ctx->model_spec;
  const RepeatedSpec* rep = m->repeated_spec;
  // Blocks and scratch are indexed by partition and allocated per chain part, so the number of
  // parts has to agree with the thread count, taken as at least 1.
  if (!rep || c->parts != std::max(ctx->nthreads, 1)) return STEP_SETUP_FAILED;
  c->rside = pool_take<NormalRside>(pool, 1);
  if (!c->rside) return STEP_NO_MEMORY;
  new (c->rside) NormalRside();
  NormalRside& r = *c->rside;
  r.d = std::max(rep->block_dimension, 1);
  r.blocks = pool_take<RsideBlocks>(pool, c->parts);
  r.work = pool_take<RsideBlockWork>(pool, c->parts);
  r.state = pool_take<RsideState>(pool, 1);
  auto* random = pool_take<RsideRandom>(pool, std::max(m->random_count, 1));
  if (!r.blocks || !r.work || !r.state || !random) return STEP_NO_MEMORY;
  for (int32_t t = 0; t < c->parts; ++t) {
    new (&r.blocks[t]) RsideBlocks();
    new (&r.work[t]) RsideBlockWork();
  }
  // The order matters: joining subjects reads the finished blocks.
  if (int32_t rc = make_blocks(c, rep, pool)) return rc;
  if (int32_t rc = make_coupled_all(c, pool)) return rc;
  // The transformed row in add_weighted holds p values for the fixed effects and q for a
  // statement's effects, so its buffer takes the largest of these.
  int32_t width = std::max(c->p, 1);
  for (int32_t j = 0; j < c->statement_count; ++j) width = std::max(width, c->statements[j].q);
  const int32_t d = r.d;
  const int64_t dd = pk_length(d);
  for (int32_t t = 0; t < c->parts; ++t) {
    RsideBlockWork& w = r.work[t];
    // Three packed matrices of order d, then d residuals, d targets, 2 d for the sweep row and the
    // transformed row. With d = 4 this is 30 + 16 + width doubles.
    double* block = pool_take<double>(pool, 3 * dd + 4 * d + width);
    w.row = pool_take<const double*>(pool, d);
    w.mask = pool_take<char>(pool, d + 1);
    if (!block || !w.row || !w.mask) return STEP_NO_MEMORY;
    w.gathered = block;
    w.precision = w.gathered + dd;
    w.factor = w.precision + dd;
    w.residual = w.factor + dd;
    w.target = w.residual + d;
    w.sweep_row = w.target + d;
    w.transformed = w.sweep_row + 2 * d;
  }
  // The structure's own starting point: a variance of 1 and no correlation.
  const int32_t groups = std::max(rep->group_count, 1);
  // The covariance parameters sit in theta right after the p fixed effects. They are given values
  // before the state is built.
  cov_init_values(c->theta + c->p, rep->cov_type, d, rep->band, rep->cov_param_count, groups);
  const int32_t rc = rside_state_from_group(ctx, r.state, random);
  // Running out of memory keeps its own code; other failures are reported as a set-up failure.
  return rc == 0 ? 0 : (rc == STEP_NO_MEMORY ? STEP_NO_MEMORY : STEP_SETUP_FAILED);
}

// Goes block by block: computes targets and residuals, draws the block's missing responses, then
// adds the block to the equations. Drawing comes first so that the equations see the completed
// responses. False tells the calling pass to mark its header failed.
bool normal_rside_equations(NormalChain* c, int32_t t, DataPartition* part, NormalEquationsBlock* nb) {
  NormalRside& r = *c->rside;
  const RsideBlocks& B = r.blocks[t];
  RsideBlockWork& w = r.work[t];
  const DataRowLayout& L = c->layout;
  const int32_t p = c->p;
  const double fill = c->model->missing_fill;
  RngStream* stream = c->part[t].stream;
  for (int32_t k = 0; k < B.count; ++k) {
    const int32_t first = B.start[k], n = B.start[k + 1] - first;
    bool any_missing = false;
    for (int32_t i = 0; i < n; ++i) {
      double* row = part_row(part, B.rows[first + i]);
      if (!row) return false;
      w.row[i] = row;
      double zu = 0.0;
      if (!chain_random_part(*c, row, -1, &zu)) return false;
      // A response not drawn yet counts as the fill value.
      const double y = is_missing(row[L.response]) ? fill : row[L.response];
      // The target still contains the fixed part, because beta is what the equations estimate. The
      // residual also takes off x beta at its current value and serves only the missing-response
      // draws.
      w.target[i] = y - chain_offset(*c, row) - zu;
      w.residual[i] = w.target[i] - chain_dot(row, c->theta, p);
      any_missing = any_missing || (L.missing_slot >= 0 && row[L.missing_slot] >= 0);
    }
    const double* W = nullptr;
    const double* F = nullptr;
    if (!block_weights(r, B, k, w, &W, &F)) return false;
    // This also guards the slot reads below: any_missing can be true only when the layout has a
    // missing slot.
    if (any_missing) {
      // Each missing response in turn from its normal given the block's other residuals:
      // mean -sum_{j != i} W_ij e_j / W_ii, variance 1 / W_ii.
      for (int32_t i = 0; i < n; ++i) {
        double* row = const_cast<double*>(w.row[i]);
        if (row[L.missing_slot] < 0) continue;
        const double wii = W[pk_offset(i, i)];
        if (!(wii > 0.0)) return false;
        double s = 0.0;
        for (int32_t j = 0; j < n; ++j)
          if (j != i) s += packed_at(W, i, j) * w.residual[j];
        // For W with diagonal 2 and off-diagonal -1, and another residual of 0.5, s is -0.5, so
        // the draw has mean 0.25 and standard deviation 1 / sqrt(2), about 0.71.
        const double e = -s / wii + rv_normal(stream) / std::sqrt(wii);
        // The difference of target and residual is x beta, recovered without another dot product.
        // It must be taken before the residual is overwritten.
        const double xb = w.target[i] - w.residual[i];
        // The new residual is stored at once, so the next missing row of the block conditions on
        // it and not on the old value.
        w.residual[i] = e;
        w.target[i] = xb + e;
        double zu = 0.0;
        if (!chain_random_part(*c, row, -1, &zu)) return false;
        const double y = w.target[i] + chain_offset(*c, row) + zu;
        // The response goes back into the data row, where later passes read it, and into the
        // imputed array under the row's slot.
        row[L.response] = y;
        c->imputed[static_cast<int64_t>(row[L.missing_slot])] = y;
      }
    }
    // Adds to sums that smp_pass_normal_equations clears beforehand; it clears the cross-products
    // only when the chain is weighted.
    add_weighted(F, n, w.row, 0, p, w.target, w.transformed, nb->cross, nb->rhs);
  }
  return true;
}

// Adds Z'WZ and Z'We for the subjects that partition t draws, reading blocks of the given
// partitions. It serves statements whose blocks each hold one subject, and the caller must have
// zeroed those subjects' sums.
bool normal_rside_random_sums(NormalChain* c, int32_t t, int32_t first_part, int32_t last_part) {
  NormalRside& r = *c->rside;
  RsideBlockWork& w = r.work[t];
  NormalPartWork& pw = c->part[t];
  const int32_t j = c->current;
  const NormalStatement& st = c->statements[j];
  const int32_t q = st.q;
  const int64_t e = pk_length(q);
  auto* data = c->ctx->partitioned_data;
  for (int32_t pp = first_part; pp <= last_part; ++pp) {
    DataPartition* part = pdata_partition(data, pp);
    if (!part) return false;
    const RsideBlocks& B = r.blocks[pp];
    for (int32_t k = 0; k < B.count; ++k) {
      const int32_t first = B.start[k], n = B.start[k + 1] - first;
      // The first row's subject stands for the whole block. That holds because statements with
      // blocks shared between subjects go to the joint draw instead.
      const auto s = static_cast<int64_t>(part_row(part, B.rows[first])[st.position]);
      if (s < 0 || s >= st.subjects) return false;
      // Another partition adds this subject's blocks. Skipping them keeps two workers from writing
      // the same sums.
      if (st.owner[s] != t) continue;
      for (int32_t i = 0; i < n; ++i) {
        const double* row = part_row(part, B.rows[first + i]);
        w.row[i] = row;
        if (!target_without(*c, row, j, &w.target[i])) return false;
      }
      const double* W = nullptr;
      const double* F = nullptr;
      if (!block_weights(r, B, k, w, &W, &F)) return false;
      // A statement's q design values lie directly before its subject position in the row, so they
      // start at position - q.
      add_weighted(F, n, w.row, st.position - q, q, w.target, w.transformed, pw.precisions + s * e,
                   pw.rhs + s * q);
    }
  }
  return true;
}

// Draws all effects of a set at once, since a shared block makes its subjects' effects dependent
// given the data. For each set owned by partition t it adds up the blocks' contributions, adds the
// prior precisions, draws and stores the result. Sets do not overlap, so owners write separate
// entries of theta.
bool normal_rside_coupled_draws(NormalChain* c, int32_t t) {
  NormalRside& r = *c->rside;
  const int32_t j = c->current;
  const RsideCoupled& k = *r.coupled[j];
  const NormalStatement& st = c->statements[j];
  RsideBlockWork& bw = r.work[t];
  RsideCoupledWork& w = r.coupled_work[t];
  const int32_t q = st.q;
  const int64_t e = pk_length(q);
  auto* data = c->ctx->partitioned_data;
  int32_t stamp = 0;
  for (int32_t g = 0; g < k.count; ++g) {
    if (k.owner[g] != t) continue;
    const int32_t size = k.start[g + 1] - k.start[g];
    // The joint system has q columns per member, member l using l q to l q + q - 1. Only the part
    // needed for this set is cleared, since the scratch is sized for the largest one.
    const int32_t D = size * q;
    std::fill(w.precision, w.precision + pk_length(D), 0.0);
    std::fill(w.rhs, w.rhs + D, 0.0);
    std::fill(w.seen, w.seen + size, -1);
    for (int32_t b = k.block_start[g]; b < k.block_start[g + 1]; ++b) {
      DataPartition* part = pdata_partition(data, k.block_part[b]);
      if (!part) return false;
      const RsideBlocks& B = r.blocks[k.block_part[b]];
      const int32_t kb = k.block_index[b];
      const int32_t first = B.start[kb], n = B.start[kb + 1] - first;
      // The columns of the set that the block's rows touch, and each row's first column.
      int32_t m = 0;
      // A new stamp per block makes all earlier marks stale without clearing the array. Stamps
      // start at 1, so the initial -1 never matches.
      ++stamp;
      for (int32_t i = 0; i < n; ++i) {
        const double* row = part_row(part, B.rows[first + i]);
        if (!row) return false;
        bw.row[i] = row;
        const auto s = static_cast<int64_t>(row[st.position]);
        if (s < 0 || s >= st.subjects) return false;
        const int32_t l = k.local[s];
        // Confirms that the subject really belongs to this set before its local number is used as
        // a column index.
        if (l < 0 || l >= size || k.members[k.start[g] + l] != s) return false;
        if (w.seen[l] != stamp) {
          w.seen[l] = stamp;
          // Columns are listed as subjects first appear, not in ascending order. With q = 2, local
          // subject 1 followed by 0 gives 2, 3, 0, 1.
          for (int32_t a = 0; a < q; ++a) w.columns[m++] = l * q + a;
        }
        if (!target_without(*c, row, j, &bw.target[i])) return false;
      }
      const double* W = nullptr;
      const double* F = nullptr;
      if (!block_weights(r, B, kb, bw, &W, &F)) return false;
      // Row h of F'Z is the sum over i >= h of F_ih z_i, z_i at its subject's columns.
      for (int32_t h = 0; h < n; ++h) {
        // Clearing just the touched columns is enough, because the sums below read no others. The
        // work then depends on the block, not on the size of the set.
        for (int32_t a = 0; a < m; ++a) w.transformed[w.columns[a]] = 0.0;
        double te = 0.0;
        for (int32_t i = h; i < n; ++i) {
          const double f = F[pk_offset(i, h)];
          if (f == 0.0) continue;
          const double* z = bw.row[i] + st.position - q;
          const int32_t at = k.local[static_cast<int64_t>(bw.row[i][st.position])] * q;
          // Rows of the same subject add into the same columns, while other subjects of the block
          // fill their own. This produces the cross-subject terms of the precision.
          for (int32_t a = 0; a < q; ++a) w.transformed[at + a] += f * z[a];
          te += f * bw.target[i];
        }
        for (int32_t a = 0; a < m; ++a) {
          const int32_t ca = w.columns[a];
          const double ta = w.transformed[ca];
          if (ta == 0.0) continue;
          w.rhs[ca] += ta * te;
          // Since the column list is unordered, every pair is visited and only those on or below
          // the diagonal are stored. For columns 2, 3, 0, 1, column 2 pairs with 2, 0 and 1.
          for (int32_t b2 = 0; b2 < m; ++b2) {
            const int32_t cb = w.columns[b2];
            if (cb <= ca) w.precision[pk_offset(ca, cb)] += ta * w.transformed[cb];
          }
        }
      }
    }
    // Each member's G^-1 on its diagonal block.
    for (int32_t l = 0; l < size; ++l) {
      const int32_t s = k.members[k.start[g] + l];
      const int32_t level = st.subject_level ? st.subject_level[s] : 0;
      if (level < 0 || level >= st.g.levels) return false;
      const double* Gi = st.g.g_inverse + level * e;
      // The prior ties effects within one subject only, so nothing is added between members. For
      // member 1 with q = 2, entry (1, 0) of G^-1 goes to row 3, column 2. A set without blocks
      // has just these terms and a zero right-hand side, so it is drawn from its prior.
      for (int32_t a = 0; a < q; ++a)
        for (int32_t b2 = 0; b2 <= a; ++b2) w.precision[pk_offset(l * q + a, l * q + b2)] += Gi[pk_offset(a, b2)];
    }
    smp_draw_from_precision(w.precision, w.rhs, D, w.mean, w.draw, w.mask, w.work, c->part[t].stream);
    // The draw is in set order, while theta is ordered by subject, so each member's q values are
    // copied to its own place.
    for (int32_t l = 0; l < size; ++l) {
      const int64_t s = k.members[k.start[g] + l];
      std::copy(w.draw + l * q, w.draw + (l + 1) * q, c->theta + st.coef_start + s * q);
    }
  }
  return true;
}

}  // namespace zyl
