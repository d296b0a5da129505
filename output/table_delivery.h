// Finished display tables turned into RDV data objects: one plan per table kind (the leading
// parameter columns, the kind's dynamic variables and value columns, its template), the shared
// column, opening, finishing and row routines, and the step's reusable row buffer.
#pragma once
#include <cstdint>

#include "host/abi/objects.h"
#include "host/abi/output_table.h"
#include "host/abi/rdv.h"

namespace zyl {

// A data-set variable shown by a formatted column, as the input data set and the levelization
// describe it.
struct DeliveryVariable {
  const void* descriptor;  // the host's variable descriptor, sent as is
  const char* name;        // the variable's name (the column label)
  int64_t name_length;
  bool numeric;
  bool formatted;      // the descriptor carries a format width or a format name
  int64_t level_width;  // numeric variables: the longest blank-trimmed level text
};
// Finds the variable of a formatted column; false when the input data set does not have it.
using DeliveryFindVariable = bool (*)(void* user, const OutputColumn* column, DeliveryVariable* out);

// What delivery keeps and reads of a step.
struct DeliveryContext {
  RdvConnection* connection;
  MemoryPool* pool;       // the step's main pool: the row buffer comes from it
  char* row_buffer;       // reused by every table; at least the row length plus one byte
  uint64_t row_capacity;  // bytes, without the spare one
  int32_t label_style;    // 1: effect-style parameter labels
  int32_t random_statements;
  bool monitor;  // some RANDOM statement monitors subjects
  bool subject;  // some RANDOM statement has a SUBJECT= effect
  bool group;    // GROUP= anywhere in the model
  const double* raftery;  // quantile, accuracy, probability, tolerance; null: no diagnostic options
  const double* alphas;   // the interval settings' alphas; null: no interval settings
  int32_t alpha_count;
  DeliveryFindVariable find_variable;  // null: no input data set
  void* find_user;
  const char* template_prefix;  // "Stat.Kestran."; null: "Stat.Zorvel."
  bool no_group_column;         // the tables have no Group column (nor "printGroup")
};

// Delivers a table by its kind: 0 only without a table, otherwise 1, delivered or not.
[[nodiscard]] int32_t dlv_deliver_table(DeliveryContext* ctx, OutputTable* table);
// The parameter tables (kinds 8 to 16); 1.
int32_t dlv_deliver_summary_table(DeliveryContext* ctx, OutputTable* table);
// "printParameter", "printeffect", "printSubject" and "printGroup" on the current data object;
// 0 with effect-style labels, else 1.
int32_t dlv_set_print_variables(DeliveryContext* ctx);
// Opens a data object named name, labelled when label_length > 0, as the current one.
void dlv_open_data_object(RdvConnection* connection, const char* label, int64_t label_length, const char* name);
// The RDV column of one table column; returns the next column (null for a null column).
OutputColumn* dlv_define_column(DeliveryContext* ctx, OutputColumn* column);
// A column a template addresses by a shared template column name; returns the next column.
OutputColumn* dlv_define_named_column(DeliveryContext* ctx, OutputColumn* column, const char* template_column);
void dlv_define_formatted_column(RdvConnection* connection, void* cell, const DeliveryVariable& variable,
                                 int64_t width, const char* template_column, int32_t print);
// label may be null; a label length of 0 measures it as a NUL-terminated text.
void dlv_define_labelled_column(RdvConnection* connection, void* cell, const char* label, int64_t label_length,
                                const char* name, const char* template_column);
// Binds the template (when given), writes and ends the rows, attaches and logs the note, releases.
void dlv_finish_table(DeliveryContext* ctx, OutputTable* table, const char* template_name);
void dlv_write_stored_rows(DeliveryContext* ctx, OutputTable* table);

}  // namespace zyl
