// Output data set routines: a module creates a writer on an output reference of its statements,
// defines the columns over cells of its own row buffer, writes rows and closes the writer, which
// writes the member's text. The members replace their files together when the step ends without
// failing, so that a step failing after one of them was closed leaves all its old files as they
// were. Writers a step leaves open are dropped with no file.
#include <memory>
#include <string>
#include <vector>

#include "host/abi/column_name.h"
#include "host/abi/types.h"
#include "host/abi/variables.h"
#include "platform/data_sets.h"
#include "platform/directory.h"
#include "platform/host_state.h"
#include "platform/output_writer.h"
#include "platform/parser.h"
#include "platform/step.h"

namespace zyl::host {

namespace {

std::vector<std::unique_ptr<OutputWriter>> g_writers;

// A closed writer's member waiting for the step's end, with the line that reports it.
struct ClosedOutput {
  PendingWrite write;
  std::string note;
};
std::vector<ClosedOutput> g_closed;

OutputWriter* as_writer(void* handle) {
  for (auto& w : g_writers)
    if (w.get() == handle) return w.get();
  return nullptr;
}

// One message per writer: after its first refusal the module's further calls are refused quietly.
int64_t report(const DsResult& r, bool failed_before) {
  if (r.ok()) return 0;
  if (!failed_before) state().log.line(r.message);
  return static_cast<int64_t>(kStatusWrongType);
}

// (output reference, number of columns, 33, &writer)
int64_t create_output(void* reference, int32_t columns, int32_t, void** out) {
  if (out) *out = nullptr;
  OutputReference* ref = as_output_reference(reference);
  if (!ref || !out || columns <= 0) return static_cast<int64_t>(kStatusNullPointer);
  g_writers.push_back(std::make_unique<OutputWriter>(ref->library, ref->member, columns));
  *out = g_writers.back().get();
  return 0;
}

// The name a column gets in the data set (parameter names such as "Intercept, subject 301" come
// as they are).
std::string variable_name(const char* text, int32_t length) { return data_set_column_name(text, length); }

// (writer, descriptor, 0, address of the value, 0, 0, 0)
int64_t define_column(void* handle, const HostVariableDescriptor* d, int64_t, const void* cell, int32_t, int32_t,
                      int32_t) {
  OutputWriter* w = as_writer(handle);
  if (!w || !d) return static_cast<int64_t>(kStatusNullPointer);
  bool failed_before = w->failed();
  HostVariableDescriptor named = *d;
  const std::string name = variable_name(d->name, d->name_length);
  named.name = name.c_str();
  named.name_length = static_cast<int16_t>(name.size());
  return report(w->define(named, cell), failed_before);
}

int64_t begin_output(void* handle) {
  OutputWriter* w = as_writer(handle);
  if (!w) return static_cast<int64_t>(kStatusNullPointer);
  bool failed_before = w->failed();
  return report(w->begin(), failed_before);
}

// (writer, 0)
int64_t write_row(void* handle, int32_t) {
  OutputWriter* w = as_writer(handle);
  if (!w) return static_cast<int64_t>(kStatusNullPointer);
  bool failed_before = w->failed();
  return report(w->write_row(), failed_before);
}

// (output reference): after each observation; nothing to do here.
int64_t after_row(void*) { return 0; }

int64_t close_output(void* handle) {
  OutputWriter* w = as_writer(handle);
  if (!w) return static_cast<int64_t>(kStatusNullPointer);
  bool failed_before = w->failed();
  PendingWrite pending;
  DsResult r = w->close(libraries(), {}, &pending);
  if (!r.ok() && state().step) state().step->output_lost = true;
  if (r.ok()) {
    g_closed.push_back({std::move(pending), "NOTE: The data set " + w->display_name() + " has " +
                                                std::to_string(w->row_count()) + " observations and " +
                                                std::to_string(w->column_count()) + " variables."});
  }
  return report(r, failed_before);
}

}  // namespace

bool finish_step_outputs(bool replace) {
  bool ok = true;
  for (ClosedOutput& c : g_closed) {
    if (!replace) {
      state().log.line("NOTE: The data set " + c.write.name + " was not replaced, since the step failed.");
      discard_write(c.write);
      continue;
    }
    // After a failed rename the others are still tried: each member is whole, old or new.
    DsResult r = commit_write(c.write);
    if (r.ok()) {
      state().log.line(c.note);
    } else {
      state().log.line(r.message);
      ok = false;
    }
  }
  g_closed.clear();
  return ok;
}

void close_step_writers() { g_writers.clear(); }

void install_output_routines() {
  install<212, 71>(&create_output);
  install<212, 69>(&define_column);
  install<212, 70>(&begin_output);
  install<212, 28>(&write_row);
  install<212, 10>(&after_row);
  install<212, 25>(&close_output);
}

}  // namespace zyl::host
