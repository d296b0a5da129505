// The tables of parameter names and labels a BY group's model record holds: each table is one
// zero-filled block of fixed-width slots with an entry (length, text) per name.
#pragma once
#include <cstdint>

namespace zyl {

inline constexpr int32_t kMaxParamName = 32;
inline constexpr int32_t kCovTextSlot = 30;
inline constexpr int32_t kImputedNameSlot = 64;

// One name or label: its length and its text inside the table's block.
struct ParamNameEntry {
  int64_t length;
  char* text;
};

// count entries over one block of count x width zero-filled bytes; entry k's
// text at k x width.
struct ParamNameTable {
  ParamNameEntry* entries = nullptr;
  char* block = nullptr;
  int64_t count = 0;
  int32_t width = 0;
};

struct RandomNames {
  ParamNameTable cov_names, cov_labels;
  ParamNameTable group_level_names, group_level_labels;
  ParamNameTable column_names, column_labels;
  ParamNameTable subject_names, subject_labels;
};

struct ParamNames {
  ParamNameTable names, labels, imputed;
  int32_t label_width = 0, name_width = 0, fixed_label_width = 0, effect_width = 0;
  int32_t subject_label_len = 0, group_label_len = 0;
  int32_t* effect_label_lengths = nullptr;  // one per random-effect coefficient
  int64_t effect_label_count = 0;
  RandomNames* random = nullptr;  // one per RANDOM statement
  int32_t random_count = 0;
  ParamNameTable rside_cov_names, rside_cov_labels, rside_group_names, rside_group_labels;
  bool names_cut = false;    // some parameter name was cut (note 157)
  bool imputed_cut = false;  // some imputed-response name was cut (note 158)
  bool made_unique = false;  // the duplicate step ran
};

}  // namespace zyl
