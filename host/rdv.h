// Calls into RDV: one dispatcher, the common reaction to a failed call and whole-table delivery.
#pragma once
#include <cstdint>
#include <cstring>

#include "host/abi/objects.h"
#include "host/abi/rdv.h"

namespace zyl {

// Finds the method in the object's class (or the given class) and its parents and calls it;
// 0x80008001 when no class knows the method.
[[nodiscard]] int32_t rdv_invoke(RdvObject* object, RdvClass* klass, int32_t method, int32_t count, RdvAttribute* attributes);

// Returns only for the one status that delivery tolerates; otherwise ends the step with 120.
void rdv_on_failure(int32_t status);

// Delivers a table as an RDV data object bound to a template: 0, 1 (no row buffer) or 2 (an
// argument missing).
[[nodiscard]] int32_t rdv_publish_table(OutputTable* table, RdvObject* manager, MemoryPool* pool, const char* template_name,
                          int32_t template_length, RdvObject** data_object, RdvObject** template_object);

// The RDV column of a plain table column (integer, double or character) over its cell in row;
// false for any other kind, with nothing sent.
bool rdv_define_table_column(RdvObject* data, OutputColumn* column, char* row);

// Writes every stored row of the table through row (row_length bytes plus a spare one for the
// closing NUL); rows are blank-filled before each image is copied in.
void rdv_write_table_rows(RdvObject* data, OutputTable* table, char* row, int64_t row_length);

// Asks the output manager whether graphics are on (one generic query for attribute 1334); a failed
// query goes to rdv_on_failure. False without a manager.
[[nodiscard]] bool rdv_graphics_enabled(RdvConnection* connection);

// A table written to RDV row by row from cells the caller keeps: open the data object (title: an
// attribute 296 carrying the label), define its columns, begin the rows, write one row per call,
// then close: bind the template, end the rows and release the bound template. Failures go to
// rdv_on_failure.
RdvObject* rdv_open_row_table(RdvObject* manager, const char* name, RdvAttribute title, int32_t rows);
void rdv_text_column(RdvObject* table, const char* name, int32_t width, char* cell);
void rdv_number_column(RdvObject* table, const char* name, double* cell);
// A numeric column with a label and the template column that shows it.
void rdv_labelled_number_column(RdvObject* table, const char* name, const char* label, double* cell,
                                const char* template_column);
void rdv_begin_rows(RdvObject* table);
void rdv_write_row(RdvObject* table);
void rdv_close_row_table(RdvObject* manager, RdvObject* table, const char* template_name);

// Attribute builders.
inline RdvAttribute rdv_text(uint16_t tag, const char* text, int64_t length = -1) {
  RdvAttribute a{};
  a.tag = tag;
  a.kind = RDV_TEXT;
  a.count = length < 0 ? static_cast<int64_t>(std::strlen(text)) : length;
  a.data = text;
  return a;
}
inline RdvAttribute rdv_int(uint16_t tag, int32_t value) {
  RdvAttribute a{};
  a.tag = tag;
  a.kind = RDV_INT;
  a.value.i32 = value;
  return a;
}
inline RdvAttribute rdv_int_at_0c(uint16_t tag, int32_t value) {
  RdvAttribute a{};
  a.tag = tag;
  a.kind = RDV_INT_AT_0C;
  a.value.words.at_0c = value;
  return a;
}
inline RdvAttribute rdv_char(uint16_t tag, char value) {
  RdvAttribute a{};
  a.tag = tag;
  a.kind = RDV_CHAR;
  a.value.i64 = static_cast<unsigned char>(value);
  return a;
}
inline RdvAttribute rdv_double(uint16_t tag, double value) {
  RdvAttribute a{};
  a.tag = tag;
  a.kind = RDV_DOUBLE;
  a.value.d = value;
  return a;
}
inline RdvAttribute rdv_pointer(uint16_t tag, const void* pointer) {
  RdvAttribute a{};
  a.tag = tag;
  a.kind = RDV_POINTER;
  a.value.ptr = const_cast<void*>(pointer);
  return a;
}
inline RdvAttribute rdv_handle(uint16_t tag, void* handle) {
  RdvAttribute a{};
  a.tag = tag;
  a.kind = RDV_HANDLE;
  a.value.ptr = handle;
  return a;
}
inline RdvAttribute rdv_cell(uint16_t tag, void* cell) {
  RdvAttribute a{};
  a.tag = tag;
  a.kind = RDV_CELL;
  a.value.ptr = cell;
  return a;
}
inline RdvAttribute rdv_string(uint16_t tag, void* string_object) {
  RdvAttribute a{};
  a.tag = tag;
  a.kind = RDV_STRING;
  a.value.ptr = string_object;
  return a;
}

}  // namespace zyl
