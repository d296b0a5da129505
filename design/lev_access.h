// The per-group operations of the levelization instance as the set-up stages use them. An operation
// that the instance does not provide counts as not found (a status of 0 for load).
#pragma once
#include <cstdint>

#include "host/abi/levelization.h"

namespace zyl {

struct MemoryPool;

namespace dlev {

// Kind 0 without a model: the index-th variable of the instance; kind 2 on a model: its response.
LevVariableRecord* variable_at(LevInstance* lev, LevModelRecord* model, int32_t kind, int32_t index);
// Ors bits into a variable's flag word.
void mark_variable(LevVariableRecord* v, uint32_t bits);
LevModelRecord* find_model(LevInstance* lev, const char16_t* name, int32_t length);
// Code 8 without a model: BY variable `index`; 4 the offset, 3 the trials variable of the model.
LevVariableRecord* model_variable(LevInstance* lev, LevModelRecord* model, int32_t code, int32_t index);
// 0 when the current BY group is levelized.
[[nodiscard]] int32_t prepare(LevInstance* lev);
// The model's design columns in the current BY group, or -1.
[[nodiscard]] int32_t column_count(LevInstance* lev, LevModelRecord* model);
double* design_row(LevInstance* lev, LevModelRecord* model);
void rewind(LevInstance* lev);
[[nodiscard]] bool next(LevInstance* lev);
[[nodiscard]] uint32_t load(LevInstance* lev, LevModelRecord* model);
void build_row(LevInstance* lev, LevModelRecord* model, int32_t mode);
// The current observation's level in the model (one column per level), -1 when none.
[[nodiscard]] int32_t level_of(LevInstance* lev, LevModelRecord* model);
// The model's effects and each one's design columns.
[[nodiscard]] int32_t effect_count(LevInstance* lev, LevModelRecord* model);
[[nodiscard]] int32_t effect_columns(LevInstance* lev, LevModelRecord* model, int32_t effect);

}  // namespace dlev
}  // namespace zyl
