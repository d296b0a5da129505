// The model design: its variable lists, the EFFECT table, and one DesignEffect per effect of the
// MODEL statement (an effect that names split EFFECT records becomes one DesignEffect per
// combination of their records, the last reference varying fastest), the intercept first.
#include "design/design_state.h"

#include <algorithm>
#include <cstring>

#include "design/effect_statement.h"
#include "host/abi/types.h"
#include "host/abi/variables.h"
#include "host/host_api.h"

namespace zyl {

namespace {

constexpr int32_t kDefaultNameLimit = 20;
constexpr int32_t kClassPrintWidth = 16;
constexpr int32_t kClassOptionFirst = 85;

// A count of 0 still asks for one element, so null means only that memory ran out.
int32_t* copy_ints(const int32_t* from, int32_t n) {
  auto* out = static_cast<int32_t*>(dsg_heap_block(sizeof(int32_t) * static_cast<size_t>(std::max(n, 1))));
  if (out && n > 0 && from) std::memcpy(out, from, sizeof(int32_t) * static_cast<size_t>(n));
  return out;
}

// The length travels separately from the text, so users of a name should pass both. Even an empty
// text gets a block, and null again means no memory.
char* copy_text(const char* text, int32_t n) {
  auto* out = static_cast<char*>(dsg_heap_block(static_cast<size_t>(std::max(n, 0)) + 1));
  if (out && n > 0) std::memcpy(out, text, static_cast<size_t>(n));
  return out;
}

// Compares without regard to case and ignores trailing blanks, so "Intercept" followed by spaces
// matches.
bool is_intercept(const char* name, int32_t length) {
  static const char kWord[] = "INTERCEPT";
  while (length > 0 && name[length - 1] == ' ') --length;
  if (!name || length != 9) return false;
  for (int32_t i = 0; i < 9; ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != kWord[i]) return false;
  }
  return true;
}

struct Text {
  const char* text;
  int32_t length;
};

// A variable without a descriptor gives an empty text rather than a null pointer, which lets the
// name builder append it without a test.
Text variable_name(const DesignState* d, const DesignVariable& v) {
  (void)d;
  auto* info = static_cast<const HostVariableDescriptor*>(v.descriptor);
  return info ? Text{info->name, info->name_length} : Text{"", 0};
}

void* descriptor_of(void* data, int32_t number) {
  void* info = nullptr;
  if (host_var_info(data, number, &info) != 0) return nullptr;
  return info;
}

// Lists and name of one effect from its node; the references stay in the crossed part.
bool from_node(DesignEffect* e, EffectNode* node) {
  std::memset(static_cast<void*>(e), 0, sizeof *e);
  e->node = node;
  // A null node is accepted and leaves an effect with all fields zero.
  if (!node) return true;
  e->cont_count = node->continuous_count;
  e->cont_list = copy_ints(node->continuous, node->continuous_count);
  e->class_count = node->crossed_count + node->nested_count;
  // The extra element keeps the request above zero for an effect without classification variables.
  e->class_list = static_cast<int32_t*>(dsg_heap_block(sizeof(int32_t) * static_cast<size_t>(2 * e->class_count + 1)));
  if (!e->cont_list || !e->class_list) return false;
  if (node->crossed_count > 0)
    std::memcpy(e->class_list, node->crossed, sizeof(int32_t) * static_cast<size_t>(node->crossed_count));
  if (node->nested_count > 0)
    std::memcpy(e->class_list + node->crossed_count, node->nested,
                sizeof(int32_t) * static_cast<size_t>(node->nested_count));
  // class_list is one block with the crossed positions first and the nested ones behind them;
  // cross_list and nest_list only point into it. With 2 crossed and 1 nested variable, nest_list
  // starts at index 2. Neither may be freed on its own.
  e->cross_count = node->crossed_count;
  e->cross_list = e->class_list;
  e->nest_count = node->nested_count;
  e->nest_list = e->class_list + node->crossed_count;
  int32_t length = node->name && node->name_length > 0 ? node->name_length : 0;
  // The intercept gets one fixed spelling, however the user wrote it.
  const bool intercept = is_intercept(node->name, length);
  e->name = intercept ? copy_text("Intercept", 9) : copy_text(node->name, length);
  e->name_length = intercept ? 9 : length;
  // An effect without classification variables has a single column. With them the count is left at
  // 0 here.
  e->column_count = e->class_count == 0 ? 1 : 0;
  return e->name != nullptr;
}

// The design's variable lists from the EFFECT table's (which the definitions may have grown).
bool make_variables(DesignState* d, void* data) {
  const ConstructedTable* t = d->table;
  d->cont_count = t->cont_count;
  d->class_count = t->class_count;
  d->cont_vars = static_cast<DesignVariable*>(
      dsg_heap_block(sizeof(DesignVariable) * static_cast<size_t>(std::max(d->cont_count, 1))));
  d->class_vars = static_cast<DesignVariable*>(
      dsg_heap_block(sizeof(DesignVariable) * static_cast<size_t>(std::max(d->class_count, 1))));
  if (!d->cont_vars || !d->class_vars) return false;
  for (int32_t i = 0; i < d->cont_count; ++i) {
    DesignVariable& v = d->cont_vars[i];
    v.number = t->cont_vars[i].number;
    v.list = 1;
    v.descriptor = descriptor_of(data, v.number);
  }
  d->width_total = d->width_max = 0;
  for (int32_t i = 0; i < d->class_count; ++i) {
    DesignVariable& v = d->class_vars[i];
    v.number = t->class_vars[i].number;
    v.list = 2;
    v.descriptor = descriptor_of(data, v.number);
    v.role = t->class_vars[i].role;
    v.weighted_member = t->class_vars[i].weighted_member;
    v.class_options[0] = kClassOptionFirst;
    for (int k = 0; k < 4; ++k) v.class_options[1 + k] = d->class_defaults[k];
    v.class_options[5] = -1;
    v.class_options[6] = v.role == 2 ? 0 : -1;
    v.print_width = kClassPrintWidth;
    // Offsets are the running sum of the print widths, so with a width of 16 the third variable
    // starts at 32.
    v.column_offset = d->width_total;
    d->width_total += kClassPrintWidth;
    d->width_max = std::max(d->width_max, kClassPrintWidth);
  }
  d->total2 = d->width_total;
  return true;
}

// Counts the leading references only: the code relies on references standing before the ordinary
// variables in the crossed list. The expansion count in dsg_build_model_design stops at the first
// ordinary variable in the same way.
int32_t reference_count(const DesignEffect& e) {
  int32_t n = 0;
  while (n < e.cross_count && is_constructed_reference(e.cross_list[n])) ++n;
  return n;
}

// Turns the crossed list's references into ConstructedEffect indices of the effect's ref_list.
bool resolve_references(DesignState* d, DesignEffect* e) {
  // Without references the effect stays as from_node left it, and ref_list stays null.
  const int32_t refs = reference_count(*e);
  if (refs == 0) return true;
  e->ref_list = static_cast<int32_t*>(dsg_heap_block(sizeof(int32_t) * static_cast<size_t>(refs)));
  if (!e->ref_list) return false;
  for (int32_t r = 0; r < refs; ++r) {
    int32_t k = constructed_reference_index(e->cross_list[r]);
    e->ref_list[r] = k >= 0 && k < d->table->statement_count ? d->effect_map[k].first : 0;
  }
  e->ref_count = refs;
  auto* columns = static_cast<int32_t*>(dsg_heap_block(sizeof(int32_t) * static_cast<size_t>(refs)));
  if (!columns) return false;
  // Each reference's column count is copied beside it; the split copies later replace these counts
  // with those of their own records.
  for (int32_t r = 0; r < refs; ++r) columns[r] = d->constructed[e->ref_list[r]].columns;
  e->ref_columns = columns;
  // Closes the gap that the references leave at the front; the ranges can overlap, hence memmove.
  // A crossed list of {reference, A} with B nested becomes {A, B}, with cross_count 1 and
  // nest_list at index 1. The two part pointers must be set again from the new counts.
  std::memmove(e->class_list, e->class_list + refs, sizeof(int32_t) * static_cast<size_t>(e->class_count - refs));
  e->class_count -= refs;
  e->cross_count -= refs;
  e->cross_list = e->class_list;
  e->nest_list = e->class_list + e->cross_count;
  // With only references left there is no classification list, and below the effect gets the
  // single column of an effect without classes.
  if (e->class_count == 0) {
    e->class_list = e->cross_list = e->nest_list = nullptr;
  }
  e->constructed_table = d->constructed;
  if (e->class_count == 0) e->column_count = 1;
  return true;
}

// Never below 1, because the caller takes a remainder by it and multiplies place with it.
int32_t split_radix(const DesignState* d, int32_t record) { return std::max(1, d->constructed[record].split_count); }

// Lists the classification variables an effect depends on: first those reached through its
// constructed effects, then its own. The references must be resolved before this runs.
bool dependencies(DesignState* d, DesignEffect* e) {
  int32_t extra = 0;
  for (int32_t r = 0; r < e->ref_count; ++r) extra += d->constructed[e->ref_list[r]].class_count;
  if (e->ref_count == 0 || extra == 0) {
    // Nothing is added, so dep_list is class_list itself and not a copy. Freeing both would free
    // one block twice.
    e->dep_list = e->class_list;
    e->dep_count = e->class_count;
    return true;
  }
  // The sum is an upper limit; duplicates are left out, so dep_count can end up smaller.
  e->dep_list = static_cast<int32_t*>(dsg_heap_block(sizeof(int32_t) * static_cast<size_t>(extra + e->class_count)));
  if (!e->dep_list) return false;
  auto listed = [&](int32_t p) {
    for (int32_t i = 0; i < e->dep_count; ++i)
      if (e->dep_list[i] == p) return true;
    // The effect's own variables count as listed already, since the last loop appends them.
    // Constructed effects on {0, 2} and {2, 3} with an own list of {3} give 0, 2, 3.
    for (int32_t i = 0; i < e->class_count; ++i)
      if (e->class_list[i] == p) return true;
    return false;
  };
  for (int32_t r = 0; r < e->ref_count; ++r) {
    const ConstructedEffect& c = d->constructed[e->ref_list[r]];
    for (int32_t i = 0; i < c.class_count; ++i)
      if (!listed(c.class_list[i])) e->dep_list[e->dep_count++] = c.class_list[i];
  }
  for (int32_t i = 0; i < e->class_count; ++i) e->dep_list[e->dep_count++] = e->class_list[i];
  return true;
}

}  // namespace

bool dsg_effect_from_node(DesignEffect* effect, EffectNode* node) { return from_node(effect, node); }

bool dsg_resolve_references(DesignState* d, DesignEffect* e) {
  // Without an EFFECT table there is nothing to resolve, which counts as success; the effect,
  // dep_list included, is left untouched.
  if (!d->table || !d->effect_map || !d->constructed) return true;
  e->owner = d;
  return resolve_references(d, e) && dependencies(d, e);
}

// Builds the name from continuous variables, constructed effects, crossed and nested variables, in
// that order. Each part is followed by "*", and the last one is taken back or overwritten at the
// end.
bool dsg_effect_name(DesignState* d, DesignEffect* e) {
  char buffer[1024];
  int32_t n = 0;
  auto put = [&](const char* text, int32_t length) {
    // Text that no longer fits is cut, and a negative rest adds nothing, so n never runs past the
    // buffer.
    length = std::min(length, static_cast<int32_t>(sizeof buffer) - 2 - n);
    if (length > 0) std::memcpy(buffer + n, text, static_cast<size_t>(length));
    n += std::max(length, 0);
  };
  for (int32_t i = 0; i < e->cont_count; ++i) {
    int32_t p = e->cont_list[i];
    Text t = p >= 0 && p < d->cont_count ? variable_name(d, d->cont_vars[p]) : Text{"", 0};
    put(t.text, t.length);
    put("*", 1);
  }
  for (int32_t r = 0; r < e->ref_count; ++r) {
    const ConstructedEffect& c = d->constructed[e->ref_list[r]];
    put(c.name ? c.name : "", c.name ? c.name_len : 0);
    put("*", 1);
  }
  auto put_class = [&](const int32_t* list, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      int32_t p = list[i];
      Text t = p >= 0 && p < d->class_count ? variable_name(d, d->class_vars[p]) : Text{"", 0};
      put(t.text, t.length);
      put("*", 1);
    }
  };
  put_class(e->cross_list, e->cross_count);
  if (e->nest_count > 0) {
    // The nested part stands in parentheses in place of the last "*".
    if (n > 0) --n;
    // For A with B and C nested, "A*" becomes "A(", then "A(B*C*", and the last "*" is overwritten
    // to give "A(B*C)".
    put("(", 1);
    put_class(e->nest_list, e->nest_count);
    buffer[n - 1] = ')';
  } else if (n > 0) {
    --n;
  }
  // The cut comes last, so a long name can lose its closing parenthesis, and two split records can
  // end up with the same name.
  n = std::min(n, d->name_width > 0 ? d->name_width : kDefaultNameLimit);
  e->name = copy_text(buffer, n);
  e->name_length = n;
  return e->name != nullptr;
}

// Returns 0 on success, otherwise a code that is also kept in d->status, apart from the code
// dsg_build_effect_table returns. The table has to be complete before the variable lists are made,
// and both before the effects, whose references are looked up in the table. A return of 0 can go
// with a status carried over from the table.
int32_t dsg_build_model_design(DesignState* d, void* data, int32_t continuous_slot, int32_t class_slot,
                               StatementRecord* model, int32_t effect_slot, int32_t no_intercept, int32_t further) {
  ParseContext* ctx = efp_context();
  auto* effects_state = ctx ? static_cast<EffectListState*>(ctx->effect_state) : nullptr;
  d->name_width = effects_state && effects_state->name_width > 0 ? effects_state->name_width : kDefaultNameLimit;
  d->status = 0;
  d->class_defaults[0] = 0;
  d->class_defaults[1] = 0;
  d->class_defaults[2] = -2;
  d->class_defaults[3] = 0;
  d->extra_word = 77;
  d->blank = ' ';
  StatementRecord* proc = ctx ? ctx->first : nullptr;

  // The lists and the EFFECT table: built here unless the design came with a built one.
  if (!d->table || !d->table->effect_table_built) {
    // A table that came with the design but is not yet built is filled in place rather than
    // replaced.
    if (!d->table) d->table = static_cast<ConstructedTable*>(dsg_heap_block(sizeof(ConstructedTable)));
    if (!d->table) return d->status = STEP_NO_MEMORY;
    ConstructedTable* t = d->table;
    t->input_data = data;
    if (proc && proc->block) {
      const OptionSlot& cont = proc->slot(continuous_slot);
      for (int32_t i = 0; cont.given && i < cont.count; ++i) {
        int32_t number = cont.ints()[i], position = 0;
        if (dsg_add_continuous_variables(t, 1, &number, &position) < 0) return d->status = STEP_NO_MEMORY;
      }
      // The stand-in host takes every list its BY-variable routine is handed as BY variables, so the
      // CLASS list is not declared there; the levelization holds it already.
      const OptionSlot& cls = proc->slot(class_slot);
      for (int32_t i = 0; cls.given && i < cls.count; ++i) {
        bool added = false;
        if (dsg_add_class_variable(t, cls.ints()[i], &added) < 0) return d->status = STEP_NO_MEMORY;
      }
    }
    int32_t rc = dsg_build_effect_table(t, proc);
    d->status = t->status;
    if (rc != 0) {
      // The lists are filled even when the table fails; the code of that failure is what the
      // caller gets.
      make_variables(d, data);
      return rc;
    }
  }
  ConstructedTable* t = d->table;
  // Keeps the higher of the two codes, so a warning from the table is not lost.
  d->status = std::max(d->status, t->status);
  d->constructed = t->constructed;
  d->constructed_count = t->constructed_count;
  d->effect_map = t->effect_map;
  d->effect_table_built = 1;
  if (!make_variables(d, data)) return d->status = STEP_NO_MEMORY;

  const OptionSlot& list = model->slot(effect_slot);
  // A missing or empty effect list is no error: no effects are parsed, and at most the intercept
  // remains.
  const int32_t parsed = list.given && list.type != 0 && list.count > 0 ? list.count : 0;
  auto* const* nodes = static_cast<EffectNode* const*>(list.elements);
  d->parsed_effect_count = parsed;
  d->expansion = static_cast<int32_t*>(dsg_heap_block(sizeof(int32_t) * static_cast<size_t>(std::max(parsed, 1))));
  if (!d->expansion) return d->status = STEP_NO_MEMORY;
  int64_t total = 0;
  for (int32_t i = 0; i < parsed; ++i) {
    int64_t x = 1;
    const EffectNode* node = nodes[i];
    for (int32_t c = 0; node && c < node->crossed_count && is_constructed_reference(node->crossed[c]); ++c) {
      int32_t k = constructed_reference_index(node->crossed[c]);
      // The number of combinations is the product of the record counts: references with 2 and 3
      // records give 6 effects. Capping after each factor keeps the product from overflowing.
      x *= k >= 0 && k < t->statement_count ? std::max(t->effect_map[k].count, 1) : 1;
      x = std::min<int64_t>(x, kEffMostRecords);
    }
    d->expansion[i] = static_cast<int32_t>(x);
    total += x;
  }
  if (total > kEffMostRecords) return d->status = STEP_SETUP_FAILED;
  // One slot more than the effects need, because slot 0 is kept for the intercept.
  auto* block = static_cast<DesignEffect*>(dsg_heap_block(sizeof(DesignEffect) * static_cast<size_t>(total + 1)));
  if (!block) return d->status = STEP_NO_MEMORY;
  int32_t slot = 1;
  for (int32_t i = 0; i < parsed; ++i) {
    DesignEffect* e = &block[slot];
    if (!from_node(e, nodes[i])) return d->status = STEP_NO_MEMORY;
    e->owner = d;
    if (!resolve_references(d, e)) return d->status = STEP_NO_MEMORY;
    // The name as written in the statement is kept here, since name is rebuilt for effects with
    // references.
    e->parsed_name = e->name;
    const int32_t x = d->expansion[i];
    if (x >= 2) {
      // The struct copy is shallow: the combinations share the variable lists and parsed_name with
      // the first one. Only ref_list and ref_columns get their own blocks, because the loop below
      // changes them for each combination.
      for (int32_t k = 1; k < x; ++k) {
        DesignEffect* c = &block[slot + k];
        *c = *e;
        c->ref_list = copy_ints(e->ref_list, e->ref_count);
        c->ref_columns = copy_ints(e->ref_columns, e->ref_count);
        if (!c->ref_list || !c->ref_columns) return d->status = STEP_NO_MEMORY;
        c->split_copy = 1;
      }
      e->name = nullptr;
      for (int32_t k = 0; k < x; ++k) {
        DesignEffect* c = &block[slot + k];
        int64_t place = 1;
        // Reads k as a number with one digit per reference, the last being the lowest. With 2 and
        // 3 records, k = 4 gives 4 % 3 = 1 for the last reference and (4 / 3) % 2 = 1 for the
        // first. The digit is added to the reference's first record, so a group's records must be
        // adjacent.
        for (int32_t r = e->ref_count; r-- > 0;) {
          const int32_t radix = split_radix(d, e->ref_list[r]);
          c->ref_list[r] = e->ref_list[r] + static_cast<int32_t>((k / place) % radix);
          const_cast<int32_t*>(c->ref_columns)[r] = d->constructed[c->ref_list[r]].columns;
          place *= radix;
        }
      }
      // The first record's offsets are all 0, so its list is the one the copies started from.
      for (int32_t k = 0; k < x; ++k)
        if (!dsg_effect_name(d, &block[slot + k])) return d->status = STEP_NO_MEMORY;
    } else if (e->ref_count > 0) {
      // An effect with references but no split still needs a new name, made from the constructed
      // effects' names. One without references keeps its name from the node.
      if (!dsg_effect_name(d, e)) return d->status = STEP_NO_MEMORY;
    }
    slot += x;
  }
  // Only these two bits are set anew; the other flags stay as the caller left them.
  d->flags = static_cast<uint8_t>((d->flags & ~(kDesignNoIntercept | kDesignCallerSwitch)) |
                                  (no_intercept ? kDesignNoIntercept : 0) | (further ? kDesignCallerSwitch : 0));
  d->effect_count = static_cast<int32_t>(total);
  if (!no_intercept) {
    block[0] = DesignEffect{};
    block[0].name = copy_text("Intercept", 9);
    block[0].name_length = 9;
    block[0].column_count = 1;
    if (!block[0].name) return d->status = STEP_NO_MEMORY;
    d->effects = block;
    d->effect_count += 1;
  } else {
    // The unused intercept slot is skipped, so d->effects then does not point at the start of the
    // allocated block.
    d->effects = block + 1;
  }
  d->effect_slots = d->effect_count;
  d->no_intercept = no_intercept ? 1 : 0;
  d->effect_work = static_cast<DesignEffectWork*>(
      dsg_heap_block(sizeof(DesignEffectWork) * static_cast<size_t>(std::max(d->effect_count, 1))));
  if (!d->effect_work) return d->status = STEP_NO_MEMORY;
  // Done last, when each split copy has its final ref_list; the records of one group may depend on
  // different variables.
  for (int32_t i = 0; i < d->effect_count; ++i)
    if (!dependencies(d, &d->effects[i])) return d->status = STEP_NO_MEMORY;
  return 0;
}

}  // namespace zyl
