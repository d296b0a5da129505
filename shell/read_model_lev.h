// What the MODEL, RANDOM and REPEATED readers share: the statements they read, records from the
// main pool, and their requests to the levelization instance with the failure path every request
// takes (the instance's own explanation to the log, the step's code raised).
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/abi/grammar.h"
#include "host/abi/levelization.h"
#include "host/abi/types.h"
#include "host/effect_parser.h"
#include "records/zorvel_run_context.h"
#include "shell/statement_parse.h"

namespace zyl {

// Messages of our own wording in the procedure's group.
inline constexpr int32_t kMsgEffectTooManyVariables = 901;
inline constexpr int32_t kMsgLevelTextTooLong = 902;
inline constexpr int32_t kMsgEffectUnknownVariable = 903;
// Names of distributions used as message arguments.
inline constexpr int32_t kMsgBinaryName = 254;
inline constexpr int32_t kMsgBinomialName = 255;

// A present supervisor bridge record with another tag ends the step with 1012.
void rdr_check_bridge();

// The n-th statement (0-based) with this name, or NULL.
StatementRecord* rdr_statement(const char* name, int nth);

// An option slot's list, when given; its count is 0 otherwise.
[[nodiscard]] inline int32_t rdr_count(const StatementRecord* s, int slot) {
  const OptionSlot& o = s->slot(slot);
  return o.given && o.type != 0 && o.count > 0 ? o.count : 0;
}
inline EffectNode* rdr_effect(const StatementRecord* s, int slot, int32_t i) {
  return static_cast<EffectNode* const*>(s->slot(slot).elements)[i];
}
[[nodiscard]] inline bool rdr_given(const StatementRecord* s, int slot) { return s->slot(slot).given != 0; }
inline double rdr_value(const StatementRecord* s, int slot, double otherwise) {
  return rdr_given(s, slot) ? s->slot(slot).value() : otherwise;
}
// A number of an option as an int32, kept inside the int32 range.
[[nodiscard]] int32_t rdr_int(double value);

// A zero-filled block of n records from the main pool; an earlier block is freed first. NULL after
// raising the code to 1016.
void* rdr_take(RunContext* run, void* earlier, size_t bytes);
template <typename T>
T* rdr_take_n(RunContext* run, T* earlier, size_t n) {
  return static_cast<T*>(rdr_take(run, earlier, sizeof(T) * (n > 0 ? n : 1)));
}

// The instance of the step, or NULL.
inline LevInstance* rdr_lev(RunContext* run) { return run->levelization; }
// A request failed: the instance's explanation goes to the log and the code rises to `code`.
void rdr_lev_failed(RunContext* run, int32_t code);

// The model options: ParsePass class_flags with bits of the first byte set and cleared and bits of
// the second byte set.
void rdr_model_options(const ParsePass* pass, uint8_t options[kLevOptionBytes], uint8_t set0, uint8_t clear0,
                       uint8_t set1);

// A model named by `format` with the number (UTF-16, "RandEf%d"), or by the format itself when the
// number is negative. NULL after the failure path (code 1012).
LevModelRecord* rdr_create_model(RunContext* run, const char16_t* format, int32_t number,
                                 const uint8_t options[kLevOptionBytes], void* trials = nullptr, void* offset = nullptr,
                                 void* const* response_cell = nullptr);
// Adds the effect's variables, with those of `extra` behind them counted as crossed; false after a
// failure (the code raised).
[[nodiscard]] bool rdr_add_effect(RunContext* run, ParsePass* pass, LevModelRecord* model, const EffectNode* effect,
                    const EffectNode* extra = nullptr);
[[nodiscard]] bool rdr_add_intercept(RunContext* run, LevModelRecord* model);
[[nodiscard]] bool rdr_end_model(RunContext* run, LevModelRecord* model);

// The variable numbers of an effect, crossed first, then nested, then continuous, in a main-pool
// array that replaces `earlier`; false after raising the code (1016, or 3000 for a position outside
// the variable lists).
[[nodiscard]] bool rdr_effect_variables(RunContext* run, ParsePass* pass, const EffectNode* effect, int32_t* earlier,
                          int32_t** numbers, int32_t* count);

// TYPE= and its order (slots 30 and 31 of a RANDOM or REPEATED block): false for an order that the
// structure cannot take; *fa_order_error for FA with an order other than 1, where reading goes on.
[[nodiscard]] bool rdr_covariance_type(const StatementRecord* s, int32_t* type, int32_t* order, int32_t* variant,
                         bool* fa_order_error);

// The inverse gamma and (scaled) inverse Wishart hyperparameters of COVPRIOR=: 0 takes the
// default, a negative value (or NaN) is refused with message 37 and 3000. False when refused.
bool rdr_check_cov_prior(RunContext* run, int32_t kind, double p1, double p2);

// No-U-Turn settings from four slots (NTU, MAXHEIGHT, DELTA, STEPSIZE) with their defaults.
void rdr_nuts(const StatementRecord* s, int ntu_slot, int height_slot, int delta_slot, int step_slot, int32_t* ntu,
              int32_t* height, double* delta, double* step);

// The name of a variable as the host describes it: (length, text) for "%*s".
struct VarName {
  int32_t length;
  const char* text;
};
VarName rdr_var_name(RunContext* run, int32_t number);
inline VarName rdr_var_name(const HostVariableDescriptor* info) {
  return info ? VarName{info->name_length, info->name} : VarName{0, ""};
}

}  // namespace zyl
