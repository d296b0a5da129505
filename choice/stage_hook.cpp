// The test hook every stage asks at its start, so that tests can fail or skip a stage and run the
// driver's loop and its failure rules around it.
#include "choice/stages.h"

namespace zyl {

namespace {

ChoiceStageHook g_hook = nullptr;

int32_t placeholder(const char* stage, ChoiceRunContext* ctx, int32_t group = 0) {
  return g_hook ? g_hook(stage, ctx, group) : 0;
}

}  // namespace

void ch_set_stage_hook(ChoiceStageHook hook) { g_hook = hook; }

int32_t ch_stage_hook_result(const char* stage, ChoiceRunContext* ctx, int32_t group) {
  return placeholder(stage, ctx, group);
}

}  // namespace zyl
