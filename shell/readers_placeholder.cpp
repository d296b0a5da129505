// The PROC reader until its issue lands: it does the least a step needs to run, and declares the BY
// variables, so the BY-group loop forms its groups.
#include <cstring>

#include "host/abi/types.h"
#include "host/host_api.h"
#include "shell/statement_parse.h"

namespace zyl {

namespace {

constexpr int32_t kByMode = 70;
constexpr int32_t kAttrVariables = 95;

}  // namespace

void stmt_read_proc_options(RunContext* run, ParsePass* pass) {
  StatementRecord* proc = efp_context()->first;
  host_ds_attribute(run->input_data, kAttrVariables, &pass->input_var_count);
  const OptionSlot& class_list = proc->slot(kProcSlotClass);
  pass->class_var_count = class_list.given ? class_list.count : 0;
  pass->class_vars = static_cast<int32_t*>(class_list.elements);
  const OptionSlot& continuous = proc->slot(kProcSlotContinuous);
  pass->continuous_var_count = continuous.given ? continuous.count : 0;
  pass->continuous_vars = static_cast<int32_t*>(continuous.elements);

  const OptionSlot& by = proc->slot(kProcSlotBy);
  pass->by_count = by.given ? by.count : 0;
  pass->by_vars = static_cast<int32_t*>(by.elements);
  pass->response_order = 'M';
  if (pass->by_count <= 0) return;
  run->by_count = pass->by_count;
  host_set_by_variables(run->input_data, kByMode, pass->by_vars, pass->by_count);
  MemoryPool* pool = run->main_pool;
  if (run->by_vars) pool->free(pool, run->by_vars);
  run->by_vars = static_cast<int32_t*>(
      pool->allocate(pool, sizeof(int32_t) * static_cast<size_t>(pass->by_count), kPoolZeroFill));
  if (!run->by_vars) {
    raise_code(run, STEP_NO_MEMORY);
    return;
  }
  std::memcpy(run->by_vars, pass->by_vars, sizeof(int32_t) * static_cast<size_t>(pass->by_count));
}

}  // namespace zyl
