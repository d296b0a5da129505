// The host's descriptor of one data set variable, as host_var_info (vector 48, routine 42) hands it
// out: the routine sets the caller's pointer to the host's record, which stays valid while the data
// set is open during the step. The same record describes a column to an output data set writer
// (host_ds_define_column); modules build such records zero-filled with the fields below.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zyl {

inline constexpr uint8_t kVarNumeric = 1;
inline constexpr uint8_t kVarCharacter = 2;

struct HostVariableDescriptor {
  uint8_t pad00[0x0C];
  int16_t format_width;          // 0x0C
  int16_t format_decimals;       // 0x0E
  uint8_t pad10[0x24 - 0x10];
  int32_t display_length;        // 0x24: read width of a character variable
  int32_t length;                // 0x28: bytes
  int16_t name_length;           // 0x2C
  int16_t column_label_length;   // 0x2E: label of a described output column; 0 when none
  uint8_t type;                  // 0x30: kVarNumeric or kVarCharacter
  uint8_t pad31[7];
  const char* label;             // 0x38
  int16_t label_length;          // 0x40: 0 when none
  uint8_t pad42[6];
  const char* name;              // 0x48: not NUL-terminated; name_length bytes
  const char* column_label;      // 0x50: NULL when none
  int32_t number;                // 0x58: 1-based variable number
  int16_t formatted_width;       // 0x5C
  uint8_t pad5e[0x78 - 0x5E];
  const char* format_name;       // 0x78
  uint8_t pad80[8];
  int16_t format_name_length;    // 0x88: 0 when the variable carries no format
  uint8_t pad8a[6];
};
static_assert(offsetof(HostVariableDescriptor, format_width) == 0x0C);
static_assert(offsetof(HostVariableDescriptor, format_decimals) == 0x0E);
static_assert(offsetof(HostVariableDescriptor, display_length) == 0x24);
static_assert(offsetof(HostVariableDescriptor, length) == 0x28);
static_assert(offsetof(HostVariableDescriptor, name_length) == 0x2C);
static_assert(offsetof(HostVariableDescriptor, column_label_length) == 0x2E);
static_assert(offsetof(HostVariableDescriptor, type) == 0x30);
static_assert(offsetof(HostVariableDescriptor, name) == 0x48);
static_assert(offsetof(HostVariableDescriptor, column_label) == 0x50);
static_assert(offsetof(HostVariableDescriptor, number) == 0x58);
static_assert(offsetof(HostVariableDescriptor, formatted_width) == 0x5C);
static_assert(offsetof(HostVariableDescriptor, format_name) == 0x78);
static_assert(offsetof(HostVariableDescriptor, format_name_length) == 0x88);

// Bytes a column's value takes in the writer's row: a numeric value is always a double; a
// character value takes the length at 0x28, or the width at 0x24 when a module left 0x28 zero.
// Module-built numeric descriptors put their length 8 at 0x24, which this rule also accepts.
inline int32_t column_storage_length(const HostVariableDescriptor& d) {
  if (d.type == kVarNumeric) return 8;
  return d.length > 0 ? d.length : d.display_length;
}

// The descriptor a module builds for a numeric column of an output data set: zero but the type,
// the length 8 (at 0x24, and at 0x28 too, so either reading of the record finds it), the name
// (NUL-terminated, name_length bytes before the NUL) and the label (NULL: none).
inline void describe_numeric_column(HostVariableDescriptor& d, const char* name, int16_t name_length,
                                    const char* label, int16_t label_length) {
  d = HostVariableDescriptor{};
  d.display_length = 8;
  d.length = 8;
  d.type = kVarNumeric;
  d.name = name;
  d.name_length = name_length;
  d.column_label = label && label_length > 0 ? label : nullptr;
  d.column_label_length = label && label_length > 0 ? label_length : 0;
}

}  // namespace zyl
