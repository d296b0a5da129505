// The row partitions of a choice BY group after the choice summary: the first partition rebuilt
// from the usable sets, regrouped by subject, recoded for MaxDiff, and the differenced partition.
#pragma once
#include <cstdint>

#include "records/kestran_run_context.h"
#include "host/abi/pdata.h"
#include "host/pdata.h"

namespace zyl {

// Where the fields of a ChoiceRow lie for the group's design.
struct ChoiceRowShape {
  int32_t w = 0;       // estimable fixed-design columns, intercept included
  int32_t q = 0;       // random coefficients
  int32_t m = 0;       // random-mean columns
  int32_t length = 0;  // doubles per row
  int32_t response = 0;
  int32_t subject = -1;  // -1 without RANDOM
  bool random = false;
};
ChoiceRowShape ch_row_shape(const ChoiceRunContext* ctx);

// The plain subject index of a row (readers undo the one's complement of a run's last row).
inline int64_t ch_subject_of(double v) { return v < 0 ? -1 - static_cast<int64_t>(v) : static_cast<int64_t>(v); }

// Runs one parallel pass of `worker` over the partitioned data held at `holder`, merged by
// `reduce` when given, in *pass. On 0 the merged record is pass->result() until the pass ends
// (pass->end() or the end of its scope). -1 without data or when the pass fails.
[[nodiscard]] int32_t ch_run_partition_pass(ChoiceRunContext* ctx, void* holder, int64_t bytes, PassWorkerFn worker,
                                            PassReduceFn reduce, PdataPass* pass);

// Keeps the sets that can be used (no missing design value, at least two rows, the size J for
// nested logit and probit, one choice of the kind), renumbers their keys and weights, checks the
// rank of the kept design and, with RANDOM, the subjects. 0, or the raised highest code.
[[nodiscard]] int32_t ch_out_rebuild_choice_rows(ChoiceRunContext* ctx);
// Rows of a subject made consecutive in their partition, the last one marked; 0 or -1 (1012).
[[nodiscard]] int32_t ch_out_group_rows_by_subject(ChoiceRunContext* ctx);
// Whether the first partition needs the subject regrouping.
[[nodiscard]] bool ch_out_subjects_out_of_order(ChoiceRunContext* ctx);

// Per-partition workers: each reads partition p of `source` and appends to the same partition of
// `output`; 0 or a status of the output.
[[nodiscard]] int32_t ch_out_pass_maxdiff_recode(ChoiceRunContext* ctx, PartitionedData* source, PartitionedData* output, int32_t p);
[[nodiscard]] int32_t ch_out_pass_difference_rows(ChoiceRunContext* ctx, PartitionedData* source, PartitionedData* output, int32_t p);
[[nodiscard]] int32_t ch_out_pass_group_by_subject(ChoiceRunContext* ctx, PartitionedData* source, PartitionedData* output,
                                     int32_t p);

// The MaxDiff recoding (best and negated worst copies; the old rows become maxdiff_partition) and
// the differenced partition. 0, or the raised highest code (1012; 1016 for memory).
[[nodiscard]] int32_t ch_out_recode_maxdiff(ChoiceRunContext* ctx);
[[nodiscard]] int32_t ch_out_difference_rows(ChoiceRunContext* ctx);

// Walks a subject-grouped partition's subjects: fn(subject, first row, end row) for each run ending in a mark.
template <class Fn>
[[nodiscard]] bool ch_for_each_subject(const DataPartition* part, const ChoiceRowShape& shape, Fn fn) {
  const int64_t rows = part_row_count(part);
  for (int64_t begin = 0; begin < rows;) {
    int64_t end = begin;
    while (end < rows && part_row(part, end)[shape.subject] >= 0) ++end;
    if (end >= rows) break;
    const int64_t g = ch_subject_of(part_row(part, end)[shape.subject]);
    if (!fn(g, begin, end + 1)) return false;
    begin = end + 1;
  }
  return true;
}

// Sorts values descending and applies every move to index; equal values keep their order.
void ch_out_sort_desc_with_index(double* values, int32_t count, int32_t* index);

}  // namespace zyl
