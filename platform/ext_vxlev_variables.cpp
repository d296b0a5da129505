// vxlev variables: the registration of the module's variable descriptions, closing it, and finding
// a variable by its number or its role.
#include <cstring>
#include <string>

#include "host/abi/types.h"
#include "platform/ext_vxlev_impl.h"
#include "platform/host_state.h"
#include "platform/step.h"

namespace zyl::host {

namespace {

// One bit per role number, the same layout as a variable's `roles`. A role without its bit here is
// refused at registration.
constexpr uint32_t kKnownRoles = (1u << kLevRoleClass) | (1u << kLevRoleContinuous) | (1u << kLevRoleResponse) |
                                 (1u << kLevRoleTrials) | (1u << kLevRoleOffset) | (1u << kLevRoleBy);
constexpr size_t kFormatTextBytes = 128;

// A NUL-terminated text inside a field of `size` bytes; false when the field holds no NUL.
bool field_text(const char* field, size_t size, std::string& out) {
  const void* nul = std::memchr(field, 0, size);
  if (!nul) return false;
  out.assign(field, static_cast<size_t>(static_cast<const char*>(nul) - field));
  return true;
}

// The name need not end in a NUL: the given length is capped at the field size, and an earlier NUL
// still ends it. A negative length gives an empty name.
std::string name_of(const VariableDescriptor& d) {
  size_t n = d.name_length > 0 ? static_cast<size_t>(d.name_length) : 0;
  if (n > kDescriptorNameBytes) n = kDescriptorNameBytes;
  return std::string(d.name, strnlen(d.name, n));
}

bool valid_order(int32_t order) {
  switch (order) {
    case kOrderFormatted:
    case kOrderData:
    case kOrderFreq:
    case kOrderInternal:
    case kOrderFreqFormatted:
    case kOrderFreqData:
    case kOrderFreqInternal:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Every check on the descriptor comes before the first change to the variable list, so a refused
// descriptor leaves no half-registered variable. The number, not the name, decides whether a
// variable is already known.
int32_t lev_add_variable(LevInstance* instance, const VariableDescriptor* d) {
  LevImpl* impl = lev_impl(instance);
  if (!impl) return static_cast<int32_t>(kStatusNullPointer);
  lev_adopt_feed(impl);
  if (!lev_begin(impl, LevOp::add_variable)) return lev_fail(impl, "ERROR: The levelization refused a variable.");
  if (!d) return lev_fail(impl, "ERROR: A variable was described without a descriptor.");
  std::string name = name_of(*d);
  if (impl->registration_closed)
    return lev_fail(impl, "ERROR: The variable " + name + " was added after the levelization was prepared.");
  // The range test must come first, because shifting a 32-bit value by a negative count or by 32
  // and more is undefined.
  if (d->role < 0 || d->role > 31 || !(kKnownRoles & (1u << d->role)))
    return lev_fail(impl, "ERROR: The variable " + name + " has an unknown role " + std::to_string(d->role) + ".");
  if (d->number < 1) return lev_fail(impl, "ERROR: The variable " + name + " has no variable number.");
  bool numeric_value = d->length == 8;
  if (d->length <= 0 || d->length > 32767)
    return lev_fail(impl, "ERROR: The variable " + name + " has an invalid length " + std::to_string(d->length) + ".");
  // The row must hold the value where the module says it lies.
  int64_t row_size = impl->params.row_size;
  // A numeric value takes 8 bytes whatever length is given. At offset 96 it would end at 104 and
  // be refused in a row of 100 bytes. A row size of 0 or less skips the upper bound, but a
  // negative offset is still refused.
  int64_t width = d->type == kVarNumeric ? 8 : d->length;
  if (d->row_offset < 0 || (row_size > 0 && d->row_offset + width > row_size))
    return lev_fail(impl, "ERROR: The value of the variable " + name + " at offset " + std::to_string(d->row_offset) +
                              " does not fit the input row of " + std::to_string(row_size) + " bytes.");
  // BY variables are exempt from the type check, yet one declared numeric must still pass the
  // length test below.
  if (d->role != kLevRoleBy && d->type != kVarNumeric && d->type != kVarCharacter)
    return lev_fail(impl, "ERROR: The variable " + name + " has an unknown type.");
  if (d->type == kVarNumeric && !numeric_value)
    return lev_fail(impl, "ERROR: The numeric variable " + name + " must have the length 8.");
  // The CLASS role implies levels even when the descriptor's flag is 0. The level order is checked
  // only for levelized variables; a new variable without levels gets the formatted order instead.
  bool levelized = d->levelized != 0 || d->role == kLevRoleClass;
  if (levelized && !valid_order(d->order))
    return lev_fail(impl, "ERROR: The variable " + name + " has an unknown level order.");

  std::string ref_text, event_text, format_text;
  // The module registers the response while it reads the statement that names its event level.
  const std::string place = state().step ? state().step->action_position : std::string();
  if (!field_text(d->ref_text, sizeof d->ref_text, ref_text) ||
      !field_text(d->event_text, sizeof d->event_text, event_text))
    return lev_fail(impl, "ERROR: A level text of the variable " + name + " does not end inside its field.");
  // The name length only tells whether there is a format; it does not bound the copy. The text is
  // cut at its NUL or after 127 bytes, where the level texts above are refused if they have no
  // NUL.
  if (d->format_text && d->format_name_length > 0) {
    format_text.assign(d->format_text, strnlen(d->format_text, kFormatTextBytes - 1));
  }

  for (const auto& known : impl->vars) {
    if (known->number != d->number) continue;
    // A variable in a second role: the first registration serves both.
    known->roles |= 1u << d->role;
    // The first registration that asks for levels sets them, and later ones cannot change them. A
    // variable added first as a plain response and then as CLASS takes the CLASS descriptor's
    // order and coding.
    if (levelized && !known->levelized) {
      known->levelized = true;
      known->order = d->order;
      known->coding = d->coding;
      known->ref_kind = d->ref_kind;
      known->event_kind = d->event_kind;
      known->missing_level = d->missing_level != 0;
      known->descending = d->descending != 0;
      known->ref_text = ref_text;
      known->event_text = event_text;
      known->event_place = place;
    }
    // Only a repeat in the offset role is reported with its own status; other repeats return 0
    // like a new variable.
    return d->role == kLevRoleOffset ? static_cast<int32_t>(kLevStatusKnown) : 0;
  }

  auto v = std::make_unique<LevVar>();
  v->roles = 1u << d->role;
  v->role = d->role;
  v->number = d->number;
  v->type = d->type;  // BY variables come as character: the module describes them for display only
  v->length = d->length;
  v->row_offset = d->row_offset;
  v->display_width = d->display_width > 0 ? d->display_width : 12;
  v->order = levelized ? d->order : kOrderFormatted;
  v->coding = d->coding;
  v->ref_kind = d->ref_kind;
  v->event_kind = d->event_kind;
  v->levelized = levelized;
  v->missing_level = d->missing_level != 0;
  v->descending = d->descending != 0;
  v->cprefix = d->cprefix;
  v->lprefix = d->lprefix;
  v->format_width = d->format_width;
  v->format_decimals = d->format_decimals;
  v->name = name;
  v->ref_text = ref_text;
  v->event_text = event_text;
  v->event_place = place;
  v->format_text = format_text;
  // The record starts with a missing value and indexes of -1, which cannot be mistaken for a real
  // level, as levels count from 0.
  v->abi.value = missing_value();
  v->abi.level_index = -1;
  v->abi.event_index = -1;
  v->abi.ref_index = -1;
  v->abi.event_code = d->event_kind;
  v->abi.number = d->number;
  v->abi.role = d->role;
  v->abi.type = v->type;
  // The variable lives on the heap and only its owning pointer moves into the list, so this back
  // pointer and the record addresses given out by the lookups stay valid as the list grows.
  v->abi.host = v.get();
  impl->vars.push_back(std::move(v));
  return 0;
}

// May be called again: the first successful call closes the registration, and each call that finds
// a row feed goes on to levelize. Adopting the feed first lets a feed that has just arrived count
// in the same call.
int32_t lev_prepare(LevInstance* instance) {
  LevImpl* impl = lev_impl(instance);
  if (!impl) return static_cast<int32_t>(kStatusNullPointer);
  lev_adopt_feed(impl);
  if (!lev_begin(impl, LevOp::prepare)) return lev_fail(impl, "ERROR: The levelization could not be prepared.");
  if (!impl->registration_closed) {
    if (impl->vars.empty()) return lev_fail(impl, "ERROR: The levelization has no variables.");
    impl->registration_closed = true;
  }
  // Before the module has handed over its row feed there is no BY group to levelize yet.
  if (!impl->feed) return 0;
  return lev_levelize(impl);
}

// The model argument is ignored and a code other than 0 finds nothing. The record returned belongs
// to the instance, not the caller.
LevVariableRecord* lev_variable_by_number(LevInstance* instance, LevModelRecord*, int32_t code, int32_t number) {
  LevImpl* impl = lev_impl(instance);
  if (!impl || code != 0) return nullptr;
  lev_adopt_feed(impl);
  for (const auto& v : impl->vars)
    if (v->number == number) return &v->abi;
  return nullptr;
}

LevVariableRecord* lev_variable_by_role(LevInstance* instance, LevModelRecord* model, int32_t role, int32_t index) {
  LevImpl* impl = lev_impl(instance);
  if (!impl) return nullptr;
  lev_adopt_feed(impl);
  // With a model, only its response, trials and offset can be asked for; another role, or one the
  // model lacks, gives null without searching the instance's variables.
  if (LevModel* m = lev_model(impl, model)) {
    LevVar* v = role == kLevRoleResponse ? m->response
                : role == kLevRoleTrials ? m->trials
                : role == kLevRoleOffset ? m->offset
                                         : nullptr;
    return v ? &v->abi : nullptr;
  }
  // A model pointer that did not resolve ends here, so it is not answered from the whole instance.
  // The role range also guards the shift below.
  if (model || role < 0 || role > 31) return nullptr;
  int32_t seen = 0;
  for (const auto& v : impl->vars) {
    if (!(v->roles & (1u << role))) continue;
    // BY variables are asked for by their place; the other roles have one variable.
    if (role != kLevRoleBy || seen++ == index) return &v->abi;
  }
  return nullptr;
}

}  // namespace zyl::host
