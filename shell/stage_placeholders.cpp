// Stages whose subsystems have not landed yet: each does the least the run driver relies on and
// succeeds. OSENV.ZYL_FAIL_STAGE=name:group:code[,name:group:code...] makes the named stage fail in
// that BY group (group 0: every group) with that code, so the driver's failure paths can be exercised.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/abi/types.h"
#include "host/binding.h"
#include "host/host_api.h"
#include "shell/stages.h"

namespace zyl {

int32_t injected_stage_failure(RunContext* ctx, const char* stage) {
  HostEnvironment* env = current_environment();
  if (!env || !env->name_value_get) return 0;
  char16_t text[128];
  int64_t size = sizeof text - sizeof(char16_t);
  if (env->name_value_get(env, u"OSENV.ZYL_FAIL_STAGE", 20, kNvText, text, &size) != 0) return 0;
  char narrow[128];
  size_t n = static_cast<size_t>(size) / sizeof(char16_t);
  for (size_t i = 0; i < n && i < sizeof narrow - 1; ++i) narrow[i] = static_cast<char>(text[i]);
  narrow[n < sizeof narrow ? n : sizeof narrow - 1] = '\0';
  char* rest = nullptr;
  for (char* item = strtok_r(narrow, ",", &rest); item; item = strtok_r(nullptr, ",", &rest)) {
    char name[64];
    int group = 0, code = 0;
    if (std::sscanf(item, "%63[^:]:%d:%d", name, &group, &code) != 3) continue;
    if (std::strcmp(name, stage) != 0 || code == 0) continue;
    if (group != 0 && group != ctx->group_counter) continue;
    raise_code(ctx, code);
    return code;
  }
  return 0;
}

#define ZYL_PLACEHOLDER_STAGE(name) \
  int32_t name(RunContext* ctx) { return injected_stage_failure(ctx, #name); }

ZYL_PLACEHOLDER_STAGE(out_print_model_info)
ZYL_PLACEHOLDER_STAGE(out_print_posterior_results)
ZYL_PLACEHOLDER_STAGE(out_print_estimates)
ZYL_PLACEHOLDER_STAGE(out_print_dic)
ZYL_PLACEHOLDER_STAGE(out_plot_diagnostics)
ZYL_PLACEHOLDER_STAGE(pso_save_group_result)
ZYL_PLACEHOLDER_STAGE(pso_prepare_output)
ZYL_PLACEHOLDER_STAGE(pso_build_union_table)
ZYL_PLACEHOLDER_STAGE(pso_merge_group_samples)
ZYL_PLACEHOLDER_STAGE(pso_write_outpost)
#undef ZYL_PLACEHOLDER_STAGE

int32_t out_write_posterior_sample(RunContext* ctx, void*) {
  return injected_stage_failure(ctx, "out_write_posterior_sample");
}

}  // namespace zyl
