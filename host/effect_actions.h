// Inside the effect-list parser: what the action callback, the bar expansion and the effect names
// share. Variables appear in effects by their positions in the PROC statement's continuous list
// (slot 1) and CLASS list (slot 2).
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/abi/variables.h"
#include "host/effect_index.h"
#include "host/effect_parser.h"

namespace zyl {

inline constexpr int32_t kEffectMessages = 174;
inline constexpr int16_t kEffectErrorInvalid = 2000;  // error word: an invalid effect
inline constexpr int16_t kEffectErrorNoData = 1012;   // error word: no data set to expand a list in
inline constexpr int32_t kEffectCountLimit = 2147483647;
inline constexpr uint32_t kEffectAllocFlags = 0x3006;

// Roles of a variable in an effect (efp_add_variable); efp_variable_role answers 1 or 2.
inline constexpr int32_t kRoleContinuous = 1;
inline constexpr int32_t kRoleCrossed = 2;
inline constexpr int32_t kRoleNested = 3;

// PROC slots of the effect parser's variable tables.
inline constexpr int kEffectSlotContinuous = 1;
inline constexpr int kEffectSlotClass = 2;

// The parse's context and current effect-list state (NULL before the first MODEL statement).
EffectListState* efp_state();
// PROC slot 1 or 2 (the first StatementRecord's block); NULL when the parse has none.
OptionSlot* efp_proc_slot(int32_t slot);
// Sets the error word.
void efp_fail(int16_t code);

// Blocks. The task heap serves nodes and lists; the two tree heaps serve index-tree nodes.
HostHeap* efp_task_heap();
void* efp_alloc_bytes(HostHeap* heap, size_t bytes);
EffectNode* efp_alloc_node(HostHeap* heap);
ParserList* efp_alloc_list(HostHeap* heap);
IndexTreeNode* efp_alloc_tree_node(HostHeap* heap);
// The heap's status; the clean-up paths that call it have nothing to undo when it fails (the
// host reports a block it does not know itself).
int32_t hheap_free(HostHeap* heap, void* block);
// Frees the node's element blocks (those of capacity above 0) and the node; NULL is ignored.
void efp_free_effect(int32_t unused, EffectNode* node);
// Bytes per character of the session encoding; 1 when the host cannot tell.
[[nodiscard]] int32_t efp_char_width();
// A new node with a name block of efp_char_width() x max(name_width + 1, 25) bytes.
EffectNode* efp_new_named_node(const EffectListState* state);
// A heap for index-tree nodes; the step ends with 1016 when the host has none.
HostHeap* efp_make_tree_heap();
// Destroys the state's tree heaps (the end of an effect list, or of a step that ended inside one).
void efp_destroy_tree_heaps(EffectListState* s);

// Variables.
// The variable number of the token's name in the context's data set; 0 with (174, 6) and the error
// word set when there is none. *flag := 0.
[[nodiscard]] int32_t efp_lookup_token(ParserToken* token, int32_t, int32_t, int32_t* flag);
// Role 1 (continuous, position in PROC slot 1) or 2 (CLASS, PROC slot 2); a variable in neither is
// appended to PROC slot `new_slot` and takes that role.
[[nodiscard]] int32_t efp_variable_role(int32_t number, int32_t new_slot, int32_t* position, int32_t flag);
// Inserts a position into the node's list of the role, keeping it ascending; CLASS and nested lists
// keep one entry per position, the continuous list keeps repeats.
void efp_add_variable(int32_t position, EffectNode* node, int32_t role, const void* value);
// The single variable of a range's end term: role 1 or 2 with its name, length, number and position;
// 0 after an error.
[[nodiscard]] int32_t efp_single_variable(EffectNode* term, const char** name, int32_t* length, int32_t* number, int32_t* position);
// Takes back the appending of a range's end variable to the new-variable slot.
void efp_release_endpoint(EffectNode* term, int32_t position, int32_t number);
// The host's descriptor of a variable of the context's data set, or NULL.
const HostVariableDescriptor* efp_variable_info(int32_t number);
// The index of the EFFECT statement before the current one that defines this effect name, or -1.
[[nodiscard]] int32_t efp_find_constructed(const char* name, int32_t length);
// The effect name of EFFECT statement k; false when there is none.
[[nodiscard]] bool efp_constructed_name(int32_t k, const char** text, int32_t* length);
// Whether a crossed-list entry is an EFFECT statement (kConstructedEntryBase).
[[nodiscard]] inline constexpr bool efp_is_constructed_entry(int32_t position) { return position <= kConstructedEntryBase; }

// Variable lists. A name literal ("..."n or '...'n) is reduced to the text between its quotes.
void efp_unquote_name(const char** text, int32_t* length);
// Fills the parser list with the variable numbers of a variable-list form (2 numbered range to
// 8 all character variables); false after an error, with the error word set (`no_data_error` when
// there is no data set to expand in).
[[nodiscard]] bool efp_expand_variables(int32_t form, const char* name1, int32_t length1, const char* name2, int32_t length2,
                          ParserList* list, int16_t no_data_error);
// Frees a parser list that efp_alloc_list made, with its element block.
void efp_free_list(ParserList* list);

// Committing and routing.
// Commits a single-variable effect of a variable list: -1 error, 0 an equal effect is in the chain
// (the caller frees the node), 1 added and named after the variable.
[[nodiscard]] int32_t efp_commit_effect(EffectNode* node, int32_t number, int32_t unused);
// Appends the effect to option slot `slot` of the statement, once unless the statement may repeat it;
// `fresh`: the effect has just entered the chain, so it cannot be in the slot yet.
void efp_route_effect(StatementRecord* statement, int32_t slot, EffectNode* effect, bool fresh = false);

// The effect chain and bar expansion.
[[nodiscard]] int32_t AddBarEffects();
[[nodiscard]] int32_t ADDEFF(EffectNode** effect, EffectNode** head, EffectNode*** tail, EffectNode** reported, IndexTreeNode** tree,
               double* counter, int32_t list_mode);
[[nodiscard]] int32_t efp_addeff_bar(EffectNode** effect, EffectNode** head, EffectNode*** tail, EffectNode** reported,
                       IndexTreeNode** tree, double* counter, int32_t list_mode);
// *order := -1, 0 or 1 in the effect order; returns *order.
[[nodiscard]] int32_t efp_compare_effects(const EffectNode* a, const EffectNode* b, int32_t flag, int32_t* order);

// Effect names and the trace.
void efp_build_effect_name(EffectNode* effect);
// The note on names that do not fit is issued once per step; these count the effects it applies to.
void efp_reset_long_names();
[[nodiscard]] int32_t efp_long_name_count();
// After the parse: when the note applied to more than one effect, a NOTE with their number.
void efp_note_long_names();
void efp_dump_effect(const EffectNode* effect);

// What efp_build_effect_name makes of its parts: the name (in `buffer`), "LONGNAME EFFECT" after
// (174, 10), or nothing when the text service fails.
enum class EffectNameOutcome { built, too_long, service_failed };
inline constexpr int32_t kEffectNameMaxParts = 16;
// Joins up to 16 parts (continuous, then crossed, then nested) into a name of at most `width`
// display columns, cutting the widest parts first; `text_object` is an open text object of the
// session's text service. The name and its NUL go to buffer (capacity bytes).
EffectNameOutcome efp_compose_effect_name(void* text_object, const char* const* texts, const int32_t* bytes,
                                          int32_t continuous, int32_t crossed, int32_t nested, int32_t width,
                                          char* buffer, size_t capacity, int32_t* length);

}  // namespace zyl
