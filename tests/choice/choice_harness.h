// Runs KESTRAN steps of the module code linked into the test program inside the stand-in host, and
// keeps what a step left: the statement records after the parse, the run context after the PROC
// reader, and the log.
#pragma once
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "records/kestran_run_context.h"
#include "choice/stages.h"
#include "choice/run_driver.h"
#include "choice/statement_parse.h"
#include "host/abi/output_table.h"
#include "host/effect_parser.h"
#include "host/host_api.h"
#include "platform/data_sets.h"
#include "platform/environment.h"
#include "platform/host_state.h"
#include "platform/modules.h"
#include "platform/rdv.h"
#include "platform/step.h"

extern "C" const zyl::ImageInformationRecord* mcn_main(zyl::HostTask* task, void* binding);
extern "C" int vxvercn1(void* buffer);

namespace zyl::test {

inline host::LoadedModule& linked_kestproc() {
  static host::LoadedModule* module = [] {
    host::state().log.set_echo(false);
    std::string error;
    return host::bind_linked_module(reinterpret_cast<McnMainFn>(&mcn_main), reinterpret_cast<VersionFn>(&vxvercn1),
                                    error);
  }();
  return *module;
}

// A temporary folder assigned as library WORK.
class WorkFolder {
 public:
  WorkFolder() {
    static int counter = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("zyl-choice-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(dir_);
    host::libraries().assign("WORK", dir_.string());
  }
  ~WorkFolder() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  const std::filesystem::path& path() const { return dir_; }
  std::string read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  std::filesystem::path dir_;
};

// A statement record without its data set handles (which differ from step to step).
struct RecordCopy {
  std::string name;
  std::vector<int> flags;
  std::map<int, std::vector<double>> slots;  // given slots: a value, or a list's elements
  bool operator==(const RecordCopy& o) const { return flags == o.flags && slots == o.slots; }
  bool flag(int b) const {
    for (int f : flags)
      if (f == b) return true;
    return false;
  }
};

// The run context's option fields after the PROC reader, with the lists the records point at.
struct OptionsCopy {
  ChoiceRunContext run{};
  NumericLimits limits{};
  DiagnosticOptions diagnostics{};
  std::vector<int32_t> lags;
  std::vector<double> percents, alphas;
  std::vector<ClassVariableOptions> classes;
  uint8_t effect_flags = 0;
  int32_t truncate_width = 0;
  std::string input_name;
};

struct StepCapture {
  int32_t code = -1;
  bool parsed = false;
  bool options_read = false;
  std::vector<RecordCopy> records;
  OptionsCopy options;
  std::vector<std::string> log;
  std::map<std::string, std::string> macros;

  bool logged(const std::string& text) const {
    for (const auto& l : log)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  int count_logged(const std::string& text) const {
    int n = 0;
    for (const auto& l : log)
      if (l.find(text) != std::string::npos) ++n;
    return n;
  }
  bool any_error() const { return logged("ERROR"); }
};

inline StepCapture& capture() {
  static StepCapture c;
  return c;
}

// The option slots that hold data set handles.
inline bool is_data_set_slot(const std::string& statement, int s) {
  if (statement == "KESTRAN") return s == 26 || s == 33;
  if (statement == "MODEL" || statement == "RANDOM") return s == 12;
  if (statement == "PREDDIST" || statement == "PRED") return s == 1 || s == 2;
  return false;
}

inline bool capture_records(ChoiceRunContext*, ChoiceParsePass*) {
  StepCapture& c = capture();
  c.parsed = true;
  for (StatementRecord* r = efp_context()->first; r; r = r->next) {
    RecordCopy copy;
    copy.name = r->name;
    while (!copy.name.empty() && (copy.name.back() == ' ' || copy.name.back() == '\0')) copy.name.pop_back();
    for (int b = 0; b < 64; ++b)
      if (r->flag(b)) copy.flags.push_back(b);
    for (int s = 0; s < r->slot_count; ++s) {
      OptionSlot& sl = r->slot(s);
      if (!sl.given) continue;
      std::vector<double> values;
      if (sl.type == 0) {
        // A data set slot holds a handle: only its presence counts.
        values.push_back(is_data_set_slot(copy.name, s) ? 1.0 : sl.value());
      } else {
        for (int i = 0; i < sl.count; ++i) {
          if (sl.type == kListNumbers)
            values.push_back(sl.doubles()[i]);
          else if (sl.type == kListCodes || sl.type == kListPositions || sl.type == kListVariables)
            values.push_back(sl.ints()[i]);
          else
            values.push_back(i);
        }
      }
      copy.slots[s] = values;
    }
    c.records.push_back(copy);
  }
  return true;
}

inline void capture_options(ChoiceRunContext* run) {
  StepCapture& c = capture();
  c.options_read = true;
  OptionsCopy& o = c.options;
  std::memcpy(static_cast<void*>(&o.run), run, sizeof *run);
  if (run->numeric_limits) o.limits = *run->numeric_limits;
  if (run->input_name) o.input_name = run->input_name;
  if (DiagnosticOptions* d = run->diagnostic_options) {
    o.diagnostics = *d;
    o.lags.assign(d->lags, d->lags + d->lag_count);
    o.percents.assign(d->percents, d->percents + d->percent_count);
    o.alphas.assign(d->alphas, d->alphas + d->alpha_count);
  }
  if (run->class_variables) o.classes.assign(run->class_variables, run->class_variables + run->class_variable_count);
}

// Runs the statements (the first is the PROC statement) as a KESTRAN step.
inline StepCapture run_kestran(const std::vector<std::string>& statements,
                               const std::map<std::string, std::string>& settings = {}) {
  capture() = StepCapture{};
  host::state().log.clear();
  host::state().macros.clear();
  for (const auto& [k, v] : settings) host::state().settings[k] = v;
  ch_stmt_set_reader_hook(&capture_records);
  ch_drv_set_session_hook(&capture_options);
  host::StepResult r = host::run_step(linked_kestproc(), "KESTRAN", statements);
  ch_stmt_set_reader_hook(nullptr);
  ch_drv_set_session_hook(nullptr);
  for (const auto& [k, v] : settings) host::state().settings.erase(k);
  StepCapture out = capture();
  out.code = r.code;
  out.log = host::state().log.lines();
  out.macros = host::state().macros;
  return out;
}

// A stage hook for tests of the statements: the group stops before its data are summarised, and
// the outputs across groups, which would have no group to write, are passed over.
inline int32_t stop_before_summary(const char* stage, ChoiceRunContext*, int32_t) {
  const std::string name = stage;
  if (name.rfind("pso_", 0) == 0 && name != "pso_save_group_result") return kChoiceStageSkip;
  return name == "out_print_model_info" ? -1 : 0;
}

// The cells of the last delivered table of that name (none: empty).
inline std::vector<std::vector<std::string>> last_table(const std::string& name) {
  const auto& tables = host::delivered_tables();
  for (auto it = tables.rbegin(); it != tables.rend(); ++it)
    if (it->name == name) return it->rows;
  return {};
}

// The text of a reference file under tests/choice/data.
inline std::string data_file(const std::string& name) {
  std::ifstream in(std::string(ZYL_TEST_DATA) + "/choice/data/" + name);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text;
}

// The rows of a reference CSV file under tests/choice/data, its header left out, split at commas.
inline std::vector<std::vector<std::string>> reference_rows(const std::string& name) {
  std::ifstream in(std::string(ZYL_TEST_DATA) + "/choice/data/" + name);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::string cell;
    for (char c : line) {
      if (c == ',') {
        cells.push_back(cell);
        cell.clear();
      } else {
        cell += c;
      }
    }
    cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

// The log as one text, for failure messages.
inline std::string joined(const std::vector<std::string>& log) {
  std::string s;
  for (const auto& l : log) s += l + "\n";
  return s;
}

}  // namespace zyl::test
