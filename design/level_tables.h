// The BY group's CLASS levels, effect columns and level-combination tables of the ESTIMATE
// designs, read from the levelization.
#pragma once
#include <cstdint>

namespace zyl {

struct DesignState;
struct LevInstance;
struct MemoryPool;

// Results of dsg_class_levels.
inline constexpr int32_t kLevelsDone = 0;
inline constexpr int32_t kLevelsNoModel = 1;   // no instance, no find operation, or no such model
inline constexpr int32_t kLevelsMismatch = 2;  // the model's effects do not match the design's
inline constexpr int32_t kLevelsNoMemory = 3;

// Completes the design for the current BY group from the levelization's model `model_name`:
// each CLASS variable's levels, each effect's columns and combinations, the design's column and
// effect counts; for the model design also the extended tables. Every block comes from `pool`
// (the group's), so nothing outlives the group. `input_data` resolves the variables' names.
[[nodiscard]] int32_t dsg_class_levels(LevInstance* lev, const char16_t* model_name, DesignState* design, void* input_data,
                         MemoryPool* pool);

struct DesignVariable;

// One CLASS variable's levels from the levelization's variable information: texts by level index
// and in the levelization's order, raw values, reference level and, for a parameterization that has
// one, the coding matrix. A variable the levelization does not know keeps its values. false only
// when memory ran out.
[[nodiscard]] bool dsg_variable_levels(LevInstance* lev, DesignVariable& v, const char* name, int32_t name_length, bool numeric,
                         MemoryPool* pool);

// The extended tables of the listed effects (count 0: all): for an effect with constructed
// references, per column the references' digits and then its CLASS levels; otherwise the
// combination table itself. Returns 0, or kLevelsNoMemory.
[[nodiscard]] int32_t dsg_level_tables(DesignState* design, int32_t count, const int32_t* effects, MemoryPool* pool);

// One effect's extended table: k references with ref_columns[l] columns each, crossed with the m
// level combinations of its class_count CLASS variables (m >= 1; a table without CLASS variables
// has m = 1 and no levels). Row r (r < rows) holds the digits (r div q_l) mod c_l with
// q_(k-1) = m and q_l = q_(l+1) c_(l+1), then the levels of combination r mod m. The radix of
// the innermost reference counts the combinations, so every column gets its own digits and the
// combination table is never read past its m rows.
void dsg_extended_rows(const int32_t* ref_columns, int32_t k, const int32_t* combinations, int32_t m,
                       int32_t class_count, int32_t rows, int32_t* out);

}  // namespace zyl
