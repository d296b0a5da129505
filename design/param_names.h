// Parameter names and labels of a BY group's model, in parameter-vector order:
// the widths that the output tables use, the covariance texts per TYPE=, the
// joins with SUBJECT= and GROUP= levels, the imputed-response names, the cut to
// 32 bytes and the suffixes that keep cut names unique.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/abi/name_tree.h"
#include "records/param_name_tables.h"

namespace zyl {

struct ExtensionInstance;
struct MemoryPool;
struct LevInstance;
struct LevModelRecord;

// Tables come zero-filled from a MemoryPool; texts never point at constants, so every entry may be
// written within its slot. False when memory runs out.
[[nodiscard]] bool make_name_table(MemoryPool* pool, int64_t count, int32_t width, ParamNameTable* table);
void free_name_table(MemoryPool* pool, ParamNameTable* table);

// The column texts of one levelization model as the levelization gives them,
// one per design column, and its column mask ('1' keeps a column; empty keeps
// all).
struct ModelTexts {
  std::vector<std::string> labels, names;
  std::string mask;
  [[nodiscard]] bool kept(size_t column) const { return mask.empty() || (column < mask.size() && mask[column] == '1'); }
};

// Every design column of the model, effect by effect, as its label (level-name flag 1) and name
// (flag 0) in UTF-8, with the mask (mask_length characters; none keeps all). False when the
// levelization has no level-name operation.
[[nodiscard]] bool model_texts(LevInstance* lev, LevModelRecord* model, const char* mask, int64_t mask_length, ModelTexts* out);

// What names one covariance block: TYPE= code, dimension, band and parameters
// per group.
struct CovNameSpec {
  int32_t type = 0;
  int32_t dimension = 0;
  int32_t band = 0;
  int32_t count = 0;
};

struct RandomNameInput {
  ModelTexts columns;
  bool has_subject = false;
  ModelTexts subjects;
  bool has_group = false;
  ModelTexts groups;
  CovNameSpec cov;
};

struct NameInputs {
  bool has_fixed = false;  // the layout has fixed-effect columns
  ModelTexts fixed;
  int32_t residual_count = 0;  // scale or R-side parameters of the layout
  bool has_rside = false;
  bool rside_has_group = false;
  ModelTexts rside_groups;
  CovNameSpec rside_cov;
  std::vector<RandomNameInput> random;
  std::string response_name;
  std::vector<int64_t> missing_rows;  // row number recorded for each missing response
  bool preparing_output = false;
  int64_t total_params = 0;
  // The vxeavl instance and the tree operations the container is built over.
  ExtensionInstance* eavl = nullptr;
  const NameTreeOps* tree_ops = nullptr;
  // The host's name routine, run on each name before the cut (NULL: names stay
  // as they are).
  void (*name_routine)(char* text, int64_t length) = nullptr;
};

// Results of build_param_names.
inline constexpr int32_t kNamesOk = 0;
inline constexpr int32_t kNamesBadInput = 1;     // counts that do not add up to the layout
inline constexpr int32_t kNamesNoContainer = 2;  // vxeavl made no container
inline constexpr int32_t kNamesNoMemory = 3;

// Builds every table of ParamNames from the inputs, in the pool; frees what out held before.
[[nodiscard]] int32_t build_param_names(const NameInputs& in, MemoryPool* pool, ParamNames* out);
// Whether two names would be one column of a data set: the same once written as column names
// (data_set_column_name), compared without regard to case.
[[nodiscard]] bool names_collide(const ParamNameTable& names);
// Makes the names unique as the data set writer compares them (see names_collide): each later holder of a name gets the suffix 2,
// 3, ..., appended within 32 characters or written over the name's end (the next number when that
// name is taken too). *ran (when given) tells whether any name was shared. kNamesOk, or
// kNamesNoContainer when a NameTree container cannot be made.
[[nodiscard]] int32_t make_names_unique(ExtensionInstance* eavl, const NameTreeOps* tree_ops, ParamNameTable& names,
                                        bool* ran = nullptr);
// Gives every block of the tables back to the pool.
void free_param_names(MemoryPool* pool, ParamNames* names);

// The covariance parameter texts of one block: prefix "Residual " (statement
// -1), "Random " (one RANDOM statement) or "Random%d " (statement + 1), then
// the part by TYPE=.
[[nodiscard]] bool cov_param_names(const CovNameSpec& cov, int32_t statement, int32_t statement_count, MemoryPool* pool,
                     ParamNameTable* names, ParamNameTable* labels);

}  // namespace zyl
