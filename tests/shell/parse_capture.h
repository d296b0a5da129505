// Runs ZORVEL steps and keeps what their parse left: the statement records with their flags and
// option slots, copied while the step still runs, and the parser's trace lines.
#pragma once
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "host/host_api.h"
#include "host/effect_parser.h"
#include "records/zorvel_run_context.h"
#include "shell/session.h"
#include "shell/statement_parse.h"
#include "step_harness.h"

namespace zyl::test {

struct SlotCopy {
  int type = 0;
  int count = 0;
  double value = 0;
  void* handle = nullptr;
  std::vector<int32_t> ints;
  std::vector<double> numbers;
  std::vector<std::string> texts;
};

struct RecordCopy {
  std::string name;
  std::vector<int> flags;
  std::map<int, SlotCopy> slots;  // given slots only

  bool has(int s) const { return slots.count(s) != 0; }
  const SlotCopy& slot(int s) const { return slots.at(s); }
  bool flag(int b) const {
    for (int f : flags)
      if (f == b) return true;
    return false;
  }
};

struct ParseResult {
  int32_t code = -1;
  bool parsed = false;  // the step got past its parse
  std::vector<RecordCopy> records;
  void* input_data = nullptr;
  int32_t model_statements = 0, class_statements = 0, random_statements = 0, repeated_statements = 0,
          estimate_statements = 0, by_count = 0;
  std::vector<int32_t> by_vars;
  std::string input_name;
  std::vector<std::string> log;

  const RecordCopy& record(const std::string& name, int nth = 0) const {
    for (const auto& r : records)
      if (r.name == name && nth-- == 0) return r;
    static RecordCopy none;
    return none;
  }
  size_t count(const std::string& text) const {
    size_t n = 0;
    for (const auto& l : log)
      if (l.find(text) != std::string::npos) ++n;
    return n;
  }
  // Matches with and without the file position that the host adds to an effect action's errors.
  bool logged(const std::string& text) const {
    for (const auto& l : log)
      if (l.find(text) != std::string::npos || without_position(l).find(text) != std::string::npos) return true;
    return false;
  }
  // The line less its " (line L, column C)".
  static std::string without_position(const std::string& line) {
    size_t at = line.find(" (line ");
    if (at == std::string::npos) return line;
    size_t end = line.find(')', at);
    if (end == std::string::npos || line.find(", column ", at) > end) return line;
    return line.substr(0, at) + line.substr(end + 1);
  }
  // The effect actions of the trace, "a" or "a(arg)" for a non-zero argument, per statement.
  std::vector<std::string> effect_actions(int statement) const {
    std::vector<std::string> out;
    int current = 0;
    for (const auto& l : log) {
      if (l.rfind("SEM: statement ", 0) == 0) current = std::stoi(l.substr(15));
      if (current != statement || l.rfind("SEM: effect action ", 0) != 0) continue;
      int a = 0, arg = 0;
      std::sscanf(l.c_str(), "SEM: effect action %d (%d)", &a, &arg);
      out.push_back(arg ? std::to_string(a) + "(" + std::to_string(arg) + ")" : std::to_string(a));
    }
    return out;
  }
};

inline ParseResult& capture_target() {
  static ParseResult r;
  return r;
}

inline void capture_parse(RunContext* run) {
  ParseResult& out = capture_target();
  out.parsed = true;
  ParseContext* ctx = efp_context();
  for (StatementRecord* r = ctx->first; r; r = r->next) {
    RecordCopy c;
    c.name = r->name;
    while (!c.name.empty() && c.name.back() == ' ') c.name.pop_back();
    for (int b = 0; b < 64; ++b)
      if (r->flag(b)) c.flags.push_back(b);
    for (int s = 0; s < r->slot_count; ++s) {
      OptionSlot& sl = r->slot(s);
      if (!sl.given) continue;
      SlotCopy sc;
      sc.type = sl.type;
      if (sl.type == 0) {
        sc.value = sl.value();
        sc.handle = sl.handle();
      } else {
        sc.count = sl.count;
        for (int i = 0; i < sl.count; ++i) {
          if (sl.type == kListNumbers) sc.numbers.push_back(sl.doubles()[i]);
          if (sl.type == kListTexts) {
            int32_t length = 0;
            char* text = host_list_text(&sl, i, &length);
            sc.texts.push_back(text ? std::string(text, static_cast<size_t>(length)) : "?");
          }
          if (sl.type == kListCodes || sl.type == kListPositions || sl.type == kListVariables)
            sc.ints.push_back(sl.ints()[i]);
        }
      }
      c.slots[s] = sc;
    }
    out.records.push_back(c);
  }
  out.input_data = run->input_data;
  out.model_statements = run->model_statements;
  out.class_statements = run->class_statements;
  out.random_statements = run->random_statements;
  out.repeated_statements = run->repeated_statements;
  out.estimate_statements = run->estimate_statements;
  out.by_count = run->by_count;
  for (int i = 0; i < run->by_count; ++i) out.by_vars.push_back(run->by_vars[i]);
  out.input_name = run->input_name ? run->input_name : "";
}

// Captures what the parse left before the MODEL readers run, and skips them: these steps check the
// statements' records, not what the readers make of them.
inline bool capture_before_readers(RunContext* run, ParsePass*) {
  capture_parse(run);
  return false;
}

// With the readers skipped there is no model to set up: the step ends after the session with the
// parse's code.
inline void end_after_session(RunContext* run) { host_end_step(run->highest_code, 0); }

// Runs the statements as a ZORVEL step (DEBUG=SEM unless `debug` says otherwise).
inline ParseResult parse_step(const std::vector<std::string>& statements, const std::string& debug = "SEM") {
  capture_target() = ParseResult{};
  host::state().log.clear();
  if (debug.empty()) {
    host::state().settings.erase("OPTION.DEBUG");
  } else {
    host::state().settings["OPTION.DEBUG"] = debug;
  }
  stmt_set_reader_hook(&capture_before_readers);
  drv_set_session_hook(&end_after_session);
  host::StepResult r = run_zorvel(statements);
  drv_set_session_hook(nullptr);
  stmt_set_reader_hook(nullptr);
  host::state().settings.erase("OPTION.DEBUG");
  ParseResult out = capture_target();
  out.code = r.code;
  out.log = host::state().log.lines();
  return out;
}

}  // namespace zyl::test
