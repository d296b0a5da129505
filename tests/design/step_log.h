// A ZORVEL step run inside the stand-in host under a DEBUG= setting, with the log it wrote.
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
  // The lines that start with `prefix`, without it.
  std::vector<std::string> lines(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : log)
      if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
    return out;
  }
  // Lines of a dump "KEY: ..." that go on with `prefix`, without "KEY: ".
  std::vector<std::string> dump(const std::string& key, const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : lines(key + ": "))
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
};

// Runs the step with OPTION.DEBUG set to `debug` (none when empty); expects no pool left behind.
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
