// vxlev per-group operations: finding models and variables, the walk over the
// group's observations, the status of a model for the current observation and
// its design row.
#include "host/abi/types.h"
#include "platform/ext_vxlev_impl.h"

namespace zyl::host {

LevVariableRecord *lev_variable_at(LevInstance *, LevModelRecord *, int32_t,
                                   int32_t, void *) {
  return nullptr;
}
LevModelRecord *lev_find_model(LevInstance *, const char16_t *, int32_t) {
  return nullptr;
}
int32_t lev_property(LevInstance *, LevModelRecord *, int32_t, void *) {
  return static_cast<int32_t>(kLevStatusRefused);
}
int32_t lev_rewind(LevInstance *) { return 0; }
int32_t lev_next(LevInstance *) { return 0; }
uint32_t lev_load(LevInstance *, LevModelRecord *) { return 0; }
int32_t lev_build_row(LevInstance *, LevModelRecord *, int32_t, int32_t) {
  return 0;
}
const LevLevelRecord *lev_level_of(LevInstance *, LevModelRecord *, int32_t) {
  return nullptr;
}
const char16_t *lev_column_text(LevInstance *, LevModelRecord *, int32_t,
                                int32_t, const char16_t *, int32_t) {
  return nullptr;
}
const LevVariableInfo *lev_variable_info(LevInstance *, void *, const char *,
                                         int32_t, int32_t, void *) {
  return nullptr;
}
const LevEffectEntry *lev_effect_iterator(LevInstance *, LevModelRecord *,
                                          int32_t) {
  return nullptr;
}
int32_t lev_lay_out_models(LevImpl *) { return 0; }

} // namespace zyl::host
