// A ZORVEL step run inside the stand-in host with DEBUG= dumps, and the log it left.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../shell/step_harness.h"

namespace zyl::test {

struct StepLog {
  int32_t code = 0;
  std::vector<std::string> log;
  bool logged(const std::string& text) const {
    for (const auto& l : log)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  // The lines of a dump ("DSG", "PAR") that start with `prefix` after "DSG: ", without that label.
  std::vector<std::string> lines(const std::string& kind, const std::string& prefix = "") const {
    std::vector<std::string> out;
    const std::string head = kind + ": ";
    for (const auto& l : log)
      if (l.rfind(head + prefix, 0) == 0) out.push_back(l.substr(head.size()));
    return out;
  }
};

// Runs the statements with OPTION.DEBUG set to `debug` (unset when empty); the step must leave no
// memory pool behind.
inline StepLog run_logged(const std::vector<std::string>& statements, const std::string& debug) {
  host::state().log.clear();
  if (debug.empty()) {
    host::state().settings.erase("OPTION.DEBUG");
  } else {
    host::state().settings["OPTION.DEBUG"] = debug;
  }
  host::StepResult r = run_zorvel(statements);
  StepLog s;
  s.code = r.code;
  s.log = host::state().log.lines();
  EXPECT_EQ(r.leaked_pools, 0u);
  return s;
}

}  // namespace zyl::test
