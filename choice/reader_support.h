// What the MODEL, RANDOM, RESTRICT and PREDDIST readers share: statement and
// slot access, run-pool records, and requests to the levelization instance with
// the failure path every request takes (the instance's own explanation to the
// log, the step's code raised).
#pragma once
#include <cstddef>
#include <cstdint>

#include "records/kestran_run_context.h"
#include "choice/statement_parse.h"
#include "host/abi/grammar.h"
#include "host/abi/levelization.h"
#include "host/abi/variables.h"

namespace zyl {

// A bridge record with another tag ends the step with 1012.
void chr_check_bridge();
// The n-th statement (0-based) with this name, or NULL.
StatementRecord* chr_statement(const char* name, int nth = 0);

[[nodiscard]] inline bool chr_given(const StatementRecord* s, int slot) { return s->slot(slot).given != 0; }
[[nodiscard]] inline int32_t chr_count(const StatementRecord* s, int slot) {
  const OptionSlot& o = s->slot(slot);
  return o.given && o.type != 0 && o.count > 0 ? o.count : 0;
}
inline double chr_value(const StatementRecord* s, int slot, double otherwise) {
  return chr_given(s, slot) ? s->slot(slot).value() : otherwise;
}
inline EffectNode* chr_effect(const StatementRecord* s, int slot, int32_t i) {
  return static_cast<EffectNode* const*>(s->slot(slot).elements)[i];
}
[[nodiscard]] int32_t chr_int(double value);

// A zero-filled block from the run pool; `earlier` is freed first. NULL after
// raising 1016.
void* chr_take(ChoiceRunContext* run, void* earlier, size_t bytes);

inline LevInstance* chr_lev(ChoiceRunContext* run) { return run->levelization; }
void chr_lev_failed(ChoiceRunContext* run, int32_t code);

// The model options: the parse's effect flags with `set` and `clear` applied to
// the first byte.
void chr_model_options(const ChoiceParsePass* pass, uint8_t options[kLevOptionBytes], uint8_t set, uint8_t clear);
// A model by name, with the parse's response cell; NULL after the failure path (1012).
LevModelRecord* chr_create_model(ChoiceRunContext* run, ChoiceParsePass* pass, const char16_t* name, int32_t length,
                                 const uint8_t options[kLevOptionBytes]);
[[nodiscard]] bool chr_add_intercept(ChoiceRunContext* run, LevModelRecord* model);
// Adds the effect with the handles of its crossed, nested and continuous
// variables.
[[nodiscard]] bool chr_add_effect(ChoiceRunContext* run, ChoiceParsePass* pass, LevModelRecord* model, const EffectNode* effect);
[[nodiscard]] bool chr_add_named_effect(ChoiceRunContext* run, LevModelRecord* model, const char* name, int32_t length,
                          const int32_t* numbers, int32_t count);
[[nodiscard]] bool chr_end_model(ChoiceRunContext* run, LevModelRecord* model);
// The design model of that name, or NULL.
LevModelRecord* chr_find_model(ChoiceRunContext* run, const char16_t* name);

// The variable numbers of an effect: crossed, nested, then continuous; false
// for a position outside the PROC statement's lists or more than `room`
// variables.
[[nodiscard]] bool chr_effect_numbers(const ChoiceParsePass* pass, const EffectNode* e, int32_t* out, int32_t* n, int32_t room);

struct ChrName {
  int32_t length;
  const char* text;
};
inline ChrName chr_name(const HostVariableDescriptor* info) {
  return info && info->name ? ChrName{info->name_length, info->name} : ChrName{0, ""};
}

// Fills a levelization descriptor of a variable (information asked of the host
// when NULL); -1 when the host has none.
[[nodiscard]] int32_t ch_stmt_describe_variable(ChoiceRunContext* run, HostVariableDescriptor* info, int32_t number, int32_t role,
                                  VariableDescriptor* d, int32_t row_offset, int32_t class_index);
// The row feed of the levelization: the input data set's rows through the level
// reader.
[[nodiscard]] int32_t ch_stmt_feed_levelization(void* unused, void* rows, int64_t* row_count, int64_t capacity, int64_t stride);
// A design row reduced to its estimable columns (all of them for a full-rank design), from the
// `from`-th of these on, into out; the number written.
int32_t ch_mdl_estimable_columns(const double* row, int32_t n, const char* mask, bool full, int32_t from, double* out);
// The RANDOM statements' reader, run from the MODEL reader.
void ch_stmt_read_random(ChoiceRunContext* run, ChoiceParsePass* pass);

// The numbers of the model variables a predictive data set must carry, while
// the statements live.
void ch_stmt_collect_model_variables(ChoiceRunContext* run, ChoiceParsePass* pass);

// Messages of our own wording in the procedure's group.
inline constexpr int32_t kMsgEffectTooLarge = 231;
inline constexpr int32_t kMsgEffectUnknown = 232;

}  // namespace zyl
