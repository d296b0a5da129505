// The table of EFFECT-statement effects ("constructed effects"): one or more
// ConstructedEffect records per statement, with the spline, polynomial and
// keyed-class definitions they carry, and the design variable lists the
// definitions add to. The MODEL and RANDOM effects name a statement's effect
// through its index k (a crossed entry -10000000 - k).
#pragma once
#include <cstdint>

#include "host/abi/grammar.h"
#include "host/effect_parser.h"

namespace zyl {

struct LevConstructedRecord;

[[nodiscard]] inline constexpr bool is_constructed_reference(int32_t v) { return v <= kConstructedEntryBase; }
[[nodiscard]] inline constexpr int32_t constructed_reference_index(int32_t v) { return kConstructedEntryBase - v; }

// Types of a constructed effect.
inline constexpr int32_t kConstructedMembers = 1;     // CLASS variables with optional weights
inline constexpr int32_t kConstructedCollection = 2;  // CLASS and continuous variables in one block
inline constexpr int32_t kConstructedSpline = 3;
inline constexpr int32_t kConstructedPolynomial = 4;
inline constexpr int32_t kConstructedKeyed = 5;  // a CLASS variable with order and key variables
inline constexpr int32_t kConstructedEmpty = 6;

// Message group of the design builders.
inline constexpr int32_t kGroupDesign = 174;

struct SplineSpec {
  uint8_t natural;
  uint8_t split;
  uint8_t knot_method;      // 1 equally spaced, 2 scales, 3 list, 4 list with
                            // boundaries, 5 percentiles, 6 fractions
  uint8_t basis;            // 1 B-spline, 2 truncated power
  uint8_t polynomial_kind;  // 2 all, 1 without the constant, 0 none
  uint8_t boundary_switch;  // boundaries from the data, never from LOWER=/UPPER=
  uint8_t column_split;
  int32_t first_scale, last_scale;
  int32_t knot_count;
  int32_t* knot_counts;     // per variable of the record: its knot count of the BY group
  double** knot_sequences;  // per variable: its knot sequence of the BY group
  int32_t* scale;           // method 2 split records: the record's scale
  int32_t degree;
  double lower, upper;      // MissingValue when absent
  double* knots;            // methods 3, 4, 6: the list, ascending
  int32_t percentile_kind;  // method 5: 2 a number of percentiles, else a list
  double* percentiles;      // method 5: percent values, ascending
  int32_t columns_per_variable;
  int32_t work_count;  // elements of knot_counts and knot_sequences
};

struct PolynomialSpec {
  uint8_t one_record;
  uint8_t scaling_kind;  // 0 none, 1 centre, 2 scale, 3 both
  uint8_t form;          // 0 powers, 1 repeated factors
  uint8_t name_prefix;
  uint8_t scaling_source;
  int32_t var_count;
  int32_t degree;
  int32_t max_power;
  int32_t term_count;
  int32_t* per_degree;   // D
  int32_t* cumulative;   // D + 1
  int32_t* terms;        // degree by degree, each term its factors' continuous positions
  int32_t* first_index;  // u x D: row d, entry j
  double *scale_a, *scale_b, *scale_c;
  char* prefix;
  int32_t prefix_len;
  char* power_text;
  int32_t power_len;
  char* product_text;
  int32_t product_len;
};

struct KeyedClassSpec {
  int32_t count;
  int32_t key_count;
  int32_t* key_positions;
  int32_t main_position;
  int32_t order_position;
  int32_t extra_position;  // -1 when none
  uint8_t key_switch;
  void* extra_work;
};

struct ConstructedEffect {
  char* name;
  int32_t name_len;
  char* group_name;
  int32_t group_name_len;
  int32_t type;
  int32_t cont_count;
  int32_t* cont_list;
  int32_t class_count;
  int32_t* class_list;
  int32_t columns, columns_again;
  int32_t var_count;
  double* member_work;
  int32_t* term_name_lengths;
  int32_t term_name_max;
  char** term_names;
  int32_t split_count;
  int32_t group_first;
  int32_t record_count;
  uint8_t split_member, continuation, first_record;
  uint8_t separator_switch;
  uint8_t member_switch_1, member_switch_2;
  double* basis_values;
  char separator;
  SplineSpec* spline;
  PolynomialSpec* polynomial;
  KeyedClassSpec* keyed;
};

struct EffectMapEntry {
  int32_t first;
  int32_t count;
};

struct UsedVariableSet {
  int32_t* flags;  // the compact ascending positions of the used continuous variables
  int32_t used_count;
  double* first;
  double* second;
};

// A variable of the design's continuous or CLASS list.
struct TableVariable {
  int32_t number;           // in the input data set
  int32_t role;             // 2 for a CLASS variable that a keyed effect added
  int32_t weighted_member;  // a CLASS variable of a type-1 effect
  int32_t numeric;
};

// What the effect table builder reads and writes of a design.
struct ConstructedTable {
  void* input_data;
  int32_t cont_count, cont_capacity;
  TableVariable* cont_vars;
  int32_t class_count, class_capacity;
  TableVariable* class_vars;
  int32_t constructed_count;
  uint8_t effect_table_built;
  ConstructedEffect* constructed;
  int32_t statement_count;
  EffectMapEntry* effect_map;
  int32_t key_count;
  KeyedClassSpec** key_specs;
  UsedVariableSet *used_cont_a, *used_cont_b;
  int32_t status;  // highest severity: 0, 4, 1012, 1016 or 3000
};

// The EFFECT statements of the parse, in order; `count` and `statements` of at
// most `room`.
[[nodiscard]] int32_t dsg_effect_statements(StatementRecord* first, StatementRecord** out, int32_t room);

// Builds the table from the EFFECT statements after the design's CLASS and
// continuous lists are set: 0, 1 after an error (status 1012, 1016 or 3000) or
// the spline check's result.
[[nodiscard]] int32_t dsg_build_effect_table(ConstructedTable* design, StatementRecord* first_statement);

[[nodiscard]] int32_t dsg_unique_values(int32_t* list, int32_t count);
[[nodiscard]] int32_t dsg_find_class_variable(const ConstructedTable* design, int32_t number);
[[nodiscard]] int32_t dsg_find_continuous_variable(const ConstructedTable* design, int32_t number);
[[nodiscard]] int32_t dsg_any_class_variable(const ConstructedTable* design, int32_t count, const int32_t* numbers);
// The CLASS position of the variable, appended when new; -1 without memory.
[[nodiscard]] int32_t dsg_add_class_variable(ConstructedTable* design, int32_t number, bool* added);
// Positions of the variables in the continuous list (appended when new); 1 when
// one is not numeric, 0 otherwise, -1 without memory.
[[nodiscard]] int32_t dsg_add_continuous_variables(ConstructedTable* design, int32_t n, const int32_t* numbers, int32_t* positions);

// A zero-filled block of the task heap, or NULL.
void* dsg_heap_block(size_t bytes);

// A variable's name as the host describes it ("" when it cannot).
struct VariableName {
  const char* text;
  int32_t length;
};
VariableName dsg_variable_name(const ConstructedTable* design, int32_t number);
// After dsg_add_continuous_variables returned 1: message 174/25 for each variable it left
// non-zero (not numeric), status 1012; returns -1.
[[nodiscard]] int32_t dsg_not_numeric(ConstructedTable* design, const int32_t* numbers, int32_t n, const char* name,
                        int32_t name_len);

// ---------------------------------------------------------------------------------------------
// Spline effects.

// The raw spline options of a statement as both passes read them.
struct SplineOptions {
  bool natural, split, column_split, no_polynomial, no_constant, boundary_switch;
  int32_t degree, basis, knot_method;
  bool count_given;
  int32_t count;  // knots (method 1) or percentiles (method 5)
  bool lower_given, upper_given;
  double lower, upper;
  bool first_scale_given, last_scale_given;
  int32_t first_scale, last_scale;
  int32_t list_count;  // knots of the list (methods 3, 4, 6)
  const double* list;
  bool percent_list_given;
  int32_t percent_count;
  const double* percents;
};
SplineOptions dsg_spline_options(const StatementRecord* statement);

// The columns of one spline group (one variable at one scale) for a normalised
// SplineSpec.
[[nodiscard]] int32_t dsg_spline_group_columns(const SplineSpec* spec);

// Reads, checks and normalises a statement's spline options into `spec`: 0, 1
// after an error, 3 after a percent value outside 0..100. `report` issues the
// messages.
[[nodiscard]] int32_t dsg_constructed_effect(ConstructedTable* design, SplineSpec* spec, int32_t var_count,
                               const StatementRecord* statement, const char* name, int32_t name_len, bool report);

// Records a spline statement makes (first pass); 0 after an error (status
// raised).
[[nodiscard]] int32_t dsg_spline_record_count(ConstructedTable* design, const StatementRecord* statement, const char* name,
                                int32_t name_len, int32_t var_count);
// Second pass: the records from `r`; the number made, or -1 after an error
// (status raised).
[[nodiscard]] int32_t dsg_spline_records(ConstructedTable* design, ConstructedEffect* r, const StatementRecord* statement,
                           const char* name, int32_t name_len, const int32_t* vars, int32_t var_count);

// ---------------------------------------------------------------------------------------------
// Polynomial effects.

// C(n, k), saturated at INT32_MAX.
int64_t dsg_choose(int64_t n, int64_t k);
// Second pass: the records from `r`; the number made, or -1 after an error
// (status raised).
[[nodiscard]] int32_t dsg_polynomial_records(ConstructedTable* design, ConstructedEffect* r, const StatementRecord* statement,
                               const char* name, int32_t name_len, const int32_t* vars, int32_t var_count);
[[nodiscard]] int32_t dsg_polynomial_names(ConstructedTable* design, ConstructedEffect* record, const char* name, int32_t name_len);
// Writes one term name into `buffer` (no terminator) and returns its length;
// the length alone when buffer is NULL.
int32_t dsg_polynomial_term_name(const ConstructedTable* design, const PolynomialSpec* spec, int32_t factors,
                                 const int32_t* positions, char* buffer);

// ---------------------------------------------------------------------------------------------
// The BY group's knots and scales: the levelization's objects of the EFFECT statements (NULL for
// a statement without one) give the records their knot sequences and standardisation. 0, or 1 when
// the objects' blocks do not match the records.
[[nodiscard]] int32_t dsg_take_group_bases(ConstructedTable* table, LevConstructedRecord* const* objects);
// DEBUG=DSG: the knots and standardisation the group gave the records.
void dsg_dump_group_bases(const ConstructedTable* table);

}  // namespace zyl
