// The response part of the MODEL statement and the CLASS variables: the ResponseSpec, the checks of
// the CLASS list, and the levelization instance with every variable it needs, laid out in one input
// row that the row feed fills.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/abi/levelization.h"
#include "host/host_api.h"
#include "host/parse_support.h"
#include "host/variable_format.h"
#include "host/text.h"
#include "host/effect_parser.h"
#include "proc/level_reading.h"
#include "records/run_options.h"
#include "shell/read_model_lev.h"
#include "shell/statement_parse.h"

namespace zyl {

namespace {

// MODEL statement slots and flags read here.
constexpr int kSlotDist = 3;
constexpr int kSlotOffset = 5;
constexpr int kSlotResponses = 8;
constexpr int kSlotTrials = 9;
constexpr int kSlotOrder = 10;
constexpr int kSlotEventCodes = 11;
constexpr int kSlotEventText = 12;
constexpr int kSlotRefCodes = 13;
constexpr int kSlotRefText = 14;
constexpr int kFlagOrder = 2;
constexpr int kFlagDescending = 3;
constexpr int kFlagOffset = 4;
// The PROC block's CLASS REF= texts.
constexpr int kProcSlotRefTexts = 11;

constexpr int32_t kMsgEventWithRef = 904;
constexpr int32_t kMsgCharacterResponse = 905;

HostVariableDescriptor* var_info(RunContext* run, int32_t number) { return proc_var_info(run->input_data, number); }

bool numeric(const HostVariableDescriptor* info) { return proc_numeric(info); }
int32_t row_width(const HostVariableDescriptor* info) { return proc_row_width(info); }

// Turns the statement's code, counted from 1, into an order constant. Code 3 reads orders[2] and
// gives kOrderFreq, while 0, 8 or any other code outside 1 to 7 gives kOrderFormatted.
int32_t order_of(int32_t code) {
  static const int32_t orders[] = {kOrderData,          kOrderFormatted, kOrderFreq,        kOrderInternal,
                                   kOrderFreqFormatted, kOrderFreqData,  kOrderFreqInternal};
  return code >= 1 && code <= 7 ? orders[code - 1] : kOrderFormatted;
}

// A response option's text, left-justified and blank-padded in place.
char* option_text(StatementRecord* s, int slot, int32_t* length) {
  *length = 0;
  if (!rdr_count(s, slot)) return nullptr;
  char* text = host_list_text(&s->slot(slot), 0, length);
  if (text && *length > 0) txt_justify(text, *length, 'L', nullptr, nullptr);
  // Pointer and length must agree: a null text never leaves with a length, so copy_text sees it as
  // not given.
  if (!text) *length = 0;
  return text;
}

// The length of a CLASS REF= text: the parser's list holds it. A text from elsewhere must end
// within the field it goes to.
int32_t class_ref_length(const char* text) {
  StatementRecord* proc = efp_context() ? efp_context()->first : nullptr;
  if (proc && proc->block) {
    OptionSlot& texts = proc->slot(kProcSlotRefTexts);
    int32_t n = texts.given && texts.type == kListTexts ? texts.count : 0;
    for (int32_t i = 0; i < n; ++i) {
      int32_t length = 0;
      // The match is by address, not by content. It finds the list entry this very pointer came
      // from, and so the length the parser recorded for it.
      if (host_list_text(&texts, i, &length) == text) return length;
    }
  }
  // The search stops at the size of the target field. Without a NUL in that range the result is
  // -1, which copy_text refuses, and the caller then reports the text as too long.
  const void* nul = std::memchr(text, 0, kDescriptorRefBytes);
  return nul ? static_cast<int32_t>(static_cast<const char*>(nul) - text) : -1;
}

// Copies a text of `length` bytes and a NUL into a field; false when it does not fit.
bool copy_text(char* field, size_t size, const char* text, int32_t length) {
  // A missing or empty text counts as success and leaves the field as it was.
  if (!text || length == 0) return true;
  // The length must be smaller than the field, since the NUL needs a byte too: a field of 8 bytes
  // takes a text of 7 and refuses one of 8.
  if (length < 0 || static_cast<size_t>(length) >= size) return false;
  std::memcpy(field, text, static_cast<size_t>(length));
  field[length] = '\0';
  return true;
}

ResponseSpec* response_of(RunContext* run) {
  return run->response_count > 0 ? run->responses : nullptr;
}

// The response part of the MODEL statement; false when the reader stops.
bool read_response(RunContext* run, ParsePass* pass, StatementRecord* model, int64_t& row_size, bool& seen) {
  int32_t n = rdr_count(model, kSlotResponses);
  if (n > 1) {
    host_issue_message(kGroupZorvel, 274);
    raise_code(run, STEP_SPEC_ERROR);
    return false;
  }
  // No response is not an error here. The result is true with `seen` still false, and
  // stmt_read_responses then sends message 270.
  if (n == 0) return true;
  seen = true;
  int32_t number = model->slot(kSlotResponses).ints()[0];
  auto* spec = rdr_take_n<ResponseSpec>(run, run->responses, 1);
  run->responses = spec;
  // The count follows the pointer, so response_of gives null after a failed allocation.
  run->response_count = spec ? 1 : 0;
  if (!spec) return false;
  spec->var = var_info(run, number);
  if (!spec->var) {
    raise_code(run, STEP_SETUP_FAILED);
    return false;
  }
  if (rdr_count(model, kSlotTrials)) {
    spec->trials = var_info(run, model->slot(kSlotTrials).ints()[0]);
    // Both variables are tested before the return, so a statement with two character variables
    // gets both messages.
    bool bad = false;
    if (!numeric(spec->trials)) {
      VarName t = rdr_var_name(spec->trials);
      host_issue_message(kGroupZorvel, 262, t.length, t.text);
      bad = true;
    }
    if (!numeric(spec->var)) {
      VarName r = rdr_var_name(spec->var);
      host_issue_message(kGroupZorvel, 264, r.length, r.text);
      bad = true;
    }
    if (bad) {
      raise_code(run, STEP_SYNTAX_ERROR);
      return false;
    }
  }
  // A response is treated as levels for any of several reasons: it is not numeric, the
  // distribution is binary, or it stands in the CLASS list. stmt_read_responses adds one more, a
  // response option on a numeric variable.
  spec->levelized = !numeric(spec->var);
  spec->dist = rdr_given(model, kSlotDist) ? rdr_int(model->slot(kSlotDist).value()) : kDistUnspecified;
  if (spec->dist == kDistBinary) spec->levelized = 1;
  // Any other distribution would fit the levels' codes as if they were measured values.
  if (!numeric(spec->var) && spec->dist != kDistBinary && spec->dist != kDistUnspecified) {
    VarName r = rdr_var_name(spec->var);
    host_issue_message(kGroupZorvel, kMsgCharacterResponse, r.length, r.text);
    raise_code(run, STEP_SYNTAX_ERROR);
    return false;
  }
  spec->class_index = -1;
  for (int32_t i = 0; i < pass->class_var_count; ++i) {
    if (pass->class_vars[i] == number) {
      spec->class_index = i;
      spec->levelized = 1;
      break;
    }
  }
  bool order_given = model->flag(kFlagOrder);
  spec->order = order_given ? order_of(rdr_int(rdr_value(model, kSlotOrder, 0))) : kOrderFormatted;

  bool desc = model->flag(kFlagDescending);
  bool event = rdr_count(model, kSlotEventCodes) > 0;
  bool ref = rdr_count(model, kSlotRefCodes) > 0;
  // The level options count only for a binary or unspecified distribution. For any other, message
  // 251 is sent and the event, reference and descending settings are not stored.
  if (spec->dist == kDistBinary || spec->dist == kDistUnspecified) {
    spec->descending = desc;
    if (event) {
      if (pass->ref_given) {
        host_issue_message(kGroupZorvel, kMsgEventWithRef);
        raise_code(run, STEP_SYNTAX_ERROR);
        return false;
      }
      pass->event_given = 1;
      spec->event_kind = model->slot(kSlotEventCodes).ints()[0];
      if (spec->event_kind == kLevelText) spec->event_text = option_text(model, kSlotEventText, &spec->event_len);
    }
    if (ref) {
      // With EVENT= and REF= in the same statement, the block above has already set event_given,
      // so the conflict is found here. The test in the event block catches a reference noted in
      // the pass earlier.
      if (pass->event_given) {
        host_issue_message(kGroupZorvel, kMsgEventWithRef);
        raise_code(run, STEP_SYNTAX_ERROR);
        return false;
      }
      pass->ref_given = 1;
      int32_t code = model->slot(kSlotRefCodes).ints()[0];
      // Any code other than first or text is taken as the last level.
      spec->ref_kind = code == kLevelFirst ? kLevelFirst : code == kLevelText ? kLevelText : kLevelLast;
      if (spec->ref_kind == kLevelText) spec->ref_text = option_text(model, kSlotRefText, &spec->ref_len);
    }
    // A numeric response with this flag set is later turned into levels, even when it is not a
    // CLASS variable.
    spec->has_options = event || ref || order_given || desc;
  } else if (desc || order_given || event || ref) {
    host_issue_message(kGroupZorvel, 251);
  }
  // The response and its trials variable are counted here, so the sums in stmt_read_responses must
  // leave the response out. An offset adds a fixed 8 bytes because only a numeric one is
  // registered.
  row_size += row_width(spec->var) + row_width(spec->trials);
  if (model->flag(kFlagOffset)) row_size += 8;
  return true;
}

// The variables in the order they are registered, each at the next place of the input row.
struct Registrar {
  RunContext* run;
  // row.offset is where the next variable starts in the input row. It goes into the descriptor
  // before row.add takes the variable, so variables must be added one at a time and in order.
  LevelRow row;

  // False when the reader stops; a skipped offset variable is not a stop.
  bool add(int32_t number, int32_t role, int32_t class_index) {
    HostVariableDescriptor* info = var_info(run, number);
    VariableDescriptor d;
    int32_t described = stmt_describe_class_variable(run, info, number, role, &d, row.offset, class_index);
    // These two results get their own message with the longest text allowed, one byte less than
    // the field because of the NUL. Any other non-zero result is a set-up failure.
    if (described == kDescribeRefTooLong || described == kDescribeEventTooLong) {
      VarName name = rdr_var_name(info);
      host_issue_message(
          kGroupZorvel, kMsgLevelTextTooLong, described == kDescribeRefTooLong ? "REF=" : "EVENT=", name.length,
          name.text,
          static_cast<int32_t>(described == kDescribeRefTooLong ? kDescriptorRefBytes - 1 : kDescriptorEventBytes - 1));
      raise_code(run, STEP_SPEC_ERROR);
      return false;
    }
    if (described != 0) {
      raise_code(run, STEP_SETUP_FAILED);
      return false;
    }
    return row.add(info, number, role, &d, kLevRoleOffset);
  }
};

}  // namespace

// Fills the descriptor in layers: the basic description first, then the format for level
// variables, then the CLASS or response options over the defaults. It sends no messages and raises
// no code; the caller acts on the result, where 0 means success.
int32_t stmt_describe_class_variable(RunContext* run, HostVariableDescriptor* info, int32_t number, int32_t role,
                                     VariableDescriptor* d, int32_t row_offset, int32_t class_index) {
  ParseContext* ctx = efp_context();
  // There may be no parse context. The format is then described without a format text and with a
  // truncation of -1.
  auto* pass = ctx ? static_cast<ParsePass*>(ctx->parse_pass) : nullptr;
  if (!info) info = var_info(run, number);
  if (!info || !d) return kDescribeNoVariable;
  proc_describe_variable(d, info, number, role, row_offset);
  bool num = numeric(info);

  ResponseSpec* response = response_of(run);
  bool levelized_response = role == kLevRoleResponse && response && response->levelized;
  if (role == kLevRoleClass || levelized_response || role == kLevRoleBy) {
    // BY variables get the level format but are not marked as levelized here.
    if (role != kLevRoleBy) d->levelized = 1;
    describe_level_format(d, info, pass ? pass->format_text : nullptr, pass ? sizeof pass->format_text : 0,
                          pass ? pass->class_truncate : -1, num);
  }
  if (role == kLevRoleClass) {
    // These defaults hold for a CLASS variable without options of its own, and also when
    // class_index lies outside 0 to class_count - 1.
    d->order = kOrderFormatted;
    d->ref_kind = kLevelLast;
    auto* options = run->class_options;
    if (options && class_index >= 0 && class_index < run->class_count) {
      const ClassVariableOptions& o = options[class_index];
      proc_apply_class_options(d, o);
      if (o.ref_text && o.ref_kind == kLevelText &&
          !copy_text(d->ref_text, sizeof d->ref_text, o.ref_text, class_ref_length(o.ref_text)))
        return kDescribeRefTooLong;
    }
  }
  // A levelized response takes its settings from the MODEL statement alone. Even when it is listed
  // in CLASS, its role is that of the response, so the CLASS options above are not applied to it.
  if (levelized_response) {
    d->order = response->order;
    if (!copy_text(d->ref_text, sizeof d->ref_text, response->ref_text, response->ref_len)) return kDescribeRefTooLong;
    if (!copy_text(d->event_text, sizeof d->event_text, response->event_text, response->event_len))
      return kDescribeEventTooLong;
    d->ref_kind = response->ref_kind;
    d->event_kind = response->event_kind;
    d->descending = response->descending;
  }
  return 0;
}

// The order of the steps matters: the response is read first because it may join the CLASS list,
// the list is then checked and registered, the row is measured, and only after that are the
// levelization and the row reader created and filled. An error returns at once, except for a
// character offset variable, which raises its code and lets the set-up go on.
void stmt_read_responses(RunContext* run, ParsePass* pass) {
  rdr_check_bridge();
  // TRUNCATE is a CLASS statement option: without CLASS variables it was not given.
  if (pass->class_var_count <= 0) pass->class_truncate = -1;
  int64_t row_size = 0;
  bool seen = false;
  StatementRecord* model = rdr_statement("MODEL", 0);
  MessagePlace place{model};
  if (model && !read_response(run, pass, model, row_size, seen)) return;
  if (!seen) {
    host_issue_message(kGroupZorvel, 270);
    raise_code(run, STEP_SPEC_ERROR);
    return;
  }
  ResponseSpec* spec = response_of(run);
  int32_t response_number = spec->var->number;
  // This is the case of, say, DESCENDING on a numeric response with no distribution given. The
  // option makes sense only for levels, so the response is levelized and message 269 says so.
  if (spec->has_options && !spec->levelized) {
    spec->levelized = 1;
    VarName r = rdr_var_name(spec->var);
    host_issue_message(kGroupZorvel, 269, r.length, r.text);
  }
  if (spec->levelized) {
    // With neither EVENT= nor REF= the first level is the event.
    if (!pass->event_given && !pass->ref_given) spec->event_kind = kLevelFirst;
    // A levelized response outside the CLASS list is added at its end. With class_vars {4, 7} and
    // response 2 the list becomes {4, 7, 2}, class_index is 2 and the count is 3. The list is
    // copied to a new array because the old one has no room for another entry.
    if (spec->class_index < 0) {
      MemoryPool* pool = pass->temp_pool;
      auto* grown = static_cast<int32_t*>(
          pool->allocate(pool, sizeof(int32_t) * static_cast<size_t>(pass->class_var_count + 1), kPoolZeroFill));
      if (!grown) {
        raise_code(run, STEP_NO_MEMORY);
        return;
      }
      if (pass->class_var_count > 0)
        std::memcpy(grown, pass->class_vars, sizeof(int32_t) * static_cast<size_t>(pass->class_var_count));
      grown[pass->class_var_count] = response_number;
      pass->class_vars = grown;
      spec->class_index = pass->class_var_count;
      pass->class_var_count += 1;
    }
  }

  // CLASS list: each repeated variable is reported once, at its first place in the list. The
  // list is sorted by number on a copy, so a long list costs k log k, not k squared.
  if (pass->class_var_count > 1) {
    const int32_t k = pass->class_var_count;
    MemoryPool* pool = pass->temp_pool;
    // One allocation holds two arrays of k entries, the sorted places and the marks, so a single
    // free releases both.
    auto* order = static_cast<int32_t*>(pool->allocate(pool, sizeof(int32_t) * 2 * static_cast<size_t>(k), 0));
    if (!order) {
      raise_code(run, STEP_NO_MEMORY);
      return;
    }
    int32_t* repeated = order + k;  // per place: 1 when it is the first place of a repeated variable
    for (int32_t i = 0; i < k; ++i) {
      order[i] = i;
      repeated[i] = 0;
    }
    const int32_t* vars = pass->class_vars;
    // The sort must be stable: equal numbers keep their list order, so the start of a run is the
    // variable's first place. For {5, 3, 5, 5} the order is {1, 0, 2, 3}, both repeats mark place
    // 0, and variable 5 is reported once.
    std::stable_sort(order, order + k, [vars](int32_t a, int32_t b) { return vars[a] < vars[b]; });
    bool duplicate = false;
    for (int32_t i = 1; i < k; ++i) {
      if (vars[order[i]] != vars[order[i - 1]]) continue;
      // Starts at the neighbour and walks back to the beginning of the run of equal numbers, so a
      // third or fourth repeat marks the same place again.
      int32_t first = i - 1;
      while (first > 0 && vars[order[first - 1]] == vars[order[i]]) --first;
      repeated[order[first]] = 1;
      duplicate = true;
    }
    // The marks are read in list order, so the messages follow the CLASS statement and not the
    // variable numbers.
    for (int32_t i = 0; i < k && duplicate; ++i) {
      if (!repeated[i]) continue;
      VarName v = rdr_var_name(run, vars[i]);
      host_issue_message(kGroupZorvel, 11, v.length, v.text);
    }
    // Freed before the test below, so the error return gives the memory back too.
    pool->free(pool, order);
    if (duplicate) {
      raise_code(run, STEP_SYNTAX_ERROR);
      return;
    }
  }
  if (pass->class_var_count > 0) {
    if (!proc_register_classes(run->input_data, pass->class_vars, pass->class_var_count, pass->class_truncate)) {
      raise_code(run, STEP_NO_MEMORY);
      return;
    }
  }

  // The variable lists must be final after this call: the row size, the variable count and the
  // registration loops below all depend on them.
  if (!stmt_add_effect_variables(run, pass)) return;
  // The input row: continuous variables, CLASS variables, BY variables and what the response took.
  row_size += 8 * static_cast<int64_t>(pass->continuous_var_count);
  for (int32_t i = 0; i < pass->class_var_count; ++i) {
    // The response is skipped because read_response has already added its width; counting it again
    // would make the row too long.
    if (pass->class_vars[i] != response_number) row_size += row_width(var_info(run, pass->class_vars[i]));
  }
  for (int32_t i = 0; i < pass->by_count; ++i) row_size += row_width(var_info(run, pass->by_vars[i]));

  LevCreateParams lp = proc_level_request(pass->response_order, pass->by_count, pass->input_obs_count,
                                          run->numeric_limits, row_size, run);
  lp.one3 = 1;
  LevInstance* lev = proc_create_levelization(&lp);
  run->levelization = lev;
  if (!lev) {
    // Like the other extensions: a levelization that cannot be had is a set-up failure.
    raise_code(run, STEP_SETUP_FAILED);
    return;
  }
  int32_t trials = spec->trials ? spec->trials->number : 0;
  int32_t offsets = model->flag(kFlagOffset) ? 1 : 0;
  // This must match the registrations below. A levelized response is already among the CLASS
  // variables, so it adds nothing of its own: 2 continuous, 3 CLASS with the response included, 1
  // BY and a trials variable make 7.
  int32_t count = pass->continuous_var_count + pass->class_var_count + pass->by_count + (trials ? 1 : 0) +
                  (spec->levelized ? 0 : 1) + offsets;
  if (host_ds_reader_create(run->input_data, count, &run->row_reader) != 0 || !run->row_reader) {
    raise_code(run, STEP_NO_MEMORY);
    return;
  }

  Registrar reg{run, {lev, run->row_reader, row_size, step_codes(run)}};
  for (int32_t i = 0; i < pass->continuous_var_count; ++i)
    if (!reg.add(pass->continuous_vars[i], kLevRoleContinuous, -1)) return;
  for (int32_t i = 0; i < pass->class_var_count; ++i) {
    int32_t v = pass->class_vars[i];
    // The role decides which options the descriptor gets. The index i is the place in the CLASS
    // list, which also finds the entry in the CLASS options.
    if (!reg.add(v, v == response_number ? kLevRoleResponse : kLevRoleClass, i)) return;
  }
  for (int32_t i = 0; i < pass->by_count; ++i)
    if (!reg.add(pass->by_vars[i], kLevRoleBy, -1)) return;
  if (trials) {
    // A trials variable that is also in the CLASS list would be registered twice with different
    // roles, so the step is refused with message 271.
    for (int32_t i = 0; i < pass->class_var_count; ++i) {
      if (pass->class_vars[i] != trials) continue;
      VarName t = rdr_var_name(spec->trials);
      host_issue_message(kGroupZorvel, 271, t.length, t.text);
      rdr_lev_failed(run, STEP_NO_DATA);
      return;
    }
    if (!reg.add(trials, kLevRoleTrials, -1)) return;
  }
  // A levelized response went in with the CLASS variables above, so only a response used as
  // measured values is added here.
  if (!spec->levelized && !reg.add(response_number, kLevRoleResponse, -1)) return;
  if (offsets) {
    // The entry is zero-filled and stays 0 when the offset flag is set but the slot holds no
    // variable.
    auto* kept = static_cast<int32_t*>(pass->temp_pool->allocate(pass->temp_pool, sizeof(int32_t), kPoolZeroFill));
    if (!kept) {
      raise_code(run, STEP_NO_MEMORY);
      return;
    }
    pass->offset_vars = kept;
    if (rdr_count(model, kSlotOffset)) {
      int32_t v = model->slot(kSlotOffset).ints()[0];
      kept[0] = v;
      HostVariableDescriptor* info = var_info(run, v);
      if (!numeric(info)) {
        VarName o = rdr_var_name(info);
        host_issue_message(kGroupZorvel, 261, o.length, o.text);
        raise_code(run, STEP_NO_DATA);
      } else if (!reg.add(v, kLevRoleOffset, -1)) {
        return;
      }
    }
  }

  // The reader is finished only after the last variable has been added, and before the
  // levelization is prepared.
  if (host_ds_reader_finish(run->row_reader) != 0) {
    raise_code(run, STEP_SETUP_FAILED);
    return;
  }
  // A levelization without a prepare operation is treated like one whose prepare fails.
  if (!lev->ops->prepare || lev->ops->prepare(lev) != 0) {
    rdr_lev_failed(run, STEP_NO_DATA);
    return;
  }
  // The cell only ever holds a callback object: the end of the step frees whatever it holds, also
  // when the step ends before the next levelization call.
  if (!proc_bind_level_feed(lev, reinterpret_cast<void*>(&stmt_feed_levelization))) {
    raise_code(run, STEP_SETUP_FAILED);
    return;
  }
}

}  // namespace zyl
