// The design records of the MODEL and RANDOM statements for the ESTIMATE rows, as far as the
// statement readers fill them. The model design set-up completes them (levels, columns).
#pragma once
#include <cstdint>

#include "shell/effect_parser.h"

namespace zyl {

// The class-level stage's description of the input; the MODEL reader sets its first field.
struct DesignSource {
  void* input_data;
  void* stage[7];
};

struct DesignVariable {
  int32_t number;  // in the input data set
  int32_t list;    // 1 the continuous list, 2 the CLASS list
  int32_t display_width;
  int32_t offset;       // running total of the display widths before it
  int32_t level_count;  // filled with the levels
};

struct DesignEffect {
  EffectNode* node;
  int32_t continuous_count;
  int32_t* continuous;  // positions in the continuous list (task heap)
  int32_t class_count;  // crossed and nested
  int32_t crossed_count;
  int32_t* class_vars;  // positions in the CLASS list, crossed first (task heap)
  char* name;           // NUL-terminated
  int32_t name_length;
  int32_t column_count;  // 1 for an effect without CLASS variables; with them, set from the levels
};

// One zero-filled work entry per DesignEffect for the design stage.
struct DesignEffectWork {
  uint8_t bytes[64];
};

inline constexpr uint8_t kDesignRandom = 0x01;  // the RANDOM statements' design: no fixed-effect columns

struct DesignState {
  uint8_t flags;
  int32_t name_width;
  int32_t variable_count;
  DesignVariable* variables;  // the continuous list's variables
  int32_t variable_count2;
  DesignVariable* variables2;  // the CLASS list's variables
  int64_t total;               // display widths of the first table
  int64_t total2;              // and of the second
  void* level_table;
  int32_t level_count;
  int32_t effect_count;
  DesignEffect* effects;
  DesignEffectWork* effect_work;
  uint8_t no_intercept;
};

// Fills the MODEL statement's design (reached through the processor dispatch in the full design
// set-up); the status is not looked at by the MODEL reader.
int32_t dsg_build_model_design(DesignState* state, void* input_data, int32_t continuous_slot, int32_t class_slot,
                               StatementRecord* model, int32_t effect_slot, int32_t no_intercept, int32_t zero);
// Copies an EffectNode into a DesignEffect.
void dsg_effect_from_node(DesignEffect* effect, EffectNode* node);

}  // namespace zyl
