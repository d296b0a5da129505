// The R side of the model, from a REPEATED statement or a RANDOM statement with RESIDUAL: the
// RepeatedSpec and the levelization models RepeatEf, SubEfRepeat and GrpEfRepeat.
#include <cstring>

#include "host/binding.h"
#include "host/host_api.h"
#include "host/parse_support.h"
#include "shell/read_model_lev.h"
#include "shell/statement_parse.h"

namespace zyl {

namespace {

constexpr int kSlotEffects = 1;
constexpr int kSlotSubject = 2;
constexpr int kSlotGroup = 3;
constexpr int kRandomFlagResidual = 14;

// Where the two statements keep what the R side reads.
struct Layout {
  const char* statement;    // for messages 23 and 74
  const char* effect_text;  // for message 56
  int32_t order_message;
  int flag_r, flag_rcorr, flag_prior;
  int slot_kind;
  int igamma_shape, igamma_scale, iwishart_df, iwishart_scale;
  int nuts[4];
  bool residual;
};
// Both tables are filled by position, so a member added to Layout needs a value at the same place
// in kRepeated and in kResidual. The two statements keep the same options under different numbers:
// the prior's kind is in slot 10 for REPEATED and in slot 29 for RANDOM.
const Layout kRepeated{"REPEATED", "REPEATED statement", 42, 1, 2, 6, 10, 11, 12, 13, 14, {5, 6, 8, 9}, false};
const Layout kResidual{
    "RANDOM", "RANDOM statement with the RESIDUAL option", 41, 15, 16, 17, 29, 8, 9, 10, 11, {23, 24, 26, 27}, true};

void spec_error(RunContext* run) { raise_code(run, STEP_SPEC_ERROR); }

// One R-side statement into the record; false when the reader stops.
bool read_statement(RunContext* run, StatementRecord* s, RepeatedSpec* r, const Layout& l) {
  MessagePlace place{s};
  r->effect_count = rdr_count(s, kSlotEffects);
  // The pointer stays null for an empty list. The count checks further down must therefore come
  // before the first use of effects[0].
  r->effects = r->effect_count ? static_cast<EffectNode**>(s->slot(kSlotEffects).elements) : nullptr;
  bool fa_error = false;
  if (!rdr_covariance_type(s, &r->cov_type, &r->cov_order, &r->type_variant, &fa_error)) {
    host_issue_message(kGroupZorvel, l.order_message);
    spec_error(run);
    return false;
  }
  // Unlike the failed read above, this error does not stop the reader. The code is raised and the
  // rest of the statement is still checked, so further errors in it are reported in the same run.
  if (fa_error) {
    host_issue_message(kGroupZorvel, l.order_message);
    spec_error(run);
  }
  r->print_r = s->flag(l.flag_r);
  r->print_rcorr = s->flag(l.flag_rcorr);
  if (r->effect_count == 0) {
    host_issue_message(kGroupZorvel, 53);
    spec_error(run);
    return false;
  }
  if (r->effect_count > 1) {
    host_issue_message(kGroupZorvel, 55);
    spec_error(run);
    return false;
  }
  if (r->effects[0]->continuous_count > 0) {
    host_issue_message(kGroupZorvel, 56, l.effect_text);
    spec_error(run);
    return false;
  }

  int32_t subjects = rdr_count(s, kSlotSubject);
  // Two or more subject effects end the step here instead of returning false, because the code
  // below handles just the cases of one and none.
  if (subjects > 1) {
    host_issue_message(kGroupZorvel, 163, "SUBJECT=");
    host_end_step(STEP_SYNTAX_ERROR, 0);
  }
  if (subjects == 1) {
    r->subject_effect = rdr_effect(s, kSlotSubject, 0);
    if (r->subject_effect->continuous_count > 0) {
      MessagePlace at{&s->slot(kSlotSubject)};
      host_issue_message(kGroupZorvel, 23, "SUBJECT=", l.statement);
      spec_error(run);
      return false;
    }
  } else {
    // Without SUBJECT= the count itself tells the statements apart: -1 for RANDOM with RESIDUAL, 0
    // for REPEATED. The value stays, since build_models replaces it only when there is a subject
    // effect.
    r->subject_var_count = l.residual ? -1 : 0;
  }
  int32_t groups = rdr_count(s, kSlotGroup);
  if (groups > 1) {
    host_issue_message(kGroupZorvel, 163, "GROUP=");
    host_end_step(STEP_SYNTAX_ERROR, 0);
  }
  if (groups == 1) {
    // GROUP= is accepted only together with SUBJECT=. This test comes before the effect is stored,
    // so a group effect in the record implies a subject effect.
    if (subjects == 0) {
      host_issue_message(kGroupZorvel, 74, l.statement);
      spec_error(run);
      return false;
    }
    r->group_effect = rdr_effect(s, kSlotGroup, 0);
    if (r->group_effect->continuous_count > 0) {
      MessagePlace at{&s->slot(kSlotGroup)};
      host_issue_message(kGroupZorvel, 23, "GROUP=", l.statement);
      spec_error(run);
      return false;
    }
  }

  r->cov_prior_given = s->flag(l.flag_prior);
  // The default prior follows the covariance type. kCovUn with order 0 gives the inverse Wishart,
  // kCovUn with order 1 gives the inverse gamma, and every other type gives the inverse gamma
  // whatever its order.
  int32_t fallback = r->cov_type == kCovUn && r->cov_order != 1 ? kCovPriorIWishart : kCovPriorIGamma;
  r->cov_prior_kind = rdr_given(s, l.slot_kind) ? rdr_int(s->slot(l.slot_kind).value()) : fallback;
  // A kind that is neither of the two is replaced by the default, so the else branch below can
  // take anything but inverse gamma as inverse Wishart. Only the RESIDUAL form sends a message
  // about it.
  if (r->cov_prior_kind != kCovPriorIWishart && r->cov_prior_kind != kCovPriorIGamma) {
    if (l.residual) host_issue_message(kGroupZorvel, 92);
    r->cov_prior_kind = fallback;
  }
  // p1 and p2 have no meaning without the kind: they are shape and scale for the inverse gamma,
  // degrees of freedom and scale for the inverse Wishart.
  if (r->cov_prior_kind == kCovPriorIGamma) {
    r->cov_prior_p1 = rdr_value(s, l.igamma_shape, 0);
    r->cov_prior_p2 = rdr_value(s, l.igamma_scale, 0);
  } else {
    r->cov_prior_p1 = rdr_value(s, l.iwishart_df, 0);
    r->cov_prior_p2 = rdr_value(s, l.iwishart_scale, 0);
  }
  if (!rdr_check_cov_prior(run, r->cov_prior_kind, r->cov_prior_p1, r->cov_prior_p2)) return false;
  rdr_nuts(s, l.nuts[0], l.nuts[1], l.nuts[2], l.nuts[3], &r->nuts_ntu, &r->nuts_maxheight, &r->nuts_delta,
           &r->nuts_stepsize);
  return true;
}

// Hands the current record in and stores whatever comes back, also a null. Callers must go on with
// the returned pointer, and a later R-side statement takes over the same field.
RepeatedSpec* fresh_record(RunContext* run, ModelSpec* spec) {
  spec->repeated_spec = rdr_take_n<RepeatedSpec>(run, spec->repeated_spec, 1);
  return spec->repeated_spec;
}

// Each model goes through create, add effect and end, in that order. The first failure returns at
// once and leaves the models after it unbuilt.
void build_models(RunContext* run, ParsePass* pass, RepeatedSpec* r) {
  uint8_t options[kLevOptionBytes];
  rdr_model_options(pass, options, kLevOptNoIntercept, kLevOptOwnCoding, 0);
  r->repeat_model = rdr_create_model(run, u"RepeatEf", -1, options);
  if (!r->repeat_model || !rdr_add_effect(run, pass, r->repeat_model, r->effects[0]) ||
      !rdr_end_model(run, r->repeat_model))
    return;
  if (r->subject_effect) {
    // This replaces the 0 or -1 that read_statement left in subject_var_count with the real number
    // of variables.
    if (!rdr_effect_variables(run, pass, r->subject_effect, r->subject_vars, &r->subject_vars, &r->subject_var_count))
      return;
    r->sub_repeat_model = rdr_create_model(run, u"SubEfRepeat", -1, options);
    if (!r->sub_repeat_model || !rdr_add_effect(run, pass, r->sub_repeat_model, r->subject_effect) ||
        !rdr_end_model(run, r->sub_repeat_model))
      return;
  }
  if (r->group_effect) {
    r->grp_repeat_model = rdr_create_model(run, u"GrpEfRepeat", -1, options);
    if (!r->grp_repeat_model || !rdr_add_effect(run, pass, r->grp_repeat_model, r->group_effect)) return;
    if (!rdr_end_model(run, r->grp_repeat_model)) return;
  }
}

}  // namespace

void stmt_read_repeated(RunContext* run, ParsePass* pass) {
  rdr_check_bridge();
  ModelSpec* spec = run->model_spec;
  if (!spec) return;
  int32_t rside = 0;
  for (int32_t k = 0; StatementRecord* s = rdr_statement("REPEATED", k); ++k) {
    RepeatedSpec* r = fresh_record(run, spec);
    if (!r) return;
    rside += 1;
    if (!read_statement(run, s, r, kRepeated)) return;
  }
  for (int32_t k = 0; StatementRecord* s = rdr_statement("RANDOM", k); ++k) {
    if (!s->flag(kRandomFlagResidual)) continue;
    // The counter covers both statement kinds, so this refuses RESIDUAL after a REPEATED statement
    // and also a second RANDOM statement with RESIDUAL.
    if (rside > 0) {
      host_issue_message(kGroupZorvel, 51);
      spec_error(run);
      return;
    }
    if (!spec->conjugate_normal) {
      host_issue_message(kGroupZorvel, 59);
      raise_code(run, STEP_WARNING);
      return;
    }
    RepeatedSpec* r = fresh_record(run, spec);
    if (!r) return;
    rside += 1;
    if (!read_statement(run, s, r, kResidual)) return;
  }
  // Models are built only for exactly one R-side statement and only while no code above a warning
  // has been raised, which also covers errors that let the reading go on.
  if (rside == 1 && run->highest_code <= STEP_WARNING) build_models(run, pass, spec->repeated_spec);
}

}  // namespace zyl
