// Runs ZORVEL steps through the statement readers and keeps what they made: the response, the model
// with its priors, the RANDOM and REPEATED records, the run's fields and the levelization's models.
// Before the readers run, a step can be given the CLASS options and TRUNCATE length that the PROC
// reader makes (in their place), and a thread count where the PROC reader left none.
#pragma once
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "host/host_api.h"
#include "platform/ext_vxlev_impl.h"
#include "platform/formatter.h"
#include "design/design_state.h"
#include "host/effect_parser.h"
#include "records/zorvel_model_spec.h"
#include "records/run_options.h"
#include "records/zorvel_run_context.h"
#include "shell/session.h"
#include "shell/statement_parse.h"
#include "step_harness.h"

namespace zyl::test {

// CLASS options as the PROC reader makes them; given, they take the place of the reader's.
struct ClassOption {
  int32_t order = 'M';
  int32_t coding = 0;
  int32_t ref_kind = -2;
  // Left empty, it gives the option record a null ref_text rather than a pointer to an empty
  // string.
  std::string ref;
  bool descending = false;
  bool missing = false;
};

// An optional left unset, or an empty class_options, leaves what the PROC reader made untouched.
struct StepSetup {
  std::vector<ClassOption> class_options;  // one per CLASS variable
  // Applied only when the parse found at least one CLASS variable.
  std::optional<int32_t> class_truncate;
  // Fills in a zero thread count only; a count already in the run wins over this one.
  std::optional<int32_t> nthreads;
  // The BY groups run through the model stage; otherwise the step ends after the readers.
  bool run_groups = false;
};

struct EffectSeen {
  std::string name;
  std::vector<std::string> vars;
  int32_t crossed = 0;
};
struct ModelSeen {
  std::string name;
  // The size matches the literal 9 in after_parse's memcpy, so the two change together.
  uint8_t options[9] = {};
  std::string response, trials, offset;
  std::vector<EffectSeen> effects;
  bool ended = false;
};

// spec is a member-wise copy whose pointers still lead to the step's own data. The strings and
// vectors beside it are real copies, so checks made after the step should read those.
struct RandomSeen {
  RandomEffectSpec spec{};
  std::string rand_model, sub_model, grp_model;
  std::vector<int32_t> subject_vars;
  std::vector<double> init_values, monitor_list;
};
struct RepeatedSeen {
  RepeatedSpec spec{};
  std::string repeat_model, sub_model, grp_model;
  std::vector<int32_t> subject_vars;
};

struct ReadResult {
  int32_t code = -1;
  // Set by after_parse, so it stays false when the step ends before the session hook is called.
  bool read = false;  // the step got past its statement parse
  std::vector<std::string> log;
  bool has_response = false;
  ResponseSpec response{};
  std::string event_text, ref_text;
  bool has_model = false;
  // A shallow copy like the specs below: its plain fields can be read at any time, while its
  // arrays belong to the run. init_values and randoms hold the copied contents.
  ModelSpec model{};
  std::vector<double> init_values;
  std::vector<RandomSeen> randoms;
  bool has_repeated = false;
  RepeatedSeen repeated;
  std::vector<int32_t> class_vars;
  int32_t random_statements = 0, subject_statement_count = 0, group_statement_count = 0, nthreads = 0;
  uint8_t subjects_differ = 0, subject_partition = 0;
  std::string singularity_model;
  bool design_state = false, random_design_state = false;
  int32_t design_effects = 0, random_design_effects = 0;
  std::vector<ModelSeen> models;

  bool logged(const std::string& text) const {
    for (const auto& l : log)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  // Counts matching lines, not matches: a line that holds the text twice adds one.
  int count_logged(const std::string& text) const {
    int n = 0;
    for (const auto& l : log)
      if (l.find(text) != std::string::npos) ++n;
    return n;
  }
  // Gives the first model of that name, or null. The pointer leads into models, so the ReadResult
  // must be kept in a variable for as long as the pointer is used.
  const ModelSeen* model_named(const std::string& name) const {
    for (const auto& m : models)
      if (m.name == name) return &m;
    return nullptr;
  }
  std::vector<std::string> model_names() const {
    std::vector<std::string> out;
    for (const auto& m : models) out.push_back(m.name);
    return out;
  }
};

namespace detail {

// The hooks are plain functions that receive no test data, so read_step hands them the set-up, and
// gets the result back, through this shared object. It also owns the class options and reference
// texts that the run points to while the step goes on.
struct Harness {
  StepSetup setup;
  ReadResult result;
  std::vector<ClassVariableOptions> options;
  // A deque, because growing it at the end leaves earlier strings where they are. In a vector, a
  // reallocation could move a short string's characters and leave an earlier ref_text dangling.
  std::deque<std::string> ref_texts;
};

inline Harness& harness() {
  static Harness h;
  return h;
}

// Returning true lets the statement readers go on with the changed values; returning false would
// skip them.
inline bool before_readers(RunContext* run, ParsePass* pass) {
  Harness& h = harness();
  if (h.setup.nthreads && run->nthreads == 0) run->nthreads = *h.setup.nthreads;
  if (h.setup.class_truncate && pass->class_var_count > 0) pass->class_truncate = *h.setup.class_truncate;
  if (!h.setup.class_options.empty()) {
    for (const ClassOption& o : h.setup.class_options) {
      // The values are positional and must follow the field order of ClassVariableOptions.
      ClassVariableOptions c{o.order, o.coding, o.missing ? 1 : 0, nullptr, o.ref_kind, o.descending ? 1 : 0, -1, -1};
      if (!o.ref.empty()) c.ref_text = h.ref_texts.emplace_back(o.ref).data();
      h.options.push_back(c);
    }
    // Taken only after the loop, since push_back may move the array. Two options given make
    // class_count 2, whatever the reader had counted.
    run->class_options = h.options.data();
    run->class_count = static_cast<int32_t>(h.options.size());
  }
  return true;
}

// A model that was not made reads as an empty name, so checks can compare names without testing
// for null.
inline std::string model_name(const LevModelRecord* m) { return m ? host::utf16_to_utf8(m->name, m->name_length) : ""; }

// Runs as the session hook, while the run's records can still be read, and copies them into the
// shared result.
inline void after_parse(RunContext* run) {
  ReadResult& r = harness().result;
  r.read = true;
  if (run->response_count > 0) {
    r.has_response = true;
    // Keeps the first response only, even if response_count is larger.
    r.response = *run->responses;
    // The texts are copied by their stored lengths, so no terminating zero is relied on.
    if (r.response.event_text) r.event_text.assign(r.response.event_text, static_cast<size_t>(r.response.event_len));
    if (r.response.ref_text) r.ref_text.assign(r.response.ref_text, static_cast<size_t>(r.response.ref_len));
  }
  if (ModelSpec* m = run->model_spec) {
    r.has_model = true;
    r.model = *m;
    if (m->init_values) r.init_values.assign(m->init_values, m->init_values + m->init_count);
    for (int32_t i = 0; i < m->random_count; ++i) {
      RandomEffectSpec* s = m->random_specs[i];
      RandomSeen seen;
      seen.spec = *s;
      seen.rand_model = model_name(s->rand_model);
      seen.sub_model = model_name(s->sub_model);
      seen.grp_model = model_name(s->grp_model);
      if (s->subject_vars) seen.subject_vars.assign(s->subject_vars, s->subject_vars + s->subject_var_count);
      if (s->init_values) seen.init_values.assign(s->init_values, s->init_values + s->init_count);
      if (s->monitor_list) seen.monitor_list.assign(s->monitor_list, s->monitor_list + s->monitor_count);
      r.randoms.push_back(seen);
    }
    if (RepeatedSpec* s = m->repeated_spec) {
      r.has_repeated = true;
      r.repeated.spec = *s;
      r.repeated.repeat_model = model_name(s->repeat_model);
      r.repeated.sub_model = model_name(s->sub_repeat_model);
      r.repeated.grp_model = model_name(s->grp_repeat_model);
      if (s->subject_vars && s->subject_var_count > 0)
        r.repeated.subject_vars.assign(s->subject_vars, s->subject_vars + s->subject_var_count);
    }
  }
  r.random_statements = run->random_statements;
  r.subject_statement_count = run->subject_statement_count;
  r.group_statement_count = run->group_statement_count;
  r.nthreads = run->nthreads;
  r.subjects_differ = run->subjects_differ;
  r.subject_partition = run->subject_partition;
  r.singularity_model = model_name(run->singularity_model);
  r.design_state = run->design_state != nullptr;
  r.random_design_state = run->random_design_state != nullptr;
  if (run->design_state) r.design_effects = run->design_state->effect_count;
  if (run->random_design_state) r.random_design_effects = run->random_design_state->effect_count;
  if (host::LevImpl* lev = host::lev_impl(run->levelization)) {
    // A variable with the class role is listed as it is; one with the response role is listed only
    // if it was levelized. Numbers follow the levelization's variable order, not the CLASS
    // statement's.
    for (const auto& v : lev->vars)
      if (v->roles & (1u << kLevRoleClass) || (v->roles & (1u << kLevRoleResponse) && v->levelized))
        r.class_vars.push_back(v->number);
    for (const auto& m : lev->models) {
      ModelSeen seen;
      seen.name = host::utf16_to_utf8(m->name.data(), static_cast<long>(m->name.size()));
      std::memcpy(seen.options, m->abi.options, 9);
      if (m->response) seen.response = m->response->name;
      if (m->trials) seen.trials = m->trials->name;
      if (m->offset) seen.offset = m->offset->name;
      seen.ended = m->ended;
      for (const auto& e : m->effects) {
        EffectSeen es{e.name, {}, e.crossed_count};
        for (const auto* v : e.vars) es.vars.push_back(v->name);
        seen.effects.push_back(es);
      }
      r.models.push_back(seen);
    }
  }
  // These steps check the readers; the model stage has tests of its own.
  if (!harness().setup.run_groups) host_end_step(run->highest_code, 0);
}

}  // namespace detail

// Runs the statements (the PROC statement first) with the set-up; DEBUG is set when given.
inline ReadResult read_step(const std::vector<std::string>& statements, StepSetup setup = {},
                            const std::string& debug = "") {
  detail::Harness& h = detail::harness();
  // Replaces everything an earlier step left, so the hooks never append to old options, texts or
  // results.
  h = detail::Harness{};
  h.setup = std::move(setup);
  host::state().log.clear();
  if (!debug.empty()) host::state().settings["OPTION.DEBUG"] = debug;
  // Both hooks are in place only around run_zorvel and are cleared afterwards, so later steps in
  // the same process run without them.
  stmt_set_reader_hook(&detail::before_readers);
  drv_set_session_hook(&detail::after_parse);
  host::StepResult step = run_zorvel(statements);
  drv_set_session_hook(nullptr);
  stmt_set_reader_hook(nullptr);
  // Erased even when this call did not set it, so a debug setting never carries over to the next
  // step.
  host::state().settings.erase("OPTION.DEBUG");
  ReadResult out = h.result;
  // Code and log come from the finished step, not from the hook, so they are filled in even if the
  // parse failed and read is false. The log also holds lines written after after_parse copied the
  // records.
  out.code = step.code;
  out.log = host::state().log.lines();
  return out;
}

}  // namespace zyl::test
