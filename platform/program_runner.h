// Runs a program: LIBNAME statements, %PUT lines and procedure steps, in order.
#pragma once
#include <string>
#include <vector>

namespace zyl::host {

struct ProgramOutcome {
  std::vector<int> step_codes;
  bool failed = false;  // a step ended above 4, or the program could not be read or run
  [[nodiscard]] int exit_status() const { return failed ? 2 : 0; }
};

ProgramOutcome run_program(const std::string& text);

}  // namespace zyl::host
