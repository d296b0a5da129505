// Stages whose subsystems have not landed yet: each does the least the run driver relies on and
// succeeds. OSENV.ZYL_FAIL_STAGE=name:group:code[,name:group:code...] makes the named stage fail in
// that BY group (group 0: every group; the output pass, which spans the groups, fails for any group)
// with that code, so the driver's failure paths can be exercised.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "host/abi/types.h"
#include "host/binding.h"
#include "host/host_api.h"
#include "shell/stages.h"

namespace zyl {

namespace {

// The stages of the output pass run once over all BY groups: any group number names them.
bool output_pass_stage(const char* stage) {
  for (const char* s : {"pso_prepare_output", "pso_build_union_table", "pso_merge_group_samples", "pso_write_outpost"}) {
    if (std::strcmp(s, stage) == 0) return true;
  }
  return false;
}

// Every stage the knob can name; a name outside the list is a typo that would never fire.
bool known_stage(const char* name, size_t length) {
  static const char* const stages[] = {
      "mdl_setup_group",  "par_setup_group",      "out_print_model_info", "out_print_posterior_results",
      "out_print_estimates", "out_print_dic",     "out_plot_diagnostics", "out_write_posterior_sample",
      "pso_save_group_result", "pso_prepare_output", "pso_build_union_table", "pso_merge_group_samples",
      "pso_write_outpost"};
  for (const char* s : stages) {
    if (std::strlen(s) == length && std::strncmp(s, name, length) == 0) return true;
  }
  return false;
}

// A whole number in [0, 2147483647] and nothing else.
bool read_int(const char* begin, const char* end, int32_t& out) {
  if (begin == end) return false;
  int64_t v = 0;
  for (const char* p = begin; p < end; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    if (v > 2147483647) return false;
  }
  out = static_cast<int32_t>(v);
  return true;
}

// Reads the knob: the code of the first item naming `stage` in the current group (0: none), or
// false with `why` set when the value cannot be read. A NULL stage only checks the value.
bool read_knob(RunContext* ctx, const char* stage, int32_t& result, const char*& why) {
  result = 0;
  HostEnvironment* env = current_environment();
  if (!env || !env->name_value_get) return true;
  constexpr size_t kUnits = 2048;
  static thread_local char16_t text[kUnits];
  static thread_local char narrow[kUnits + 1];
  int64_t size = sizeof text;
  if (env->name_value_get(env, u"OSENV.ZYL_FAIL_STAGE", 20, kNvText, text, &size) != 0) return true;
  size_t n = static_cast<size_t>(size) / sizeof(char16_t);
  for (size_t i = 0; i < n; ++i) narrow[i] = text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
  narrow[n] = '\0';
  if (n == kUnits) {
    why = "the value is longer than 2047 characters";
    return false;
  }
  if (n == 0) return true;
  // Every item is read, so a malformed one is refused even when another one matches.
  const char* item = narrow;
  for (;;) {
    const char* end = std::strchr(item, ',');
    if (!end) end = item + std::strlen(item);
    const char* c1 = static_cast<const char*>(std::memchr(item, ':', static_cast<size_t>(end - item)));
    const char* c2 = c1 ? static_cast<const char*>(std::memchr(c1 + 1, ':', static_cast<size_t>(end - c1 - 1))) : nullptr;
    int32_t group = 0, code = 0;
    if (!c1 || !c2 || c1 == item) {
      why = "an item is not STAGE:GROUP:CODE";
      return false;
    }
    size_t name_length = static_cast<size_t>(c1 - item);
    if (!known_stage(item, name_length)) {
      why = "a stage name is not one of the stages";
      return false;
    }
    if (!read_int(c1 + 1, c2, group)) {
      why = "a BY group is not a whole number from 0 to 2147483647";
      return false;
    }
    if (!read_int(c2 + 1, end, code) || code == 0) {
      why = "a code is not a whole number from 1 to 2147483647";
      return false;
    }
    bool named = stage && std::strlen(stage) == name_length && std::strncmp(item, stage, name_length) == 0;
    if (!result && named && (group == 0 || output_pass_stage(stage) || group == ctx->group_counter)) result = code;
    if (!*end) break;
    item = end + 1;
  }
  return true;
}

}  // namespace

int32_t injected_stage_failure(RunContext* ctx, const char* stage) {
  int32_t result = 0;
  const char* why = nullptr;
  // drv_check_stage_knob refused an unreadable value before the first group.
  if (!read_knob(ctx, stage, result, why) || !result) return 0;
  raise_code(ctx, result);
  return result;
}

void drv_check_stage_knob(RunContext* ctx) {
  int32_t result = 0;
  const char* why = nullptr;
  if (read_knob(ctx, nullptr, result, why)) return;
  char16_t text[64];
  int64_t size = sizeof text - sizeof(char16_t);
  HostEnvironment* env = current_environment();
  char shown[64] = "";
  if (env->name_value_get(env, u"OSENV.ZYL_FAIL_STAGE", 20, kNvText, text, &size) == 0) {
    size_t n = static_cast<size_t>(size) / sizeof(char16_t);
    for (size_t i = 0; i < n && i < sizeof shown - 4; ++i) shown[i] = text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    if (n > sizeof shown - 4) std::strcpy(shown + sizeof shown - 4, "...");
  }
  host_log_line("ERROR: OSENV.ZYL_FAIL_STAGE=%s cannot be read: %s.", shown, why);
  raise_code(ctx, STEP_SETUP_FAILED);
  host_end_step(STEP_SETUP_FAILED, 0);
}

}  // namespace zyl
