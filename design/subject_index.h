// The group's data rows in partitioned data, keyed by subject, and the per-thread subject lists and
// missing responses that the samplers' passes read.
#pragma once
#include <cstdint>

namespace zyl {

struct RunContext;

// Where a data row keeps its parts, in doubles (-1: the row has no such part). The fixed-effect columns
// come first; each RANDOM statement's subject index is at its subject_position.
struct DataRowLayout {
  int32_t length;
  int32_t response;
  int32_t trials;
  int32_t offset;
  int32_t repeated_level;
  int32_t repeated_subject;
  int32_t missing_slot;
};

// The layout of the group's rows. The subject positions are the statements' own (set by
// mdl_set_subject_positions).
DataRowLayout mdl_row_layout(const RunContext* ctx);
// Sets each RandomEffectSpec's subject_position.
void mdl_set_subject_positions(RunContext* ctx);

// The worker of the indexing pass: the partition's missing responses and subjects.
void mdl_index_rows_worker(void* block, void* context);

// DEBUG=DSG: the partitions' rows, missing responses and subject lists.
void mdl_dump_subject_index(RunContext* ctx);

// Message numbers of the subject indexing.
inline constexpr int32_t kMsgMissingSubjectOrGroup = 58;
inline constexpr int32_t kMsgRepeatedLevelTwice = 63;
inline constexpr int32_t kMsgGroupNotNesting = 76;

}  // namespace zyl
