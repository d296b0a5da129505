// The MODEL statement: the fixed-effect model "AnaModel1" in the levelization instance, the design
// for the ESTIMATE rows, and the ModelSpec with the distribution, the link, the priors and the
// initial-value request; then the RANDOM and REPEATED readers and how the rows may be split over
// threads.
#include <cstring>

#include "design/design_state.h"
#include "host/binding.h"
#include "host/host_api.h"
#include "host/parse_support.h"
#include "shell/read_model_lev.h"
#include "shell/statement_parse.h"

namespace zyl {

namespace {

// MODEL statement slots and flags.
constexpr int kSlotEffects = 1;
// Slots and flags are numbered separately, so slot 4 (the link) and flag 4 (the offset) do not
// clash. The numbers have to agree with the statement's grammar.
constexpr int kSlotDist = 3;
constexpr int kSlotLink = 4;
constexpr int kSlotInitList = 16;
constexpr int kSlotPriorData = 17;
constexpr int kSlotRelVar = 18;
constexpr int kSlotVar = 19;
constexpr int kSlotGammaShape = 21;
constexpr int kSlotGammaIScale = 22;
constexpr int kSlotIGammaShape = 23;
constexpr int kSlotIGammaScale = 24;
constexpr int kFlagNoInt = 1;
constexpr int kFlagOffset = 4;
constexpr int kFlagInitRandom = 6;
constexpr int kFlagPriorMode = 7;
constexpr int kFlagPostMode = 8;
constexpr int kFlagPrintInit = 9;
constexpr int kFlagConstant = 10;
constexpr int kFlagNormal = 11;
constexpr int kFlagRelVar = 12;
constexpr int kFlagVar = 13;
constexpr int kFlagGamma = 15;
constexpr int kFlagImproper = 16;
constexpr int kFlagIGamma = 17;
constexpr int kFlagCoeffPrior = 18;
constexpr int kFlagScalePrior = 19;
constexpr int kFlagNoOutpost = 20;

// Only the first response is used; NULL means there is none, and the functions that take the
// result allow for that.
ResponseSpec* response_of(RunContext* run) {
  return run->response_count > 0 ? run->responses : nullptr;
}

// False for a missing response and for a numeric one that is levelized; both then get the defaults
// of a categorical response.
bool plain_numeric(const ResponseSpec* r) { return r && r->var && r->var->type == kVarNumeric && !r->levelized; }

// A response that is not plain numeric gets the logit whatever the distribution; only a plain
// numeric one takes the link that belongs to its distribution.
int32_t default_link(const ResponseSpec* r, int32_t dist) {
  if (!plain_numeric(r)) return kLinkLogit;
  return static_cast<int32_t>(default_link_code(dist));
}

// The fixed-effect model; NULL when the reader stops.
LevModelRecord* build_fixed_model(RunContext* run, ParsePass* pass, StatementRecord* model,
                                  const ResponseSpec* response) {
  LevInstance* lev = rdr_lev(run);
  // Both lookups are called further down without another test, so they are checked once before
  // anything is allocated.
  if (!lev || !lev->ops || !lev->ops->variable_by_role || !lev->ops->variable_by_number) {
    rdr_lev_failed(run, STEP_SETUP_FAILED);
    return nullptr;
  }
  // The model takes the response through a cell of the parse.
  auto** cell = static_cast<void**>(pass->temp_pool->allocate(pass->temp_pool, sizeof(void*), kPoolZeroFill));
  if (!cell) {
    raise_code(run, STEP_NO_MEMORY);
    return nullptr;
  }
  *cell = lev->ops->variable_by_role(lev, nullptr, kLevRoleResponse, 0);
  // Only the binomial distribution reads the trials variable; any other ignores it (note 258): the
  // model is that of the events variable, so the trials neither filter its rows nor scale its
  // response or start.
  const bool ignored = rdr_given(model, kSlotDist) && rdr_int(model->slot(kSlotDist).value()) != kDistBinomial;
  // Without DIST= the trials are kept, which fits distribution_and_link: it picks the binomial for
  // a plain numeric response with trials.
  const bool with_trials = response && response->trials && !ignored;
  void* trials = with_trials ? lev->ops->variable_by_role(lev, nullptr, kLevRoleTrials, 0) : nullptr;
  // A missing response handle is always an error, a missing trials handle only when trials were
  // asked for; otherwise NULL is the normal value.
  if (!*cell || (with_trials && !trials)) {
    rdr_lev_failed(run, STEP_SETUP_FAILED);
    return nullptr;
  }
  uint8_t options[kLevOptionBytes];
  rdr_model_options(pass, options, kLevOptStatement, 0, kLevOptRowsOnRequest);
  // The options start as a copy of the CLASS flags, which may carry the no-intercept bit already,
  // so the bit is set or cleared explicitly to follow this statement alone.
  if (model->flag(kFlagNoInt)) {
    options[0] |= kLevOptNoIntercept;
  } else {
    options[0] &= static_cast<uint8_t>(~kLevOptNoIntercept);
  }
  void* offset = nullptr;
  // Variable number 0 stands for no offset, and the model is then made without one. Only the first
  // offset variable is used.
  if (model->flag(kFlagOffset) && pass->offset_vars && pass->offset_vars[0] != 0) {
    offset = lev->ops->variable_by_number(lev, nullptr, 0, pass->offset_vars[0]);
    if (!offset) {
      rdr_lev_failed(run, STEP_SETUP_FAILED);
      return nullptr;
    }
  }
  LevModelRecord* m = rdr_create_model(run, u"AnaModel%d", 1, options, trials, offset, cell);
  if (!m) return nullptr;
  // The bit is read from the created record, not from the local options, so the model's own state
  // decides. The intercept goes in ahead of the statement's effects and is therefore the first
  // effect.
  if (!(m->options[0] & kLevOptNoIntercept) && !rdr_add_intercept(run, m)) return nullptr;
  for (int32_t i = 0; i < rdr_count(model, kSlotEffects); ++i)
    if (!rdr_add_effect(run, pass, m, rdr_effect(model, kSlotEffects, i))) return nullptr;
  // Closes the model, so it can come only after the last effect has been added.
  if (!rdr_end_model(run, m)) return nullptr;
  return m;
}

// The order matters: the distribution is settled first because the default link depends on it, and
// conjugate_normal needs both. priors reads that flag, so this has to run before it.
void distribution_and_link(ParsePass* pass, StatementRecord* model, ModelSpec* spec, const ResponseSpec* response) {
  spec->link = rdr_given(model, kSlotLink) ? rdr_int(model->slot(kSlotLink).value()) : kLinkUnspecified;
  spec->dist = rdr_given(model, kSlotDist) ? rdr_int(model->slot(kSlotDist).value()) : -1;
  // Here -1 means not given. A plain numeric response becomes binomial with trials and normal
  // without; any other response becomes binary.
  if (spec->dist == -1) {
    spec->dist = plain_numeric(response) ? (response->trials ? kDistBinomial : kDistNormal) : kDistBinary;
  }
  if (response && response->trials && spec->dist != kDistBinomial) {
    VarName t = rdr_var_name(response->trials);
    host_issue_message(kGroupZorvel, 258, t.length, t.text);
  }
  if (spec->link == kLinkUnspecified) spec->link = default_link(response, spec->dist);
  bool binary = spec->dist == kDistBinary;
  // The inverses of these links can give means outside 0 to 1, which no probability can take. The
  // message does not raise a code here, and the chosen link is kept.
  if ((binary || spec->dist == kDistBinomial) && (spec->link == kLinkIdentity || spec->link == kLinkLog ||
                                                  spec->link == kLinkReciprocal || spec->link == kLinkPowerMinus2)) {
    const char* text = nullptr;
    int64_t length = 0;
    host_message_text(kGroupZorvel, binary ? kMsgBinaryName : kMsgBinomialName, &text, &length);
    // The catalogue's text is held only until its next use: the message gets a copy.
    char* copy = nullptr;
    if (text && length > 0) {
      copy = static_cast<char*>(pass->temp_pool->allocate(pass->temp_pool, static_cast<size_t>(length) + 1, 0));
      if (copy) {
        std::memcpy(copy, text, static_cast<size_t>(length));
        copy[length] = '\0';
      }
    }
    // If the text is missing or could not be copied, the message still goes out with an empty
    // name.
    host_issue_message(kGroupZorvel, 252, copy ? static_cast<int32_t>(length) : 0, copy ? copy : "");
  }
  spec->conjugate_normal = spec->dist == kDistNormal && spec->link == kLinkIdentity;
}

// Bad parameters raise a code but do not end the function, so one pass can report several of them;
// the caller looks at the highest code afterwards.
void priors(RunContext* run, StatementRecord* model, ModelSpec* spec) {
  spec->coeff_prior_kind = kCoeffPriorFlat;
  // The prior stays flat unless a coefficient prior was given, is not constant and is normal. A
  // data set then wins over a relative variance, and that over a plain variance.
  if (model->flag(kFlagCoeffPrior) && !model->flag(kFlagConstant) && model->flag(kFlagNormal)) {
    if (rdr_given(model, kSlotPriorData)) {
      spec->coeff_prior_kind = kCoeffPriorData;
      spec->coeff_prior_data = model->slot(kSlotPriorData).data_set();
      int64_t value = 0;
      host_ds_value(spec->coeff_prior_data, &value);
    } else if (model->flag(kFlagRelVar)) {
      spec->coeff_prior_kind = kCoeffPriorNormalRelVar;
      spec->coeff_prior_var = rdr_value(model, kSlotRelVar, 100);
      // Written as a negated comparison so that NaN is rejected along with zero and negative
      // values.
      if (!(spec->coeff_prior_var > 0)) {
        host_issue_message(kGroupZorvel, 35);
        raise_code(run, STEP_SPEC_ERROR);
      }
    } else {
      spec->coeff_prior_kind = kCoeffPriorNormalVar;
      // There are two defaults: 10000 when no variance option is given, and 100 when the option is
      // there without a value.
      spec->coeff_prior_var = model->flag(kFlagVar) ? rdr_value(model, kSlotVar, 100) : 10000;
      if (!(spec->coeff_prior_var > 0)) {
        host_issue_message(kGroupZorvel, 36);
        raise_code(run, STEP_SPEC_ERROR);
      }
    }
  }

  spec->scale_prior_kind = kScalePriorImproper;
  bool shape_given = false, scale_given = false;
  if (model->flag(kFlagScalePrior)) {
    if (model->flag(kFlagImproper)) {
      // The improper kind is already set above, so this branch only has the message to issue for a
      // conjugate model.
      if (spec->conjugate_normal) host_issue_message(kGroupZorvel, 91);
    } else if (model->flag(kFlagGamma) || model->flag(kFlagIGamma)) {
      // If both flags are set, gamma wins, and it decides the slots, the defaults and the wording
      // of the messages.
      bool gamma = model->flag(kFlagGamma);
      if (gamma && spec->conjugate_normal) host_issue_message(kGroupZorvel, 91);
      spec->scale_prior_kind = gamma ? kScalePriorGamma : kScalePriorIGamma;
      int shape_slot = gamma ? kSlotGammaShape : kSlotIGammaShape;
      int scale_slot = gamma ? kSlotGammaIScale : kSlotIGammaScale;
      shape_given = rdr_given(model, shape_slot);
      scale_given = rdr_given(model, scale_slot);
      // Defaults depend on the kind: 0.0001 for both gamma parameters, 2.001 and 0.001 for the
      // inverse gamma. All are positive, so only values from the statement can fail the tests
      // below.
      spec->scale_prior_shape = rdr_value(model, shape_slot, gamma ? 1e-4 : 2.001);
      spec->scale_prior_scale = rdr_value(model, scale_slot, gamma ? 1e-4 : 0.001);
      const char* prior = gamma ? "gamma" : "inverse gamma";
      if (!(spec->scale_prior_shape > 0)) {
        host_issue_message(kGroupZorvel, 37, "SHAPE", prior);
        raise_code(run, STEP_SPEC_ERROR);
      }
      if (!(spec->scale_prior_scale > 0)) {
        host_issue_message(kGroupZorvel, 37, gamma ? "ISCALE" : "SCALE", prior);
        raise_code(run, STEP_SPEC_ERROR);
      }
    }
  }
  // Has to follow the tests above, which would reject a zero. A conjugate model keeps only inverse
  // gamma values that were really given: with SHAPE 3 and no SCALE, the shape stays 3 and the
  // default scale of 0.001 becomes 0.
  if (spec->conjugate_normal) {
    if (spec->scale_prior_kind != kScalePriorIGamma) {
      spec->scale_prior_shape = spec->scale_prior_scale = 0;
    } else {
      if (!shape_given) spec->scale_prior_shape = 0;
      if (!scale_given) spec->scale_prior_scale = 0;
    }
  }
}

bool initial_values(RunContext* run, StatementRecord* model, ModelSpec* spec) {
  spec->print_init = model->flag(kFlagPrintInit);
  // The two modes exclude each other. The error is raised but reading goes on, and the caller
  // stops at its next look at the highest code.
  if (model->flag(kFlagPriorMode) && model->flag(kFlagPostMode)) {
    host_issue_message(kGroupZorvel, 65);
    raise_code(run, STEP_SPEC_ERROR);
  }
  // Random starts come before the prior mode, and the posterior mode is what remains when no flag
  // is set.
  spec->init_mode = model->flag(kFlagInitRandom)  ? kInitRandom
                    : model->flag(kFlagPriorMode) ? kInitPriorMode
                                                  : kInitPostMode;
  if (rdr_given(model, kSlotInitList)) {
    int32_t n = rdr_count(model, kSlotInitList);
    // An explicit list overrides whichever mode the flags chose.
    spec->init_mode = kInitList;
    spec->init_count = n;
    spec->init_values = rdr_take_n<double>(run, spec->init_values, static_cast<size_t>(n));
    if (!spec->init_values) return false;
    // An empty list has nothing to copy, so its data pointer is not touched.
    if (n > 0)
      std::memcpy(spec->init_values, model->slot(kSlotInitList).doubles(), sizeof(double) * static_cast<size_t>(n));
  }
  spec->nooutpost = model->flag(kFlagNoOutpost);
  // The sample table, the store steps and OUTPOST= leave the imputed responses out by this switch.
  spec->no_imputed_columns = spec->nooutpost;
  return true;
}

// A subset test, not equality: wanted {3} is contained in {3, 5}, but not the other way round. An
// empty wanted list gives true, so callers check the first statement's subject count themselves.
bool has_all(const int32_t* wanted, int32_t wanted_count, const int32_t* have, int32_t have_count) {
  for (int32_t i = 0; i < wanted_count; ++i) {
    bool found = false;
    for (int32_t j = 0; j < have_count && !found; ++j) found = have[j] == wanted[i];
    if (!found) return false;
  }
  return true;
}

// Whether the rows can be split over threads by subject, and whether the statements' subjects differ.
void row_split(RunContext* run, ModelSpec* spec) {
  // Without RANDOM or REPEATED statements, or with a single thread, there is nothing to decide and
  // all switches keep their values.
  if ((run->random_statements == 0 && run->repeated_statements == 0) || run->nthreads == 1) return;
  int32_t n = spec->random_count;
  RandomEffectSpec** r = spec->random_specs;
  if (run->repeated_statements) {
    RepeatedSpec* rep = spec->repeated_spec;
    if (n <= 0 || !rep) return;
    int32_t rep_count = rep->subject_var_count > 0 ? rep->subject_var_count : 0;
    // Every subject variable of the first RANDOM statement must also be one of REPEATED. Rows that
    // share a REPEATED subject then share the RANDOM subject too, so a split by the latter does
    // not cut a block apart. RANDOM by clinic with REPEATED by clinic and patient passes; the
    // reverse falls back to one thread.
    if (!r[0]->sub_model || r[0]->subject_var_count <= 0 ||
        !has_all(r[0]->subject_vars, r[0]->subject_var_count, rep->subject_vars, rep_count)) {
      run->subjects_differ = 1;
      run->nthreads = 1;
      return;
    }
    run->subject_partition = 1;
  } else if (n > 0) {
    run->subject_partition = 1;
  }
  // Several RANDOM statements are compared with the first one, whose subjects define the split. A
  // mismatch here sets subjects_differ and leaves the partition switch and the thread count as
  // they are.
  if (run->subject_partition && n > 1) {
    if (r[0]->subject_var_count <= 0) {
      run->subjects_differ = 1;
      return;
    }
    for (int32_t k = 1; k < n; ++k) {
      if (!has_all(r[0]->subject_vars, r[0]->subject_var_count, r[k]->subject_vars,
                   r[k]->subject_var_count > 0 ? r[k]->subject_var_count : 0)) {
        run->subjects_differ = 1;
        return;
      }
    }
  }
}

}  // namespace

// Returns nothing: failures show in the run's codes, and each step runs only if the ones before it
// succeeded.
void stmt_read_model(RunContext* run, ParsePass* pass) {
  rdr_check_bridge();
  StatementRecord* model = rdr_statement("MODEL", 0);
  ResponseSpec* response = response_of(run);
  if (!model) return;
  MessagePlace place{model};
  // Must come before the fixed model, because effects that name an EFFECT statement look up the
  // objects made here.
  if (!stmt_read_effects(run, pass)) return;
  LevModelRecord* fixed = build_fixed_model(run, pass, model, response);
  if (!fixed) return;

  // The separate design is needed for ESTIMATE rows only and is skipped when there are none.
  if (run->estimate_statements) {
    run->design_source = rdr_take_n<DesignSource>(run, run->design_source, 1);
    if (!run->design_source) return;
    run->design_source->input_data = run->input_data;
    run->design_state = rdr_take_n<DesignState>(run, run->design_state, 1);
    if (!run->design_state) return;
    // The EFFECT table the model's effects were read with serves the design too.
    run->design_state->table = run->constructed_table;
    const int32_t rc =
        dsg_build_model_design(run->design_state, run->input_data, 1, 2, model, 1, model->flag(kFlagNoInt) ? 1 : 0, 0);
    if (rc != 0) {
      raise_code(run, rc == STEP_NO_MEMORY ? STEP_NO_MEMORY : STEP_SETUP_FAILED);
      return;
    }
    // Set only after the build has succeeded, so the flag can be relied on as a sign of a complete
    // design.
    run->design_state->flags |= kDesignBuilt;
  }

  auto* spec = rdr_take_n<ModelSpec>(run, run->model_spec, 1);
  run->model_spec = spec;
  if (!spec) return;
  spec->fixed_model = fixed;
  distribution_and_link(pass, model, spec, response);
  priors(run, model, spec);
  if (!initial_values(run, model, spec)) return;

  // Errors raised while reading the priors or initial values show up here: RANDOM is skipped and
  // the next test returns. Warnings do not stop the reading.
  if (run->random_statements && run->highest_code <= STEP_WARNING) stmt_read_random(run, pass);
  if (run->highest_code > STEP_WARNING) return;
  stmt_read_repeated(run, pass);
  if (run->highest_code > STEP_WARNING) return;
  // Comes last because it compares the subject variables that the RANDOM and REPEATED readers have
  // stored in the specification.
  row_split(run, spec);
}

}  // namespace zyl
