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

struct DesignVariable {
  void* descriptor;  // the host's variable descriptor
  int32_t number;    // in the input data set
  int32_t level_count;
  int32_t print_width;    // 16 for a CLASS variable until the levels replace it
  int32_t column_offset;  // sum of the print widths of the CLASS variables before it
  int32_t class_options[7];
  int32_t role;  // 2 for a CLASS variable that a keyed effect added
  int32_t weighted_member;
};

struct DesignState;

// The class-level stage's description of the input; the MODEL reader sets its first field.
struct DesignSource {
  void* input_data;
  void* stage[7];
};

struct DesignEffect {
  char* name;         // display name, NUL-terminated
  char* parsed_name;  // the name as parsed (model design only)
  int32_t first_column;
  int32_t column_count, column_count_again;
  int32_t cont_count;
  int32_t* cont_list;  // positions in cont_vars
  int32_t cross_count;
  int32_t* cross_list;  // positions in class_vars (points into class_list)
  int32_t nest_count;
  int32_t* nest_list;
  int32_t ref_count;
  int32_t* ref_list;  // ConstructedEffect indices
  int32_t class_count;
  int32_t* class_list;  // crossed then nested
  int32_t dep_count;
  int32_t* dep_list;  // the CLASS positions its columns depend on
  ConstructedEffect* constructed_table;
  DesignState* owner;
  uint8_t split_copy;
  EffectNode* node;
};

struct DesignState {
  int32_t total_columns;
  uint8_t flags;
  int32_t class_count;
  DesignVariable* class_vars;
  int32_t cont_count;
  DesignVariable* cont_vars;
  ConstructedTable* table;  // the EFFECT table (shared with the random design)
  int32_t constructed_count;
  ConstructedEffect* constructed;
  uint8_t effect_table_built;
  int32_t parsed_effect_count;
  int32_t* expansion;
  EffectMapEntry* effect_map;
  int32_t effect_count;
  DesignEffect* effects;
  uint8_t* effect_work;  // 16 zero bytes per effect
  int32_t class_defaults[4];
  int32_t extra_word;
  char blank;
  int32_t width_max, width_total;
  int32_t name_limit;
  int32_t status;
};

// Builds the model design from the PROC statement's continuous and CLASS lists and the MODEL
// statement's effect list. A design whose `table` is set and built keeps that EFFECT table; else
// the table is built here. 0, or the effect table's non-zero result (the design then has no effects).
int32_t dsg_build_model_design(DesignState* design, void* input_data, int32_t continuous_slot, int32_t class_slot,
                               StatementRecord* model, int32_t effect_slot, int32_t no_intercept, int32_t further);
// One effect of the random design from its node: lists and name, no references resolved. False
// without memory.
bool dsg_effect_from_node(DesignEffect* effect, EffectNode* node);
// Composes the display name of a model-design effect into its name; false without memory.
bool dsg_effect_name(DesignState* design, DesignEffect* effect);

}  // namespace zyl
