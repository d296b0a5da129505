/*
 * Lays variables out for the levelization instance and makes that instance through the step's
 * supervisor bridge. A request is filled and handed to the bridge; each variable's descriptor is
 * then filled, given its CLASS options and passed to the row, which adds it to the instance and to
 * the host's reader at the same offset. Describing a variable clears its descriptor, so the
 * options have to be applied afterwards. Failures come back as null or false, and those of adding
 * a variable also raise the step's code.
 */
#include "proc/level_reading.h"

#include <cstring>

#include "host/abi/objects.h"
#include "host/binding.h"
#include "host/effect_parser.h"
#include "host/host_api.h"
#include "host/log_sink.h"

namespace zyl {

namespace {

constexpr int32_t kReaderKindValue = 8;
constexpr int32_t kReaderKindByText = 4;

// Rounds up to a multiple of 8: 9 gives 16, while 8 and 0 stay as they are.
int32_t round8(int32_t n) { return (n + 7) / 8 * 8; }

}  // namespace

HostVariableDescriptor* proc_var_info(void* data_set, int32_t number) {
  void* info = nullptr;
  if (host_var_info(data_set, number, &info) != 0) return nullptr;
  return static_cast<HostVariableDescriptor*>(info);
}

bool proc_numeric(const HostVariableDescriptor* info) { return info && info->type == kVarNumeric; }

int32_t proc_row_width(const HostVariableDescriptor* info) {
  if (!info) return 0;
  return proc_numeric(info) ? 8 : round8(info->length);
}

void* proc_bridge_create(BridgeCreateParams* params, const char16_t* name, int32_t length) {
  StepRecord* step = current_step_record();
  auto* bridge = static_cast<SupervisorBridgeRecord*>(step ? step->bridge_record : nullptr);
  // A step without a bridge, or a bridge without a create operation, gives the same null as a
  // failed creation.
  if (!bridge || !bridge->ops || !bridge->ops->create) return nullptr;
  void* object = nullptr;
  if (bridge->ops->create(params, name, length, &object) != 0) return nullptr;
  return object;
}

void* proc_register_classes(void* data_set, const int32_t* variables, int32_t count, int32_t truncate) {
  ClassRegistrationArgs args{data_set, variables, count, 1, truncate, 0};
  BridgeCreateParams params;
  std::memset(static_cast<void*>(&params), 0, sizeof params);
  params.what = kBridgeCreateClassRegistration;
  // The parameters point at a local record, so they are good only until the bridge call returns.
  params.arguments = &args;
  return proc_bridge_create(&params, nullptr, 0);
}

LevCreateParams proc_level_request(int32_t response_order, int32_t by_count, int64_t observations,
                                   const NumericLimits* limits, int64_t row_size, void* run_context) {
  LevCreateParams lp;
  std::memset(static_cast<void*>(&lp), 0, sizeof lp);
  lp.response_order = response_order;
  lp.one = 1;
  // Without BY variables the hint is one more than the observations, up to 100: 30 observations
  // give 31. With BY variables, or from 100 observations on, it is 100.
  lp.level_hint = by_count == 0 && observations < 100 ? observations + 1 : 100;
  lp.one2 = 1;
  lp.singular = limits ? limits->singular : 0;
  lp.row_size = row_size;
  lp.run_context = run_context;
  return lp;
}

LevInstance* proc_create_levelization(LevCreateParams* request) {
  BridgeCreateParams params;
  std::memset(static_cast<void*>(&params), 0, sizeof params);
  params.what = kBridgeCreateExtension;
  params.arguments = request;
  // The label field takes a non-const pointer, but this is a literal and must not be written
  // through it.
  params.label = const_cast<char16_t*>(u"vxlev Instance");
  return static_cast<LevInstance*>(proc_bridge_create(&params, u"vxlev", 5));
}

void proc_describe_variable(VariableDescriptor* d, const HostVariableDescriptor* info, int32_t number, int32_t role,
                            int32_t row_offset) {
  std::memset(static_cast<void*>(d), 0, sizeof *d);
  d->row_offset = row_offset;
  d->minus_one[0] = d->minus_one[1] = -1;
  bool num = proc_numeric(info);
  d->length = num ? 8 : info->length;
  d->role = role;
  d->has_format = info->format_width != 0 || info->format_name_length != 0;
  // A numeric BY variable is described as character yet keeps the length 8. LevelRow::add looks at
  // the host's type instead of this one, so it still reads such a variable as a value.
  d->type = role == kLevRoleBy ? kVarCharacter : info->type;
  d->number = number;
  int32_t name_length = info->name_length < 0 ? 0 : info->name_length;
  // Longer names are cut so that one byte stays free, which the memset has left zero as the
  // terminator.
  if (name_length > static_cast<int32_t>(kDescriptorNameBytes) - 1) name_length = kDescriptorNameBytes - 1;
  if (info->name) std::memcpy(d->name, info->name, static_cast<size_t>(name_length));
  d->name_length = name_length;
  d->one = 1;
  d->cprefix = d->lprefix = -1;
}

void proc_apply_class_options(VariableDescriptor* d, const ClassVariableOptions& o) {
  // These overwrite the zeros and the -1 prefixes that proc_describe_variable leaves.
  d->coding = o.coding;
  d->order = o.order;
  d->ref_kind = o.ref_kind;
  d->descending = o.descending;
  d->cprefix = o.cprefix;
  d->lprefix = o.lprefix;
  d->missing_level = o.missing;
}

void proc_lev_failed(LevInstance* lev, StepCodes codes, int32_t code) {
  // The code raised says it failed.
  if (lev && lev->error_object) (void)logsink_print_object(nullptr, lev->error_object, kSinkTextIsFormat);
  codes.raise(code);
}

bool LevelRow::add(const HostVariableDescriptor* info, int32_t number, int32_t role, VariableDescriptor* d,
                   int32_t known_role) {
  // An instance without an add_variable operation counts as refusing the variable.
  int32_t status = lev->ops->add_variable ? lev->ops->add_variable(lev, d) : static_cast<int32_t>(kLevStatusRefused);
  // Returning before the offset moves gives the repeated variable no second place in the row. The
  // same status for a variable of another role is a failure.
  if (role == known_role && static_cast<uint32_t>(status) == kLevStatusKnown) return true;
  if (status != 0) {
    proc_lev_failed(lev, codes, STEP_NO_DATA);
    return false;
  }
  bool num = proc_numeric(info);
  int32_t width = num ? 8 : info->length;
  int32_t kind = !num && role == kLevRoleBy ? kReaderKindByText : kReaderKindValue;
  int32_t next = offset + proc_row_width(info);
  // The row size was counted with the same widths; a value past it would overrun the row.
  if (next > row_size || host_ds_reader_add(reader, number, offset, nullptr, width, kind, 0, 0) != 0) {
    codes.raise(STEP_SETUP_FAILED);
    return false;
  }
  offset = next;
  return true;
}

bool proc_bind_level_feed(LevInstance* lev, void* feed) {
  // An instance with no cell, or with one already filled, needs nothing: a second call keeps the
  // first callback, whatever feed it passes.
  if (!lev->feed_cell || *lev->feed_cell) return true;
  void* object = nullptr;
  if (host_make_callback(feed, &object, efp_session_handle(), g_module.binding_argument) != 0 || !object)
    return false;
  *lev->feed_cell = object;
  return true;
}

}  // namespace zyl
