// What both procedures' MODEL readers do alike to lay their variables out for the levelization
// instance vxlev: the input variables' descriptions and row widths, the CLASS registration and the
// instance made through the supervisor bridge, the variable descriptors with the CLASS options,
// the input row each variable gets a place in, and the row feed's callback object.
#pragma once
#include <cstdint>

#include "host/abi/bridge.h"
#include "host/abi/levelization.h"
#include "host/abi/types.h"
#include "records/run_options.h"
#include "proc/step_codes.h"

namespace zyl {

struct HostVariableDescriptor;
struct VariableReader;

// The data set's description of a variable (NULL when the host has none).
HostVariableDescriptor* proc_var_info(void* data_set, int32_t number);
bool proc_numeric(const HostVariableDescriptor* info);
// Bytes a value takes in the input row: 8 for a number, the length rounded up to 8 for a text.
int32_t proc_row_width(const HostVariableDescriptor* info);

// An object made through the step's supervisor bridge, or NULL.
void* proc_bridge_create(BridgeCreateParams* params, const char16_t* name, int32_t length);
// The step's CLASS registration for these variables, or NULL.
void* proc_register_classes(void* data_set, const int32_t* variables, int32_t count, int32_t truncate);

// The request for a levelization instance over rows of `row_size` bytes.
LevCreateParams proc_level_request(int32_t response_order, int32_t by_count, int64_t observations,
                                   const NumericLimits* limits, int64_t row_size, void* run_context);
// The instance "vxlev" for the request, or NULL.
LevInstance* proc_create_levelization(LevCreateParams* request);

// The part of a variable's descriptor every role shares: place in the row, length, role, type
// (a BY variable's values go as text), number and name; the rest is zero, the prefixes -1.
void proc_describe_variable(VariableDescriptor* d, const HostVariableDescriptor* info, int32_t number, int32_t role,
                            int32_t row_offset);
// A CLASS variable's options, but its REF= text.
void proc_apply_class_options(VariableDescriptor* d, const ClassVariableOptions& o);

// The instance's own account of a failure goes to the log, then the step's code is raised.
void proc_lev_failed(LevInstance* lev, StepCodes codes, int32_t code);

// The input row being laid out: each variable, once described, is added to the instance and given
// the next place of the row in the host's reader.
struct LevelRow {
  LevInstance* lev;
  VariableReader* reader;
  int64_t row_size;
  StepCodes codes;
  int32_t offset = 0;

  // False after raising the step's code: 1008 when the instance refuses the variable, 1012 when the
  // row or the reader has no place for it. A variable of `known_role` that the instance already has
  // is read once.
  bool add(const HostVariableDescriptor* info, int32_t number, int32_t role, VariableDescriptor* d,
           int32_t known_role);
};

// The callback object the instance's row feed calls, in the cell the instance keeps for it (the
// end of the step frees it); false when the object cannot be made.
bool proc_bind_level_feed(LevInstance* lev, void* feed);

}  // namespace zyl
