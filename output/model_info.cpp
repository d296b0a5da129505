// The model information stage of a BY group: ModelInfo, ClassLevels and NObs as display tables
// published with their templates, then the ResponseProfile of a binary response.
#include "output/model_info.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "host/abi/levelization.h"
#include "host/abi/rdv.h"
#include "host/abi/types.h"
#include "host/abi/variables.h"
#include "host/host_api.h"
#include "host/rdv.h"
#include "host/text.h"
#include "numerics/response_codes.h"
#include "output/output_state.h"
#include "output/response_profile.h"
#include "output/table_create.h"
#include "records/zorvel_run_context.h"

namespace zyl {

namespace {

// These ids are looked up with out_lookup_label, whereas kMsgLevelsNotPrinted is a message number
// for host_issue_message; the two kinds cannot be exchanged.
constexpr uint32_t kTextDescr = 0x943FD048, kTextValue = 0x943FD049;
constexpr uint32_t kRowDataSet = 0x943FD012, kRowResponse = 0x943FD014, kRowDistribution = 0x943FD01B,
                   kRowLink = 0x943FD01C, kRowFixed = 0x943FD021, kRowRandom = 0x943FD022, kRowAlgorithm = 0x943FD01D,
                   kRowBurnIn = 0x943FD01E, kRowSimulation = 0x943FD01F, kRowThinning = 0x943FD020,
                   kRowSeed = 0x943FD01A, kRowThreads = 0x943FD023;
constexpr uint32_t kTextYes = 0x943FD097, kTextNo = 0x943FD098;
constexpr uint32_t kTextClass = 0x943FD06D, kTextLevels = 0x943FD06E, kTextValues = 0x943FD06F;
constexpr int32_t kMsgLevelsNotPrinted = 64;
constexpr uint32_t kTextUsed = 0x943FD02A, kTextRead = 0x943FD02B, kTextEvents = 0x943FD02E, kTextTrials = 0x943FD02F,
                   kTextObservations = 0x943FD070, kTextN = 0x943FD071;

// A lookup leaves its text in the label buffer of the output context, which the next lookup
// reuses. The returned string is a copy and stays valid; an id without text gives an empty string.
std::string text_of(OutputContext* out, uint32_t id) {
  return out_lookup_label(out, id) > 0 ? wstr_to_utf8(out->label_buffer) : std::string();
}

// Returns 0 for a distribution that is not in the table, which the caller must test before looking
// the text up.
uint32_t distribution_text(int32_t dist) {
  const DistributionRow* row = distribution_row(dist);
  return row ? row->text : 0;
}

uint32_t link_text(int32_t link) {
  const LinkRow* row = link_row(link);
  return row ? row->text : 0;
}

// The label points into the shared label buffer, so no other lookup may come between filling the
// spec and adding the column. A label id of 0 leaves the column unlabelled, and a width below 1 is
// raised to 1.
OutputColumn* add_text_column(OutputContext* out, OutputTable* t, const char16_t* name, uint32_t label, int64_t width) {
  ColumnSpec spec{};
  spec.name_wide = name;
  if (label && out_lookup_label(out, label) > 0) spec.label_wide = out->label_buffer;
  spec.kind = kColumnText;
  spec.width = std::max<int64_t>(width, 1);
  return t->ops->add_column(t, &spec, nullptr);
}

void set_text(OutputColumn* c, const std::string& text) {
  if (c && c->ops && c->ops->set_text) c->ops->set_text(c, text.data(), static_cast<int64_t>(text.size()));
}

// Takes the pointer by reference and clears it, so a second call on the same variable does
// nothing.
void destroy(OutputContext* out, OutputTable*& t) {
  if (t && out->factory && out->factory->ops && out->factory->ops->destroy)
    out->factory->ops->destroy(out->factory, nullptr, nullptr, &t);
  t = nullptr;
}

// False when the table's row buffer cannot be had: memory ran out. A table the factory did not make
// is left out.
bool publish(RunContext* ctx, OutputTable*& table, const char* template_name) {
  if (!table) return true;
  auto* conn = ctx->rdv_connection;
  RdvObject* data = nullptr;
  RdvObject* templ = nullptr;
  // Only status 1 is reported to the caller as a failure. The table is destroyed whatever the
  // status, so the caller's pointer is null afterwards. The output state is used unchecked here,
  // and callers must have tested it first.
  const int32_t status =
      rdv_publish_table(table, conn ? conn->manager : nullptr, ctx->main_pool, template_name, 0, &data, &templ);
  destroy(&out_state(ctx)->out, table);
  return status != 1;
}

const ResponseSpec* response_of(const RunContext* ctx) {
  return ctx->response_count > 0 ? ctx->responses : nullptr;
}

}  // namespace

std::string out_algorithm_text(const RunContext* ctx) {
  const ModelSpec* m = ctx->model_spec;
  if (!m) return {};
  bool conjugate = false, other = false;
  for (int32_t r = 0; r < m->random_count; ++r) {
    const RandomEffectSpec* re = m->random_specs ? m->random_specs[r] : nullptr;
    if (!re) continue;
    // A statement counts as conjugate only if it has the flag and its covariance prior is kind 1
    // or 2; any other statement sets the HMC flag.
    const bool conj = re->conjugate && (re->cov_prior_kind == 1 || re->cov_prior_kind == 2);
    (conj ? conjugate : other) = true;
  }
  std::string text;
  // Under a conjugate normal model, conjugate RANDOM statements add nothing to the text. One
  // conjugate and one other statement give "Conjugate, HMC" here but "Gamerman, Conjugate, HMC" in
  // the other branch, and missing responses append ", Direct" to either.
  if (m->conjugate_normal) {
    text = "Conjugate";
    // The R-side structure counts only when every RANDOM statement is sampled conjugately.
    if (other || (m->repeated_spec && !m->repeated_spec->conjugate)) text += ", HMC";
  } else {
    text = "Gamerman";
    if (conjugate) text += ", Conjugate";
    if (other) text += ", HMC";
  }
  if (m->missing_responses > 0) text += ", Direct";
  return text;
}

// All texts are gathered and measured before the table is made, because the column widths are
// given when the columns are added. The caller owns the table returned.
OutputTable* out_build_model_info(RunContext* ctx) {
  OutputState* state = out_state(ctx);
  if (!state) return nullptr;
  OutputContext* out = &state->out;
  const ModelSpec* m = ctx->model_spec;
  const ResponseSpec* resp = response_of(ctx);
  // Governs the Distribution row as well as the Link row: without a known link neither is printed.
  const bool has_link = m && link_row(m->link);
  const std::string data_set = ctx->input_name ? ctx->input_name : "";
  std::string response;
  if (resp && resp->var && resp->var->name)
    response.assign(resp->var->name, static_cast<size_t>(resp->var->name_length));
  const uint32_t dist_id = m ? distribution_text(m->dist) : 0;
  const std::string dist = dist_id ? text_of(out, dist_id) : "";
  const std::string link = has_link ? text_of(out, link_text(m->link)) : "";
  const std::string algorithm = out_algorithm_text(ctx);

  // Descr is as wide as the longest label of the row list, printed or not.
  int64_t descr_width = 0;
  for (uint32_t id : {kRowDataSet, kRowResponse, kRowDistribution, kRowLink, kRowFixed, kRowRandom, kRowAlgorithm,
                      kRowBurnIn, kRowSimulation, kRowThinning, kRowSeed, kRowThreads}) {
    // The data set and link labels are measured only when their rows will be printed. The other
    // labels count regardless, such as those of the seed and thread rows that may be left out.
    if (id == kRowDataSet && data_set.empty()) continue;
    if (id == kRowLink && !has_link) continue;
    descr_width = std::max(descr_width, out_lookup_label(out, id));
  }
  // Three is the least width, whatever the texts are. The yes and no texts of the fixed and random
  // rows are not measured.
  int64_t value_width = std::max<int64_t>(data_set.empty() ? 3 : static_cast<int64_t>(data_set.size()), 3);
  for (size_t n : {response.size(), dist.size(), link.size(), algorithm.size()})
    value_width = std::max(value_width, static_cast<int64_t>(n));
  // The counts and the seed print as their decimal text in the same column: a cell narrower than
  // that text would cut digits off the number.
  for (int64_t v : {static_cast<int64_t>(ctx->nbi), static_cast<int64_t>(ctx->nmc), static_cast<int64_t>(ctx->thin),
                    static_cast<int64_t>(ctx->seed), static_cast<int64_t>(ctx->nthreads)})
    value_width = std::max(value_width, static_cast<int64_t>(std::to_string(v).size()));

  OutputTable* t = tab_create(out, u"ModelInfo", TXT_TITLE_MODEL_INFO);
  if (!t) return nullptr;
  OutputColumn* descr = add_text_column(out, t, u"Descr", kTextDescr, descr_width);
  // The second column is tried only if the first was added, so the one test of value below covers
  // a failure of either.
  OutputColumn* value = descr ? add_text_column(out, t, u"Value", kTextValue, value_width) : nullptr;
  if (!value) {
    destroy(out, t);
    return nullptr;
  }
  // A label the column refuses fails the table, as a column it cannot add does.
  bool labelled = true;
  auto row_text = [&](uint32_t label, const std::string& text) {
    // The call stands left of the && so that the label is set even after an earlier one was
    // refused. Failures are collected and tested once, after the last row.
    labelled = tab_set_label(out, descr, label) == 0 && labelled;
    set_text(value, text);
    t->ops->commit_row(t);
  };
  auto row_int = [&](uint32_t label, int64_t v) {
    labelled = tab_set_label(out, descr, label) == 0 && labelled;
    // The column reads the number through a pointer, and the code says it is an int64. The
    // parameter type guarantees that, whatever integer type the option has.
    if (value->ops && value->ops->set_by_code) value->ops->set_by_code(value, kColumnCodeInt64, &v);
    t->ops->commit_row(t);
  };
  if (!data_set.empty()) row_text(kRowDataSet, data_set);
  row_text(kRowResponse, response);
  if (has_link) {
    row_text(kRowDistribution, dist);
    row_text(kRowLink, link);
  }
  // One fixed column alone still prints the no text; it takes at least two for yes.
  row_text(kRowFixed, text_of(out, m && m->fixed_columns > 1 ? kTextYes : kTextNo));
  row_text(kRowRandom, text_of(out, ctx->random_statements > 0 ? kTextYes : kTextNo));
  row_text(kRowAlgorithm, algorithm);
  row_int(kRowBurnIn, ctx->nbi);
  row_int(kRowSimulation, ctx->nmc);
  row_int(kRowThinning, ctx->thin);
  // A seed of 0 is printed and a negative one drops the row, while the thread row needs a count
  // above 0.
  if (ctx->seed >= 0) row_int(kRowSeed, ctx->seed);
  if (ctx->nthreads > 0) row_int(kRowThreads, ctx->nthreads);
  if (!labelled) {
    destroy(out, t);
    return nullptr;
  }
  return t;
}

// Follows the same course as the ModelInfo table: columns first, then rows, with the table
// destroyed and null returned if a column or a label fails.
OutputTable* out_build_nobs(RunContext* ctx) {
  OutputState* state = out_state(ctx);
  if (!state) return nullptr;
  OutputContext* out = &state->out;
  // The design set-up counted the observations read and used.
  const ModelSpec* m = ctx->model_spec;
  const int64_t label_width = std::max(out_lookup_label(out, kTextUsed), out_lookup_label(out, kTextRead));
  OutputTable* t = tab_create(out, u"NObs", TXT_TITLE_NOBS);
  if (!t) return nullptr;
  // This column holds fixed keys such as "NREAD" rather than looked-up texts, so it has no label
  // and a constant width. The longest key has 7 characters.
  OutputColumn* id = add_text_column(out, t, u"RowId", 0, 10);
  OutputColumn* label = id ? add_text_column(out, t, u"Label", kTextObservations, label_width) : nullptr;
  OutputColumn* n = nullptr;
  if (label) {
    ColumnSpec spec{};
    spec.name_wide = u"N";
    if (out_lookup_label(out, kTextN) > 0) spec.label_wide = out->label_buffer;
    // A double column, since the row helper passes every count and sum as a double.
    spec.kind = kColumnDouble;
    spec.width = 8;
    n = t->ops->add_column(t, &spec, nullptr);
  }
  if (!n) {
    destroy(out, t);
    return nullptr;
  }
  bool labelled = true;
  auto row = [&](const char* key, uint32_t text, double v) {
    set_text(id, key);
    labelled = tab_set_label(out, label, text) == 0 && labelled;
    n->ops->set_value(n, &v, 1);
    t->ops->commit_row(t);
  };
  // Without a model the counts are shown as 0 instead of leaving the rows out.
  row("NREAD", kTextRead, m ? m->observations_read : 0);
  row("NUSED", kTextUsed, m ? m->observations_used : 0);
  // Events and trials appear only when the step has a trials variable. Trials are the sum of both
  // parts: 30 events and 70 nonevents print as 30 and 100.
  if (m && ctx->trials_variable) {
    row("NEVENTS", kTextEvents, m->event_sum);
    row("NTRIALS", kTextTrials, m->event_sum + m->nonevent_sum);
  }
  if (!labelled) {
    destroy(out, t);
    return nullptr;
  }
  return t;
}

std::vector<ClassLevelsRow> out_class_levels(RunContext* ctx) {
  std::vector<ClassLevelsRow> rows;
  auto* lev = ctx->levelization;
  if (!lev || !lev->ops || !lev->ops->variable_at || !lev->ops->variable_info) return rows;
  // The instance lists every registered variable; the CLASS ones are those registered in that role.
  int32_t found = 0;
  // Ends when class_count variables of the CLASS role have been found or the list runs out. The
  // index i therefore counts list positions, not CLASS variables.
  for (int32_t i = 0; found < ctx->class_count; ++i) {
    LevVariableRecord* v = lev->ops->variable_at(lev, nullptr, kLevRoleClass, i, nullptr);
    if (!v) break;
    if (v->role != kLevRoleClass) continue;
    // Counted before the descriptor is read, so a variable whose descriptor cannot be had is
    // skipped and the result can hold fewer rows than class_count.
    ++found;
    HostVariableDescriptor* d = nullptr;
    if (host_var_info(ctx->input_data, v->number, &d) != 0 || !d || !d->name) continue;
    ClassLevelsRow row;
    row.name.assign(d->name, static_cast<size_t>(std::max<int16_t>(d->name_length, 0)));
    const LevVariableInfo* info =
        lev->ops->variable_info(lev, nullptr, row.name.data(), static_cast<int32_t>(row.name.size()), 0, nullptr);
    // A variable without level data still gets a row, with 0 levels and no values.
    const LevLevelData* levels = info ? info->levels : nullptr;
    row.levels = levels ? levels->count : 0;
    for (int32_t k = 0; levels && levels->formatted && k < levels->count; ++k) {
      // The formatted texts lie end to end in storage order, each formatted_width long, and order
      // gives the storage position of the k-th level. With order {2, 0, 1} and width 8, the first
      // value starts at offset 16. Padding is then trimmed from the end.
      const int32_t at = levels->order ? levels->order[k] : k;
      std::string text(levels->formatted + static_cast<int64_t>(at) * info->formatted_width,
                       static_cast<size_t>(info->formatted_width));
      while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
      row.values.push_back(std::move(text));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string out_join_levels(const std::vector<std::string>& values) {
  constexpr size_t kCapacity = kFormatBufferUnits;
  std::string joined;
  for (size_t k = 0; k < values.size(); ++k) {
    // The separating blank belongs to the piece, so the capacity test below counts it too.
    const std::string piece = (k ? " " : "") + values[k];
    // With 1,020 characters joined and a piece of 10, four more are taken to reach 1,024, and the
    // last three of those become dots. Later values are not looked at.
    if (joined.size() + piece.size() > kCapacity) {
      // What fits, its last three characters replaced by "...".
      joined += piece.substr(0, kCapacity - joined.size());
      joined.replace(kCapacity - 3, 3, "...");
      return joined;
    }
    joined += piece;
  }
  if (joined.size() == kCapacity) joined.replace(kCapacity - 3, 3, "...");
  return joined;
}

OutputTable* out_build_class_levels(RunContext* ctx) {
  if (ctx->class_count <= 0 || ctx->clprint_limit <= 0) return nullptr;
  OutputState* state = out_state(ctx);
  if (!state) return nullptr;
  OutputContext* out = &state->out;
  const std::vector<ClassLevelsRow> rows = out_class_levels(ctx);
  int64_t name_width = 1, values_width = 1;
  for (const ClassLevelsRow& r : rows) {
    name_width = std::max(name_width, static_cast<int64_t>(r.name.size()));
    // Counts a blank after every value, one more than the joined text has: "A", "B" and "C" give 6
    // for a text of 5. Variables over the print limit are measured too, and the cap matches what
    // out_join_levels can return.
    int64_t sum = 0;
    for (const std::string& v : r.values) sum += static_cast<int64_t>(v.size()) + 1;
    values_width = std::max(values_width, std::min<int64_t>(sum, kFormatBufferUnits));
  }
  OutputTable* t = tab_create(out, u"ClassLevels", TXT_TITLE_CLASS_LEVELS);
  if (!t) return nullptr;
  OutputColumn* cls = add_text_column(out, t, u"Class", kTextClass, name_width);
  OutputColumn* levels = nullptr;
  if (cls) {
    ColumnSpec spec{};
    spec.name_wide = u"Levels";
    if (out_lookup_label(out, kTextLevels) > 0) spec.label_wide = out->label_buffer;
    spec.kind = kColumnInt32;
    spec.width = 4;
    levels = t->ops->add_column(t, &spec, nullptr);
  }
  OutputColumn* values = levels ? add_text_column(out, t, u"Values", kTextValues, values_width) : nullptr;
  if (!values) {
    destroy(out, t);
    return nullptr;
  }
  for (const ClassLevelsRow& r : rows) {
    // Tested before a cell is set, so nothing of the skipped variable reaches the table. If every
    // variable is over the limit, the table is returned without rows.
    if (r.levels > ctx->clprint_limit) {
      host_issue_message(kGroupZorvel, kMsgLevelsNotPrinted, static_cast<int32_t>(r.name.size()), r.name.c_str());
      continue;
    }
    set_text(cls, r.name);
    levels->ops->set_value(levels, &r.levels, 1);
    set_text(values, out_join_levels(r.values));
    t->ops->commit_row(t);
  }
  return t;
}

int32_t out_print_model_info(RunContext* ctx) {
  // Memory running out fails the group rather than leaving tables quietly missing.
  if (!out_state(ctx)) return ctx->highest_code;
  // Each table is published and destroyed before the next one is built. A builder that returns
  // null does not stop the group, because publish() accepts null as success; only a failed publish
  // raises the code and ends the stage, leaving the later tables out.
  OutputTable* info = out_build_model_info(ctx);
  if (!publish(ctx, info, "Stat.Zorvel.ModelInfo")) {
    raise_code(ctx, STEP_NO_MEMORY);
    return ctx->highest_code;
  }
  // Repeats the builder's own first test, so the builder is not called when there is nothing to
  // list.
  if (ctx->class_count > 0 && ctx->clprint_limit > 0) {
    OutputTable* levels = out_build_class_levels(ctx);
    if (!publish(ctx, levels, "Stat.Zorvel.ClassLevels")) {
      raise_code(ctx, STEP_NO_MEMORY);
      return ctx->highest_code;
    }
  }
  OutputTable* nobs = out_build_nobs(ctx);
  if (!publish(ctx, nobs, "Stat.Zorvel.NObs")) {
    raise_code(ctx, STEP_NO_MEMORY);
    return ctx->highest_code;
  }
  // The profile has its own delivery routine instead of publish(), so it must be destroyed here. A
  // null profile means there is nothing to deliver.
  if (OutputTable* profile = out_build_response_profile(ctx)) {
    out_deliver_response_profile(profile, ctx);
    destroy(&out_state(ctx)->out, profile);
  }
  return 0;
}

}  // namespace zyl
