// The MODEL statement: the response and the special variables, the levelization
// instance with every variable laid out in one input row, the design models
// "AnaModel1" and "StrCls", then the ChoiceModelSpec with the model type,
// nests, choice kind, priors and starting values.
#include <cstdio>
#include <cstring>

#include "records/kestran_model_spec.h"
#include "choice/reader_support.h"
#include "choice/stages.h"
#include "choice/statement_slots.h"
#include "host/effect_parser.h"
#include "host/host_api.h"
#include "host/parse_support.h"
#include "host/variable_format.h"
#include "host/text.h"
#include "proc/level_reading.h"

namespace zyl {

namespace {

using namespace kestran;

// Largest int32_t value as a double. ch_stmt_read_model compares the given weight with it before
// casting, because casting a larger double to int32_t is undefined.
constexpr double kIntMax = 2147483647.0;

bool numeric(const HostVariableDescriptor* info) { return proc_numeric(info); }

// Linear scan; with n = 0 the list is never read, so an absent list with a zero count is fine.
bool contains(const int32_t* list, int32_t n, int32_t v) {
  for (int32_t i = 0; i < n; ++i)
    if (list[i] == v) return true;
  return false;
}

// Returns false in every case, so a bool reader can report, raise the code and stop in one return
// statement. The void readers below call it and then need a return of their own.
bool hard(ChoiceRunContext* run, int32_t number, int32_t code = STEP_SPEC_ERROR) {
  host_issue_message(kGroupKestran, number);
  raise_code(run, code);
  return false;
}

// Response and special variables of every MODEL statement; false when the
// reader stops.
bool check_variables(ChoiceRunContext* run, ChoiceParsePass* pass, int32_t* response) {
  *response = 0;
  // -1 means no weight variable. Later code tests for a number above zero, so -1 and 0 both count
  // as absent.
  pass->weight_variable = -1;
  run->weight_mode = -1;
  // Each statement writes its choice set and its ALTERIDX= count into the same fields of pass, so
  // after the loop these describe the last statement read. The response, by contrast, must agree
  // across statements.
  for (int k = 0; StatementRecord* m = chr_statement("MODEL", k); ++k) {
    if (chr_count(m, kModelResponse) > 0) {
      int32_t r = m->slot(kModelResponse).ints()[0];
      if (contains(pass->class_variables, pass->class_count, r)) return hard(run, 61);
      if (contains(pass->continuous_variables, pass->continuous_count, r)) return hard(run, 62);
      // Zero means that no response has been seen yet. Naming the same variable again in another
      // statement is accepted; a different one stops the reader with the earlier name in the
      // message.
      if (*response != 0 && *response != r) {
        ChrName earlier = chr_name(proc_var_info(run->input_data_set, *response));
        host_issue_message(kGroupKestran, 37, earlier.length, earlier.text);
        raise_code(run, STEP_SYNTAX_ERROR);
        return false;
      }
      *response = r;
      HostVariableDescriptor* info = proc_var_info(run->input_data_set, r);
      run->response_info = info;
      if (info && !numeric(info)) return hard(run, 14);
    }
    int32_t sets = chr_count(m, kModelChoiceSet);
    if (sets == 0) return hard(run, 8);
    const int32_t* set_vars = m->slot(kModelChoiceSet).ints();
    // A choice-set variable has to be a CLASS variable and must not be a BY variable. The BY test
    // comes first, so a variable in both lists gets message 60.
    for (int32_t i = 0; i < sets; ++i) {
      if (contains(pass->by_variables, pass->by_count, set_vars[i])) return hard(run, 60);
      if (!contains(pass->class_variables, pass->class_count, set_vars[i])) return hard(run, 23);
    }
    pass->choice_set_count = sets;
    // Borrowed, not copied: the pointer leads into the statement's slot, which must stay in place
    // until build_models has made the choice-set effect from it.
    pass->choice_set_variables = const_cast<int32_t*>(set_vars);
    int32_t alter = chr_count(m, kModelAlterIdx);
    if (alter > 1) {
      host_issue_message(kGroupKestran, 165, "ALTERIDX=");
      raise_code(run, STEP_SPEC_ERROR);
      return false;
    }
    pass->alteridx_count = alter;
    if (alter == 1) {
      pass->alteridx_variable = m->slot(kModelAlterIdx).ints()[0];
      // The number is held twice. ch_stmt_read_model may later clear the one in run, while the one
      // in pass still decides what is registered in the input row.
      run->alteridx_number = pass->alteridx_variable;
    }
    int32_t weights = chr_count(m, kModelWeightVariable);
    if (weights > 1) {
      host_issue_message(kGroupKestran, 165, "WEIGHT=");
      raise_code(run, STEP_SPEC_ERROR);
      return false;
    }
    if (weights == 1) {
      pass->weight_variable = m->slot(kModelWeightVariable).ints()[0];
      run->weight_mode = pass->weight_variable;
    }
  }
  if (*response == 0) return hard(run, 9);
  // Compares every pair and stops at the first repeat: for the list 4, 7, 4 it reports variable 4
  // at i = 0, j = 2.
  for (int32_t i = 0; i < pass->class_count; ++i) {
    for (int32_t j = i + 1; j < pass->class_count; ++j) {
      if (pass->class_variables[i] != pass->class_variables[j]) continue;
      ChrName v = chr_name(proc_var_info(run->input_data_set, pass->class_variables[i]));
      host_issue_message(kGroupKestran, 11, v.length, v.text);
      raise_code(run, STEP_SYNTAX_ERROR);
      return false;
    }
  }
  return true;
}

// The variables in the order they are registered, each at the next place of the input row.
struct Registrar {
  ChoiceRunContext* run;
  LevelRow row;

  // class_index is the position in the CLASS list, used to find that variable's options; other
  // roles pass -1. The descriptor is made with the current row.offset, so the order of the calls
  // fixes the layout of the input row.
  bool add(int32_t number, int32_t role, int32_t class_index) {
    HostVariableDescriptor* info = proc_var_info(run->input_data_set, number);
    VariableDescriptor d;
    if (!info || ch_stmt_describe_variable(run, info, number, role, &d, row.offset, class_index) != 0) {
      raise_code(run, STEP_SETUP_FAILED);
      return false;
    }
    // ALTERIDX= or the set-weight variable may also be an effect variable: it is read once.
    return row.add(info, number, role, &d, kLevRoleContinuous);
  }
};

}  // namespace

// A null info is looked up by number. Returns -1 when there is still no descriptor or d is null.
// Outside a parse there is no pass, and the level format is then described without format text and
// with width -1.
int32_t ch_stmt_describe_variable(ChoiceRunContext* run, HostVariableDescriptor* info, int32_t number, int32_t role,
                                  VariableDescriptor* d, int32_t row_offset, int32_t class_index) {
  ParseContext* ctx = efp_context();
  auto* pass = ctx ? static_cast<ChoiceParsePass*>(ctx->parse_pass) : nullptr;
  if (!info) info = proc_var_info(run->input_data_set, number);
  if (!info || !d) return -1;
  proc_describe_variable(d, info, number, role, row_offset);
  bool num = numeric(info);
  if (role == kLevRoleClass) {
    d->levelized = 1;
    describe_level_format(d, info, pass ? pass->format_text : nullptr, pass ? sizeof pass->format_text : 0,
                          pass ? pass->truncate_width : -1, num);
    // Defaults for a CLASS variable: formatted order with the last level as reference. They must
    // be set before the class options are applied, or they would overwrite what the options chose.
    d->order = kOrderFormatted;
    d->ref_kind = kLevelLast;
    if (run->class_variables && class_index >= 0 && class_index < run->class_variable_count) {
      const ClassVariableOptions& o = run->class_variables[class_index];
      proc_apply_class_options(d, o);
      if (o.ref_text && o.ref_kind == kLevelText) {
        // The length is capped one byte below the size of the field, so a long reference text is
        // cut and the last byte is left alone.
        size_t length = strnlen(o.ref_text, kDescriptorRefBytes - 1);
        // The loop below then removes trailing blanks: "B" followed by two blanks is copied with
        // length 3 and ends as "B" with length 1.
        std::memcpy(d->ref_text, o.ref_text, length);
        while (length > 0 && d->ref_text[length - 1] == ' ') d->ref_text[--length] = '\0';
      }
    }
  }
  return 0;
}

// The order of the stages matters: check the variables, register the classes, measure the row,
// create the instance and the reader, register each variable, finish the reader, prepare, then
// bind the feed. A failure is visible to the caller only through the code raised in run.
void ch_stmt_read_model_variables(ChoiceRunContext* run, ChoiceParsePass* pass) {
  chr_check_bridge();
  if (pass->class_count <= 0) pass->truncate_width = -1;
  int32_t response = 0;
  if (!check_variables(run, pass, &response)) return;

  if (pass->class_count > 0) {
    run->design_class_list =
        proc_register_classes(run->input_data_set, pass->class_variables, pass->class_count, pass->truncate_width);
    if (!run->design_class_list) {
      raise_code(run, STEP_NO_MEMORY);
      return;
    }
  }

  // One input row: every variable in registration order.
  int32_t specials[3] = {pass->alteridx_count == 1 ? pass->alteridx_variable : 0,
                         pass->weight_variable > 0 ? pass->weight_variable : 0, response};
  // Both totals are needed before anything is registered: the instance is created with the row
  // size and the reader with the number of variables. A variable that appears in two roles is
  // measured once for each.
  int64_t row_size = 0;
  int32_t count = 0;
  auto measure = [&](int32_t v) {
    row_size += proc_row_width(proc_var_info(run->input_data_set, v));
    ++count;
  };
  for (int32_t i = 0; i < pass->continuous_count; ++i) measure(pass->continuous_variables[i]);
  for (int32_t i = 0; i < pass->class_count; ++i) measure(pass->class_variables[i]);
  for (int32_t i = 0; i < pass->by_count; ++i) measure(pass->by_variables[i]);
  // Absent specials are zero and are skipped. With no ALTERIDX=, weight variable 7 and response 3,
  // the array is 0, 7, 3 and two variables are measured.
  for (int32_t v : specials)
    if (v > 0) measure(v);

  LevCreateParams lp = proc_level_request(pass->order_letter, pass->by_count, pass->input_observations,
                                          run->numeric_limits, row_size, run);
  lp.class_list = run->design_class_list;
  LevInstance* lev = proc_create_levelization(&lp);
  run->levelization = lev;
  if (!lev || !lev->ops) {
    raise_code(run, STEP_NO_MEMORY);
    return;
  }
  if (host_ds_reader_create(run->input_data_set, count, &run->level_reader) != 0 || !run->level_reader) {
    raise_code(run, STEP_NO_MEMORY);
    return;
  }
  Registrar reg{run, {lev, run->level_reader, row_size, step_codes(run)}};
  // Same order as the measuring above: continuous, CLASS, BY, ALTERIDX=, weight, response. A kind
  // of variable added to one sequence must be added to the other, or the row size no longer fits
  // what is registered.
  for (int32_t i = 0; i < pass->continuous_count; ++i)
    if (!reg.add(pass->continuous_variables[i], kLevRoleContinuous, -1)) return;
  for (int32_t i = 0; i < pass->class_count; ++i)
    if (!reg.add(pass->class_variables[i], kLevRoleClass, i)) return;
  for (int32_t i = 0; i < pass->by_count; ++i)
    if (!reg.add(pass->by_variables[i], kLevRoleBy, -1)) return;
  if (specials[0] && !reg.add(specials[0], kLevRoleContinuous, -1)) return;
  if (specials[1] && !reg.add(specials[1], kLevRoleContinuous, -1)) return;
  if (!reg.add(response, kLevRoleResponse, -1)) return;
  // The reader is closed to new variables before the instance is prepared, so no registration may
  // follow this point.
  if (host_ds_reader_finish(run->level_reader) != 0) {
    raise_code(run, STEP_SETUP_FAILED);
    return;
  }
  if (!lev->ops->prepare || lev->ops->prepare(lev) != 0) {
    chr_lev_failed(run, STEP_NO_DATA);
    return;
  }
  // A callback object, never a bare address: the end of the step frees what the cell holds, also
  // when the step ends before the next levelization call.
  if (!proc_bind_level_feed(lev, reinterpret_cast<void*>(&ch_stmt_feed_levelization))) {
    raise_code(run, STEP_SETUP_FAILED);
    return;
  }
  run->response_levelized = 0;
}

namespace {

bool build_models(ChoiceRunContext* run, ChoiceParsePass* pass) {
  LevInstance* lev = chr_lev(run);
  if (!lev || !lev->ops) {
    chr_lev_failed(run, STEP_SETUP_FAILED);
    return false;
  }
  // Every model takes the response through one cell of the parse.
  if (!pass->response_cell) {
    // The cell comes from the parse's work pool and is made once; later calls with the same pass
    // reuse it.
    MemoryPool* pool = pass->work_pool;
    pass->response_cell = static_cast<void**>(pool->allocate(pool, sizeof(void*), kPoolZeroFill));
    if (!pass->response_cell) {
      raise_code(run, STEP_NO_MEMORY);
      return false;
    }
    *pass->response_cell =
        lev->ops->variable_by_role ? lev->ops->variable_by_role(lev, nullptr, kLevRoleResponse, 0) : nullptr;
    if (!*pass->response_cell) {
      chr_lev_failed(run, STEP_SETUP_FAILED);
      return false;
    }
  }
  for (int k = 0; StatementRecord* m = chr_statement("MODEL", k); ++k) {
    char16_t name[100];
    int64_t length = 0;
    // Numbers start at 1, so k = 0 gives "AnaModel1". The 10 is the character count of the format
    // and the 100 the size of the buffer; both must follow a change to either.
    env_wformat(nullptr, u"AnaModel%d", 10, name, 100, &length, k + 1);
    uint8_t options[kLevOptionBytes];
    chr_model_options(pass, options, kLevOptStatement, 0);
    LevModelRecord* model = chr_create_model(run, pass, name, static_cast<int32_t>(length), options);
    if (!model) return false;
    // The intercept goes in ahead of the statement's effects, unless the model's options exclude
    // it.
    if (!(model->options[0] & kLevOptNoIntercept) && !chr_add_intercept(run, model)) return false;
    for (int32_t i = 0; i < chr_count(m, kModelEffects); ++i)
      if (!chr_add_effect(run, pass, model, chr_effect(m, kModelEffects, i))) return false;
    if (!chr_end_model(run, model)) return false;
  }
  if (pass->choice_set_count > 0) {
    uint8_t options[kLevOptionBytes];
    chr_model_options(pass, options, kLevOptNoIntercept, kLevOptOwnCoding);
    LevModelRecord* sets = chr_create_model(run, pass, u"StrCls", 6, options);
    if (!sets) return false;
    // All choice-set variables go into a single effect, so a set is a combination of their values
    // and not a level of one variable alone.
    if (!chr_add_named_effect(run, sets, "CHSET", 5, pass->choice_set_variables, pass->choice_set_count)) return false;
    if (!chr_end_model(run, sets)) return false;
  }
  return true;
}

}  // namespace

void ch_stmt_read_model(ChoiceRunContext* run, ChoiceParsePass* pass) {
  chr_check_bridge();
  StatementRecord* m = chr_statement("MODEL");
  if (!m) return;
  MessagePlace place{m};
  if (!build_models(run, pass)) return;
  // The random part is read after the models are built. Warnings let the reading go on; anything
  // above them stops it before the specification is taken.
  if (run->random_statements > 0) {
    ch_stmt_read_random(run, pass);
    if (run->max_return_code > STEP_WARNING) return;
  }
  ch_stmt_collect_model_variables(run, pass);

  // A local draft, since the model type can still change below. Only the type and the same-lambda
  // flag are carried over to the lasting specification.
  ChoiceModelSpec s;
  std::memset(static_cast<void*>(&s), 0, sizeof s);
  s.model_type = chr_given(m, kModelType) ? chr_int(m->slot(kModelType).value()) : 1;
  if (s.model_type < 1 || s.model_type > 3) s.model_type = 1;
  int32_t nests = chr_count(m, kModelNest);
  if (run->algorithm == 4 && s.model_type != 3) {
    host_issue_message(kGroupKestran, 53);
    if (s.model_type == 1) run->algorithm = 1;
  }
  if (s.model_type == 2) {
    // Without nest values, type 2 falls back to type 1, and the tests further down then treat it
    // as type 1.
    if (nests == 0) {
      host_issue_message(kGroupKestran, 41);
      s.model_type = 1;
    } else {
      const double* v = m->slot(kModelNest).doubles();
      for (int32_t i = 0; i < nests; ++i) {
        // Written as a negated comparison so that a NaN fails too. Zero, negative and missing
        // values all stop the reader.
        if (!(v[i] > 0) || is_missing(v[i])) {
          host_issue_message(kGroupKestran, 40, v[i]);
          raise_code(run, STEP_SPEC_ERROR);
          return;
        }
      }
      s.same_lambda = m->flag(kModelFlagSameLambda);
      // Type 2 runs without random effects. The three fields are cleared together so that later
      // stages, such as ch_mdl_read_choice_sets, take the path without RANDOM.
      if (run->random_statements > 0) {
        host_issue_message(kGroupKestran, 55);
        run->random_statements = 0;
        run->random_effects = nullptr;
        run->subject_effects = 0;
      }
      run->algorithm = 2;
    }
  }
  // Type 3 switches off DIC and the stored log likelihood and always runs algorithm 4. Message 66
  // appears only when the user had asked for algorithm 1 or 2.
  if (s.model_type == 3) {
    if (run->dic_requested) {
      host_issue_message(kGroupKestran, 51);
      run->dic_requested = 0;
    }
    run->store_loglike = 0;
    if (run->algorithm_given && (run->algorithm == 1 || run->algorithm == 2)) host_issue_message(kGroupKestran, 66);
    run->algorithm = 4;
  }
  // Zeroing the count also skips the nest copy below, so that copy runs only for type 2, whose
  // values have all been found positive.
  if (s.model_type != 2 && nests > 0) {
    host_issue_message(kGroupKestran, 56);
    nests = 0;
  }
  if (s.model_type != 1 && pass->alteridx_count == 0) host_issue_message(kGroupKestran, 154);
  if (s.model_type == 1 && pass->alteridx_count > 0) {
    host_issue_message(kGroupKestran, 153);
    run->alteridx_number = 0;
  }

  // Defaults to 1, also when out of range. accepted_response uses it: kind 1 takes 0 or 1, kind 2
  // takes -1, 0 or 1, and kind 3 takes values from 0 to 1.
  run->choice_kind = chr_given(m, kModelChoiceType) ? chr_int(m->slot(kModelChoiceType).value()) : 1;
  if (run->choice_kind < 1 || run->choice_kind > 3) run->choice_kind = 1;
  run->allocation_total = 10;
  // A value of 12.7 gives 12. One below 1 keeps the default 10 silently, and one above the int32_t
  // range keeps it with message 169.
  if (chr_given(m, kModelWeightValue)) {
    double w = m->slot(kModelWeightValue).value();
    if (w > kIntMax) {
      host_issue_message(kGroupKestran, 169);
    } else if (w >= 1) {
      run->allocation_total = static_cast<int32_t>(w);
    }
  }

  auto* spec = static_cast<ChoiceModelSpec*>(chr_take(run, run->model_spec, sizeof(ChoiceModelSpec)));
  run->model_spec = spec;
  if (!spec) return;
  spec->model_type = s.model_type;
  spec->same_lambda = s.same_lambda;
  if (nests > 0) {
    spec->nest_spec_count = nests;
    spec->nest_of_alternative =
        static_cast<int32_t*>(chr_take(run, nullptr, sizeof(int32_t) * static_cast<size_t>(nests)));
    if (!spec->nest_of_alternative) return;
    for (int32_t i = 0; i < nests; ++i) spec->nest_of_alternative[i] = chr_int(m->slot(kModelNest).doubles()[i]);
  }

  // Coefficient prior.
  if (chr_given(m, kModelPriorData)) {
    // With a prior data set, the variance is neither read nor checked.
    spec->coeff_prior_kind = 3;
    spec->coeff_prior_data = m->slot(kModelPriorData).data_set();
    int64_t value = 0;
    host_ds_value(spec->coeff_prior_data, &value);
  } else {
    spec->coeff_prior_kind = 1;
    spec->coeff_prior_variance = chr_value(m, kModelPriorVar, 100);
    if (!(spec->coeff_prior_variance > 0)) {
      hard(run, 36);
      return;
    }
  }
  // Nest-parameter prior.
  if (m->flag(kModelFlagGamma)) {
    // Kind 2 uses both parameters and needs both positive; kind 1 below sets only the first, with
    // default 0.8.
    spec->lambda_prior_kind = 2;
    spec->lambda_prior_a = chr_value(m, kModelLambdaShape, 0.001);
    spec->lambda_prior_b = chr_value(m, kModelLambdaIscale, 0.001);
    if (!(spec->lambda_prior_a > 0) || !(spec->lambda_prior_b > 0)) {
      hard(run, 44);
      return;
    }
  } else {
    spec->lambda_prior_kind = 1;
    spec->lambda_prior_a = chr_value(m, kModelLambdaPhi, 0.8);
  }
  // Probit covariance prior.
  int32_t cov_prior = m->flag(kModelFlagCovPrior) ? chr_int(chr_value(m, kModelCovPrior, 0)) : 0;
  if (cov_prior == 1) {
    spec->probit_prior_kind = 1;
    spec->probit_prior_a = chr_value(m, kModelIgammaShape, 2.001);
    spec->probit_prior_b = chr_value(m, kModelIgammaScale, 0.0001);
    if (!(spec->probit_prior_a > 0) || !(spec->probit_prior_b > 0)) {
      hard(run, 45);
      return;
    }
  } else if (cov_prior == 2) {
    // Unlike kind 1, zero is accepted here: it is the value stored when an option is not given, so
    // only negatives are refused.
    spec->probit_prior_kind = 2;
    spec->probit_prior_a = chr_value(m, kModelIwishartDf, 0);
    spec->probit_prior_b = chr_value(m, kModelIwishartScale, 0);
    if (spec->probit_prior_a < 0 || spec->probit_prior_b < 0) {
      hard(run, 50);
      return;
    }
  }
  if (spec->model_type != 3 && m->flag(kModelFlagCovPrior)) host_issue_message(kGroupKestran, 71);
  if (spec->model_type != 3 && m->flag(kModelFlagCovType)) host_issue_message(kGroupKestran, 70);
  spec->probit_cov_type =
      m->flag(kModelFlagCovType) && chr_value(m, kModelCovType, COV_UN) == double{COV_VC} ? COV_VC : COV_UN;
  spec->init_table_wanted = m->flag(kModelFlagPinit);

  // Starting values.
  if (m->flag(kModelFlagPriorMode) && m->flag(kModelFlagPostMode)) {
    hard(run, 65);
    return;
  }
  // Mode 3 is also the default when neither flag is given. An explicit list of starting values
  // replaces either mode with 4.
  spec->init_mode = m->flag(kModelFlagPriorMode) ? 2 : 3;
  if (chr_given(m, kModelInitialList)) {
    int32_t n = chr_count(m, kModelInitialList);
    spec->init_mode = 4;
    spec->init_count = n;
    // An empty list keeps mode 4 with a count of zero and allocates nothing. Otherwise the values
    // are copied, so the specification does not depend on the statement's slot.
    if (n > 0) {
      spec->init_values = static_cast<double*>(chr_take(run, nullptr, sizeof(double) * static_cast<size_t>(n)));
      if (!spec->init_values) return;
      std::memcpy(spec->init_values, m->slot(kModelInitialList).doubles(), sizeof(double) * static_cast<size_t>(n));
    }
  }
}

}  // namespace zyl
