/*
 * Provides what the statement readers share: finding parsed statements, converting option values,
 * taking memory from the run's main pool, and building models in the levelization instance. A
 * model is built in a fixed order: options, rdr_create_model, an intercept if wanted,
 * rdr_add_effect for each effect, then rdr_end_model. Effects arrive as positions in the parse's
 * variable lists, become variable numbers and then levelization handles, and objects from EFFECT
 * statements are appended after them. When a building step fails, it records a code in the run and
 * returns false or NULL, so the caller only has to stop.
 */
#include "shell/read_model_lev.h"

#include <cstring>

#include "design/effect_table.h"
#include "host/binding.h"
#include "host/host_api.h"
#include "host/iteration_cap.h"
#include "host/text.h"
#include "proc/level_reading.h"
#include "proc/session.h"
#include "records/cov_types.h"
#include "shell/run_driver.h"

namespace zyl {

namespace {

// Counts the terminator. A name passed without a number is copied as it stands, so it must fit in
// here together with its terminator.
constexpr int32_t kModelNameUnits = 100;

}  // namespace

void rdr_check_bridge() { session_check_bridge_tag(current_step_record()); }

StatementRecord* rdr_statement(const char* name, int nth) {
  ParseContext* ctx = efp_context();
  for (StatementRecord* s = ctx ? ctx->first : nullptr; s; s = s->next) {
    // The counter goes down only on a statement that has a block and the right name, thanks to the
    // order of the tests. nth counts from zero: 1 finds the second such statement.
    if (s->block && s->is(name) && nth-- == 0) return s;
  }
  return nullptr;
}

// Truncates toward zero and clamps, since converting a double outside the int range is undefined.
// 2.9 gives 2, 3e9 gives 2147483647, and NaN gives 0.
int32_t rdr_int(double value) {
  if (!(value == value)) return 0;
  if (value >= 2147483647.0) return 2147483647;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// The earlier block is freed first and its contents are lost. Callers must therefore replace their
// pointer with the result even when it is NULL, or they would keep a freed one.
void* rdr_take(RunContext* run, void* earlier, size_t bytes) {
  MemoryPool* pool = run->main_pool;
  if (earlier) pool->free(pool, earlier);
  void* block = pool->allocate(pool, bytes, kPoolZeroFill);
  if (!block) raise_code(run, STEP_NO_MEMORY);
  return block;
}

void rdr_lev_failed(RunContext* run, int32_t code) { proc_lev_failed(rdr_lev(run), step_codes(run), code); }

void rdr_model_options(const ParsePass* pass, uint8_t options[kLevOptionBytes], uint8_t set0, uint8_t clear0,
                       uint8_t set1) {
  std::memcpy(options, pass->class_flags, kLevOptionBytes);
  // Bits are cleared before they are set, so a bit named in both masks ends up set. Flags 0x05
  // with clear 0x04 and set 0x02 give 0x03.
  options[0] = static_cast<uint8_t>((options[0] & ~clear0) | set0);
  options[1] = static_cast<uint8_t>(options[1] | set1);
}

LevModelRecord* rdr_create_model(RunContext* run, const char16_t* format, int32_t number,
                                 const uint8_t options[kLevOptionBytes], void* trials, void* offset,
                                 void* const* response_cell) {
  LevInstance* lev = rdr_lev(run);
  if (!lev || !lev->ops || !lev->ops->create_model) {
    rdr_lev_failed(run, STEP_SETUP_FAILED);
    return nullptr;
  }
  char16_t name[kModelNameUnits];
  int64_t length = 0;
  // A negative number means that the format is the finished name. Otherwise the number is put in,
  // so "AnaModel%d" with 1 becomes "AnaModel1".
  if (number >= 0) {
    env_wformat(nullptr, format, txt_wcslen(format), name, kModelNameUnits, &length, number);
  } else {
    length = txt_wcslen(format);
    std::memcpy(name, format, sizeof(char16_t) * static_cast<size_t>(length + 1));
  }
  LevModelRequest request;
  std::memset(static_cast<void*>(&request), 0, sizeof request);
  // The name and the request are local, so these pointers hold only while create_model runs.
  request.name = name;
  request.name_length = static_cast<int32_t>(length);
  std::memcpy(request.options, options, kLevOptionBytes);
  request.trials = trials;
  request.offset = offset;
  request.response_cell = response_cell;
  request.one = response_cell ? 1 : 0;
  LevModelRecord* model = lev->ops->create_model(lev, &request);
  if (!model) rdr_lev_failed(run, STEP_SETUP_FAILED);
  return model;
}

// The intercept is an effect with a name and no variables: the handle count stays zero from the
// clearing. The length 9 is that of the word itself.
bool rdr_add_intercept(RunContext* run, LevModelRecord* model) {
  LevInstance* lev = rdr_lev(run);
  LevEffectRequest request;
  std::memset(static_cast<void*>(&request), 0, sizeof request);
  request.wide_name = u"Intercept";
  request.name_length = 9;
  if (!lev->ops->add_effect || lev->ops->add_effect(lev, model, &request) != 0) {
    rdr_lev_failed(run, STEP_SETUP_FAILED);
    return false;
  }
  return true;
}

namespace {

// Counts only the leading references and stops at the first CLASS position, so it depends on
// references standing first in the crossed list.
int32_t constructed_references(const EffectNode* e) {
  int32_t n = 0;
  while (n < e->crossed_count && is_constructed_reference(e->crossed[n])) ++n;
  return n;
}

// Appends the variable numbers of the effect's lists, crossed, nested, continuous; false when a
// position lies outside its list.
bool append_numbers(ParsePass* pass, const EffectNode* e, int32_t* out, int32_t& n, int32_t room) {
  auto take = [&](const int32_t* positions, int32_t count, const int32_t* list, int32_t list_count) {
    for (int32_t i = 0; i < count; ++i) {
      int32_t p = positions[i];
      if (p < 0 || p >= list_count || !list) return false;
      if (n < room) out[n] = list[p];
      // Counts even what no longer fits, while the write above stays within the room; n is thus
      // the number needed, not the number written.
      ++n;
    }
    return true;
  };
  // Effects of EFFECT statements stand in the crossed list before the CLASS variables.
  const int32_t refs = constructed_references(e);
  return take(e->crossed + refs, e->crossed_count - refs, pass->class_vars, pass->class_var_count) &&
         take(e->nested, e->nested_count, pass->class_vars, pass->class_var_count) &&
         take(e->continuous, e->continuous_count, pass->continuous_vars, pass->continuous_var_count);
}

int32_t variable_count(const EffectNode* e) {
  // Accepts NULL and counts it as zero, so the optional second effect needs no test of its own.
  // References are left out because they are not variables.
  return e ? e->crossed_count - constructed_references(e) + e->nested_count + e->continuous_count : 0;
}

// The levelization objects of the effect's EFFECT-statement effects, after its variables; false
// after a message when one makes no columns.
bool append_constructed(RunContext* run, const EffectNode* e, void** handles, int32_t& n) {
  for (int32_t i = 0; i < constructed_references(e); ++i) {
    int32_t k = constructed_reference_index(e->crossed[i]);
    // NULL covers an index out of range, a run without objects, and a statement such as a none
    // effect that left its entry empty. All three end in the same message.
    LevConstructedRecord* object =
        k >= 0 && k < run->constructed_statements && run->constructed_objects ? run->constructed_objects[k] : nullptr;
    if (!object) {
      host_issue_message(kGroupDesign, 99, e->name_length, e->name ? e->name : "");
      raise_code(run, STEP_SPEC_ERROR);
      return false;
    }
    // The caller's limit check counted variables only, so room is checked again for each object
    // added.
    if (n >= kLevEffectHandles) {
      host_issue_message(kGroupZorvel, kMsgEffectTooManyVariables, e->name_length, e->name ? e->name : "", n + 1,
                         kLevEffectHandles);
      raise_code(run, STEP_SPEC_ERROR);
      return false;
    }
    handles[n++] = object;
  }
  return true;
}

void unknown_variable(RunContext* run, const EffectNode* e) {
  host_issue_message(kGroupZorvel, kMsgEffectUnknownVariable, e->name_length, e->name ? e->name : "");
  raise_code(run, STEP_SPEC_ERROR);
}

}  // namespace

// The optional second effect adds its variables behind those of the first; the name in the request
// and in messages is always the first one's.
bool rdr_add_effect(RunContext* run, ParsePass* pass, LevModelRecord* model, const EffectNode* effect,
                    const EffectNode* extra) {
  LevInstance* lev = rdr_lev(run);
  int32_t total = variable_count(effect) + variable_count(extra);
  // The request holds a fixed number of variables; more would be written past it.
  if (total > kLevEffectHandles) {
    host_issue_message(kGroupZorvel, kMsgEffectTooManyVariables, effect->name_length, effect->name ? effect->name : "",
                       total, kLevEffectHandles);
    raise_code(run, STEP_SPEC_ERROR);
    return false;
  }
  int32_t numbers[kLevEffectHandles];
  int32_t n = 0;
  // A position outside its list is reported as an unknown variable before anything is asked of the
  // levelization.
  if (!append_numbers(pass, effect, numbers, n, kLevEffectHandles) ||
      (extra && !append_numbers(pass, extra, numbers, n, kLevEffectHandles))) {
    unknown_variable(run, effect);
    return false;
  }
  LevEffectRequest request;
  std::memset(static_cast<void*>(&request), 0, sizeof request);
  request.name = effect->name;
  request.name_length = effect->name ? effect->name_length : 0;
  // Crossed and nested variables of the second effect both count as crossed. With a reference and
  // two CLASS variables in the first, and one crossed and one nested in the second, this gives 3 -
  // 1 + 1 + 1 = 4.
  request.crossed_count =
      effect->crossed_count - constructed_references(effect) + (extra ? extra->crossed_count + extra->nested_count : 0);
  for (int32_t i = 0; i < n; ++i) {
    request.handles[i] =
        lev->ops->variable_by_number ? lev->ops->variable_by_number(lev, nullptr, 0, numbers[i]) : nullptr;
    if (!request.handles[i]) {
      rdr_lev_failed(run, STEP_SETUP_FAILED);
      return false;
    }
  }
  // Moves n on past the objects, so the handle count may be set only after this call.
  if (!append_constructed(run, effect, request.handles, n)) return false;
  request.handle_count = n;
  if (!lev->ops->add_effect || lev->ops->add_effect(lev, model, &request) != 0) {
    rdr_lev_failed(run, STEP_SETUP_FAILED);
    return false;
  }
  return true;
}

// Relies on an instance that rdr_create_model has already checked; call it once the last effect is
// in.
bool rdr_end_model(RunContext* run, LevModelRecord* model) {
  LevInstance* lev = rdr_lev(run);
  if (!lev->ops->end_model || lev->ops->end_model(lev, model) != 0) {
    rdr_lev_failed(run, STEP_SETUP_FAILED);
    return false;
  }
  return true;
}

// Lists an effect's variables without making a model effect. The earlier array is given up and the
// caller's pointer replaced before the test, and the count stays zero on failure. EFFECT-statement
// references are not included.
bool rdr_effect_variables(RunContext* run, ParsePass* pass, const EffectNode* effect, int32_t* earlier,
                          int32_t** numbers, int32_t* count) {
  int32_t n = variable_count(effect);
  auto* out = rdr_take_n<int32_t>(run, earlier, static_cast<size_t>(n));
  *numbers = out;
  *count = 0;
  if (!out) return false;
  int32_t written = 0;
  if (!append_numbers(pass, effect, out, written, n)) {
    unknown_variable(run, effect);
    return false;
  }
  *count = written;
  return true;
}

// False means that the order does not suit the type. A factor type answers true even with a wrong
// order and reports it through fa_order_error, so callers must look at both.
bool rdr_covariance_type(const StatementRecord* s, int32_t* type, int32_t* order, int32_t* variant,
                         bool* fa_order_error) {
  constexpr int kSlotType = 30, kSlotOrder = 31;
  constexpr double kNoOrder = -999;
  *type = rdr_given(s, kSlotType) ? rdr_int(s->slot(kSlotType).value()) : kCovVc;
  *order = 1;
  *variant = 0;
  *fa_order_error = false;
  const OptionSlot& o = s->slot(kSlotOrder);
  bool list = o.given && o.type == kListNumbers;
  const CovTypeRow* row = cov_type_row(*type);
  const CovOrder how = row ? row->order : CovOrder::kOptional;
  if (how == CovOrder::kFactor) {
    *variant = kOrderUnbounded;
    if (o.given && !list) *order = rdr_int(o.value());
    *fa_order_error = *order != 1;
    return true;
  }
  // Needs the order written out as the list (1, 1); a single number or no order at all is refused.
  if (how == CovOrder::kArma) {
    return list && o.count == 2 && o.doubles()[0] == 1 && o.doubles()[1] == 1;
  }
  // The value -999 becomes the unbounded order. Any other has to be at least 1, and the negated
  // test rejects NaN as well: 0.5 is refused, while 1.7 is cut to 1 and accepted.
  if (o.given && !list) {
    double v = o.value();
    if (v == kNoOrder) {
      *order = kOrderUnbounded;
    } else {
      *order = rdr_int(v);
      if (!(v >= 1)) return false;
    }
  }
  if (how == CovOrder::kFirst && *order != 1) return false;
  return true;
}

// Kinds without a name here have no parameters to check and pass. Zero is allowed, unlike in the
// scale prior of the MODEL statement; NaN fails the comparison. Only the first bad parameter is
// reported.
bool rdr_check_cov_prior(RunContext* run, int32_t kind, double p1, double p2) {
  const char* names[2] = {"DF", "SCALE"};
  const char* prior = nullptr;
  if (kind == kCovPriorIGamma) {
    names[0] = "SHAPE";
    prior = "inverse gamma";
  } else if (kind == kCovPriorIWishart) {
    prior = "inverse Wishart";
  } else if (kind == kCovPriorSIWishart) {
    prior = "scaled inverse Wishart";
  }
  if (!prior) return true;
  const double values[2] = {p1, p2};
  for (int i = 0; i < 2; ++i) {
    if (values[i] >= 0) continue;
    host_issue_message(kGroupZorvel, 37, names[i], prior);
    raise_code(run, STEP_SPEC_ERROR);
    return false;
  }
  return true;
}

// Values left out become 0, 10, 0.6 and 0.1 in the order of the slots. Only the first is held to
// the iteration cap.
void rdr_nuts(const StatementRecord* s, int ntu_slot, int height_slot, int delta_slot, int step_slot, int32_t* ntu,
              int32_t* height, double* delta, double* step) {
  *ntu = capped_count(rdr_int(rdr_value(s, ntu_slot, 0)), iteration_cap());
  *height = rdr_int(rdr_value(s, height_slot, 10));
  *delta = rdr_value(s, delta_slot, 0.6);
  *step = rdr_value(s, step_slot, 0.1);
}

VarName rdr_var_name(RunContext* run, int32_t number) {
  void* info = nullptr;
  // A failed lookup gives an empty name with length zero, so a message can still be printed.
  if (host_var_info(run->input_data, number, &info) != 0 || !info) return {0, ""};
  return rdr_var_name(static_cast<HostVariableDescriptor*>(info));
}

}  // namespace zyl
