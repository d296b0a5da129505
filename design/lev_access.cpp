/*
 * Thin null-tolerant wrappers over the operation table of a levelization instance. Most calls
 * fetch the table through ops(), check that the needed entry is present and forward to it, giving
 * null, -1, false or 0 when it is not. The effect queries and mark_variable bypass the table and
 * work directly on the records they are given.
 */
#include "design/lev_access.h"

namespace zyl::dlev {

namespace {

// A null instance yields a null table, so callers need only test the table and the entry they use.
const LevOps* ops(LevInstance* lev) { return lev ? lev->ops : nullptr; }

}  // namespace

LevVariableRecord* variable_at(LevInstance* lev, LevModelRecord* model, int32_t kind, int32_t index) {
  const LevOps* o = ops(lev);
  return o && o->variable_at ? o->variable_at(lev, model, kind, index, nullptr) : nullptr;
}

void mark_variable(LevVariableRecord* v, uint32_t bits) {
  if (v) v->flags |= bits;
}

LevModelRecord* find_model(LevInstance* lev, const char16_t* name, int32_t length) {
  const LevOps* o = ops(lev);
  return o && o->find_model ? o->find_model(lev, name, length) : nullptr;
}

LevVariableRecord* model_variable(LevInstance* lev, LevModelRecord* model, int32_t code, int32_t index) {
  const LevOps* o = ops(lev);
  return o && o->variable_by_role ? o->variable_by_role(lev, model, code, index) : nullptr;
}

int32_t prepare(LevInstance* lev) {
  const LevOps* o = ops(lev);
  return o && o->prepare ? o->prepare(lev) : -1;
}

int32_t column_count(LevInstance* lev, LevModelRecord* model) {
  const LevOps* o = ops(lev);
  // Starts at -1 so that an operation reporting success without writing a count still reads as
  // none.
  int32_t n = -1;
  if (!model || !o || !o->property || o->property(lev, model, kLevPropColumns, &n) != 0) return -1;
  return n;
}

double* design_row(LevInstance* lev, LevModelRecord* model) {
  const LevOps* o = ops(lev);
  double* row = nullptr;
  if (!model || !o || !o->property || o->property(lev, model, kLevPropDesignRow, &row) != 0) return nullptr;
  return row;
}

void rewind(LevInstance* lev) {
  const LevOps* o = ops(lev);
  if (o && o->rewind) o->rewind(lev);
}

bool next(LevInstance* lev) {
  const LevOps* o = ops(lev);
  return o && o->next && o->next(lev) != 0;
}

uint32_t load(LevInstance* lev, LevModelRecord* model) {
  const LevOps* o = ops(lev);
  return model && o && o->load ? o->load(lev, model) : 0;
}

void build_row(LevInstance* lev, LevModelRecord* model, int32_t mode) {
  const LevOps* o = ops(lev);
  if (model && o && o->build_row) o->build_row(lev, model, mode, 0);
}

int32_t level_of(LevInstance* lev, LevModelRecord* model) {
  const LevOps* o = ops(lev);
  if (!model || !o || !o->level_of) return -1;
  // A null level record becomes -1, which keeps it distinct from level 0.
  const LevLevelRecord* r = o->level_of(lev, model, 1);
  return r ? r->level_index : -1;
}

// The count is 0 without an effects array, so a loop up to it never reaches a null array.
int32_t effect_count(LevInstance* lev, LevModelRecord* model) {
  (void)lev;
  return model && model->effects ? model->effect_count : 0;
}

int32_t effect_columns(LevInstance* lev, LevModelRecord* model, int32_t effect) {
  (void)lev;
  // Out-of-range effects give 0 columns, so summing over them adds nothing.
  if (!model || !model->effects || effect < 0 || effect >= model->effect_count) return 0;
  return model->effects[effect].column_count;
}

}  // namespace zyl::dlev
