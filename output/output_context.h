// What the output routines use of a step: the table factory, the procedure's journal (or none: the
// environment's log then resolves texts) and the two text buffers the run context holds.
#pragma once
#include <cstdint>

#include "host/abi/objects.h"
#include "host/abi/output_table.h"

namespace zyl {

inline constexpr int64_t kLabelBufferUnits = 512;
inline constexpr int64_t kFormatBufferUnits = 1024;

struct OutputContext {
  TableFactory* factory;
  HostLog* journal;
  char16_t* label_buffer;  // kLabelBufferUnits; each lookup overwrites it
  int64_t* label_length;
  char16_t* format_buffer;  // kFormatBufferUnits; written only by out_format_message
  void* run_context;        // kept in every table made
};

}  // namespace zyl
