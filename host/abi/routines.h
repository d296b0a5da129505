// Signatures of the host routines that the modules reach through host service stubs.
// The module declares each stub with its alias; the host defines its routine with the same alias,
// so both sides agree on what travels through a stub.
#pragma once
#include <cstdarg>
#include <cstdint>

namespace zyl::rt {

using make_callback = int32_t(void* code, void** object, void* session, void* binding);
using image_entry = int32_t(void* image, void** entry);
using load_image = int32_t(void** image, const char* name, int32_t, int32_t, int32_t, int32_t);
using message_text = int32_t(int32_t group, int32_t number, const char** text, int64_t* length);
using heap_create_at = int32_t(void** heap, int32_t, int32_t size, uint32_t flags, void* session);
using clock_ms = double();
using upcase = void(char* text, int64_t length);
using v0_r412 = void*(int32_t);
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
using system_option = int64_t(const char* name, int32_t length, int64_t, int64_t, ...);
using format_number = int32_t(double value, int32_t width, int32_t decimals, char* buffer);
using issue_message = int32_t(int32_t group, int32_t number, ...);
using message_into = int64_t(char* buffer, int64_t size, int32_t group, int32_t number);
using format = int64_t(char* buffer, int64_t size, const char* format, ...);
using log_line = int32_t(const char* format, ...);
using dest_format = int32_t(void* destination, const char* format, ...);
using log_debug = int32_t(int32_t, const char* format, ...);
using log_string = int32_t(int32_t, const char* text);
using dest_end = int32_t(void* destination);
using log_text = int32_t(int32_t, const char* text, int64_t length, int32_t indent);
using int_arg = int64_t(int32_t);
using int_pair = int64_t(int32_t, int32_t);
using log_int = int32_t(int32_t, int64_t value, int32_t width, int32_t);
using log_end_line = int32_t(int32_t);
using fill_slot = int32_t(void* session, void* slot);
using on_step_end = int32_t(void (*callback)(void*), void* step);
using rdv_failure_notice = void(int32_t, int32_t status);
using session_call = int64_t(void* session);
using name_check = int32_t(int32_t, const char* text, int64_t length, ...);
using generic = int64_t(void* first, ...);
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

}  // namespace zyl::rt
