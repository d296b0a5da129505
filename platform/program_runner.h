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

// A data set that a program's steps name (DATA=, INPUT=, COVARIATES= and the OUT...= options),
// with the folder of its library as the LIBNAME statements before the step leave it.
struct NamedDataSet {
  std::string name;  // LIB.MEMBER
  std::string folder;
  std::string member;  // upper case
};
std::vector<NamedDataSet> program_data_sets(const std::string& text);
// The data set that `path` is or would become (the same file, or the name the data set's file
// takes in its folder), or nullptr.
const NamedDataSet* file_is_data_set(const std::string& path, const std::vector<NamedDataSet>& named);

}  // namespace zyl::host
