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

// A level's raw value: a numeric variable's 8 bytes in the levelization's block, or a copy of a
// character variable's raw text.
struct DesignLevelValue {
  const void* value;
  int32_t length;
};

struct DesignVariable {
  int32_t number;         // in the input data set
  int32_t list;           // 1 the continuous list, 2 the CLASS list
  int32_t print_width;    // the display width; the levels' formatted width once levelized
  int32_t column_offset;  // running total of the display widths before it
  int32_t level_count;    // filled with the levels
  // The BY group's levels (dsg_class_levels); blocks of the group pool.
  char** level_texts;           // by level index, print_width bytes each, no terminator
  char** level_texts_in_order;  // the same texts in the levelization's order
  int32_t* level_order;         // entry k: level index of the levelization's k-th value
  DesignLevelValue* level_values;
  int32_t reference_level;
  double* coding_matrix;  // level_count x (level_count - 1), only with a coding parameterization
};

struct DesignEffect {
  EffectNode* node;
  int32_t cont_count;
  int32_t* cont_list;   // positions in the continuous list (task heap)
  int32_t class_count;  // crossed and nested
  int32_t cross_count;
  int32_t* class_list;  // positions in the CLASS list, crossed first (task heap)
  char* name;           // NUL-terminated
  int32_t name_length;
  int32_t column_count;  // 1 for an effect without CLASS variables; with them, set from the levels
  // The BY group's columns and level combinations (dsg_class_levels).
  int32_t first_column;
  int32_t column_count_again;
  int32_t combination_count;
  int32_t* combination_table;  // combination_count x class_count levels, 0-based
  int32_t extended_width;
  int32_t* extended_table;  // the references' digits, then the CLASS levels, per column
  // Constructed (EFFECT statement) references: none are made by this build's design records, so
  // ref_count stays 0; ref_columns holds each reference's column count when there are some.
  int32_t ref_count;
  const int32_t* ref_columns;
};

// One zero-filled work entry per DesignEffect for the design stage.
struct DesignEffectWork {
  uint8_t bytes[64];
};

inline constexpr uint8_t kDesignRandom = 0x01;  // the RANDOM statements' design: no fixed-effect columns

struct DesignState {
  uint8_t flags;
  int32_t name_width;
  int32_t cont_count;
  DesignVariable* cont_vars;  // the continuous list's variables
  int32_t class_count;
  DesignVariable* class_vars;  // the CLASS list's variables
  int64_t total;               // display widths of the first table
  int64_t total2;              // and of the second
  void* level_table;
  int32_t level_count;
  int32_t effect_count;
  DesignEffect* effects;
  DesignEffectWork* effect_work;
  uint8_t no_intercept;
  int32_t total_columns;  // the BY group's design columns (dsg_class_levels)
  int32_t effect_slots;   // DesignEffects allocated; the level walk never writes past them
};

// Fills the MODEL statement's design (reached through the processor dispatch in the full design
// set-up); the status is not looked at by the MODEL reader.
int32_t dsg_build_model_design(DesignState* state, void* input_data, int32_t continuous_slot, int32_t class_slot,
                               StatementRecord* model, int32_t effect_slot, int32_t no_intercept, int32_t zero);
// Copies an EffectNode into a DesignEffect.
void dsg_effect_from_node(DesignEffect* effect, EffectNode* node);

}  // namespace zyl
