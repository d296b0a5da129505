// The model stage of a BY group: its models and variables in the levelization, its design and
// cross-products, and the records of its RANDOM and REPEATED statements.
#pragma once
#include <cstdint>

namespace zyl {

struct RunContext;
struct MemoryPool;

// The model stage of every BY group: 0, or the run's highest code after a failure.
[[nodiscard]] int32_t mdl_setup_group(RunContext* ctx, int32_t group);
// The group's models, BY variables, response, offset and trials and the statements' counts.
[[nodiscard]] int32_t mdl_find_models(RunContext* ctx, MemoryPool* pool);
// The group's observation pass and design: 0; the highest code after a failure that raised it; -1
// when the response family cannot be configured.
[[nodiscard]] int32_t mdl_setup_design(RunContext* ctx, MemoryPool* pool);
// The group's rows keyed by subject, and the threads' subjects and missing responses.
[[nodiscard]] int32_t mdl_index_subjects(RunContext* ctx);
// DEBUG=DSG: the group's dimensions, kept and dropped columns, X'X and the start to the log.
void mdl_dump_design(RunContext* ctx);

// Message numbers of the model stage.
inline constexpr int32_t kMsgNoRandomColumns = 8;
inline constexpr int32_t kMsgInvalidResponses = 14;
inline constexpr int32_t kMsgInvalidOffsets = 15;
inline constexpr int32_t kMsgRandomNotEstimable = 40;
inline constexpr int32_t kMsgMonitorRange = 52;
inline constexpr int32_t kMsgRepeatedIgnored = 57;
inline constexpr int32_t kMsgResponseInModel = 60;
inline constexpr int32_t kMsgCovPriorType = 87;
inline constexpr int32_t kMsgCovPriorDefault = 88;
inline constexpr int32_t kMsgNoObservations = 89;
inline constexpr int32_t kMsgInvalidTrials = 90;
inline constexpr int32_t kMsgResponseLevels = 273;
inline constexpr int32_t kMsgResponseCharacter = 905;

}  // namespace zyl
