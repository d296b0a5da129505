// Data-set routines over the CSV data sets: BY groups, rewinding, attributes, look-ups, variable
// descriptions and the readers that copy a row's values into a module's buffer.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "host/abi/routines.h"
#include "host/abi/types.h"
#include "host/abi/variables.h"
#include "platform/data_sets.h"
#include "platform/directory.h"
#include "platform/host_state.h"
#include "platform/parser.h"
#include "platform/rdv.h"

namespace zyl::host {

namespace {

constexpr int32_t kRewindGroup = 66;

int32_t rewind(void* handle, int32_t mode) {
  HostDataSet* ds = as_data_set(handle);
  if (!ds) return static_cast<int32_t>(kStatusNullPointer);
  if (mode == kRewindGroup) {
    ds->data.rewind_group();
  } else {
    ds->data.rewind();
    if (ds->groups_walked) ds->output_pass = true;
  }
  return 0;
}

// Data out of BY order stop the step: going on would analyse wrong groups.
int32_t next_by_group(void* handle) {
  HostDataSet* ds = as_data_set(handle);
  if (!ds) return 0;
  if (ds->data.next_by_group()) {
    ds->groups_walked = true;
    // Other data sets a step reads (a prior's INPUT=, a plot sample) have no BY variables.
    if (!ds->output_pass && !ds->data.by_vars().empty()) announce_by_group(ds->data.by_line());
    return 1;
  }
  if (!ds->data.by_status().ok()) {
    state().log.line(ds->data.by_status().message);
    end_step(STEP_NO_DATA);
  }
  return 0;
}

int32_t set_by_variables(void* handle, int32_t, const int32_t* variables, int32_t count) {
  HostDataSet* ds = as_data_set(handle);
  if (!ds || (count > 0 && !variables) || count < 0) return static_cast<int32_t>(kStatusNullPointer);
  std::vector<int> vars;
  for (int32_t i = 0; i < count; ++i) vars.push_back(variables[i] - 1);
  // DESCENDING and NOTSORTED of the BY statement the host parser just read.
  const ByAttributes& attributes = parsed_by_attributes();
  std::vector<bool> descending;
  if (attributes.descending.size() == vars.size()) descending = attributes.descending;
  DsResult r = ds->data.set_by(vars, descending, attributes.notsorted);
  if (!r.ok()) {
    state().log.line(r.message);
    return static_cast<int32_t>(kStatusNoVariable);
  }
  return 0;
}

struct CountedName {
  int16_t length;
  int16_t pad[3];
  const char* text;
};

int32_t attribute(void* handle, int32_t code, void* value) {
  HostDataSet* ds = as_data_set(handle);
  if (!ds || !value) return static_cast<int32_t>(kStatusNullPointer);
  switch (code) {
    case 95: {
      int32_t n = ds->data.var_count();
      std::memcpy(value, &n, 4);
      return 0;
    }
    case 2: {
      int64_t n = ds->data.obs_count();
      std::memcpy(value, &n, 8);
      return 0;
    }
    case 3: {
      auto n = static_cast<int32_t>(std::min<int64_t>(ds->data.obs_count(), INT32_MAX));
      std::memcpy(value, &n, 4);
      return 0;
    }
    case 11: {
      char field[8];
      std::memset(field, ' ', 8);
      const std::string& lib = ds->data.library();
      std::memcpy(field, lib.data(), std::min<size_t>(8, lib.size()));
      std::memcpy(value, field, 8);
      return 0;
    }
    case 166: {
      CountedName name{};
      name.length = static_cast<int16_t>(ds->data.member().size());
      name.text = ds->data.member().c_str();
      std::memcpy(value, &name, sizeof name);
      return 0;
    }
    default:
      return static_cast<int32_t>(kStatusNoInstance);
  }
}

int32_t find_variable(void* handle, const char* name, int32_t length, int32_t* number, int32_t) {
  HostDataSet* ds = as_data_set(handle);
  if (number) *number = 0;
  if (!ds || !name || !number) return static_cast<int32_t>(kStatusNullPointer);
  std::string n = length < 0 ? std::string(name) : std::string(name, static_cast<size_t>(length));
  while (!n.empty() && n.back() == ' ') n.pop_back();
  int index = ds->data.find_var(n);
  if (index < 0) return static_cast<int32_t>(kStatusNoVariable);
  *number = index + 1;
  return 0;
}

// Descriptors handed out during a step, filled anew at every call; those of an earlier step are
// dropped when a new step asks.
struct DescriptorEntry {
  HostVariableDescriptor d;
  std::string name, label, format;
};

int32_t var_info(void* handle, int32_t number, void* out) {
  static std::map<std::pair<void*, int32_t>, std::unique_ptr<DescriptorEntry>> entries;
  static const StepState* owner = nullptr;
  if (state().step != owner) {
    entries.clear();
    owner = state().step;
  }
  auto** result = static_cast<HostVariableDescriptor**>(out);
  if (result) *result = nullptr;
  HostDataSet* ds = as_data_set(handle);
  if (!ds || !result) return static_cast<int32_t>(kStatusNullPointer);
  if (number < 1 || number > ds->data.var_count()) return static_cast<int32_t>(kStatusNoVariable);
  const Variable& v = ds->data.var(number - 1);
  auto& e = entries[{handle, number}];
  if (!e) e = std::make_unique<DescriptorEntry>();
  std::memset(static_cast<void*>(&e->d), 0, sizeof e->d);
  e->name = v.name;
  e->label = v.label;
  e->format = v.format;
  e->d.format_width = static_cast<int16_t>(v.format_width);
  e->d.format_decimals = static_cast<int16_t>(v.format_decimals);
  e->d.length = v.length;
  e->d.display_length = v.type == VarType::character ? v.length : 0;
  e->d.name_length = static_cast<int16_t>(e->name.size());
  e->d.type = v.type == VarType::character ? kVarCharacter : kVarNumeric;
  e->d.name = e->name.c_str();
  if (!e->label.empty()) {
    e->d.label = e->label.c_str();
    e->d.label_length = static_cast<int16_t>(std::min<size_t>(e->label.size(), 32767));
  }
  e->d.number = number;
  e->d.formatted_width = static_cast<int16_t>(v.format_width);
  e->d.format_name = e->format.c_str();
  e->d.format_name_length = static_cast<int16_t>(e->format.size());
  *result = &e->d;
  return 0;
}

int32_t prepare(void* handle) { return as_data_set(handle) ? 0 : static_cast<int32_t>(kStatusNullPointer); }

// (data set, &value): asked once before a data set is read; the value is not used.
int64_t data_set_value(void* handle, int64_t* value) {
  if (!as_data_set(handle)) return static_cast<int64_t>(kStatusNullPointer);
  if (value) std::memset(value, 0, sizeof(int64_t));
  return 0;
}

// ------------------------------------------------------------------ variable readers

// (data set, number of variables, &reader)
int64_t reader_create(void* handle, int32_t count, VariableReader** out) {
  if (out) *out = nullptr;
  HostDataSet* ds = as_data_set(handle);
  if (!ds || !out || count < 0) return static_cast<int64_t>(kStatusNullPointer);
  auto r = std::make_unique<HostReader>();
  r->abi = VariableReader{};
  r->data_set = ds;
  r->capacity = count;
  r->items.reserve(static_cast<size_t>(count));
  *out = &r->abi;
  ds->readers.push_back(std::move(r));
  return 0;
}

// (reader, variable number, offset in the buffer, fixed address or NULL, width, kind, 0, 0)
int64_t reader_add(VariableReader* handle, int32_t number, int32_t offset, void* address, int32_t width, int32_t kind,
                   int32_t, int32_t) {
  HostReader* r = as_reader(handle);
  if (!r || r->finished) return static_cast<int64_t>(kStatusNullPointer);
  const DataSet& data = r->data_set->data;
  if (number < 1 || number > data.var_count()) return static_cast<int64_t>(kStatusNoVariable);
  const Variable& v = data.var(number - 1);
  bool numeric = v.type == VarType::numeric;
  if (width <= 0 || offset < 0 || (numeric && width != 8) || (kind != 4 && kind != 8)) {
    state().log.line("ERROR: A variable reader was given an invalid place for variable " + v.name + ".");
    return static_cast<int64_t>(kStatusWrongType);
  }
  if (static_cast<int32_t>(r->items.size()) >= r->capacity) {
    state().log.line("ERROR: A variable reader was given more variables than it was made for.");
    return static_cast<int64_t>(kStatusWrongType);
  }
  r->items.push_back({number, offset, address, width, numeric, data.spool_slot(number - 1)});
  return 0;
}

int64_t reader_finish(VariableReader* handle) {
  HostReader* r = as_reader(handle);
  if (!r) return static_cast<int64_t>(kStatusNullPointer);
  r->finished = true;
  return 0;
}

// (reader, buffer or NULL): the current row's values to their places; character values blank-padded
// or cut to the width.
int64_t read_values(VariableReader* handle, void* buffer) {
  HostReader* r = as_reader(handle);
  if (!r) return static_cast<int64_t>(kStatusNullPointer);
  const DataSet& data = r->data_set->data;
  int64_t row = data.current_row();
  if (row < 0 || row >= data.obs_count()) return static_cast<int64_t>(kStatusNoInstance);
  // A spooled row is found once for all its variables.
  const double* spooled = data.spooled() ? data.spooled_row(row) : nullptr;
  for (const HostReaderItem& item : r->items) {
    char* to = item.address ? static_cast<char*>(item.address)
                            : buffer ? static_cast<char*>(buffer) + item.offset : nullptr;
    if (!to) continue;
    if (item.numeric) {
      const double value = item.slot >= 0 ? spooled[item.slot] : data.num(row, item.number - 1);
      std::memcpy(to, &value, sizeof value);
    } else {
      const std::string& text = data.chr(row, item.number - 1);
      size_t n = std::min(text.size(), static_cast<size_t>(item.width));
      std::memcpy(to, text.data(), n);
      std::memset(to + n, ' ', static_cast<size_t>(item.width) - n);
    }
  }
  return 0;
}

// (reader): no longer needed.
int64_t reader_release(VariableReader* handle) {
  HostReader* r = as_reader(handle);
  if (!r) return static_cast<int64_t>(kStatusNullPointer);
  r->released = true;
  return 0;
}

// (cursor): the next row of the current BY group into the data set object's row field.
int64_t next_row(InputCursor* cursor) {
  auto* ds = cursor ? as_data_set(cursor->data_set) : nullptr;
  if (!ds) return static_cast<int64_t>(kStatusNullPointer);
  if (ds->data.next_row()) {
    ds->row_marker = ds->data.current_row();
    ds->object.row = &ds->row_marker;
  } else {
    ds->object.row = nullptr;
  }
  return 0;
}

// The access across BY groups that the output pass reads the input with: (request) with +0x30 = 1
// restarts at the first row of the data set, with +0x30 = 11 steps to the next row (non-zero at
// the end); the row's values then come through host_ds_read_values.
int64_t whole_restart(RowRequest* r) {
  HostDataSet* ds = r ? as_data_set(r->data_set) : nullptr;
  if (!ds || r->request != kRequestRestart) return static_cast<int64_t>(kStatusNullPointer);
  ds->data.start_whole();
  return 0;
}

int64_t whole_next_row(RowRequest* r) {
  HostDataSet* ds = r ? as_data_set(r->data_set) : nullptr;
  if (!ds || r->request != kRequestNextRow) return static_cast<int64_t>(kStatusNullPointer);
  return ds->data.next_row() ? 0 : 1;
}

// (0, text, length): non-zero when the text names no variable; a blank text names none.
int32_t names_nothing(int32_t, const char* text, int64_t length) {
  if (!text || length <= 0) return 1;
  for (int64_t i = 0; i < length; ++i)
    if (text[i] != ' ' && text[i] != '\0') return 0;
  return 1;
}

}  // namespace

void install_data_routines() {
  install<39, 188>(&names_nothing);
  install<39, 3>(&set_by_variables);
  install<212, 4>(&next_by_group);
  install<212, 18>(&whole_restart);
  install<212, 12>(&whole_next_row);
  install<212, 5>(&rewind);
  install<212, 50>(&attribute);
  install<212, 60>(&find_variable);
  install<212, 72>(&prepare);
  install<48, 42>(&var_info);
  install<212, 59>(&data_set_value);
  install<212, 63>(&reader_create);
  install<212, 61>(&reader_add);
  install<212, 62>(&reader_finish);
  install<212, 27>(&read_values);
  install<212, 23>(&reader_release);
  install<212, 26>(&next_row);
}

}  // namespace zyl::host
