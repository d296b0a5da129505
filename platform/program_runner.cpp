#include "platform/program_runner.h"

#include "platform/data_sets.h"
#include "platform/host_state.h"
#include "platform/modules.h"
#include "platform/program.h"
#include "platform/step.h"

namespace zyl::host {

ProgramOutcome run_program(const std::string& text) {
  HostState& host = state();
  ProgramOutcome outcome;
  for (const ProgramItem& item : read_program(text)) {
    switch (item.kind) {
      case ItemKind::Libname: {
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

}  // namespace zyl::host
