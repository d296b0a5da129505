// Copies of what the MODEL, RANDOM, RESTRICT and PREDDIST readers left in the
// run context, taken by the session hook while the step's run pool still lives.
#pragma once
#include <string>
#include <vector>

#include "records/kestran_model_spec.h"
#include "choice_harness.h"

namespace zyl::test {

struct RestrictCopy {
  int32_t relation;
  double rhs;
  std::string label;
  std::vector<std::pair<int32_t, double>> terms;  // (level, coefficient)
  std::vector<int32_t> effects;                   // the matched design effect of each term
};

struct ReadersCopy {
  bool seen = false;
  bool has_spec = false;
  ChoiceModelSpec spec{};
  std::vector<int32_t> nests;
  std::vector<double> init_values;
  std::vector<ChoiceRandomEffects> random;
  bool has_preddist = false;
  PreddistSpec preddist{};
  std::vector<int32_t> pred_variables;
  std::vector<RestrictCopy> restricts;
  std::vector<std::string> models;  // design models the levelization knows among the usual names
  bool has_levelization = false;
};

inline ReadersCopy& readers() {
  static ReadersCopy r;
  return r;
}

inline void capture_readers(ChoiceRunContext* run) {
  capture_options(run);
  ReadersCopy& c = readers();
  c = ReadersCopy{};
  c.seen = true;
  if (auto* s = run->model_spec) {
    c.has_spec = true;
    c.spec = *s;
    if (s->nest_of_alternative) c.nests.assign(s->nest_of_alternative, s->nest_of_alternative + s->nest_spec_count);
    if (s->init_values) c.init_values.assign(s->init_values, s->init_values + s->init_count);
  }
  if (auto* r = run->random_effects)
    c.random.assign(r, r + (run->random_statements > 0 ? run->random_statements : 0));
  if (auto* p = run->preddist_specs) {
    c.has_preddist = true;
    c.preddist = *p;
  }
  if (run->pred_variables) c.pred_variables.assign(run->pred_variables, run->pred_variables + run->pred_variable_count);
  if (auto* t = run->restrict_table) {
    for (int32_t i = 0; i < t->slot_count; ++i) {
      RestrictRecord* rec = t->slots[i];
      if (!rec) continue;
      RestrictCopy rc{rec->relation, rec->rhs, std::string(rec->label, static_cast<size_t>(rec->label_length)), {}, {}};
      for (RestrictTerm* term = rec->terms; term; term = term->next) {
        rc.terms.emplace_back(term->level, term->coefficient);
        rc.effects.push_back(term->effect_index);
      }
      c.restricts.push_back(rc);
    }
  }
  if (auto* lev = run->levelization) {
    c.has_levelization = true;
    for (const char16_t* name : {u"AnaModel1", u"StrCls", u"RandEf", u"SubEf", u"RandMeanEf"}) {
      int32_t n = 0;
      while (name[n]) ++n;
      if (lev->ops->find_model && lev->ops->find_model(lev, name, n)) {
        std::string s;
        for (int32_t i = 0; i < n; ++i) s += static_cast<char>(name[i]);
        c.models.push_back(s);
      }
    }
  }
}

// Runs the statements as a KESTRAN step with the readers' records captured.
inline StepCapture run_readers(const std::vector<std::string>& statements) {
  readers() = ReadersCopy{};
  capture() = StepCapture{};
  host::state().log.clear();
  ch_drv_set_session_hook(&capture_readers);
  host::StepResult r = host::run_step(linked_kestproc(), "KESTRAN", statements);
  ch_drv_set_session_hook(nullptr);
  StepCapture out = capture();
  out.code = r.code;
  out.log = host::state().log.lines();
  return out;
}

}  // namespace zyl::test
