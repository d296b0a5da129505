// Runs ZORVEL steps and keeps the effects their parse made, copied while the step still runs: per
// statement and effect slot the EffectNodes in order (names, variables by name, node identity), the
// whole effect chain, and the PROC statement's continuous and CLASS lists.
#pragma once
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/abi/variables.h"
#include "parse_capture.h"

namespace zyl::test {

struct EffectView {
  std::string name;
  std::vector<std::string> continuous, crossed, nested;  // variable names, in list order
  std::vector<int32_t> continuous_positions, crossed_positions, nested_positions;
  const void* node = nullptr;

  // The variables joined by "*", nested ones in parentheses, without any shortening of names.
  std::string shape() const {
    std::string s;
    for (const auto* list : {&continuous, &crossed})
      for (const auto& v : *list) s += (s.empty() ? "" : "*") + v;
    if (!nested.empty()) {
      s += "(";
      for (size_t i = 0; i < nested.size(); ++i) s += (i ? "*" : "") + nested[i];
      s += ")";
    }
    return s;
  }
};

struct EffectRun {
  ParseResult parse;
  std::map<std::pair<std::string, int>, std::vector<EffectView>> slots;  // (statement, slot) -> effects
  std::vector<EffectView> chain;                 // from the first effect of the MODEL statement's list
  std::vector<std::string> continuous, classes;  // PROC slots 1 and 2 by name

  const std::vector<EffectView>& effects(const std::string& statement, int slot = 1) const {
    static const std::vector<EffectView> none;
    auto it = slots.find({statement, slot});
    return it == slots.end() ? none : it->second;
  }
  std::vector<std::string> names(const std::string& statement, int slot = 1) const {
    std::vector<std::string> out;
    for (const auto& e : effects(statement, slot)) out.push_back(e.name);
    return out;
  }
  std::vector<std::string> shapes(const std::string& statement, int slot = 1) const {
    std::vector<std::string> out;
    for (const auto& e : effects(statement, slot)) out.push_back(e.shape());
    return out;
  }
  std::vector<std::string> chain_names() const {
    std::vector<std::string> out;
    for (const auto& e : chain) out.push_back(e.name);
    return out;
  }
};

inline EffectRun& effect_target() {
  static EffectRun r;
  return r;
}
// Runs inside the step after the effects were copied (for tests that drive the actions themselves).
inline std::function<void(RunContext*)>& effect_extra() {
  static std::function<void(RunContext*)> f;
  return f;
}

inline std::string variable_name(RunContext* run, int32_t number) {
  HostVariableDescriptor* d = nullptr;
  if (host_var_info(run->input_data, number, &d) != 0 || !d) return "#" + std::to_string(number);
  return std::string(d->name, static_cast<size_t>(d->name_length));
}

inline std::vector<std::string> slot_names(RunContext* run, const OptionSlot& slot) {
  std::vector<std::string> out;
  for (int32_t i = 0; slot.given && i < slot.count; ++i) out.push_back(variable_name(run, slot.ints()[i]));
  return out;
}

inline EffectView view_of(RunContext* run, const EffectNode* e, const OptionSlot& slot1, const OptionSlot& slot2) {
  EffectView v;
  v.node = e;
  v.name = e->name ? std::string(e->name, static_cast<size_t>(e->name_length)) : "";
  auto names = [&](const int32_t* list, int32_t count, const OptionSlot& slot, std::vector<std::string>& out,
                   std::vector<int32_t>& positions) {
    for (int32_t i = 0; i < count; ++i) {
      positions.push_back(list[i]);
      out.push_back(list[i] >= 0 && list[i] < slot.count ? variable_name(run, slot.ints()[list[i]]) : "?");
    }
  };
  names(e->continuous, e->continuous_count, slot1, v.continuous, v.continuous_positions);
  names(e->crossed, e->crossed_count, slot2, v.crossed, v.crossed_positions);
  names(e->nested, e->nested_count, slot2, v.nested, v.nested_positions);
  return v;
}

inline void capture_effects(RunContext* run) {
  capture_parse(run);
  EffectRun& out = effect_target();
  ParseContext* ctx = efp_context();
  StatementRecord* proc = ctx->first;
  const OptionSlot& slot1 = proc->slot(1);
  const OptionSlot& slot2 = proc->slot(2);
  out.continuous = slot_names(run, slot1);
  out.classes = slot_names(run, slot2);
  const EffectNode* head = nullptr;
  for (StatementRecord* r = ctx->first; r; r = r->next) {
    std::string name = r->name;
    while (!name.empty() && name.back() == ' ') name.pop_back();
    for (int s = 0; r->block && s < r->slot_count; ++s) {
      OptionSlot& sl = r->slot(s);
      if (!sl.given || sl.type != kListEffects) continue;
      auto& list = out.slots[{name, s}];
      for (int32_t i = 0; i < sl.count; ++i) {
        auto* e = static_cast<EffectNode**>(sl.elements)[i];
        list.push_back(view_of(run, e, slot1, slot2));
        if (!head && name == "MODEL" && s == 1) head = e;
      }
    }
  }
  for (const EffectNode* e = head; e; e = e->next) out.chain.push_back(view_of(run, e, slot1, slot2));
  if (effect_extra()) effect_extra()(run);
}

// The effects are kept before the MODEL readers run, which are skipped: these steps check what the
// effect parser made, not what the readers make of it.
inline bool capture_effects_before_readers(RunContext* run, ParsePass*) {
  capture_effects(run);
  return false;
}

// Runs the statements (no DEBUG unless given) and keeps their effects.
inline EffectRun run_effects(const std::vector<std::string>& statements, const std::string& debug = "",
                             std::function<void(RunContext*)> extra = {}) {
  effect_target() = EffectRun{};
  effect_extra() = std::move(extra);
  capture_target() = ParseResult{};
  host::state().log.clear();
  if (debug.empty()) {
    host::state().settings.erase("OPTION.DEBUG");
  } else {
    host::state().settings["OPTION.DEBUG"] = debug;
  }
  stmt_set_reader_hook(&capture_effects_before_readers);
  drv_set_session_hook(&end_after_session);
  host::StepResult r = run_zorvel(statements);
  drv_set_session_hook(nullptr);
  stmt_set_reader_hook(nullptr);
  effect_extra() = nullptr;
  host::state().settings.erase("OPTION.DEBUG");
  EffectRun out = effect_target();
  out.parse = capture_target();
  out.parse.code = r.code;
  out.parse.log = host::state().log.lines();
  return out;
}

}  // namespace zyl::test
