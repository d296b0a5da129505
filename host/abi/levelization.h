// Records shared by the procedure module and the host's levelization extension vxlev: the
// descriptions of the variables and models the statement readers register, the host's variable
// descriptor they are built from, the instance's operation table and the records behind the
// handles the instance hands out.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/abi/variables.h"

namespace zyl {

// ---------------------------------------------------------------------------------------------
// One variable as the module describes it to the levelization (888 bytes, zero-filled first).
// The texts and the format name are copied by the instance when it is told of the variable.

// Roles.
inline constexpr int32_t kLevRoleClass = 0;
inline constexpr int32_t kLevRoleContinuous = 1;
inline constexpr int32_t kLevRoleResponse = 2;
inline constexpr int32_t kLevRoleTrials = 3;
inline constexpr int32_t kLevRoleOffset = 4;
inline constexpr int32_t kLevRoleBy = 8;

// Level orders.
inline constexpr int32_t kOrderFormatted = 'M';
inline constexpr int32_t kOrderData = 'D';
inline constexpr int32_t kOrderFreq = 'F';
inline constexpr int32_t kOrderInternal = 'I';
inline constexpr int32_t kOrderFreqFormatted = 'X';
inline constexpr int32_t kOrderFreqData = 'Y';
inline constexpr int32_t kOrderFreqInternal = 'Z';

// Reference and event kinds.
inline constexpr int32_t kLevelFirst = -1;
inline constexpr int32_t kLevelLast = -2;
inline constexpr int32_t kLevelText = -3;

// CLASS codings, as the CLASS options hand them over in the descriptor.
inline constexpr int32_t kCodingEffect = 0;
inline constexpr int32_t kCodingReference = 2;

// The PARAM= codes of the option slots: EFFECT 0, REF -2, GLM -6.
inline constexpr int32_t kParamOptionEffect = 0;
inline constexpr int32_t kParamOptionReference = -2;
inline constexpr int32_t kParamOptionGlm = -6;

// Parameterization codes of the variable information. The codes that own a coding matrix are odd
// below 11 (1, 3, 5) or 8 and 10; only GLM, EFFECT and REF are made by the stand-in.
inline constexpr int32_t kLevParamGlm = 0;        // one indicator column per level
inline constexpr int32_t kLevParamEffect = 1;     // n - 1 columns; the reference level is -1 in each
inline constexpr int32_t kLevParamReference = 3;  // n - 1 indicator columns without the reference level

inline constexpr bool lev_param_has_coding_matrix(int32_t code) {
  return code == 1 || code == 3 || code == 5 || code == 8 || code == 10;
}
// The parameterization of a descriptor's coding (0 EFFECT, 2 REF) or of a PARAM= option code
// (0, -2, -6) in a model that follows each variable's coding; GLM otherwise.
inline constexpr int32_t lev_param_code(int32_t coding, bool own_coding) {
  if (!own_coding || coding == kParamOptionGlm) return kLevParamGlm;
  if (coding == kCodingReference || coding == kParamOptionReference) return kLevParamReference;
  return kLevParamEffect;
}

inline constexpr size_t kDescriptorNameBytes = 0x165 - 0x66;   // 255
inline constexpr size_t kDescriptorRefBytes = 0x265 - 0x165;   // 256: at most 255 and a NUL
inline constexpr size_t kDescriptorEventBytes = 0x368 - 0x265; // 259: at most 258 and a NUL

struct VariableDescriptor {
  int32_t role;                       // 0x00
  int32_t coding;                     // 0x04
  int32_t ref_kind;                   // 0x08
  int32_t event_kind;                 // 0x0C
  int32_t order;                      // 0x10
  int32_t type;                       // 0x14: 1 numeric, 2 character (BY variables always 2)
  int32_t number;                     // 0x18
  int32_t pad1c;
  int32_t display_width;              // 0x20
  int32_t length;                     // 0x24: 8 for numeric variables, else the variable's length
  int32_t missing_level;              // 0x28: missing values form a level
  int32_t one;                        // 0x2C
  int32_t zero;                       // 0x30
  int32_t name_length;                // 0x34
  int32_t format_name_length;         // 0x38: at most 32
  int32_t descending;                 // 0x3C
  int32_t cprefix;                    // 0x40: -1 when none
  int32_t lprefix;                    // 0x44: -1 when none
  uint8_t pad48[0x54 - 0x48];
  int16_t format_width;               // 0x54
  int16_t format_decimals;            // 0x56
  int32_t row_offset;                 // 0x58: where the value lies in an input row
  int32_t minus_one[2];               // 0x5C, 0x60
  uint8_t levelized;                  // 0x64: a CLASS variable or a levelized response
  uint8_t has_format;                 // 0x65
  char name[kDescriptorNameBytes];    // 0x66
  char ref_text[kDescriptorRefBytes];       // 0x165
  char event_text[kDescriptorEventBytes];   // 0x265
  const char* format_text;            // 0x368: NUL-terminated, e.g. "BEST12."
  uint8_t pad370[8];
};
static_assert(sizeof(VariableDescriptor) == 888);
static_assert(offsetof(VariableDescriptor, coding) == 0x04);
static_assert(offsetof(VariableDescriptor, ref_kind) == 0x08);
static_assert(offsetof(VariableDescriptor, event_kind) == 0x0C);
static_assert(offsetof(VariableDescriptor, order) == 0x10);
static_assert(offsetof(VariableDescriptor, type) == 0x14);
static_assert(offsetof(VariableDescriptor, number) == 0x18);
static_assert(offsetof(VariableDescriptor, display_width) == 0x20);
static_assert(offsetof(VariableDescriptor, length) == 0x24);
static_assert(offsetof(VariableDescriptor, missing_level) == 0x28);
static_assert(offsetof(VariableDescriptor, one) == 0x2C);
static_assert(offsetof(VariableDescriptor, zero) == 0x30);
static_assert(offsetof(VariableDescriptor, name_length) == 0x34);
static_assert(offsetof(VariableDescriptor, format_name_length) == 0x38);
static_assert(offsetof(VariableDescriptor, descending) == 0x3C);
static_assert(offsetof(VariableDescriptor, cprefix) == 0x40);
static_assert(offsetof(VariableDescriptor, lprefix) == 0x44);
static_assert(offsetof(VariableDescriptor, format_width) == 0x54);
static_assert(offsetof(VariableDescriptor, format_decimals) == 0x56);
static_assert(offsetof(VariableDescriptor, row_offset) == 0x58);
static_assert(offsetof(VariableDescriptor, minus_one) == 0x5C);
static_assert(offsetof(VariableDescriptor, levelized) == 0x64);
static_assert(offsetof(VariableDescriptor, has_format) == 0x65);
static_assert(offsetof(VariableDescriptor, name) == 0x66);
static_assert(offsetof(VariableDescriptor, ref_text) == 0x165);
static_assert(offsetof(VariableDescriptor, event_text) == 0x265);
static_assert(offsetof(VariableDescriptor, format_text) == 0x368);

// ---------------------------------------------------------------------------------------------
// Requests that go to the supervisor bridge's create operation (BridgeCreateParams +0x10).

// Kind 9: the CLASS variables of the step.
struct ClassRegistrationArgs {
  void* data_set;                     // 0x00
  const int32_t* variables;           // 0x08
  int32_t count;                      // 0x10
  int32_t one;                        // 0x14
  int32_t truncate;                   // 0x18: -1 without TRUNCATE, else its length or 0
  int32_t pad1c;
};
static_assert(offsetof(ClassRegistrationArgs, variables) == 0x08);
static_assert(offsetof(ClassRegistrationArgs, count) == 0x10);
static_assert(offsetof(ClassRegistrationArgs, one) == 0x14);
static_assert(offsetof(ClassRegistrationArgs, truncate) == 0x18);

// Kind 4 with the name "vxlev": the parameters of a levelization instance.
struct LevCreateParams {
  int32_t response_order;             // 0x00
  int32_t one;                        // 0x04
  uint8_t pad08[8];
  int64_t level_hint;                 // 0x10: expected number of levels
  int32_t one2;                       // 0x18
  int32_t pad1c;
  double singular;                    // 0x20
  int64_t row_size;                   // 0x28: bytes of one input row
  uint8_t pad30;
  uint8_t one3;                       // 0x31
  uint8_t pad32[0x40 - 0x32];
  void* run_context;                  // 0x40
  uint8_t pad48[8];
  void* class_list;                   // 0x50: the step's CLASS registration, or NULL
};
static_assert(offsetof(LevCreateParams, one) == 0x04);
static_assert(offsetof(LevCreateParams, level_hint) == 0x10);
static_assert(offsetof(LevCreateParams, one2) == 0x18);
static_assert(offsetof(LevCreateParams, singular) == 0x20);
static_assert(offsetof(LevCreateParams, row_size) == 0x28);
static_assert(offsetof(LevCreateParams, one3) == 0x31);
static_assert(offsetof(LevCreateParams, run_context) == 0x40);
static_assert(offsetof(LevCreateParams, class_list) == 0x50);

// ---------------------------------------------------------------------------------------------
// Model and effect requests.

inline constexpr int kLevOptionBytes = 9;
// Byte 0 of the model options.
inline constexpr uint8_t kLevOptOwnCoding = 0x10;    // each CLASS variable's coding; clear: one column per level
inline constexpr uint8_t kLevOptStatement = 0x20;    // a model of the procedure's statements
inline constexpr uint8_t kLevOptNoIntercept = 0x40;  // no automatic intercept
// Byte 1.
inline constexpr uint8_t kLevOptRowsOnRequest = 0x40;  // design rows are built when asked for

struct LevModelRequest {
  const char16_t* name;               // 0x00
  int32_t name_length;                // 0x08
  uint8_t options[kLevOptionBytes];   // 0x0C
  uint8_t pad15[0x28 - 0x15];
  void* trials;                       // 0x28: variable handle or NULL
  void* offset;                       // 0x30: variable handle or NULL
  void* const* response_cell;         // 0x38: a cell holding the response handle, or NULL
  int32_t one;                        // 0x40
  int32_t pad44;
  int64_t zero48;                     // 0x48
  int64_t zero50;                     // 0x50
};
static_assert(offsetof(LevModelRequest, name_length) == 0x08);
static_assert(offsetof(LevModelRequest, options) == 0x0C);
static_assert(offsetof(LevModelRequest, trials) == 0x28);
static_assert(offsetof(LevModelRequest, offset) == 0x30);
static_assert(offsetof(LevModelRequest, response_cell) == 0x38);
static_assert(offsetof(LevModelRequest, one) == 0x40);
static_assert(offsetof(LevModelRequest, zero48) == 0x48);
static_assert(offsetof(LevModelRequest, zero50) == 0x50);

// One effect: the crossed CLASS variables first, then the nested ones, then the continuous ones.
inline constexpr int kLevEffectHandles = 30;
struct LevEffectRequest {
  const char16_t* wide_name;          // 0x00: set for the intercept
  const char* name;                   // 0x08: set for an effect of a statement
  int32_t name_length;                // 0x10
  int32_t handle_count;               // 0x14
  int32_t crossed_count;              // 0x18
  int32_t pad1c;
  void* handles[kLevEffectHandles];   // 0x20
};
static_assert(sizeof(LevEffectRequest) == 272);
static_assert(offsetof(LevEffectRequest, name) == 0x08);
static_assert(offsetof(LevEffectRequest, name_length) == 0x10);
static_assert(offsetof(LevEffectRequest, handle_count) == 0x14);
static_assert(offsetof(LevEffectRequest, crossed_count) == 0x18);
static_assert(offsetof(LevEffectRequest, handles) == 0x20);

// ---------------------------------------------------------------------------------------------
// The records behind the handles. The module reads them; the instance writes them.

// A variable: its value in the current observation and, for a levelized variable, the levels of
// the current BY group.
struct LevVariableRecord {
  double value;                       // 0x00: numeric value, MissingValue when missing
  int32_t level_index;                // 0x08: level of the current observation, -1 when none
  int32_t level_count;                // 0x0C
  int32_t event_index;                // 0x10: the response's event level, -1 when none
  int32_t ref_index;                  // 0x14: reference level, -1 when none
  int32_t event_code;                 // 0x18: the response's event kind (kLevelFirst...)
  int32_t number;                     // 0x1C: variable number in the input data set
  int32_t role;                       // 0x20: role it was first registered with
  int32_t type;                       // 0x24
  void* host;                         // 0x28
  uint32_t flags;                     // 0x30: kLevVarUsed, kLevVarMissingDeletes, set by the module
  int32_t pad34;
};
static_assert(offsetof(LevVariableRecord, level_index) == 0x08);
static_assert(offsetof(LevVariableRecord, level_count) == 0x0C);
static_assert(offsetof(LevVariableRecord, event_index) == 0x10);
static_assert(offsetof(LevVariableRecord, ref_index) == 0x14);
static_assert(offsetof(LevVariableRecord, event_code) == 0x18);
static_assert(offsetof(LevVariableRecord, number) == 0x1C);
static_assert(offsetof(LevVariableRecord, role) == 0x20);
static_assert(offsetof(LevVariableRecord, host) == 0x28);
static_assert(offsetof(LevVariableRecord, flags) == 0x30);

// Flag word of a variable. A missing response marks the observation missing (kLevStatusMissing)
// unless the response is used without kLevVarMissingDeletes: then it is kept for imputation.
inline constexpr uint32_t kLevVarUsed = 0x2;
inline constexpr uint32_t kLevVarMissingDeletes = 0x4;

// One effect of a model as the current BY group makes it.
struct LevEffectDescriptor {
  int32_t first_column;               // 0x00
  int32_t column_count;               // 0x04
  uint8_t has_variables;              // 0x08: clear for the intercept
  uint8_t constructed;                // 0x09: an effect of an EFFECT statement
  uint8_t pad0a[2];
  int32_t class_count;                // 0x0C: CLASS variables, crossed then nested
  int32_t combination_count;          // 0x10
  int32_t pad14;
  const char* name;                   // 0x18: NUL-terminated
};
static_assert(sizeof(LevEffectDescriptor) == 32);
static_assert(offsetof(LevEffectDescriptor, column_count) == 0x04);
static_assert(offsetof(LevEffectDescriptor, has_variables) == 0x08);
static_assert(offsetof(LevEffectDescriptor, constructed) == 0x09);
static_assert(offsetof(LevEffectDescriptor, class_count) == 0x0C);
static_assert(offsetof(LevEffectDescriptor, combination_count) == 0x10);
static_assert(offsetof(LevEffectDescriptor, name) == 0x18);

// A constructed effect's object: the effect of an EFFECT statement that a model's effects name.
// Each BY group places its knots and scales from the group's rows; the module reads them here so
// that what it evaluates agrees with the design rows.
struct LevConstructedRecord {
  int32_t ready;                      // 0x00: the current BY group placed its knots and scales
  int32_t id;                         // 0x04
  int32_t column_count;               // 0x08: of the current BY group
  int32_t block_count;                // 0x0C: spline blocks, one per variable and scale
  const int32_t* knot_counts;         // 0x10: per block
  const double* const* knot_sequences;  // 0x18: per block, the knots the basis is evaluated over
  const double* centre;               // 0x20: per polynomial variable, the mean of the group's rows
  const double* spread;               // 0x28: per polynomial variable, their standard deviation
};
static_assert(offsetof(LevConstructedRecord, id) == 0x04);
static_assert(offsetof(LevConstructedRecord, column_count) == 0x08);
static_assert(offsetof(LevConstructedRecord, block_count) == 0x0C);
static_assert(offsetof(LevConstructedRecord, knot_counts) == 0x10);
static_assert(offsetof(LevConstructedRecord, knot_sequences) == 0x18);
static_assert(offsetof(LevConstructedRecord, centre) == 0x20);
static_assert(offsetof(LevConstructedRecord, spread) == 0x28);

// Constructed types the levelization makes columns for. The columns of members, collections and
// lags follow the levels of the current BY group: the record's column_count is the group's.
inline constexpr int32_t kLevConstructedMembers = 1;
inline constexpr int32_t kLevConstructedCollection = 2;
inline constexpr int32_t kLevConstructedSpline = 3;
inline constexpr int32_t kLevConstructedPolynomial = 4;
inline constexpr int32_t kLevConstructedLag = 5;

// Switches of a constructed request.
inline constexpr int32_t kLevStdWeights = 0x1;       // members: a row's weights are divided by their sum
inline constexpr int32_t kLevNoEmptyMembers = 0x2;   // members: a row without any member is missing
inline constexpr int32_t kLevSortedKeys = 0x4;       // lag: each key's rows are consecutive and in order

// The definition of a constructed effect, as the module normalised it. Spline: per variable (and
// per scale from first_scale to last_scale with knot method 2) a block of columns. Polynomial: one
// column per term, each the product of its factors, after the standardisation. Members: handles are
// the CLASS variables, extra_handles their weights (none, or one each). Collection: CLASS and
// numeric variables in the statement's order. Lag: handles are the effect's CLASS variable, the
// order variable and the key_count key variables; extra_handles at most one numeric variable.
// Labels and column_count are the module's for splines and polynomials only.
struct LevConstructedRequest {
  const char* name;                   // 0x00
  int32_t name_length;                // 0x08
  int32_t type;                       // 0x0C: kLevConstructedSpline or kLevConstructedPolynomial
  int32_t var_count;                  // 0x10
  int32_t pad14;
  void* handles[kLevEffectHandles];   // 0x18: the variables
  int32_t degree;                     // 0x108
  int32_t basis;                      // 0x10C: 1 B-spline, 2 truncated power
  int32_t natural;                    // 0x110
  int32_t polynomial_kind;            // 0x114: 2 all, 1 no constant, 0 none
  int32_t knot_method;                // 0x118: 1 equal, 2 scales, 3 list, 4 list with boundaries, 5 percentiles, 6 fractions
  int32_t knot_count;                 // 0x11C
  int32_t first_scale;                // 0x120
  int32_t last_scale;                 // 0x124
  int32_t boundary_switch;            // 0x128: boundaries from the data only
  int32_t percentile_kind;            // 0x12C: 2 a number of percentiles, else the list
  int32_t list_count;                 // 0x130
  int32_t pad134;
  double lower;                       // 0x138: MissingValue when absent
  double upper;                       // 0x140
  const double* list;                 // 0x148: knots (methods 3, 4, 6) or percent values (method 5)
  int32_t term_count;                 // 0x150
  int32_t scaling_kind;               // 0x154: 0 none, 1 centre, 2 scale, 3 both
  const int32_t* term_degrees;        // 0x158: per term
  const int32_t* term_factors;        // 0x160: the terms' factors as indices into handles
  int32_t column_count;               // 0x168
  int32_t pad16c;
  const char* const* labels;          // 0x170: per column its text, NUL-terminated
  void* const* extra_handles;         // 0x178
  int32_t extra_count;                // 0x180
  int32_t switches;                   // 0x184: kLevStdWeights, kLevNoEmptyMembers, kLevSortedKeys
  int32_t lag_count;                  // 0x188: the periods a lag reaches back
  int32_t key_count;                  // 0x18C
};
static_assert(offsetof(LevConstructedRequest, name_length) == 0x08);
static_assert(offsetof(LevConstructedRequest, type) == 0x0C);
static_assert(offsetof(LevConstructedRequest, var_count) == 0x10);
static_assert(offsetof(LevConstructedRequest, handles) == 0x18);
static_assert(offsetof(LevConstructedRequest, degree) == 0x108);
static_assert(offsetof(LevConstructedRequest, basis) == 0x10C);
static_assert(offsetof(LevConstructedRequest, natural) == 0x110);
static_assert(offsetof(LevConstructedRequest, polynomial_kind) == 0x114);
static_assert(offsetof(LevConstructedRequest, knot_method) == 0x118);
static_assert(offsetof(LevConstructedRequest, knot_count) == 0x11C);
static_assert(offsetof(LevConstructedRequest, first_scale) == 0x120);
static_assert(offsetof(LevConstructedRequest, last_scale) == 0x124);
static_assert(offsetof(LevConstructedRequest, boundary_switch) == 0x128);
static_assert(offsetof(LevConstructedRequest, percentile_kind) == 0x12C);
static_assert(offsetof(LevConstructedRequest, list_count) == 0x130);
static_assert(offsetof(LevConstructedRequest, lower) == 0x138);
static_assert(offsetof(LevConstructedRequest, upper) == 0x140);
static_assert(offsetof(LevConstructedRequest, list) == 0x148);
static_assert(offsetof(LevConstructedRequest, term_count) == 0x150);
static_assert(offsetof(LevConstructedRequest, scaling_kind) == 0x154);
static_assert(offsetof(LevConstructedRequest, term_degrees) == 0x158);
static_assert(offsetof(LevConstructedRequest, term_factors) == 0x160);
static_assert(offsetof(LevConstructedRequest, column_count) == 0x168);
static_assert(offsetof(LevConstructedRequest, labels) == 0x170);
static_assert(offsetof(LevConstructedRequest, extra_handles) == 0x178);
static_assert(offsetof(LevConstructedRequest, extra_count) == 0x180);
static_assert(offsetof(LevConstructedRequest, switches) == 0x184);
static_assert(offsetof(LevConstructedRequest, lag_count) == 0x188);
static_assert(offsetof(LevConstructedRequest, key_count) == 0x18C);

struct LevModelRecord {
  const char16_t* name;               // 0x00
  int32_t name_length;                // 0x08
  uint8_t options[kLevOptionBytes];   // 0x0C: as the request gave them
  uint8_t pad15[3];
  int32_t column_count;               // 0x18: design columns of the current BY group
  uint32_t status;                    // 0x1C: status word of the last observation loaded
  double* design_row;                 // 0x20
  void* host;                         // 0x28
  int32_t effect_count;               // 0x30
  int32_t constructed_count;          // 0x34
  const LevEffectDescriptor* effects; // 0x38: effect_count entries, current BY group
  LevConstructedRecord* const* constructed;  // 0x40: constructed_count objects, or NULL
  int32_t level_index;                // 0x48: level (combination) of the last observation loaded, -1 when none
  int32_t level_count;                // 0x4C: combinations of the model's first CLASS effect
};
static_assert(offsetof(LevModelRecord, name_length) == 0x08);
static_assert(offsetof(LevModelRecord, options) == 0x0C);
static_assert(offsetof(LevModelRecord, column_count) == 0x18);
static_assert(offsetof(LevModelRecord, status) == 0x1C);
static_assert(offsetof(LevModelRecord, design_row) == 0x20);
static_assert(offsetof(LevModelRecord, host) == 0x28);
static_assert(offsetof(LevModelRecord, effect_count) == 0x30);
static_assert(offsetof(LevModelRecord, constructed_count) == 0x34);
static_assert(offsetof(LevModelRecord, effects) == 0x38);
static_assert(offsetof(LevModelRecord, constructed) == 0x40);
static_assert(offsetof(LevModelRecord, level_index) == 0x48);
static_assert(offsetof(LevModelRecord, level_count) == 0x4C);

// Status bits of a model after a load.
inline constexpr uint32_t kLevStatusMissing = 0x4;         // a value the model uses is missing
inline constexpr uint32_t kLevStatusTrialsInvalid = 0x80;  // trials missing or <= 0, or events outside 0..trials
inline constexpr uint32_t kLevStatusOffsetInvalid = 0x200; // the offset is missing

// The model "RandEfAllSingularity" lays the RANDOM statements side by side: statement j gives the
// columns of RandEf<j>, each times the subject levels of SubEf<j> (columns outer, subjects inner;
// one subject without SubEf<j>). Its effect descriptors span those columns; "RandEfAll" is a plain
// model of every statement's effects.

// Property codes.
inline constexpr int32_t kLevPropColumns = 12;      // int32: design columns of the current BY group
inline constexpr int32_t kLevPropDesignRow = 16;    // double*: the model's design row
inline constexpr int32_t kLevPropEffects = 20;      // int32: the model's effects

// What a level query gives: the level of the current observation in the model.
struct LevLevelRecord {
  int32_t level_index;                // 0x00: -1 when the observation has no level in the model
  int32_t level_count;                // 0x04
};
static_assert(offsetof(LevLevelRecord, level_count) == 0x04);

// The levels of a variable in the current BY group, in the levelization's order.
struct LevLevelData {
  int32_t count;                      // 0x00: n
  int32_t pad04;
  const char* formatted;              // 0x08: n values of formatted_width bytes, blank-padded
  const char* raw;                    // 0x10: n values of raw_width bytes (8-byte doubles when numeric)
  const int32_t* order;               // 0x18: entry k is the level index of the k-th value
  const double* coding;               // 0x20: n x (n - 1), row per level; NULL under GLM
  const int32_t* frequencies;         // 0x28: entry k is the number of the group's rows at level k
};
static_assert(offsetof(LevLevelData, formatted) == 0x08);
static_assert(offsetof(LevLevelData, raw) == 0x10);
static_assert(offsetof(LevLevelData, order) == 0x18);
static_assert(offsetof(LevLevelData, coding) == 0x20);
static_assert(offsetof(LevLevelData, frequencies) == 0x28);

struct LevVariableInfo {
  int32_t formatted_width;            // 0x00
  int32_t raw_width;                  // 0x04
  int32_t param_code;                 // 0x08: kLevParamGlm...
  int32_t reference_level;            // 0x0C: -1 when none
  const LevLevelData* levels;         // 0x10: NULL when the variable is not levelized
  int32_t type;                       // 0x18: 1 numeric, 2 character
  int32_t number;                     // 0x1C
};
static_assert(offsetof(LevVariableInfo, raw_width) == 0x04);
static_assert(offsetof(LevVariableInfo, param_code) == 0x08);
static_assert(offsetof(LevVariableInfo, reference_level) == 0x0C);
static_assert(offsetof(LevVariableInfo, levels) == 0x10);
static_assert(offsetof(LevVariableInfo, type) == 0x18);
static_assert(offsetof(LevVariableInfo, number) == 0x1C);

// One entry of the effect iterator.
struct LevEffectEntry {
  const int32_t* combinations;        // 0x00: combination_count x class_count levels, row per combination
  int32_t combination_count;          // 0x08
  int32_t first_column;               // 0x0C
  int32_t column_count;               // 0x10
  int32_t class_count;                // 0x14
  int32_t effect_index;               // 0x18
  int32_t pad1c;
};
static_assert(offsetof(LevEffectEntry, combination_count) == 0x08);
static_assert(offsetof(LevEffectEntry, first_column) == 0x0C);
static_assert(offsetof(LevEffectEntry, column_count) == 0x10);
static_assert(offsetof(LevEffectEntry, class_count) == 0x14);
static_assert(offsetof(LevEffectEntry, effect_index) == 0x18);

// ---------------------------------------------------------------------------------------------
// The instance and its operations. Every operation takes the instance first.

struct LevInstance;
using LevResetFn = void (*)(LevInstance*);
using LevAddVariableFn = int32_t (*)(LevInstance*, const VariableDescriptor*);
using LevPrepareFn = int32_t (*)(LevInstance*);
using LevVariableFn = LevVariableRecord* (*)(LevInstance*, LevModelRecord* model, int32_t code, int32_t index);
using LevCreateModelFn = LevModelRecord* (*)(LevInstance*, const LevModelRequest*);
using LevAddEffectFn = int32_t (*)(LevInstance*, LevModelRecord*, const LevEffectRequest*);
using LevEndModelFn = int32_t (*)(LevInstance*, LevModelRecord*);
// (instance, model or NULL, kind, index, pool or NULL): kind 0 without a model, the index-th variable;
// with a model, kind 0 the index-th CLASS variable of its effects (each once, in order of first use)
// and kind 2 its response.
using LevVariableAtFn = LevVariableRecord* (*)(LevInstance*, LevModelRecord* model, int32_t kind, int32_t index,
                                              void* pool);
using LevFindModelFn = LevModelRecord* (*)(LevInstance*, const char16_t* name, int32_t length);
using LevPropertyFn = int32_t (*)(LevInstance*, LevModelRecord*, int32_t code, void* out);
using LevRewindFn = int32_t (*)(LevInstance*);
// Non-zero while there is an observation.
using LevNextFn = int32_t (*)(LevInstance*);
// The status word of the model for the current observation (also kept in the model record).
using LevLoadFn = uint32_t (*)(LevInstance*, LevModelRecord*);
using LevBuildRowFn = int32_t (*)(LevInstance*, LevModelRecord*, int32_t mode, int32_t zero);
using LevLevelOfFn = const LevLevelRecord* (*)(LevInstance*, LevModelRecord*, int32_t one);
// (instance, model, effect index, column within the effect, pattern, flag 1 label / 0 name): a
// NUL-terminated text that lives until the next call, or NULL.
using LevColumnTextFn = const char16_t* (*)(LevInstance*, LevModelRecord*, int32_t effect, int32_t column,
                                           const char16_t* pattern, int32_t label);
// (instance, 0, name, length, 0, NULL) or (instance, 0, NULL, 0, identifier, pool).
using LevVariableInfoFn = const LevVariableInfo* (*)(LevInstance*, void* zero, const char* name, int32_t length,
                                                    int32_t id, void* pool);
// (instance, model, 1 first / 0 next): NULL after the last effect.
using LevEffectIterFn = const LevEffectEntry* (*)(LevInstance*, LevModelRecord*, int32_t first);
// A constructed effect before the registration closes: its object, or NULL after a failure.
// Its address stands among an effect request's handles for the effect it names.
using LevDefineConstructedFn = LevConstructedRecord* (*)(LevInstance*, const LevConstructedRequest*);
// (instance, variable, value, length): the variable's value in a row of another data set (a double
// for a numeric variable, `length` bytes for a character one) becomes its value in an observation
// outside the group's rows, and a levelized value takes the current BY group's level of the same
// formatted value; a character value longer than the variable's values is no level. 0,
// kLevStatusMissingValue or kLevStatusUnknownLevel (explained by the error object); the design rows
// and levels built next are the observation's.
using LevSetValueFn = int32_t (*)(LevInstance*, LevVariableRecord* variable, const void* value, int64_t length);

// The row feed the module hands over: (unused, rows, &row count, capacity, stride) -> 0 when the
// buffer is full, 1 at the end of the data; a negative row count restarts the data.
using LevFeedFn = int32_t (*)(void* unused, void* rows, int64_t* row_count, int64_t capacity, int64_t stride);

struct LevOps {
  void* slot00[2];
  LevResetFn reset;                   // 0x10: forget the current BY group
  LevVariableAtFn variable_at;        // 0x18
  LevAddVariableFn add_variable;      // 0x20
  LevFindModelFn find_model;          // 0x28
  LevPrepareFn prepare;               // 0x30: close the registration; levelize the current BY group
  LevVariableFn variable_by_number;   // 0x38: (instance, 0, 0, variable number)
  LevCreateModelFn create_model;      // 0x40
  LevAddEffectFn add_effect;          // 0x48
  LevEndModelFn end_model;            // 0x50
  LevPropertyFn property;             // 0x58
  LevRewindFn rewind;                 // 0x60: before the group's first observation
  LevNextFn next;                     // 0x68
  LevLoadFn load;                     // 0x70
  LevBuildRowFn build_row;            // 0x78
  LevLevelOfFn level_of;              // 0x80
  LevColumnTextFn column_text;        // 0x88
  LevVariableInfoFn variable_info;    // 0x90
  // (instance, model or NULL, code, index): code 8 without a model, BY variable j; with a model,
  // code 2 its response, 3 its trials and 4 its offset variable.
  LevVariableFn variable_by_role;     // 0x98
  LevEffectIterFn effect_iterator;    // 0xA0
  LevDefineConstructedFn define_constructed;  // 0xA8
  LevSetValueFn set_value;            // 0xB0
};
static_assert(offsetof(LevOps, reset) == 0x10);
static_assert(offsetof(LevOps, variable_at) == 0x18);
static_assert(offsetof(LevOps, add_variable) == 0x20);
static_assert(offsetof(LevOps, find_model) == 0x28);
static_assert(offsetof(LevOps, prepare) == 0x30);
static_assert(offsetof(LevOps, variable_by_number) == 0x38);
static_assert(offsetof(LevOps, create_model) == 0x40);
static_assert(offsetof(LevOps, add_effect) == 0x48);
static_assert(offsetof(LevOps, end_model) == 0x50);
static_assert(offsetof(LevOps, property) == 0x58);
static_assert(offsetof(LevOps, rewind) == 0x60);
static_assert(offsetof(LevOps, next) == 0x68);
static_assert(offsetof(LevOps, load) == 0x70);
static_assert(offsetof(LevOps, build_row) == 0x78);
static_assert(offsetof(LevOps, level_of) == 0x80);
static_assert(offsetof(LevOps, column_text) == 0x88);
static_assert(offsetof(LevOps, variable_info) == 0x90);
static_assert(offsetof(LevOps, variable_by_role) == 0x98);
static_assert(offsetof(LevOps, effect_iterator) == 0xA0);
static_assert(offsetof(LevOps, define_constructed) == 0xA8);
static_assert(offsetof(LevOps, set_value) == 0xB0);

struct LevInstance {
  void* error_object;                 // 0x00: prints the explanation of the last failure
  void* host;                         // 0x08
  const LevOps* ops;                  // 0x10
  void** feed_cell;                   // 0x18: the cell the module stores its row feed in
};
static_assert(offsetof(LevInstance, host) == 0x08);
static_assert(offsetof(LevInstance, ops) == 0x10);
static_assert(offsetof(LevInstance, feed_cell) == 0x18);

// Statuses of the instance's operations.
inline constexpr uint32_t kLevStatusKnown = 0x827FF00Eu;       // the variable is registered already
inline constexpr uint32_t kLevStatusRefused = 0x827FF001u;     // a request the instance cannot take
inline constexpr uint32_t kLevStatusNoLevels = 0x827FF002u;    // the BY group cannot be levelized
inline constexpr uint32_t kLevStatusNoFeed = 0x827FF003u;      // no row feed to read the group with
inline constexpr uint32_t kLevStatusMissingValue = 0x827FF004u;  // a value set is missing and makes no level
inline constexpr uint32_t kLevStatusUnknownLevel = 0x827FF005u;  // a value set is no level of the BY group

}  // namespace zyl
