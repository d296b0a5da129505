// The effect table builder: a sizing pass over the EFFECT statements, then one
// pass that makes their records, checks each definition against the CLASS list
// and adds the variables the definitions need to the design's lists.
#include "design/effect_table.h"

#include <algorithm>
#include <cstring>

#include "design/effect_statement.h"
#include "host/abi/types.h"
#include "host/abi/variables.h"
#include "host/binding.h"
#include "host/effect_parser.h"
#include "host/host_api.h"

namespace zyl {

namespace {

// Turns the EFFECT statements into one flat array of records, with a map that gives each
// statement's first record and record count. The sizing pass checks and counts so that the array
// can be allocated once; the record pass then calls a maker for the statement's type, which looks
// variables up and appends missing ones to the table's growing lists. Variables are referred to by
// list position, because growing a list moves it. Errors raise the table's status and come back as
// non-zero results. The input data and the CLASS list must be in place before
// dsg_build_effect_table runs.
constexpr uint32_t kHeapZeroFill = 0x3006;

// The status only rises, so a later, milder error never hides a worse one.
void raise(ConstructedTable* d, int32_t severity) { d->status = std::max(d->status, severity); }

// A failed descriptor lookup counts as not numeric, so callers treat it like a character variable.
bool variable_numeric(const ConstructedTable* d, int32_t number) {
  void* info = nullptr;
  if (host_var_info(d->input_data, number, &info) != 0 || !info) return false;
  return static_cast<HostVariableDescriptor*>(info)->type == kVarNumeric;
}

// Makes room for one more entry at index count. Starting from zero the capacity goes 16, 32, 64
// and so on. The entries are copied bytewise into a new block, so pointers and references into the
// old array go stale. On failure array and capacity stay as they were.
template <typename T>
bool grow(T*& array, int32_t count, int32_t& capacity) {
  if (count < capacity) return true;
  int32_t next = capacity > 0 ? capacity * 2 : 16;
  auto* bigger = static_cast<T*>(dsg_heap_block(sizeof(T) * static_cast<size_t>(next)));
  if (!bigger) return false;
  if (array && count > 0) std::memcpy(static_cast<void*>(bigger), array, sizeof(T) * static_cast<size_t>(count));
  array = bigger;
  capacity = next;
  return true;
}

char* copy_text(const char* text, int32_t length) {
  // The extra byte stays zero and terminates the copy.
  auto* out = static_cast<char*>(dsg_heap_block(static_cast<size_t>(length) + 1));
  if (out && length > 0) std::memcpy(out, text, static_cast<size_t>(length));
  return out;
}

// Same status as out_of_memory but a different result: the build function returns positive codes,
// the record makers negative ones.
int32_t no_memory(ConstructedTable* d) {
  raise(d, STEP_NO_MEMORY);
  return 1;
}
int32_t out_of_memory(ConstructedTable* d) {
  raise(d, STEP_NO_MEMORY);
  return -1;
}

// The statement's distinct variables in a work copy; their number.
int32_t distinct_variables(const StatementRecord* s, int32_t slot, int32_t* out, int32_t room) {
  // The limit applies before duplicates are removed, and the statement's own list stays untouched.
  int32_t n = std::min(efs_count(s, slot), room);
  for (int32_t i = 0; i < n; ++i) out[i] = s->slot(slot).ints()[i];
  return dsg_unique_values(out, n);
}

// A statement's effect name and distinct variables, as both passes read them.
struct StatementView {
  const char* name;
  int32_t name_len;
  int32_t count;
  int32_t vars[kEffMostVariables];
};
// Both passes read a statement through this function, so they agree on its variable count. The
// name is never null: without a readable text it is an empty string.
StatementView view_of(const StatementRecord* s) {
  StatementView v{};
  char* text = nullptr;
  v.name = efs_text(s, kEffSlotName, &text, &v.name_len) && text ? text : "";
  v.count = distinct_variables(s, kEffSlotVariables, v.vars, kEffMostVariables);
  return v;
}

// Records of one statement for the sizing pass; 0 after an error.
int32_t records_of(ConstructedTable* d, const StatementRecord* s, const char* name, int32_t name_len, int32_t e) {
  switch (efs_type(s)) {
    case kConstructedSpline:
      return dsg_spline_record_count(d, s, name, name_len, e);
    case kConstructedPolynomial: {
      if (s->flag(kEffFlagOneRecord)) return 1;
      int64_t degree = efs_int(s, kEffSlotDegree, 1);
      // The count of terms up to the degree without the constant: two variables at degree 2 give
      // C(4, 2) - 1 = 5, namely x1, x2, x1*x1, x1*x2 and x2*x2.
      int64_t n = dsg_choose(e + degree, degree) - 1;
      // The lower bound keeps a degree of 0 from looking like the error result 0. The upper bound
      // stops a huge count from wrapping when narrowed, and the caller's record limit then rejects
      // it.
      return static_cast<int32_t>(std::clamp<int64_t>(n, 1, INT32_MAX));
    }
    default:
      return 1;
  }
}

// Makes the single record of a members effect and returns 1, or -1 after an error. The variables
// must already be on the CLASS list, whereas weight variables are added to the continuous list
// when absent. The caller ensures that e is at least 1.
int32_t members_record(ConstructedTable* d, ConstructedEffect* r, const StatementRecord* s, const char* name,
                       int32_t name_len, const int32_t* vars, int32_t e) {
  r->member_switch_1 = s->flag(kEffFlagStdWeights);
  r->member_switch_2 = s->flag(kEffFlagNoEmptyMembers);
  r->name = copy_text(name, name_len);
  r->name_len = name_len;
  int32_t weights[kEffMostVariables];
  int32_t w = std::min(efs_count(s, kEffSlotWeights), kEffMostVariables);
  for (int32_t i = 0; i < w; ++i) weights[i] = s->slot(kEffSlotWeights).ints()[i];
  // Weights pair one to one with the distinct variables: a list x1 x2 x1 has e = 2, so three
  // weights fail. An option given without usable weights fails too, as w is then 0.
  if (efs_given(s, kEffSlotWeights) && w != e) {
    host_issue_message(kGroupDesign, 23, name_len, name);
    raise(d, STEP_SETUP_FAILED);
    return -1;
  }
  r->class_list = static_cast<int32_t*>(dsg_heap_block(sizeof(int32_t) * static_cast<size_t>(e)));
  r->member_work = static_cast<double*>(dsg_heap_block(sizeof(double) * static_cast<size_t>(e)));
  if (!r->class_list || !r->member_work) return out_of_memory(d);
  r->class_count = e;
  // The loop goes on after a miss, so one run reports every variable that is not on the CLASS
  // list.
  bool bad = false;
  for (int32_t i = 0; i < e; ++i) {
    int32_t p = dsg_find_class_variable(d, vars[i]);
    r->class_list[i] = p;
    if (p < 0) {
      VariableName v = dsg_variable_name(d, vars[i]);
      host_issue_message(kGroupDesign, 24, v.length, v.text, name_len, name);
      bad = true;
    } else {
      d->class_vars[p].weighted_member = 1;
    }
  }
  if (bad) {
    raise(d, STEP_SETUP_FAILED);
    return -1;
  }
  if (w > 0) {
    r->cont_list = static_cast<int32_t*>(dsg_heap_block(sizeof(int32_t) * static_cast<size_t>(w)));
    if (!r->cont_list) return out_of_memory(d);
    r->cont_count = w;
    // The call below overwrites accepted entries with 0, so it gets a scratch list; what remains
    // afterwards names the variables to report.
    int32_t numbers[kEffMostVariables];
    std::memcpy(numbers, weights, sizeof(int32_t) * static_cast<size_t>(w));
    int32_t rc = dsg_add_continuous_variables(d, w, numbers, r->cont_list);
    if (rc < 0) return out_of_memory(d);
    // A weight that is not numeric cannot weigh a member.
    if (rc > 0) return dsg_not_numeric(d, numbers, w, name, name_len);
  }
  return 1;
}

// Splits the variables by membership in the CLASS list; the rest are taken as continuous and added
// where absent. Both lists have room for e entries, as any split is possible. Of a, b and c with
// only b on the CLASS list, class_list gets b's position and cont_list those of a and c.
int32_t collection_record(ConstructedTable* d, ConstructedEffect* r, const char* name, int32_t name_len,
                          const int32_t* vars, int32_t e) {
  r->name = copy_text(name, name_len);
  r->name_len = name_len;
  r->class_list = static_cast<int32_t*>(dsg_heap_block(sizeof(int32_t) * static_cast<size_t>(e)));
  r->cont_list = static_cast<int32_t*>(dsg_heap_block(sizeof(int32_t) * static_cast<size_t>(e)));
  if (!r->class_list || !r->cont_list || !r->name) return out_of_memory(d);
  int32_t continuous[kEffMostVariables];
  int32_t c = 0;
  for (int32_t i = 0; i < e; ++i) {
    int32_t p = dsg_find_class_variable(d, vars[i]);
    if (p >= 0) {
      r->class_list[r->class_count++] = p;
    } else {
      continuous[c++] = vars[i];
    }
  }
  r->cont_count = c;
  int32_t rc = dsg_add_continuous_variables(d, c, continuous, r->cont_list);
  if (rc < 0) return out_of_memory(d);
  if (rc > 0) return dsg_not_numeric(d, continuous, c, name, name_len);
  return 1;
}

// Makes one record with a KeyedClassSpec holding the positions of the order, key, main and
// optional extra variables. Order and key variables are added to the CLASS list when absent; the
// record's own class_list names just the main variable, the statement's first.
int32_t keyed_record(ConstructedTable* d, ConstructedEffect* r, const StatementRecord* s, const char* name,
                     int32_t name_len, const int32_t* vars) {
  r->name = copy_text(name, name_len);
  r->name_len = name_len;
  auto* k = static_cast<KeyedClassSpec*>(dsg_heap_block(sizeof(KeyedClassSpec)));
  if (!k || !r->name) return out_of_memory(d);
  r->keyed = k;
  k->count = efs_int(s, kEffSlotCount, 1);
  if (efs_count(s, kEffSlotOrder) == 0) {
    host_issue_message(kGroupDesign, 76, name_len, name);
    raise(d, STEP_SETUP_FAILED);
    return -1;
  }
  int32_t keys = efs_count(s, kEffSlotKeys);
  if (keys == 0) {
    host_issue_message(kGroupDesign, 75, name_len, name);
    raise(d, STEP_SETUP_FAILED);
    return -1;
  }
  k->key_positions = static_cast<int32_t*>(dsg_heap_block(sizeof(int32_t) * static_cast<size_t>(keys)));
  if (!k->key_positions) return out_of_memory(d);
  auto add_class = [&](int32_t number) {
    bool added = false;
    int32_t p = dsg_add_class_variable(d, number, &added);
    // Only a variable added here gets role 2; one already listed keeps its role. The entry is
    // reached by position after the call, since adding may have moved the array.
    if (p >= 0 && added) d->class_vars[p].role = 2;
    return p;
  };
  k->order_position = add_class(s->slot(kEffSlotOrder).ints()[0]);
  if (k->order_position < 0) return out_of_memory(d);
  for (int32_t i = 0; i < keys; ++i) {
    k->key_positions[i] = add_class(s->slot(kEffSlotKeys).ints()[i]);
    if (k->key_positions[i] < 0) return out_of_memory(d);
  }
  k->key_count = keys;
  bool has_extra = efs_count(s, kEffSlotExtra) > 0;
  // The sizing pass counts with this same condition to size key_specs, so the two tests must
  // change together.
  if (keys >= 2 || has_extra) d->key_specs[d->key_count++] = k;
  // This lookup follows the additions above, so a main variable that is also an order or key
  // variable is found even if it was not on the CLASS list before.
  k->main_position = dsg_find_class_variable(d, vars[0]);
  if (k->main_position < 0) {
    VariableName v = dsg_variable_name(d, vars[0]);
    host_issue_message(kGroupDesign, 74, v.length, v.text, name_len, name);
    raise(d, STEP_SETUP_FAILED);
    return -1;
  }
  // Absence needs an explicit -1, because the zeroed block would otherwise name position 0, a
  // valid one.
  k->extra_position = -1;
  if (has_extra) {
    int32_t number = s->slot(kEffSlotExtra).ints()[0];
    int32_t rc = dsg_add_continuous_variables(d, 1, &number, &k->extra_position);
    if (rc < 0) return out_of_memory(d);
    if (rc > 0) return dsg_not_numeric(d, &number, 1, name, name_len);
    k->extra_work = dsg_heap_block(24);
    if (!k->extra_work) return out_of_memory(d);
  }
  k->key_switch = s->flag(kEffFlagSortedKeys);
  r->class_list = static_cast<int32_t*>(dsg_heap_block(sizeof(int32_t)));
  if (!r->class_list) return out_of_memory(d);
  r->class_count = 1;
  r->class_list[0] = k->main_position;
  return 1;
}

// The separator character of the statement's first record.
void separator(ConstructedTable*, ConstructedEffect* r, const StatementRecord* s) {
  // The blank stays when the switch is off or the text is missing or empty. Of a longer text the
  // first character is used; the messages here leave the table's status alone.
  r->separator = ' ';
  if (!s->flag(kEffFlagSeparator)) return;
  char* text = nullptr;
  int32_t length = 0;
  if (!efs_text(s, kEffSlotSeparator, &text, &length)) return;
  if (length == 0) {
    host_issue_message(kGroupDesign, 65, r->name_len, r->name ? r->name : "");
    return;
  }
  r->separator = text[0];
  if (length >= 2) host_issue_message(kGroupDesign, 64, r->name_len, r->name ? r->name : "");
}

// Gathers the continuous variables that the records' cont_lists use, over the whole table. Null
// means no memory. The flags array first holds one mark per position and ends up as the ascending
// list of used positions, of which the first used_count entries count.
UsedVariableSet* used_set(ConstructedTable* d) {
  auto* u = static_cast<UsedVariableSet*>(dsg_heap_block(sizeof(UsedVariableSet)));
  if (!u) return nullptr;
  size_t n = static_cast<size_t>(std::max(d->cont_count, 1));
  u->flags = static_cast<int32_t*>(dsg_heap_block(sizeof(int32_t) * n));
  u->first = static_cast<double*>(dsg_heap_block(sizeof(double) * n));
  u->second = static_cast<double*>(dsg_heap_block(sizeof(double) * n));
  if (!u->flags || !u->first || !u->second) return nullptr;
  for (int32_t i = 0; i < d->constructed_count; ++i) {
    const ConstructedEffect& r = d->constructed[i];
    for (int32_t j = 0; j < r.cont_count; ++j)
      if (r.cont_list[j] >= 0 && r.cont_list[j] < d->cont_count) u->flags[r.cont_list[j]] = 1;
  }
  // Compacts in place; the write index never passes p, so no mark is lost before it is read. Marks
  // 1 0 1 1 give the positions 0 2 3 and a used_count of 3.
  for (int32_t p = 0; p < d->cont_count; ++p)
    if (u->flags[p]) u->flags[u->used_count++] = p;
  return u;
}

}  // namespace

// Hands on the descriptor's name without copying it. A failed lookup gives an empty text of length
// 0, which can still go into a message.
VariableName dsg_variable_name(const ConstructedTable* d, int32_t number) {
  void* info = nullptr;
  if (host_var_info(d->input_data, number, &info) != 0 || !info) return {"", 0};
  auto* v = static_cast<HostVariableDescriptor*>(info);
  return {v->name, v->name_length};
}

// Expects the list as dsg_add_continuous_variables left it: zeroed entries were accepted, and each
// remaining number gets a message. The result is always -1, so a record maker can return it
// directly.
int32_t dsg_not_numeric(ConstructedTable* d, const int32_t* numbers, int32_t n, const char* name, int32_t name_len) {
  for (int32_t i = 0; i < n; ++i) {
    if (numbers[i] <= 0) continue;
    VariableName v = dsg_variable_name(d, numbers[i]);
    host_issue_message(kGroupDesign, 25, v.length, v.text, name_len, name);
  }
  raise(d, STEP_SETUP_FAILED);
  return -1;
}

// New records rely on the zero fill for their counts, switches and null pointers. A request for 0
// bytes becomes 1, so callers can read a null result as no memory.
void* dsg_heap_block(size_t bytes) {
  HostHeap* heap = current_task()->task_heap;
  size_t n = bytes > 0 ? bytes : 1;
  void* block = heap->allocate(heap, n, kHeapZeroFill);
  if (block) std::memset(block, 0, n);
  return block;
}

// Returns the number of matching statements even when it exceeds room, but stores no more than
// room of them. With 300 statements and room for 256 it stores 256 and returns 300, which is how
// the caller notices the excess.
int32_t dsg_effect_statements(StatementRecord* first, StatementRecord** out, int32_t room) {
  int32_t n = 0;
  for (StatementRecord* s = first; s; s = s->next) {
    // The compared text includes the blank after EFFECT, so a longer name that merely begins with
    // those letters does not match.
    if (!s->block || std::strncmp(s->name, "EFFECT ", 7) != 0) continue;
    if (n < room) out[n] = s;
    ++n;
  }
  return n;
}

// Keeps first occurrences in their order: 5 3 5 2 3 becomes 5 3 2 with the result 3. Entries past
// the result are leftovers.
int32_t dsg_unique_values(int32_t* list, int32_t count) {
  int32_t kept = 0;
  for (int32_t i = 0; i < count; ++i) {
    bool seen = false;
    for (int32_t j = 0; j < kept && !seen; ++j) seen = list[j] == list[i];
    if (!seen) list[kept++] = list[i];
  }
  return kept;
}

int32_t dsg_find_class_variable(const ConstructedTable* d, int32_t number) {
  for (int32_t i = 0; i < d->class_count; ++i)
    if (d->class_vars[i].number == number) return i;
  return -1;
}

int32_t dsg_find_continuous_variable(const ConstructedTable* d, int32_t number) {
  for (int32_t i = 0; i < d->cont_count; ++i)
    if (d->cont_vars[i].number == number) return i;
  return -1;
}

int32_t dsg_any_class_variable(const ConstructedTable* d, int32_t count, const int32_t* numbers) {
  for (int32_t i = 0; i < count; ++i)
    if (dsg_find_class_variable(d, numbers[i]) >= 0) return 1;
  return 0;
}

// Returns the position of the found or new entry, or -1 without memory; added tells the first two
// apart. A character variable is accepted here, with its type merely recorded in numeric.
int32_t dsg_add_class_variable(ConstructedTable* d, int32_t number, bool* added) {
  *added = false;
  int32_t p = dsg_find_class_variable(d, number);
  if (p >= 0) return p;
  if (!grow(d->class_vars, d->class_count, d->class_capacity)) return -1;
  TableVariable& v = d->class_vars[d->class_count];
  v = TableVariable{};
  v.number = number;
  v.numeric = variable_numeric(d, number) ? 1 : 0;
  *added = true;
  return d->class_count++;
}

// Fills positions and returns 0, 1 if a new variable is not numeric, or -1 without memory. Despite
// the const, numbers must be writable: with 4 already listed, 7 new and numeric and 9 new and
// character, the list 4 7 9 becomes 0 0 9 and the result is 1.
int32_t dsg_add_continuous_variables(ConstructedTable* d, int32_t n, const int32_t* numbers, int32_t* positions) {
  // Works on a copy: an entry that is kept marks a new variable that is not
  // numeric.
  int32_t result = 0;
  for (int32_t i = 0; i < n; ++i) {
    int32_t number = numbers[i];
    if (number <= 0) continue;
    int32_t p = dsg_find_continuous_variable(d, number);
    if (p >= 0) {
      positions[i] = p;
      const_cast<int32_t*>(numbers)[i] = 0;
      continue;
    }
    if (!grow(d->cont_vars, d->cont_count, d->cont_capacity)) return -1;
    TableVariable& v = d->cont_vars[d->cont_count];
    v = TableVariable{};
    v.number = number;
    v.numeric = variable_numeric(d, number) ? 1 : 0;
    positions[i] = d->cont_count++;
    if (v.numeric) {
      const_cast<int32_t*>(numbers)[i] = 0;
    } else {
      result = 1;
    }
  }
  return result;
}

// Returns 0 once the table is complete, else a non-zero code. Both passes walk the same statements
// array, and effect_map is indexed by that order.
int32_t dsg_build_effect_table(ConstructedTable* d, StatementRecord* first_statement) {
  StatementRecord* statements[kEffMostStatements];
  int32_t n = dsg_effect_statements(first_statement, statements, kEffMostStatements);
  if (n > kEffMostStatements) {
    host_issue_message(kGroupDesign, 97, kEffMostStatements);
    raise(d, STEP_SPEC_ERROR);
    return 1;
  }
  d->statement_count = n;
  if (n == 0) {
    // No statements still makes a finished table, but effect_map and constructed are not allocated
    // on this path.
    d->effect_table_built = 1;
    return 0;
  }

  // Sizing pass.
  int64_t total = 0;
  int32_t keyed = 0;
  for (int32_t i = 0; i < n; ++i) {
    const StatementRecord* s = statements[i];
    const StatementView v = view_of(s);
    const char* name = v.name;
    const int32_t name_len = v.name_len, e = v.count;
    if (e == 0) {
      host_issue_message(kGroupDesign, 67, name_len, name);
      raise(d, STEP_SPEC_ERROR);
      return 1;
    }
    int32_t records = records_of(d, s, name, name_len, e);
    if (records <= 0) return 1;
    total += records;
    // The 64-bit sum is tested after each addition, so even a count clamped to INT32_MAX cannot
    // wrap it.
    if (total > kEffMostRecords) {
      host_issue_message(kGroupDesign, 98, name_len, name, kEffMostRecords);
      raise(d, STEP_SETUP_FAILED);
      return 1;
    }
    if (efs_type(s) == kConstructedKeyed && (efs_count(s, kEffSlotKeys) >= 2 || efs_count(s, kEffSlotExtra) > 0))
      ++keyed;
  }

  d->effect_map = static_cast<EffectMapEntry*>(dsg_heap_block(sizeof(EffectMapEntry) * static_cast<size_t>(n)));
  d->constructed =
      static_cast<ConstructedEffect*>(dsg_heap_block(sizeof(ConstructedEffect) * static_cast<size_t>(total)));
  // The extra entry stays null after the registered specs and keeps the block from being empty.
  d->key_specs =
      static_cast<KeyedClassSpec**>(dsg_heap_block(sizeof(KeyedClassSpec*) * static_cast<size_t>(keyed + 1)));
  if (!d->effect_map || !d->constructed || !d->key_specs) return no_memory(d);

  // Record pass.
  int32_t next = 0;
  for (int32_t i = 0; i < n; ++i) {
    const StatementRecord* s = statements[i];
    const StatementView v = view_of(s);
    const char* name = v.name;
    const int32_t name_len = v.name_len, e = v.count;
    const int32_t* vars = v.vars;
    // The record array already has its full size, so r stays valid while the makers grow the
    // variable lists.
    ConstructedEffect* r = &d->constructed[next];
    const int32_t type = efs_type(s);
    r->type = type;
    r->first_record = 1;
    r->separator_switch = s->flag(kEffFlagSeparator);
    int32_t w = 1;
    switch (type) {
      case kConstructedMembers:
        w = members_record(d, r, s, name, name_len, vars, e);
        break;
      case kConstructedCollection:
        w = collection_record(d, r, name, name_len, vars, e);
        break;
      case kConstructedSpline:
        w = dsg_spline_records(d, r, s, name, name_len, vars, e);
        break;
      case kConstructedPolynomial:
        w = dsg_polynomial_records(d, r, s, name, name_len, vars, e);
        break;
      case kConstructedKeyed:
        w = keyed_record(d, r, s, name, name_len, vars);
        break;
      // An unlisted type still takes one record, matching the count of 1 from the sizing pass.
      default:
        w = 1;
        break;
    }
    // A maker's -3 is passed on as 3, so the caller can tell it from the other failures, which
    // give 1.
    if (w < 0) return w == -3 ? 3 : 1;
    // The table was sized by the same counts; a statement never makes more.
    if (next + w > total) {
      raise(d, STEP_SETUP_FAILED);
      return 1;
    }
    // Runs after the maker because its messages use r->name, which the maker sets.
    separator(d, r, s);
    // Statements making 1, 5 and 1 records get the entries {0, 1}, {1, 5} and {6, 1}.
    d->effect_map[i] = EffectMapEntry{next, w};
    r->record_count = w;
    // Every record of a larger group gets its own copy of the statement's name; a polynomial is
    // handled this way even with a single record.
    if (w >= 2 || (w == 1 && type == kConstructedPolynomial)) {
      for (int32_t j = 0; j < w; ++j) {
        d->constructed[next + j].group_name = copy_text(name, name_len);
        d->constructed[next + j].group_name_len = name_len;
      }
    } else {
      // Here both names share one block, so neither may be changed or released on its own.
      r->group_name = r->name;
      r->group_name_len = r->name_len;
    }
    next += w;
  }
  d->constructed_count = next;

  // The used sets must wait until all records exist, since they cover every record's cont_list and
  // not just those of the scaled polynomials that call for them.
  bool source_a = false, source_b = false;
  for (int32_t i = 0; i < d->constructed_count; ++i) {
    const PolynomialSpec* p = d->constructed[i].polynomial;
    if (!p || !p->scaling_kind) continue;
    source_a = source_a || p->scaling_source == 1;
    source_b = source_b || p->scaling_source == 2;
  }
  if (source_a && !(d->used_cont_a = used_set(d))) return no_memory(d);
  if (source_b && !(d->used_cont_b = used_set(d))) return no_memory(d);
  // Set last, so that a build which failed on the way is not taken for a finished table.
  d->effect_table_built = 1;
  return 0;
}

}  // namespace zyl
