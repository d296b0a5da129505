// The parameter vector of a choice BY group: the size of each block, and the names (at most 32
// characters, unique; the columns of the sample tables) and labels (with the formatted levels; the
// prior and initial-value tables) of every parameter, in vector order.
#include "choice/param_names.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "records/kestran_model_spec.h"
#include "choice/reader_support.h"
#include "design/param_names.h"
#include "host/abi/types.h"
#include "host/host_api.h"
#include "host/ntree.h"

namespace zyl {

namespace {

ChoiceModelSpec* spec_of(ChoiceRunContext* ctx) { return ctx->model_spec; }
// The record counts only while there are RANDOM statements, so callers need to test nothing but
// the pointer.
ChoiceRandomEffects* random_of(ChoiceRunContext* ctx) {
  return ctx->random_statements > 0 ? ctx->random_effects : nullptr;
}

// The two vectors run in parallel: the same index in both is the same parameter, which is why
// texts are added in pairs.
struct Texts {
  std::vector<std::string> labels, names;
  void add(const std::string& label, const std::string& name) {
    labels.push_back(label);
    names.push_back(name);
  }
  void add(const std::string& both) { add(both, both); }
};

size_t longest(const std::vector<std::string>& v) {
  size_t n = 0;
  for (const std::string& s : v) n = std::max(n, s.size());
  return n;
}

// The width includes the terminator, so a width of 33 holds 32 bytes and a longer text is cut. A
// table record already at the target is emptied and filled again, which lets the names be built
// more than once.
bool write_table(MemoryPool* pool, const std::vector<std::string>& texts, int32_t width, ParamNameTable** out) {
  auto* table = static_cast<ParamNameTable*>(*out);
  if (!table) {
    table = static_cast<ParamNameTable*>(pool->allocate(pool, sizeof(ParamNameTable), kPoolZeroFill));
    if (!table) return false;
    *out = table;
  } else {
    free_name_table(pool, table);
  }
  if (!make_name_table(pool, static_cast<int64_t>(texts.size()), width, table)) return false;
  for (size_t k = 0; k < texts.size(); ++k) {
    ParamNameEntry& e = table->entries[k];
    const size_t n = std::min(texts[k].size(), static_cast<size_t>(width - 1));
    std::copy(texts[k].begin(), texts[k].begin() + static_cast<std::ptrdiff_t>(n), e.text);
    e.text[n] = '\0';
    e.length = static_cast<int64_t>(n);
  }
  return true;
}

void name_routine(char* text, int64_t length) { host_name_check(0, text, length); }

// Whether a classification effect has one level: every CLASS variable its name holds has one. A
// coded effect's combinations count its columns, so a variable of two levels under reference
// coding also shows one; the levels themselves tell.
bool single_level(ChoiceRunContext* ctx, LevInstance* lev, const LevEffectDescriptor& d) {
  if (!lev || !lev->ops || !lev->ops->variable_info || !d.name) return false;
  MemoryPool* pool = ctx->name_pool ? ctx->name_pool : ctx->run_pool;
  const std::string name = d.name;
  // The product is 1 only if every recognised variable has one level. The flag keeps an effect
  // whose name yields no known variable from being taken for a single-level one.
  int64_t levels = 1;
  bool known = false;
  // The name is split into runs of letters, digits and underscores, so A*B(C) is looked up as A, B
  // and C. Words without level information are passed over.
  for (size_t i = 0; i < name.size();) {
    auto part = [&](size_t k) { return std::isalnum(static_cast<unsigned char>(name[k])) || name[k] == '_'; };
    if (!part(i)) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < name.size() && part(j)) ++j;
    const LevVariableInfo* info =
        lev->ops->variable_info(lev, nullptr, name.data() + i, static_cast<int32_t>(j - i), 0, pool);
    if (info && info->levels) {
      levels *= info->levels->count;
      known = true;
    }
    i = j;
  }
  return known && levels == 1;
}

}  // namespace

// Fills the block sizes: 0 the whole vector, 1 the fixed block with its lambdas or covariance, 2
// that covariance alone, 3 the random means, 4 the random covariance, 5 the subjects'
// coefficients. For model type 1, width 4, q 2, one mean column, COV_UN and 10 subjects, this
// gives 3 + 2 + 3 + 20 = 28. A refusal returns 1 and raises no code, which is left to the caller.
int32_t ch_par_count_parameters(ChoiceRunContext* ctx) {
  ChoiceModelSpec* spec = spec_of(ctx);
  ChoiceRandomEffects* re = random_of(ctx);
  int32_t* counts = spec->parameter_counts;
  const int32_t w = spec->design_width;
  int32_t block = w - 1;
  if (spec->model_type == 2) block += spec->free_lambda_count;
  if (spec->model_type == 3) {
    const int32_t J = ctx->alternatives;
    // This is the lower triangle of a matrix of order J - 1: four alternatives give 6 parameters
    // under COV_UN and 3 under COV_VC. The name builder must write the same number.
    if (spec->probit_cov_type == COV_UN) counts[2] = J * (J - 1) / 2;
    if (spec->probit_cov_type == COV_VC) counts[2] = J - 1;
    block += counts[2];
  } else {
    counts[2] = 0;
  }
  counts[0] = counts[1] = block;
  counts[3] = counts[4] = counts[5] = 0;
  const int32_t q = re ? re->q : 0;
  if (re) {
    counts[3] = q * (re->mean_present ? re->mean_columns : 0);
    if (re->cov_type == COV_UN) counts[4] = q * (q + 1) / 2;
    if (re->cov_type == COV_VC) counts[4] = q;
    // Up to 36 covariance parameters are reported without being asked for. Under COV_UN that
    // reaches q = 8, since 8 * 9 / 2 = 36; at q = 9 the setting stays as it was.
    if (!re->report_covariance && counts[4] <= 36) re->report_covariance = 1;
    counts[5] = q * re->subject_count;
    counts[0] = block + counts[3] + counts[4] + counts[5];
  }
  // Model type 2 has no random blocks in its vector, so the total falls back to the fixed block.
  // The name builder leaves those blocks out for this type too.
  if (spec->model_type == 2) counts[0] = counts[1];
  // No estimable column at all (every row missing) would count -1 coefficients.
  const bool no_coefficient = w <= 0 || counts[0] == 0 || (spec->model_type == 3 && counts[0] == counts[2]) ||
                              (spec->model_type == 2 && counts[0] == spec->free_lambda_count);
  // The output pass lays out the whole input: the groups have given their messages already, and
  // the choice sets of a group are no measure of the whole input's columns.
  if (no_coefficient) {
    if (!ctx->output_pass) host_issue_message(kGroupKestran, 29);
    return 1;
  }
  // The group needs at least one choice set per fixed and random coefficient: width 4 and q = 2
  // ask for 5. Lambdas, covariances and the subjects' own coefficients are not counted.
  if (!ctx->output_pass && ctx->choice_sets < q + w - 1) {
    host_issue_message(kGroupKestran, 20);
    return 1;
  }
  return 0;
}

// Gives the texts of a design's estimable columns; a null mask means no column is dropped for
// rank. A missing design is no error and leaves the result empty.
int32_t ch_par_effect_level_names(ChoiceRunContext* ctx, void* design, const char* mask, int32_t skip_intercept,
                                  ModelTexts* out) {
  auto* lev = ctx->levelization;
  auto* model = static_cast<LevModelRecord*>(design);
  *out = ModelTexts{};
  if (!model) return 0;
  // A classification effect of a single level names no contrast.
  for (int32_t e = 0; model->effects && e < model->effect_count; ++e) {
    const LevEffectDescriptor& d = model->effects[e];
    if (d.has_variables && d.class_count > 0 && !d.constructed && single_level(ctx, lev, d)) {
      const char* name = d.name ? d.name : "";
      host_issue_message(kGroupKestran, 39, static_cast<int32_t>(std::char_traits<char>::length(name)), name);
      // The highest code raised so far is returned, which may be above the one raised here.
      raise_code(ctx, STEP_SETUP_FAILED);
      return ctx->max_return_code;
    }
  }
  if (!model_texts(lev, model, mask, mask ? model->column_count : 0, out)) {
    raise_code(ctx, STEP_SETUP_FAILED);
    return ctx->max_return_code;
  }
  // The intercept is the first column. Its mask entry has to go with its texts, or each later
  // entry would be read for the column before it.
  if (skip_intercept && !out->labels.empty()) {
    out->labels.erase(out->labels.begin());
    out->names.erase(out->names.begin());
    if (!out->mask.empty()) out->mask.erase(out->mask.begin());
  }
  // Only the estimable columns stay.
  ModelTexts kept;
  for (size_t c = 0; c < out->labels.size(); ++c) {
    if (!out->kept(c)) continue;
    kept.labels.push_back(out->labels[c]);
    kept.names.push_back(out->names[c]);
  }
  *out = std::move(kept);
  return 0;
}

// Needs the counts of ch_par_count_parameters and must add its blocks in the order counted there,
// because a text belongs to a parameter by position alone. The labels keep the levels' full text,
// while the names are afterwards made fit for columns.
int32_t ch_par_build_names(ChoiceRunContext* ctx) {
  ChoiceModelSpec* spec = spec_of(ctx);
  ChoiceRandomEffects* re = random_of(ctx);
  MemoryPool* pool = ctx->run_pool;
  const int32_t* counts = spec->parameter_counts;
  // Masks and designs are numbered differently: masks 0, 1 and 2 belong to designs 0, 2 and 4. The
  // subject design, 3, is used without a mask.
  auto mask_of = [&](int32_t d) { return spec->full_rank[d] ? nullptr : spec->column_masks[d]; };

  Texts all;
  ModelTexts coefficients;
  if (int32_t r = ch_par_effect_level_names(ctx, spec->designs[0], mask_of(0), 1, &coefficients)) return r;
  for (size_t i = 0; i < coefficients.labels.size(); ++i) all.add(coefficients.labels[i], coefficients.names[i]);
  if (!(spec->model_type == 3 && counts[1] == counts[2]))
    spec->coeff_label_width = static_cast<int32_t>(longest(coefficients.labels)) + 1;
  if (spec->model_type == 2)
    for (int32_t k = 1; k <= spec->free_lambda_count; ++k) all.add("Lambda " + std::to_string(k));
  if (spec->model_type == 3) {
    const int32_t d = ctx->alternatives - 1;
    // Under COV_UN row i runs from column 1 to the diagonal, giving 1 1, 2 1, 2 2 and so on.
    // Otherwise the inner loop starts at the diagonal and adds that one entry.
    for (int32_t i = 1; i <= d; ++i)
      for (int32_t j = spec->probit_cov_type == COV_UN ? 1 : i; j <= i; ++j)
        all.add("Sigma " + std::to_string(i) + " " + std::to_string(j));
  }
  std::vector<int32_t> split;
  if (re && spec->model_type != 2) {
    ModelTexts coef, subjects, means;
    if (int32_t r = ch_par_effect_level_names(ctx, spec->designs[2], mask_of(1), 1, &coef)) return r;
    // Nothing is skipped here, since the first column of this design already stands for a subject.
    if (int32_t r = ch_par_effect_level_names(ctx, spec->designs[3], nullptr, 0, &subjects)) return r;
    if (spec->designs[4])
      if (int32_t r = ch_par_effect_level_names(ctx, spec->designs[4], mask_of(2), 1, &means)) return r;
    const size_t q = coef.labels.size();
    const int32_t m = re->mean_present ? re->mean_columns : 0;
    // Mean column 0 is the plain mean and has no suffix; column i takes text i - 1 of the mean
    // design. The coefficients run fastest: a and b with one covariate x give a, b, a x, b x.
    for (int32_t i = 0; i < m; ++i) {
      for (size_t j = 0; j < q; ++j) {
        const bool column = i > 0 && static_cast<size_t>(i - 1) < means.labels.size();
        all.add("REMean " + coef.labels[j] + (column ? " " + means.labels[static_cast<size_t>(i - 1)] : ""),
                "REMean " + coef.names[j] + (column ? " " + means.names[static_cast<size_t>(i - 1)] : ""));
      }
    }
    for (size_t i = 0; i < q; ++i) {
      if (re->cov_type == COV_VC) all.add("REVar " + coef.labels[i], "REVar " + coef.names[i]);
      if (re->cov_type == COV_UN)
        for (size_t k = 0; k <= i; ++k)
          all.add("RECov " + coef.labels[i] + ", " + coef.labels[k], "RECov " + coef.names[i] + ", " + coef.names[k]);
    }
    for (size_t s = 0; s < subjects.labels.size(); ++s) {
      for (size_t l = 0; l < q; ++l) {
        all.add(coef.labels[l] + "," + subjects.labels[s], coef.names[l] + "," + subjects.names[s]);
        // The length marks where the coefficient ends and the comma stands, so a label can be
        // parted even if its texts hold commas: "Price,ID 7" has 5.
        split.push_back(static_cast<int32_t>(coef.labels[l].size()));
      }
    }
  }
  // Texts beyond the counted vector (a design the levelization names differently) are not kept.
  all.labels.resize(static_cast<size_t>(counts[0]));
  // Resizing also pads with empty texts when too few were made, so both tables have exactly the
  // counted number of entries.
  all.names.resize(static_cast<size_t>(counts[0]));

  size_t label_width = longest(all.labels), name_width = longest(all.names);
  if (spec->model_type == 2) label_width = std::max<size_t>(label_width, 8);
  if (spec->model_type == 3) label_width = std::max<size_t>(label_width, 13);
  spec->label_width = static_cast<int32_t>(label_width) + 1;
  // The width follows the longest name, so write_table cuts none of them; the limit of 32 is
  // applied further down, after the name check has seen the full text. The floor of 33 leaves each
  // entry room for 32 characters and a terminator.
  spec->name_width = static_cast<int32_t>(std::max<size_t>(name_width, 32)) + 1;
  auto** labels = reinterpret_cast<ParamNameTable**>(&spec->parameter_labels);
  auto** names = reinterpret_cast<ParamNameTable**>(&spec->parameter_names);
  if (!write_table(pool, all.labels, spec->label_width, labels) ||
      !write_table(pool, all.names, spec->name_width, names)) {
    raise_code(ctx, STEP_NO_MEMORY);
    return ctx->max_return_code;
  }
  if (!split.empty()) {
    // An earlier build, such as a group's before the output pass, may have left an array here.
    if (spec->subject_split) pool->free(pool, spec->subject_split);
    spec->subject_split = static_cast<int32_t*>(pool->allocate(pool, sizeof(int32_t) * split.size(), kPoolZeroFill));
    if (!spec->subject_split) {
      raise_code(ctx, STEP_NO_MEMORY);
      return ctx->max_return_code;
    }
    std::copy(split.begin(), split.end(), spec->subject_split);
  }

  // Names become valid variable names of at most 32 characters; cut names are made unique.
  bool cut = false;
  ParamNameTable& table = **names;
  for (int64_t i = 0; i < table.count; ++i) {
    ParamNameEntry& e = table.entries[i];
    name_routine(e.text, e.length);
    if (e.length > kMaxParamName) {
      e.length = kMaxParamName;
      e.text[e.length] = '\0';
      cut = true;
    }
  }
  // The posterior sample's writer compares names without regard to case: names that agree so, cut
  // or not (levels a and A of a CLASS variable), are made unique.
  if (names_collide(table)) {
    // The message needs both a cut and a collision: long names that still differ after the cut
    // pass silently, as do collisions without a cut. The output pass does not repeat it.
    if (cut && !ctx->output_pass) host_issue_message(kGroupKestran, 157);
    chr_check_bridge();
    if (make_names_unique(ctx->eavl, &kNameTreeOps, table) != kNamesOk) {
      raise_code(ctx, STEP_NO_MEMORY);
      return ctx->max_return_code;
    }
  }
  return 0;
}

}  // namespace zyl
