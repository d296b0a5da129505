// RANDOM statements without RESIDUAL: one RandomEffectSpec each, with the covariance type and prior,
// SUBJECT=, GROUP=, MONITOR, initial values and No-U-Turn settings, and the statement's levelization
// models; the models over all statements for the ESTIMATE rows and for finding random effects that
// cannot be estimated.
#include <cfloat>
#include <cstring>

#include "design/design_state.h"
#include "host/binding.h"
#include "host/host_api.h"
#include "host/parse_support.h"
#include "shell/read_model_lev.h"
#include "shell/statement_parse.h"

namespace zyl {

namespace {

// Reads the RANDOM statements that lack RESIDUAL into one record each and builds their
// levelization models. stmt_read_random allocates the records, lets read_statement fill them in
// statement order, and calls build_models once all of them are read. If there are ESTIMATE
// statements, build_estimate_design then lays the effects of all records end to end in one design,
// and with two or more records build_singularity_model adds a model over all of them. The helpers
// return false after a failure, and the reader stops there. Records come zero-filled, so a field
// left unset reads as zero or NULL.
constexpr int kSlotEffects = 1;
constexpr int kSlotSubject = 2;
constexpr int kSlotGroup = 3;
constexpr int kSlotMonitorRandom = 20;
constexpr int kSlotMonitorCount = 21;
constexpr int kSlotMonitorList = 22;
constexpr int kSlotInit = 28;
constexpr int kSlotCovPrior = 29;
constexpr int kFlagMonitor = 7;
constexpr int kFlagNoOutpost = 8;
constexpr int kFlagG = 9;
constexpr int kFlagGCorr = 10;
constexpr int kFlagResidual = 14;

// Parameter slots and defaults of each COVPRIOR= kind, in the order of the record's parameters.
struct PriorParameter {
  int slot;
  double otherwise;
};
struct PriorKind {
  int count;
  PriorParameter p[3];
};
// Indexed by the prior kind, so the rows must stay in the order of the kind codes; the empty first
// row keeps index 0 occupied. Each pair is a slot and the value taken when that slot is not given:
// UNIFORM with just LOWER=2 reads as 2 and 1e10.
const PriorKind kPriorKinds[] = {
    {0, {}},
    {2, {{10, 0}, {11, 0}}},           // IWISHART: DF, SCALE
    {2, {{8, 0}, {9, 0}}},             // IGAMMA: SHAPE, SCALE
    {2, {{12, 0}, {13, 1e10}}},        // UNIFORM: LOWER, UPPER
    {1, {{14, 25}}},                   // HALFCAUCHY: SCALE
    {1, {{15, 25}}},                   // HALFNORMAL: VAR
    {3, {{16, 0}, {17, 0}, {18, 1}}},  // SIWISHART: DF, SCALE, VAR
};

void spec_error(RunContext* run, int32_t number) {
  host_issue_message(kGroupZorvel, number);
  raise_code(run, STEP_SPEC_ERROR);
}

// The CLASS-list message for a SUBJECT= or GROUP= effect with continuous variables.
void not_in_class_list(RunContext* run, const OptionSlot& slot, const char* option, int32_t i) {
  MessagePlace place{&slot};
  // The first statement gets the message without a number. Later ones are numbered from 1, so i =
  // 2 is reported as 3; statements with RESIDUAL are not counted.
  if (i == 0) {
    host_issue_message(kGroupZorvel, 23, option, "RANDOM");
  } else {
    host_issue_message(kGroupZorvel, 24, option, "RANDOM", i + 1);
  }
  raise_code(run, STEP_SPEC_ERROR);
}

// One statement into record i; false when the reader stops.
bool read_statement(RunContext* run, StatementRecord* s, RandomEffectSpec* r, int32_t i) {
  MessagePlace place{s};
  r->effect_count = rdr_count(s, kSlotEffects);
  // The record points into the statement's own effect list, so that list must outlive the record.
  r->effects = r->effect_count ? static_cast<EffectNode**>(s->slot(kSlotEffects).elements) : nullptr;
  bool fa_error = false;
  if (!rdr_covariance_type(s, &r->cov_type, &r->cov_order, &r->type_variant, &fa_error)) {
    spec_error(run, 41);
    return false;
  }
  // An FA order other than 1 draws the same message as an order the structure cannot take, but
  // reading goes on here so that later errors in the statement are also reported. The raised code
  // stays.
  if (fa_error) spec_error(run, 41);
  r->print_g = s->flag(kFlagG);
  r->print_gcorr = s->flag(kFlagGCorr);

  int32_t subjects = rdr_count(s, kSlotSubject);
  if (subjects > 1) {
    host_issue_message(kGroupZorvel, 163, "SUBJECT=");
    host_end_step(STEP_SYNTAX_ERROR, 0);
  }
  // -1 marks a statement without SUBJECT=; otherwise the index is the record's own position.
  // GROUP= below follows the same rule.
  r->subject_index = -1;
  if (subjects == 1) {
    r->subject_effect = rdr_effect(s, kSlotSubject, 0);
    // Subjects are told apart by class levels, so an effect with any continuous variable is
    // refused before it is counted.
    if (r->subject_effect->continuous_count > 0) {
      not_in_class_list(run, s->slot(kSlotSubject), "SUBJECT=", i);
      return false;
    }
    r->subject_index = i;
    run->subject_statement_count += 1;
  }
  int32_t groups = rdr_count(s, kSlotGroup);
  r->group_index = -1;
  if (groups > 1) {
    host_issue_message(kGroupZorvel, 163, "GROUP=");
    raise_code(run, STEP_SPEC_ERROR);
    return false;
  }
  if (groups == 1) {
    // GROUP= depends on SUBJECT= and is refused without it, before the group effect is stored.
    if (subjects == 0) {
      host_issue_message(kGroupZorvel, 74, "RANDOM");
      raise_code(run, STEP_SPEC_ERROR);
      return false;
    }
    r->group_effect = rdr_effect(s, kSlotGroup, 0);
    if (r->group_effect->continuous_count > 0) {
      not_in_class_list(run, s->slot(kSlotGroup), "GROUP=", i);
      return false;
    }
    r->group_index = i;
    run->group_statement_count += 1;
  }

  r->monitor = s->flag(kFlagMonitor);
  if (r->monitor) {
    r->monitor_random = rdr_count(s, kSlotMonitorRandom);
    int32_t listed = rdr_count(s, kSlotMonitorList);
    r->monitor_list = listed ? s->slot(kSlotMonitorList).doubles() : nullptr;
    if (r->monitor_random) r->monitor_count = rdr_int(rdr_value(s, kSlotMonitorCount, 0));
    // An explicit list wins over a requested number: with a number of 5 and a list of three
    // entries, monitor_count ends as 3. This line must therefore come after the one above.
    if (listed) r->monitor_count = listed;
  }
  r->nooutpost = s->flag(kFlagNoOutpost);
  int32_t init = rdr_count(s, kSlotInit);
  if (init) {
    // Unlike the effects and the monitor list, the initial values are copied into the main pool.
    // init_count is set after the copy, so it stays 0 when the allocation fails.
    r->init_values = rdr_take_n<double>(run, nullptr, static_cast<size_t>(init));
    if (!r->init_values) return false;
    std::memcpy(r->init_values, s->slot(kSlotInit).doubles(), sizeof(double) * static_cast<size_t>(init));
    r->init_count = init;
  }

  // Without COVPRIOR=, an unstructured type whose order is not 1 takes the inverse Wishart; every
  // other case takes the inverse gamma.
  r->cov_prior_kind = rdr_given(s, kSlotCovPrior)                  ? rdr_int(s->slot(kSlotCovPrior).value())
                      : r->cov_type == kCovUn && r->cov_order != 1 ? kCovPriorIWishart
                                                                   : kCovPriorIGamma;
  // The range test guards the table index. A kind outside it leaves all three parameters at zero.
  if (r->cov_prior_kind >= kCovPriorIWishart && r->cov_prior_kind <= kCovPriorSIWishart) {
    const PriorKind& k = kPriorKinds[r->cov_prior_kind];
    double* out[3] = {&r->cov_prior_p1, &r->cov_prior_p2, &r->cov_prior_p3};
    for (int p = 0; p < k.count; ++p) *out[p] = rdr_value(s, k.p[p].slot, k.p[p].otherwise);
  }
  if (!rdr_check_cov_prior(run, r->cov_prior_kind, r->cov_prior_p1, r->cov_prior_p2)) return false;
  // These tests need the defaults already filled in: UNIFORM with just LOWER=2e10 fails because
  // the default upper bound is 1e10. They are negated so that NaN is refused, and comparing with
  // DBL_MIN also refuses zero and denormal scales.
  switch (r->cov_prior_kind) {
    case kCovPriorUniform:
      if (!(r->cov_prior_p2 > r->cov_prior_p1)) return spec_error(run, 70), false;
      break;
    case kCovPriorHalfCauchy:
      if (!(r->cov_prior_p1 > DBL_MIN)) return spec_error(run, 71), false;
      break;
    case kCovPriorHalfNormal:
      if (!(r->cov_prior_p1 > DBL_MIN)) return spec_error(run, 77), false;
      break;
    case kCovPriorSIWishart:
      if (!(r->cov_prior_p3 > DBL_MIN)) return spec_error(run, 36), false;
      break;
    default:
      break;
  }
  // The four slots go in the order NTU, MAXHEIGHT, DELTA, STEPSIZE; slot 25 is not among them.
  rdr_nuts(s, 23, 24, 26, 27, &r->nuts_ntu, &r->nuts_maxheight, &r->nuts_delta, &r->nuts_stepsize);
  return true;
}

// The statement's models RandEf, SubEf and GrpEf; false when the reader stops.
bool build_models(RunContext* run, ParsePass* pass, RandomEffectSpec* r, int32_t j) {
  uint8_t effects[kLevOptionBytes], subjects[kLevOptionBytes];
  // The random effects keep whatever coding PARAM= chose. The subject and group models clear the
  // own-coding bit, which the PROC reader may have set, so that each level has its own column.
  rdr_model_options(pass, effects, kLevOptStatement | kLevOptNoIntercept, 0, 0);
  rdr_model_options(pass, subjects, kLevOptNoIntercept, kLevOptOwnCoding, 0);
  // j starts at 1, so the first record's models are RandEf1, SubEf1 and GrpEf1. Each model is
  // created, given its effects and then ended, in that order.
  r->rand_model = rdr_create_model(run, u"RandEf%d", j, effects);
  if (!r->rand_model) return false;
  for (int32_t e = 0; e < r->effect_count; ++e)
    if (!rdr_add_effect(run, pass, r->rand_model, r->effects[e])) return false;
  if (!rdr_end_model(run, r->rand_model)) return false;
  if (r->subject_effect) {
    r->sub_model = rdr_create_model(run, u"SubEf%d", j, subjects);
    if (!r->sub_model) return false;
    // subject_vars goes in twice: as the earlier array to be replaced and as the place for the new
    // one.
    if (!rdr_effect_variables(run, pass, r->subject_effect, r->subject_vars, &r->subject_vars, &r->subject_var_count))
      return false;
    if (!rdr_add_effect(run, pass, r->sub_model, r->subject_effect) || !rdr_end_model(run, r->sub_model)) return false;
  }
  if (r->group_effect) {
    r->grp_model = rdr_create_model(run, u"GrpEf%d", j, subjects);
    if (!r->grp_model) return false;
    if (!rdr_add_effect(run, pass, r->grp_model, r->group_effect) || !rdr_end_model(run, r->grp_model)) return false;
  }
  return true;
}

// With ESTIMATE statements: the random-effect design and the model of all random effects.
bool build_estimate_design(RunContext* run, ParsePass* pass, RandomEffectSpec** records, int32_t n) {
  // The effects are counted first because all records share one array, which is allocated once.
  int32_t total = 0;
  for (int32_t i = 0; i < n; ++i) total += records[i]->effect_count;
  auto* state = rdr_take_n<DesignState>(run, run->random_design_state, 1);
  // Stored before the NULL test because the earlier state has already been freed; the run must not
  // keep a pointer to it.
  run->random_design_state = state;
  if (!state) return false;
  state->flags |= kDesignRandom | kDesignBuilt;
  // The random design has no lists of its own: the model design's, and its EFFECT table.
  if (const DesignState* fixed = run->design_state) {
    // Pointers are shared with the model design, not copied, so these lists must stay in place as
    // long as the random design is used. They are set before the effects are built because
    // dsg_resolve_references works on this state.
    state->name_width = fixed->name_width;
    state->class_count = fixed->class_count;
    state->class_vars = fixed->class_vars;
    state->cont_count = fixed->cont_count;
    state->cont_vars = fixed->cont_vars;
    state->total = fixed->total;
    state->total2 = fixed->total2;
    state->width_max = fixed->width_max;
    state->width_total = fixed->width_total;
    state->table = fixed->table;
    if (fixed->level_count) {
      state->level_table = fixed->level_table;
      state->level_count = fixed->level_count;
    }
    if (fixed->constructed_count > 0) {
      state->constructed_count = fixed->constructed_count;
      state->constructed = fixed->constructed;
      state->effect_map = fixed->effect_map;
    }
  }
  state->effects = rdr_take_n<DesignEffect>(run, nullptr, static_cast<size_t>(total));
  state->effect_work =
      state->effects ? rdr_take_n<DesignEffectWork>(run, nullptr, static_cast<size_t>(total)) : nullptr;
  if (!state->effects || !state->effect_work) return false;
  int32_t k = 0;
  for (int32_t i = 0; i < n; ++i) {
    // Offsets are running sums: records with 2, 1 and 3 effects start at 0, 2 and 3. They match
    // those stmt_read_random has already set.
    records[i]->effect_offset = k;
    for (int32_t e = 0; e < records[i]->effect_count; ++e) {
      DesignEffect* effect = &state->effects[k++];
      // A failure of either call is raised as lack of memory.
      if (!dsg_effect_from_node(effect, records[i]->effects[e]) || !dsg_resolve_references(state, effect)) {
        raise_code(run, STEP_NO_MEMORY);
        return false;
      }
    }
  }
  // The count is set once every effect is filled in, so a return from the loop above leaves it at
  // 0 and no half-built effect is counted.
  state->effect_count = total;
  state->effect_slots = total;

  uint8_t options[kLevOptionBytes];
  rdr_model_options(pass, options, kLevOptStatement | kLevOptNoIntercept, 0, 0);
  // A negative number makes the text itself the model's name.
  LevModelRecord* all = rdr_create_model(run, u"RandEfAll", -1, options);
  if (!all) return false;
  for (int32_t i = 0; i < n; ++i)
    for (int32_t e = 0; e < records[i]->effect_count; ++e)
      if (!rdr_add_effect(run, pass, all, records[i]->effects[e])) return false;
  return rdr_end_model(run, all);
}

// Every random effect crossed with its statement's subjects, for the singular-design check.
bool build_singularity_model(RunContext* run, ParsePass* pass, RandomEffectSpec** records, int32_t n) {
  uint8_t options[kLevOptionBytes];
  rdr_model_options(pass, options, kLevOptStatement | kLevOptNoIntercept, 0, 0);
  LevModelRecord* model = rdr_create_model(run, u"RandEfAllSingularity", -1, options);
  if (!model) return false;
  for (int32_t i = 0; i < n; ++i)
    for (int32_t e = 0; e < records[i]->effect_count; ++e)
      if (!rdr_add_effect(run, pass, model, records[i]->effects[e], records[i]->subject_effect)) return false;
  // The model is stored on the run after it has been ended, so a failure on the way leaves
  // run->singularity_model unchanged. For a record without SUBJECT= the subject effect is NULL and
  // its effects were added uncrossed.
  if (!rdr_end_model(run, model)) return false;
  run->singularity_model = model;
  return true;
}

}  // namespace

void stmt_read_random(RunContext* run, ParsePass* pass) {
  rdr_check_bridge();
  ModelSpec* spec = run->model_spec;
  if (!spec) return;
  // This number still includes the RESIDUAL statements, so the arrays below may be larger than
  // needed but hold every record.
  int32_t counted = run->random_statements;
  pass->random_count = counted;
  if (counted <= 0) return;
  // The records lie in one block behind the array of pointers to them.
  RandomEffectSpec* earlier = spec->random_specs ? spec->random_specs[0] : nullptr;
  auto* block = rdr_take_n<RandomEffectSpec>(run, earlier, static_cast<size_t>(counted));
  spec->random_specs =
      block ? rdr_take_n<RandomEffectSpec*>(run, spec->random_specs, static_cast<size_t>(counted)) : nullptr;
  // The count follows the pointer array: if either allocation failed it is 0, and later readers
  // find no records.
  spec->random_count = spec->random_specs ? counted : 0;
  if (!spec->random_specs) return;
  for (int32_t i = 0; i < counted; ++i) spec->random_specs[i] = &block[i];

  // k runs over all RANDOM statements and i over the records filled. With three statements of
  // which the second has RESIDUAL, k reaches 2 while the records used are 0 and 1.
  int32_t i = 0;
  for (int32_t k = 0; StatementRecord* s = rdr_statement("RANDOM", k); ++k) {
    if (s->flag(kFlagResidual)) {
      // The R side is the REPEATED reader's.
      spec->random_count -= 1;
      // The three counts go down together so that they agree on the number of records once the
      // loop ends.
      pass->random_count -= 1;
      run->random_statements -= 1;
      continue;
    }
    // Stops before a record past the counted ones would be written, should the parser hold more
    // statements than the count says.
    if (i >= spec->random_count) break;
    if (!read_statement(run, s, spec->random_specs[i], i)) return;
    ++i;
  }
  int32_t n = spec->random_count;

  // A second pass, so that no model is built unless every statement was read without a stop.
  int32_t offset = 0;
  for (int32_t j = 0; j < n; ++j) {
    RandomEffectSpec* r = spec->random_specs[j];
    r->effect_offset = offset;
    offset += r->effect_count;
    if (!build_models(run, pass, r, j + 1)) return;
  }
  if (run->estimate_statements && n > 0 && !build_estimate_design(run, pass, spec->random_specs, n)) return;
  // A single statement gets no such model. The result needs no test because nothing follows, and a
  // failure has already raised the code.
  if (n >= 2) build_singularity_model(run, pass, spec->random_specs, n);
}

}  // namespace zyl
