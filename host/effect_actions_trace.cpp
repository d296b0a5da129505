// The effect-list parser's trace of one effect (DEBUG=SEM).
#include "host/host_api.h"
#include "host/effect_actions.h"

namespace zyl {

namespace {

// Writes one effect to the log: its name, then its continuous, crossed, nested and by-value lists
// as raw integers, then its nesting values as text. It leaves the effect unchanged and ignores
// NULL.
constexpr int32_t kPositionWidth = 5;
constexpr size_t kValueEntry = 24;
constexpr size_t kValueText = 16;
constexpr size_t kValueTextAt = 8;

void dump_list(const char* label, const int32_t* list, int32_t count) {
  if (count > 0 && list) {
    host_log_string(0, label);
    for (int32_t i = 0; i < count; ++i) host_log_int(0, list[i], kPositionWidth, -1);
  }
  // An empty list still ends its line, so it shows up as a blank line without a label.
  host_log_end_line(0);
}

}  // namespace

void efp_dump_effect(const EffectNode* effect) {
  if (!effect) return;
  host_log_end_line(0);
  host_log_text(0, "Effect ", -1, 5);
  host_log_text(0, effect->name ? effect->name : "", effect->name ? effect->name_length : 0, 0);
  host_log_text(0, ": ", -1, 0);
  host_log_end_line(0);
  dump_list(" Cont  vars:", effect->continuous, effect->continuous_count);
  dump_list(" Cross vars:", effect->crossed, effect->crossed_count);
  dump_list(" Nest  vars:", effect->nested, effect->nested_count);
  dump_list(" Nestv vars:", effect->by_value, effect->by_value_count);
  if (effect->value_count > 0 && effect->values) {
    host_log_string(0, " Nestv values:");
    // Entry i has its text at byte 24 * i + 8, so entry 2 is read from bytes 56 to 71; the length
    // is fixed at 16, so no NUL is needed.
    for (int32_t i = 0; i < effect->value_count; ++i)
      host_log_text(0,
                    reinterpret_cast<const char*>(effect->values + kValueEntry * static_cast<size_t>(i) + kValueTextAt),
                    kValueText, 0);
    host_log_end_line(0);
  }
}

}  // namespace zyl
