// Parser routines: the host parser (vector 40) with the services it offers a module during a parse,
// and the host values a module keeps in its parse context (vector 39).
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/abi/grammar.h"
#include "host/abi/routines.h"
#include "host/abi/types.h"
#include "platform/data_sets.h"
#include "platform/directory.h"
#include "platform/host_state.h"
#include "platform/parser.h"
#include "platform/step.h"

namespace zyl::host {

namespace {

// Gives a module what it needs while its statements are parsed: work objects, the names and
// numbers of tokens, the next token, and lists of variables. Module pointers are turned into host
// objects by helpers such as running_token and as_data_set, or checked by tag, before their
// contents are used. A variable list goes through prepare_list, which checks its form, and then
// expand_list, which fills it. message_place works on the running step and sets the position that
// issue_message adds to errors and warnings.
constexpr uint32_t kWorkTag = 0x50415253;  // "PARS"

struct ParserWorkObject {
  uint32_t tag;
  uint32_t pad;
  ParserStatementInfo info;
};

// Shared answer for statement_info when it gets no work object, so that its caller has a record to
// read instead of null.
ParserStatementInfo g_no_statement{};

// Values the host keeps for a parse; the module only stores them.
int64_t parse_value(int32_t) { return 0x5A0; }
int64_t parse_reset(int32_t, int32_t) { return 0; }
int32_t parse_slot(void*, void* slot) {
  if (!slot) return static_cast<int32_t>(kStatusNullPointer);
  int64_t v = 0x118;
  // Writes eight bytes, so the slot must have room for a full int64_t; memcpy asks no alignment of
  // it.
  std::memcpy(slot, &v, sizeof v);
  return 0;
}
int64_t parse_session(void*) { return 0; }

// Work objects are the host's own; those of an earlier step are dropped when a new step asks.
void* new_work() {
  static std::vector<std::unique_ptr<ParserWorkObject>> objects;
  static const StepState* owner = nullptr;
  // A change of step frees the earlier work objects, so a module must not keep one from step to
  // step. Within a step their addresses stay put as the vector grows, since it holds pointers.
  if (state().step != owner) {
    objects.clear();
    owner = state().step;
  }
  auto w = std::make_unique<ParserWorkObject>();
  std::memset(w.get(), 0, sizeof *w);
  w->tag = kWorkTag;
  objects.push_back(std::move(w));
  return objects.back().get();
}

// Places nest: null goes back to the place before the last one.
int32_t message_place(const void* about) {
  StepState* step = state().step;
  if (!step) return 1;
  int32_t rc = 0;
  if (about) {
    auto it = step->places.find(about);
    // An unknown record keeps the enclosing place rather than none.
    std::string place = it != step->places.end() ? it->second
                        : step->place_stack.empty() ? std::string()
                                                    : step->place_stack.back();
    if (it == step->places.end()) rc = 1;
    // A place is pushed even for an unknown record, so each null call still undoes exactly one
    // earlier call. With A on the stack, an unknown record pushes A again and returns 1; the next
    // null call leaves the first A in force.
    step->place_stack.push_back(std::move(place));
  } else if (!step->place_stack.empty()) {
    step->place_stack.pop_back();
  }
  // Set afresh after every push or pop; an empty stack clears it, and messages then carry no
  // position.
  step->action_position = step->place_stack.empty() ? std::string() : step->place_stack.back();
  return rc;
}

void* statement_info(void* work) {
  auto* w = static_cast<ParserWorkObject*>(work);
  // The tag is read through the pointer, so a non-null argument must point at readable memory even
  // if it is not a work object.
  if (!w || w->tag != kWorkTag) return &g_no_statement;
  w->info.name = starting_statement_name();
  return &w->info;
}

int32_t token_name(void* token, char* buffer, int32_t size, int32_t) {
  HostToken* t = running_token(token);
  if (!buffer || size <= 0) return 0;
  // Cleared before the token is checked, so an unknown token leaves an empty string rather than
  // old bytes.
  buffer[0] = '\0';
  if (!t) return 0;
  const std::string& name = t->lex.kind == LexKind::name ? t->lex.value : t->lex.text;
  // The shortest limit wins: the name itself, kMaxNameLength, or the buffer less its NUL.
  size_t n = std::min<size_t>({name.size(), kMaxNameLength, static_cast<size_t>(size - 1)});
  std::memcpy(buffer, name.data(), n);
  buffer[n] = '\0';
  return static_cast<int32_t>(n);
}

int32_t token_number(void* token, double* value) {
  HostToken* t = running_token(token);
  if (!value) return static_cast<int32_t>(kStatusNullPointer);
  // A token that is no number still sets the output, to the missing value, and the return value 1
  // tells the two cases apart.
  if (!t || (t->lex.kind != LexKind::integer && t->lex.kind != LexKind::number)) {
    *value = missing_value();
    return 1;
  }
  *value = t->lex.number;
  return 0;
}

void* next_token(void*, void* token, const void*) {
  HostToken* t = running_token(token);
  HostToken* n = t ? token_after(t) : nullptr;
  return n ? &n->abi : nullptr;
}

int32_t parser_step(void*) { return 0; }
int32_t parser_setup(void*, const char*, int32_t) { return 0; }

std::string_view name_of(const char* text, int32_t length) {
  if (!text || length <= 0) return {};
  return std::string_view(text, static_cast<size_t>(length));
}

int64_t prepare_list(void* data_set, void* list, int32_t, int32_t, const char*, int32_t, const char*, int32_t,
                     int32_t form) {
  if (!as_data_set(data_set) || !list) return static_cast<int32_t>(kStatusNullPointer);
  // Forms from kVarsNumbered to kVarsAll are accepted; expand_list refuses a negative prepared
  // value, so the -1 given for other forms stops it there.
  return form >= kVarsNumbered && form <= kVarsAll ? 0 : -1;
}

// Fills a parser list with the variable numbers of a variable-list form.
int32_t expand_list(void*, void* data_set, int32_t, const char* name1, int32_t length1, const char* name2,
                    int32_t length2, void* list, int32_t, int32_t form, int64_t prepared) {
  HostDataSet* ds = as_data_set(data_set);
  auto* l = static_cast<ParserList*>(list);
  if (!ds || !l || prepared < 0) return static_cast<int32_t>(kStatusNullPointer);
  std::vector<int32_t> numbers;
  std::string message;
  // The numbers are gathered apart from the list, so a form that cannot be expanded logs its
  // message and leaves the list untouched.
  if (!expand_variable_form(ds->data, form, name_of(name1, length1), name_of(name2, length2), numbers, message)) {
    state().log.line(message);
    return -1;
  }
  for (int32_t v : numbers) {
    int32_t i = parser_list_append(l, 4);
    if (i < 0) return i;
    // elements is read again after each append, so an array that moves while growing does no harm.
    // The 4 passed above is the size of one int32_t.
    static_cast<int32_t*>(l->elements)[i] = v;
  }
  // Marked as given only once all numbers are in; an append that fails midway leaves the earlier
  // numbers without this mark.
  l->given = 1;
  l->type = kListVariables;
  return 0;
}

int32_t list_append(void* list, int32_t size) { return parser_list_append(static_cast<ParserList*>(list), size); }

char* list_text(void* slot, int32_t index, int32_t* length) {
  return parser_list_text(static_cast<ParserList*>(slot), index, length);
}

}  // namespace

void install_parser_routines() {
  install<39, 108>(&parse_reset);
  install<39, 116>(&parse_value);
  install<39, 117>(&parse_value);
  install<39, 118>(&parse_slot);
  install<39, 119>(&parse_value);
  install<39, 132>(&parse_session);
  install<40, 7>(&token_name);
  install<40, 8>(&token_number);
  install<40, 31>(&statement_info);
  install<40, 300>(&message_place);
  install<40, 36>(&next_token);
  install<40, 137>(&new_work);
  install<40, 162>(&parser_step);
  install<40, 233>(&parser_setup);
  install<40, 239>(&expand_list);
  install<40, 240>(&prepare_list);
  install<40, 241>(&list_append);
  install<40, 243>(&list_text);
  install<40, 249>(&host_parse);
}

}  // namespace zyl::host
