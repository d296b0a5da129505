// The RANDOM statement: one ChoiceRandomEffects per statement with its
// covariance type and prior, subject, random-mean effects and monitoring
// requests, and the levelization models "RandEf", "SubEf" and "RandMeanEf".
#include <cstring>
#include <string>

#include "choice/kernels.h"
#include "records/kestran_model_spec.h"
#include "choice/reader_support.h"
#include "choice/statement_slots.h"
#include "host/binding.h"
#include "host/host_api.h"
#include "host/parse_support.h"

namespace zyl {

namespace {

using namespace kestran;

// Slots and flags that the RANDOM statement shares with MODEL.
constexpr int kSlotCovType = kModelCovType;
constexpr int kSlotCovPrior = kModelCovPrior;
constexpr int kFlagCovType = kModelFlagCovType;
constexpr int kFlagCovPrior = kModelFlagCovPrior;

constexpr int32_t kMsgRemeanOverlap = 235;

// Always returns false, so that a check can report, raise the code and leave in one return
// statement.
bool hard(ChoiceRunContext* run, int32_t number) {
  host_issue_message(kGroupKestran, number);
  raise_code(run, STEP_SPEC_ERROR);
  return false;
}

// REMEAN gives the random coefficients a mean: a random effect that is a MODEL effect too then has
// two coefficients whose sum alone the data determine. A NOTE names such effects.
void note_fixed_overlap(const ChoiceRandomEffects* r) {
  StatementRecord* m = chr_statement("MODEL");
  if (!m) return;
  std::string names;
  for (int32_t j = 0; j < r->effect_count; ++j) {
    const EffectNode* e = r->effects[j];
    for (int32_t i = 0; i < chr_count(m, kModelEffects); ++i) {
      if (!ch_index_sets_equal(e, chr_effect(m, kModelEffects, i))) continue;
      if (!names.empty()) names += ' ';
      if (e->name && e->name_length > 0) names.append(e->name, static_cast<size_t>(e->name_length));
      // One match is enough; going on would name the effect twice if MODEL lists it twice.
      break;
    }
  }
  if (!names.empty())
    host_issue_message(kGroupKestran, kMsgRemeanOverlap, static_cast<int32_t>(names.size()), names.c_str());
}

// Fills one record from one statement and returns false once an error has been raised. It relies
// on a zero-filled record: fields it does not set, such as mean_present or cov_prior_kind, then
// read as not given. The number n counts statements from 1.
bool read_statement(ChoiceRunContext* run, StatementRecord* s, int32_t n, int32_t first_effect,
                    ChoiceRandomEffects* r) {
  MessagePlace place{s};
  r->first_effect = first_effect;
  // COV_UN must be asked for explicitly; an absent type and any other value both become COV_VC.
  r->cov_type = s->flag(kFlagCovType) && chr_value(s, kSlotCovType, COV_VC) == double{COV_UN} ? COV_UN : COV_VC;
  r->effect_count = chr_count(s, kRandomEffects);
  r->effects = r->effect_count ? static_cast<EffectNode**>(s->slot(kRandomEffects).elements) : nullptr;
  int32_t subjects = chr_count(s, kRandomSubject);
  // The value -1 marks a statement without a subject. Statement numbers start at 1, so the caller
  // can count subjects by testing for a positive value.
  r->subject_statement = -1;
  if (subjects >= 2) {
    host_issue_message(kGroupKestran, 163, "SUBJECT=");
    raise_code(run, STEP_SYNTAX_ERROR);
    return false;
  }
  if (subjects == 1) {
    r->subject_effect = chr_effect(s, kRandomSubject, 0);
    // A subject has to consist of class variables alone. This check is also why the PREDDIST
    // collection takes only the class part of a subject.
    if (r->subject_effect->continuous_count > 0) return hard(run, 24);
    r->subject_statement = n;
  }
  if (s->flag(kRandomFlagRemean)) {
    r->mean_present = 1;
    // REMEAN without a list is accepted: mean_present is 1 while the count is 0 and the pointer
    // null, so such a statement adds nothing to "RandMeanEf".
    r->mean_effect_count = chr_count(s, kRandomRemean);
    r->mean_effects = r->mean_effect_count ? static_cast<EffectNode**>(s->slot(kRandomRemean).elements) : nullptr;
    for (int32_t i = 0; i < r->mean_effect_count; ++i) {
      const EffectNode* e = r->mean_effects[i];
      // A mean effect may repeat neither the subject nor a random effect of the same statement.
      // Other RANDOM statements are not compared.
      if (r->subject_effect && ch_index_sets_equal(e, r->subject_effect)) return hard(run, 63);
      for (int32_t j = 0; j < r->effect_count; ++j)
        if (ch_index_sets_equal(e, r->effects[j])) return hard(run, 64);
    }
  }
  if (r->mean_present) note_fixed_overlap(r);
  int32_t prior = s->flag(kFlagCovPrior) ? chr_int(chr_value(s, kSlotCovPrior, 0)) : 0;
  if (prior == 1) {
    r->cov_prior_kind = 1;
    r->cov_prior_a = chr_value(s, kModelIgammaShape, 2.001);
    r->cov_prior_b = chr_value(s, kModelIgammaScale, 0.0001);
    // Shape and scale must both be strictly positive, and the negated tests refuse a NaN as well.
    // The defaults 2.001 and 0.0001 pass.
    if (!(r->cov_prior_a > 0) || !(r->cov_prior_b > 0)) return hard(run, 45);
  } else if (prior == 2) {
    r->cov_prior_kind = 2;
    r->cov_prior_a = chr_value(s, kModelIwishartDf, 0);
    r->cov_prior_b = chr_value(s, kModelIwishartScale, 0);
    // Zero passes here, unlike in the branch above, because it is also what is stored when the
    // option was left out. Code that uses the prior has to expect it.
    if (r->cov_prior_a < 0 || r->cov_prior_b < 0) return hard(run, 50);
  }
  if (s->flag(kRandomFlagMonitor)) {
    r->monitor = 1;
    if (s->flag(kRandomFlagMonitorRandom)) {
      r->monitor_random = 1;
      // Only a count is kept in this case and monitor_list stays null. With an explicit list, the
      // pointer leads into the statement's slot, not to a copy.
      r->monitor_count = chr_int(chr_value(s, kRandomMonitorCount, 0));
    } else if (chr_count(s, kRandomMonitorList) > 0) {
      r->monitor_count = chr_count(s, kRandomMonitorList);
      r->monitor_list = s->slot(kRandomMonitorList).doubles();
    }
  }
  r->monitored_output = s->flag(kRandomFlagNoOutpost);
  r->report_covariance = s->flag(kRandomFlagPrintCov);
  if (chr_given(s, kRandomOutSubCoeff) && s->slot(kRandomOutSubCoeff).handle()) {
    r->subject_output = s->slot(kRandomOutSubCoeff).data_set();
    run->subject_output_requested = 1;
  } else {
    run->subject_output_requested = 0;
  }
  return true;
}

// Builds up to three levelization models from the finished records. "RandEf" and "SubEf" are
// created even if few statements contribute to them, "RandMeanEf" only when some statement has
// mean effects. The first failure ends the building.
bool build_models(ChoiceRunContext* run, ChoiceParsePass* pass, ChoiceRandomEffects* records, int32_t count) {
  uint8_t options[kLevOptionBytes];
  chr_model_options(pass, options, kLevOptStatement, kLevOptNoIntercept);
  LevModelRecord* random = chr_create_model(run, pass, u"RandEf", 6, options);
  if (!random) return false;
  // The option is read back from the created model and not from the local bytes. The intercept has
  // to go in before the effects.
  if (!(random->options[0] & kLevOptNoIntercept) && !chr_add_intercept(run, random)) return false;
  int32_t first = 0;
  for (int32_t k = 0; k < count; ++k) {
    // Effects enter the model in statement order, so first_effect and effect_count mark each
    // statement's block. Statements with 2 and 3 effects start at 0 and 2; the intercept is not
    // counted.
    records[k].first_effect = first;
    for (int32_t i = 0; i < records[k].effect_count; ++i)
      if (!chr_add_effect(run, pass, random, records[k].effects[i])) return false;
    first += records[k].effect_count;
  }
  if (!chr_end_model(run, random)) return false;

  // Here the no-intercept option is set, not cleared, so no intercept is added to the subjects.
  chr_model_options(pass, options, kLevOptNoIntercept, kLevOptOwnCoding);
  LevModelRecord* subjects = chr_create_model(run, pass, u"SubEf", 5, options);
  if (!subjects) return false;
  for (int32_t k = 0; k < count; ++k) {
    // Statements without a subject or without effects are passed over, so a position in "SubEf" is
    // not a statement index.
    if (records[k].effect_count > 0 && records[k].subject_effect &&
        !chr_add_effect(run, pass, subjects, records[k].subject_effect))
      return false;
  }
  if (!chr_end_model(run, subjects)) return false;

  bool means = false;
  for (int32_t k = 0; k < count; ++k) means = means || records[k].mean_effect_count > 0;
  // Having no mean effects is a success, so code that looks up "RandMeanEf" must be ready to find
  // nothing.
  if (!means) return true;
  chr_model_options(pass, options, kLevOptStatement, kLevOptNoIntercept);
  LevModelRecord* mean = chr_create_model(run, pass, u"RandMeanEf", 10, options);
  if (!mean) return false;
  if (!(mean->options[0] & kLevOptNoIntercept) && !chr_add_intercept(run, mean)) return false;
  for (int32_t k = 0; k < count; ++k)
    for (int32_t i = 0; i < records[k].mean_effect_count; ++i)
      if (!chr_add_effect(run, pass, mean, records[k].mean_effects[i])) return false;
  return chr_end_model(run, mean);
}

}  // namespace

// Counts the statements first, because the records are one array allocated in one piece. If a
// statement is refused, the function leaves before any model is built, and the records after it
// are still zero.
void ch_stmt_read_random(ChoiceRunContext* run, ChoiceParsePass* pass) {
  chr_check_bridge();
  int32_t count = 0;
  while (chr_statement("RANDOM", count)) ++count;
  if (count == 0) return;
  auto* records = static_cast<ChoiceRandomEffects*>(
      chr_take(run, run->random_effects, sizeof(ChoiceRandomEffects) * static_cast<size_t>(count)));
  run->random_effects = records;
  if (!records) return;
  int32_t first = 0, with_subject = 0;
  for (int32_t k = 0; k < count; ++k) {
    // The index k starts at 0 for the lookup, while the statement number stored in the record
    // starts at 1.
    if (!read_statement(run, chr_statement("RANDOM", k), k + 1, first, &records[k])) return;
    first += records[k].effect_count;
    if (records[k].subject_statement > 0) ++with_subject;
  }
  run->subject_effects = with_subject;
  // The result can be dropped because the helpers report a failure before they return false.
  build_models(run, pass, records, count);
}

}  // namespace zyl
