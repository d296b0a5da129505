/*
 * Runs a parsed program item by item against the shared host state, and separately works out which
 * data sets a program names. The runner sends LIBNAME, %PUT and step items to the library table,
 * the log and the module loader, and gathers step codes and a failure flag that stays set. The
 * second half reads the same items without running them, so a caller can compare an output path
 * with the named data sets.
 */
#include "platform/program_runner.h"

#include <sys/stat.h>

#include <cctype>
#include <filesystem>

#include "platform/data_sets.h"
#include "platform/host_state.h"
#include "platform/modules.h"
#include "platform/output_file.h"
#include "platform/program.h"
#include "platform/step.h"

namespace zyl::host {

ProgramOutcome run_program(const std::string& text) {
  HostState& host = state();
  ProgramOutcome outcome;
  for (const ProgramItem& item : read_program(text)) {
    switch (item.kind) {
      case ItemKind::Libname: {
        // The reader already found this statement bad, so its name and folder must not reach
        // assign. The run goes on with the next item.
        if (!item.message.empty()) {
          host.log.line(item.message);
          outcome.failed = true;
          break;
        }
        DsResult r = libraries().assign(item.name, item.dir);
        if (!r.ok()) {
          host.log.line(r.message);
          outcome.failed = true;
        } else {
          host.log.line("NOTE: Library " + item.name + " refers to " + item.dir + ".");
        }
        break;
      }
      case ItemKind::Put: {
        // References are resolved when the line's turn comes, so they see the macro values as the
        // items before it left them.
        MacroExpansion e = expand_macros(item.text, [&](std::string_view name) -> std::optional<std::string> {
          auto it = host.macros.find(std::string(name));
          if (it == host.macros.end()) return std::nullopt;
          return it->second;
        });
        for (const auto& w : e.warnings) host.log.line(w);
        host.log.line(e.text);
        break;
      }
      case ItemKind::Step: {
        std::string error;
        LoadedModule* module = module_for_procedure(item.proc, error);
        if (!module) {
          host.log.line(error);
          // A step that could not be loaded still adds a code, which keeps one entry in step_codes
          // for each step reached.
          outcome.step_codes.push_back(1012);
          outcome.failed = true;
          break;
        }
        std::vector<std::string> statements;
        std::vector<std::vector<SourcePosition>> where;
        for (const auto& s : item.statements) {
          statements.push_back(s.text);
          where.push_back(s.where);
        }
        StepResult r = run_step(*module, item.proc, statements, item.line, where);
        outcome.step_codes.push_back(r.code);
        // Code 4 still counts as success; 5 and above make exit_status() return 2.
        if (r.code > 4) outcome.failed = true;
        break;
      }
      case ItemKind::Unsupported:
        host.log.line(item.message);
        outcome.failed = true;
        break;
      case ItemKind::Error:
        host.log.line(item.message);
        outcome.failed = true;
        return outcome;
    }
  }
  return outcome;
}

namespace {

bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool names_data_set(const std::string& option) {
  return option == "DATA" || option == "INPUT" || option == "COVARIATES" || option == "PREDOUT" ||
         option.rfind("OUT", 0) == 0;
}

// Adds the data sets that one statement's options name; quoted texts are skipped.
void scan_statement(std::string_view text, const Libraries& libs, std::vector<NamedDataSet>& out) {
  // One pass looks for NAME = VALUE with optional blanks around the sign. In "out=post nmc=1000",
  // OUT is accepted and "post" parsed as a data set name, while NMC is passed over.
  size_t i = 0;
  auto blanks = [&] {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  };
  while (i < text.size()) {
    char c = text[i];
    if (c == '\'' || c == '"') {
      size_t close = text.find(c, i + 1);
      // Without a closing quote the rest of the statement counts as quoted.
      i = close == std::string_view::npos ? text.size() : close + 1;
      continue;
    }
    if (!is_name_char(c) || (i > 0 && is_name_char(text[i - 1]))) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < text.size() && is_name_char(text[i])) ++i;
    std::string option = upper_case(text.substr(start, i - start));
    blanks();
    if (i >= text.size() || text[i] != '=' || !names_data_set(option)) continue;
    ++i;
    blanks();
    size_t value = i;
    while (i < text.size() && (is_name_char(text[i]) || text[i] == '.')) ++i;
    DataSetName dsn;
    if (i == value || !parse_data_set_name(text.substr(value, i - value), dsn).ok()) continue;
    // A library with no folder at this point gives no entry.
    const std::string* folder = libs.folder(dsn.library);
    if (folder) out.push_back({dsn.library + "." + dsn.member, *folder, dsn.member});
  }
}

}  // namespace

std::vector<NamedDataSet> program_data_sets(const std::string& text) {
  // LIBNAME statements are applied to a copy, so this look ahead leaves the host's own libraries
  // as they were.
  Libraries libs = libraries();
  std::vector<NamedDataSet> named;
  for (const ProgramItem& item : read_program(text)) {
    if (item.kind == ItemKind::Libname && item.message.empty()) {
      (void)libs.assign(item.name, item.dir);
    } else if (item.kind == ItemKind::Step) {
      for (const Statement& s : item.statements) scan_statement(s.text, libs, named);
    }
  }
  return named;
}

const NamedDataSet* file_is_data_set(const std::string& path, const std::vector<NamedDataSet>& named) {
  namespace fs = std::filesystem;
  // Two tests are made per data set: folder plus file name, which also works for a file not yet
  // created, then device and inode, which find the same file under another name.
  std::error_code ec;
  fs::path where = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) where = fs::path(path);
  struct stat file {};
  const bool exists = ::stat(path.c_str(), &file) == 0;
  for (const NamedDataSet& ds : named) {
    // The data set's file is found by a case-blind match of MEMBER.csv in the folder, so a file
    // of any such spelling there is (or will be taken for) the data set.
    const std::string want = ds.member + ".CSV";
    fs::path parent = where.parent_path();
    if (same_file(parent.empty() ? "." : parent.string(), ds.folder) && equal_names(where.filename().string(), want))
      return &ds;
    if (!exists) continue;
    // An unreadable folder sets ec and ends the search of that folder without an exception.
    for (fs::directory_iterator it(ds.folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (!equal_names(it->path().filename().string(), want)) continue;
      struct stat other {};
      if (::stat(it->path().c_str(), &other) == 0 && other.st_dev == file.st_dev && other.st_ino == file.st_ino)
        return &ds;
    }
  }
  return nullptr;
}

}  // namespace zyl::host
