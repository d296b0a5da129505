// The designs of the MODEL and RANDOM effects for the ESTIMATE rows: which continuous variables,
// CLASS variables (crossed or nested) and EFFECT-statement effects each effect is made of. The MODEL
// reader builds the model design; the RANDOM reader makes the random design beside it. Per BY
// group the level tables add levels and columns.
#pragma once
#include <cstdint>

#include "design/effect_table.h"
#include "host/abi/grammar.h"
#include "host/effect_parser.h"

namespace zyl {

// Bits of DesignState::flags.
inline constexpr uint8_t kDesignRandom = 0x01;        // the RANDOM statements' design
inline constexpr uint8_t kDesignCallerSwitch = 0x10;  // the further switch of the build
inline constexpr uint8_t kDesignBuilt = 0x20;         // set by the readers after the build
inline constexpr uint8_t kDesignNoIntercept = 0x40;

// A level's raw value: a numeric variable's 8 bytes in the levelization's block, or a copy of a
// character variable's raw text.
struct DesignLevelValue {
  const void* value;
  int32_t length;
};

struct DesignVariable {
  void* descriptor;  // the host's variable descriptor
  int32_t number;    // in the input data set
  int32_t list;      // 1 the continuous list, 2 the CLASS list
  int32_t level_count;
  int32_t print_width;    // 16 for a CLASS variable; the levels' formatted width once levelized
  int32_t column_offset;  // sum of the print widths of the CLASS variables before it
  int32_t class_options[7];
  int32_t role;  // 2 for a CLASS variable that a keyed effect added
  int32_t weighted_member;
  // The BY group's levels (dsg_class_levels); blocks of the group pool.
  char** level_texts;           // by level index, print_width bytes each, no terminator
  char** level_texts_in_order;  // the same texts in the levelization's order
  int32_t* level_order;         // entry k: level index of the levelization's k-th value
  DesignLevelValue* level_values;
  int32_t reference_level;
  double* coding_matrix;  // level_count x (level_count - 1), only with a coding parameterization
};

// One zero-filled work entry per DesignEffect for the design stage.
struct DesignEffectWork {
  uint8_t bytes[64];
};

struct DesignState;

// The class-level stage's description of the input; the MODEL reader sets its first field.
struct DesignSource {
  void* input_data;
  void* stage[7];
};

struct DesignEffect {
  char* name;  // display name, NUL-terminated
  int32_t name_length;
  char* parsed_name;  // the name as parsed (model design only)
  int32_t first_column;
  int32_t column_count, column_count_again;  // 1 for an effect without CLASS variables until the levels
  int32_t cont_count;
  int32_t* cont_list;  // positions in cont_vars
  int32_t cross_count;
  int32_t* cross_list;  // positions in class_vars (points into class_list)
  int32_t nest_count;
  int32_t* nest_list;
  int32_t ref_count;
  int32_t* ref_list;           // ConstructedEffect indices
  const int32_t* ref_columns;  // per reference its record's columns
  int32_t class_count;
  int32_t* class_list;  // crossed then nested
  int32_t dep_count;
  int32_t* dep_list;  // the CLASS positions its columns depend on
  // The BY group's columns and level combinations (dsg_class_levels).
  int32_t combination_count;
  int32_t* combination_table;  // combination_count x class_count levels, 0-based
  int32_t extended_width;
  int32_t* extended_table;  // the references' digits, then the CLASS levels, per column
  ConstructedEffect* constructed_table;
  DesignState* owner;
  uint8_t split_copy;
  EffectNode* node;
};

struct DesignState {
  int32_t total_columns;  // the BY group's design columns (dsg_class_levels)
  uint8_t flags;
  int32_t class_count;
  DesignVariable* class_vars;
  int32_t cont_count;
  DesignVariable* cont_vars;
  int64_t total, total2;  // print widths of the continuous and the CLASS list
  void* level_table;
  int32_t level_count;
  ConstructedTable* table;  // the EFFECT table (shared with the random design)
  int32_t constructed_count;
  ConstructedEffect* constructed;
  uint8_t effect_table_built;
  int32_t parsed_effect_count;
  int32_t* expansion;
  EffectMapEntry* effect_map;
  int32_t effect_count;
  int32_t effect_slots;  // DesignEffects allocated; the level walk never writes past them
  DesignEffect* effects;
  DesignEffectWork* effect_work;
  uint8_t no_intercept;
  int32_t class_defaults[4];
  int32_t extra_word;
  char blank;
  int32_t width_max, width_total;
  int32_t name_width;  // the longest composed effect name
  int32_t status;
};

// Builds the model design from the PROC statement's continuous and CLASS lists and the MODEL
// statement's effect list. A design whose `table` is set and built keeps that EFFECT table; else
// the table is built here. 0, or the effect table's non-zero result (the design then has no effects).
[[nodiscard]] int32_t dsg_build_model_design(DesignState* design, void* input_data, int32_t continuous_slot, int32_t class_slot,
                               StatementRecord* model, int32_t effect_slot, int32_t no_intercept, int32_t further);
// One effect of the random design from its node: lists and name, no references resolved. False
// without memory.
[[nodiscard]] bool dsg_effect_from_node(DesignEffect* effect, EffectNode* node);
// Turns the effect's EFFECT-statement references into its ref_list (each names its statement's
// first record) and makes its dependency list; a design without an EFFECT table keeps the effect
// as it is. False without memory.
[[nodiscard]] bool dsg_resolve_references(DesignState* design, DesignEffect* effect);
// Composes the display name of a model-design effect into its name; false without memory.
[[nodiscard]] bool dsg_effect_name(DesignState* design, DesignEffect* effect);

}  // namespace zyl
