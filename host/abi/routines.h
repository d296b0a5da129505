// Signatures of the host routines that the modules reach through host service stubs.
// The module declares each stub with its alias; the host installs its routine in the stub's slot
// through the same alias (routine_slots.h), so both sides agree on what travels through a stub.
// Only routines that take a format's arguments are variadic.
#pragma once
#include <cstdint>

namespace zyl {
struct HostVariableDescriptor;
struct InputCursor;
struct RowRequest;
struct VariableReader;
}  // namespace zyl

namespace zyl::rt {

using make_callback = int32_t(void* code, void** object, void* session, void* binding);
using image_entry = int32_t(void* image, void** entry);
using load_image = int32_t(void** image, const char* name, int32_t, int32_t, int32_t, int32_t);
using message_text = int32_t(int32_t group, int32_t number, const char** text, int64_t* length);
using heap_create_at = int32_t(void** heap, int32_t, int32_t size, uint32_t flags, void* session);
using clock_ms = double();
using upcase = void(char* text, int64_t length);
// (0): a host pointer that session set-up keeps (the journal's, and 0x30 into it the table factory's).
using session_anchor = void*(int32_t);
using matherr = int32_t(void* exc);
using free_object = void(void* object);
using name_compare = int32_t(const char* name, const char* other, int64_t length);
using collate_compare = int32_t(const char* text, int64_t length, const char* other, int64_t other_length,
                                int64_t extra);
using sweep_pivot = int32_t(double* packed, int32_t pivot, int32_t order, char* state, double* work,
                            double tolerance);
using set_by_variables = int32_t(void* data_set, int32_t mode, const int32_t* variables, int32_t count);
using end_step = void(int32_t code, int32_t);
using heap_create = void*(int32_t, int32_t size, uint32_t flags);
using heap_realloc = void*(void* heap, void* block, int32_t, int64_t size, uint32_t flags);
using heap_destroy = void(void* heap);
using option_text = const char*(const char* name, int32_t* length);
using system_option = int64_t(const char* name, int32_t length, int64_t, int64_t);
using format_number = int32_t(double value, int32_t width, int32_t decimals, char* buffer);
using issue_message = int32_t(int32_t group, int32_t number, ...);
using message_into = int64_t(char* buffer, int64_t size, int32_t group, int32_t number);
using format = int64_t(char* buffer, int64_t size, const char* format, ...);
using log_line = int32_t(const char* format, ...);
using dest_format = int32_t(void* destination, const char* format, ...);
using log_debug = int32_t(int32_t, const char* format, ...);
using log_string = int32_t(int32_t, const char* text);
using dest_chunk_end = int32_t(void* destination);
using log_text = int32_t(int32_t, const char* text, int64_t length, int32_t indent);
using log_int = int32_t(int32_t, int64_t value, int32_t width, int32_t);
using log_end_line = int32_t(int32_t);
// The parse context's set-up: the values it keeps, the slot the host fills and the reset.
using parse_value = int64_t(int32_t);
using parse_reset = int64_t(int32_t, int32_t);
using parse_fill_slot = int32_t(void* session, void* slot);
using parse_session = int64_t(void* session);
using on_step_end = int32_t(void (*callback)(void*), void* step);
using rdv_failure_notice = void(int32_t, int32_t status);
// (0, text, length): a test of a name; 0 when the name passes.
using name_check = int32_t(int32_t, const char* text, int64_t length);
using parse = int32_t(const void* grammar, void* context, int32_t debug, void* callbacks, int64_t, int64_t);
using macro_handle = void*(void* session);
using set_macro_text = int32_t(void* handle, const char* name, int32_t length, const char* value,
                               int32_t value_length, int32_t, int32_t);
using set_macro_number = int32_t(void* handle, const char* name, int32_t length, double value, int32_t,
                                 int32_t);
using start_stamp = double();
using internal_error = void(const char* text, ...);
using raise_exception = int32_t(uint32_t code, uint32_t flags, uint32_t nargs, const uint64_t* args);
using ds_next_by_group = int32_t(void* data_set);
using ds_rewind = int32_t(void* data_set, int32_t mode);
using ds_attribute = int32_t(void* data_set, int32_t code, void* value);
using ds_find_variable = int32_t(void* data_set, const char* name, int32_t length, int32_t* number, int32_t);
using ds_prepare = int32_t(void* data_set);
// (data set, &value): asked once before a data set is read; the value is not used.
using ds_value = int64_t(void* data_set, int64_t* value);
// A condition that a data set's own next-row operation reported: (cursor, status, 1).
using ds_row_condition = int64_t(InputCursor* cursor, int32_t status, int32_t);
using ds_next_row = int64_t(InputCursor* cursor);
// The access across BY groups: restart and next row, both on the one request record.
using ds_whole_request = int64_t(RowRequest* request);
// Variable readers: create (data set, count, &reader); add (reader, variable number, offset in the
// buffer, fixed address or null, width, kind, 0, 0); finish; read the current row; release.
using ds_reader_create = int64_t(void* data_set, int32_t count, VariableReader** reader);
using ds_reader_add = int64_t(VariableReader* reader, int32_t number, int32_t offset, void* address, int32_t width,
                              int32_t kind, int32_t, int32_t);
using ds_reader_finish = int64_t(VariableReader* reader);
using ds_read_values = int64_t(VariableReader* reader, void* buffer);
using ds_reader_release = int64_t(VariableReader* reader);
// Output data set writers: create (output reference, column count, 33, &writer); define a column
// (writer, descriptor, 0, address of its cell, 0, 0, 0); begin; write the row (writer, 0); after
// each row (output reference); close.
using ds_create_output = int64_t(void* reference, int32_t columns, int32_t kind, void** writer);
using ds_define_column = int64_t(void* writer, const HostVariableDescriptor* descriptor, int64_t, const void* cell,
                                 int32_t, int32_t, int32_t);
using ds_begin_output = int64_t(void* writer);
using ds_write_row = int64_t(void* writer, int32_t);
using ds_after_row = int64_t(void* reference);
using ds_close_output = int64_t(void* writer);
using message_string = void*(int32_t group, int32_t number);
using format_message_string = void*(int32_t group, int32_t number, ...);
using make_string = void*(const char* text, int64_t length);
using format_string = void*(const char* format, ...);
using rdv_connect = int32_t(void* connection, int32_t);
// Two data sets: the relation of a second data set to the input one, or whether it can be read
// along the input's current BY group.
using ds_pair = int32_t(void* data_set, void* other);
using var_info = int32_t(void* data_set, int32_t number, void* descriptor);

// Parser services (vector 40).
using token_name = int32_t(void* token, char* buffer, int32_t size, int32_t mode);
using token_number = int32_t(void* token, double* value);
using statement_info = void*(void* work);
// Places the ERROR and WARNING lines issued next at the statement record or option slot `about`
// (the line and column where the program gave it); null goes back to the place before. Nonzero
// when the host does not know where `about` was given.
using message_place = int32_t(const void* about);
using next_token = void*(void* work, void* token, const void* grammar);
using parser_work = void*();
using parser_step = int32_t(void* work);
using parser_setup = int32_t(void* work, const char* text, int32_t length);
using expand_list = int32_t(void* context, void* data_set, int32_t, const char* name1, int32_t length1,
                            const char* name2, int32_t length2, void* list, int32_t, int32_t form, int64_t prepared);
using prepare_list = int64_t(void* data_set, void* list, int32_t, int32_t, const char* name1, int32_t length1,
                             const char* name2, int32_t length2, int32_t form);
using list_append = int32_t(void* list, int32_t element_size);
using list_text = char*(void* slot, int32_t index, int32_t* length);
// Entries whose addresses become the parse run's two callback objects; the module never calls them.
using parser_entry = void();

}  // namespace zyl::rt
