// The first output stage of a KESTRAN BY group: ModelInfo, ClassLevels, the choice summary of the
// data kind (which fixes J and the choice sets) and NObs. Tables are made through the output
// subsystem's table code with the procedure's own TextIds.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "choice/choice_tables.h"
#include "proc/level_reading.h"
#include "records/kestran_model_spec.h"
#include "choice/reader_support.h"
#include "choice/stages.h"
#include "host/group_reset.h"
#include "host/host_api.h"
#include "host/host_objects.h"
#include "host/rdv.h"
#include "host/text.h"
#include "output/table_create.h"

namespace zyl {

namespace {

// The context is built afresh for a call and lends the run context's own text buffer, the same one
// text_of writes, so a text needed later has to be copied out first.
OutputContext output_context(ChoiceRunContext* ctx) {
  OutputContext o{};
  o.factory = ctx->table_factory;
  o.journal = ctx->journal;
  o.label_buffer = ctx->text_buffer;
  o.label_length = &ctx->text_length;
  o.run_context = ctx;
  return o;
}

// The text of a TextId as UTF-8.
std::string text_of(ChoiceRunContext* ctx, uint32_t id) {
  // Clearing the length first means the return without a journal leaves an empty text, not the
  // length of the previous one.
  ctx->text_length = 0;
  HostLog* log = ctx->journal;
  if (!log || !log->message_text) return {};
  int64_t len = 0;
  // A failed read or a negative length counts as an empty text. The buffer is offered as 512
  // characters, so the cut at 511 keeps the last place for the terminator.
  if (hlog_message_text(log, static_cast<int32_t>(id), ctx->text_buffer, 512, &len) != 0 || len < 0) len = 0;
  len = std::min<int64_t>(len, 511);
  ctx->text_buffer[len] = u'\0';
  ctx->text_length = len;
  return wstr_to_utf8(ctx->text_buffer);
}

// The factory gets the address of the parameter, a local copy, so the caller's own pointer is not
// cleared and must not be used again.
void destroy(ChoiceRunContext* ctx, OutputTable* table) {
  auto* factory = ctx->table_factory;
  if (factory && factory->ops && factory->ops->destroy) factory->ops->destroy(factory, nullptr, nullptr, &table);
}

// The label's characters belong to a local string, so the pointer in the spec holds only for the
// duration of the call. Callers give text widths in UTF-8 bytes, and a null result means the
// column was not added.
OutputColumn* add_column(ChoiceRunContext* ctx, OutputTable* t, const char* name, uint32_t label, int32_t kind,
                         int64_t width) {
  std::string text = text_of(ctx, label);
  ColumnSpec spec{};
  spec.name = name;
  spec.label = text.c_str();
  spec.kind = kind;
  spec.width = width;
  return t->ops->add_column(t, &spec, nullptr);
}

void set_text(OutputColumn* c, const std::string& s) { c->ops->set_text(c, s.data(), static_cast<int64_t>(s.size())); }
void set_number(OutputColumn* c, double v) { c->ops->set_value(c, &v, 1); }

RdvObject* manager_of(ChoiceRunContext* ctx) {
  auto* conn = ctx->rdv_connection;
  return conn ? conn->manager : nullptr;
}

// False when the table's row buffer cannot be had: memory ran out.
bool publish(ChoiceRunContext* ctx, OutputTable* table, const char* templ) {
  // The builders return null both for a table that does not apply and for one they could not make,
  // so null passes here as success. A builder that runs out of memory has to raise the code
  // itself.
  if (!table) return true;
  const int32_t status = rdv_publish_table(table, manager_of(ctx), ctx->run_pool, templ, 0, nullptr, nullptr);
  // The table is given up whatever the status, so the caller hands over ownership by calling
  // publish.
  destroy(ctx, table);
  return status != 1;
}

}  // namespace

OutputTable* ch_tab_create(ChoiceRunContext* ctx, const char16_t* name, uint32_t title) {
  if (!ctx || !ctx->table_factory) return nullptr;
  OutputContext o = output_context(ctx);
  return tab_create(&o, name, title);
}

int32_t ch_tab_set_label(ChoiceRunContext* ctx, OutputColumn* column, uint32_t label) {
  OutputContext o = output_context(ctx);
  return tab_set_label(&o, column, label);
}

// A negative length asks for the length of a zero-terminated text. Trailing blanks alone are
// dropped: "A1  " of length 4 gives 2, and an all-blank or null text gives 0.
int64_t ch_out_trimmed_length(const char* text, int64_t length) {
  if (!text) return 0;
  if (length < 0) length = static_cast<int64_t>(std::strlen(text));
  while (length > 0 && text[length - 1] == ' ') --length;
  return length;
}

// The rows are gathered in a vector first because the column widths must be known before the
// columns are added. The finished table belongs to the caller, which passes it to publish; null
// means it could not be made.
OutputTable* ch_out_build_model_info(ChoiceRunContext* ctx) {
  const auto* spec = ctx->model_spec;
  OutputTable* t = ch_tab_create(ctx, u"ModelInfo", TXT_CH_TITLE_MODEL_INFO);
  if (!t) return nullptr;
  struct Row {
    uint32_t label;
    std::string value;
  };
  std::vector<Row> rows;
  const std::string data_set = ctx->input_name ? ctx->input_name : "";
  if (ctx->input_name) rows.push_back({TXT_CH_DATA_SET, data_set});
  std::string response;
  if (auto* v = ctx->response_variable) {
    ChrName n = chr_name(proc_var_info(ctx->input_data_set, v->number));
    response.assign(n.text, static_cast<size_t>(n.length));
  }
  rows.push_back({TXT_CH_RESPONSE, response});
  size_t value_width = std::max<size_t>(3, data_set.size());
  auto text_row = [&](uint32_t label, uint32_t value) {
    std::string s = text_of(ctx, value);
    value_width = std::max(value_width, s.size());
    rows.push_back({label, s});
  };
  const int32_t type = spec ? spec->model_type : 0;
  // The text is found by offset, so the model type texts must stay consecutive from TXT_CH_LOGIT:
  // type 2 takes TXT_CH_LOGIT + 1. The data kinds below depend on the same arrangement. A type or
  // kind outside 1 to 3 gets no row.
  if (type >= 1 && type <= 3) text_row(TXT_CH_MODEL_TYPE, TXT_CH_LOGIT + static_cast<uint32_t>(type - 1));
  if (ctx->choice_kind >= 1 && ctx->choice_kind <= 3)
    text_row(TXT_CH_DATA_KIND, TXT_CH_STANDARD + static_cast<uint32_t>(ctx->choice_kind - 1));
  // The design width includes the intercept, which is no parameter of the model, so fixed effects
  // begin at a width of 2.
  rows.push_back({TXT_CH_FIXED, text_of(ctx, spec && spec->design_width >= 2 ? TXT_CH_YES : TXT_CH_NO)});
  rows.push_back({TXT_CH_RANDOM, text_of(ctx, ctx->random_statements > 0 ? TXT_CH_YES : TXT_CH_NO)});
  static constexpr uint32_t kAlgorithms[] = {TXT_CH_GAMERMAN, TXT_CH_RANDOM_WALK, TXT_CH_ALGORITHM3, TXT_CH_LATENT};
  // RESTRICT bounds make the parameter stage switch the logit to the random walk: the row shows
  // what will run.
  const int32_t algorithm = ctx->algorithm == 1 && ctx->restrict_present > 0 && type == 1 ? 2 : ctx->algorithm;
  // The table is indexed from the one-based algorithm code, so its order must follow the codes.
  if (algorithm >= 1 && algorithm <= 4) text_row(TXT_CH_ALGORITHM, kAlgorithms[algorithm - 1]);
  rows.push_back({TXT_CH_BURN_IN, std::to_string(ctx->nbi)});
  rows.push_back({TXT_CH_SIMULATION, std::to_string(ctx->nmc)});
  rows.push_back({TXT_CH_THINNING, std::to_string(ctx->thin)});
  // Seed 0 is shown and a negative one is left out. The thread count appears only when it is
  // positive and was not chosen automatically.
  if (ctx->seed >= 0) rows.push_back({TXT_CH_SEED, std::to_string(ctx->seed)});
  if (ctx->nthreads > 0 && !ctx->nthreads_auto) rows.push_back({TXT_CH_THREADS, std::to_string(ctx->nthreads)});

  // The algorithm and threads labels count for the width even when their rows are absent.
  size_t label_width = std::max(text_of(ctx, TXT_CH_ALGORITHM).size(), text_of(ctx, TXT_CH_THREADS).size());
  for (const Row& r : rows) label_width = std::max(label_width, text_of(ctx, r.label).size());

  OutputColumn* descr = add_column(ctx, t, "Descr", TXT_CH_DESCR, kColumnText, static_cast<int64_t>(label_width));
  OutputColumn* value =
      descr ? add_column(ctx, t, "Value", TXT_CH_VALUE, kColumnText, static_cast<int64_t>(value_width)) : nullptr;
  // The second column is tried only after the first succeeds, so this one test covers both. The
  // class and observation tables chain their columns in the same way.
  if (!value) {
    destroy(ctx, t);
    return nullptr;
  }
  // A label the column refuses fails the table, as a column it cannot add does.
  for (const Row& r : rows) {
    if (ch_tab_set_label(ctx, descr, r.label) != 0) {
      destroy(ctx, t);
      return nullptr;
    }
    set_text(value, r.value);
    t->ops->commit_row(t);
  }
  return t;
}

// Null can mean that the printing limit switches the table off, that no class variable was found,
// or that the table could not be made; a missing name pool raises the memory code as well. Once
// the variables are gathered their count is stored in design_class_count, which the earlier
// returns leave untouched.
OutputTable* ch_out_build_class_levels(ChoiceRunContext* ctx) {
  if (ctx->noclprint_limit <= 0) return nullptr;
  LevInstance* lev = chr_lev(ctx);
  if (!lev || !lev->ops || !lev->ops->variable_at || !lev->ops->variable_info) return nullptr;
  // The pool is made on first need and kept in the run context, where the single-level test of the
  // parameter names also uses it.
  if (!ctx->name_pool) ctx->name_pool = create_group_pool();
  if (!ctx->name_pool) {
    raise_code(ctx, STEP_NO_MEMORY);
    return nullptr;
  }

  struct Variable {
    std::string name;
    int32_t levels;
    std::string values;
    bool shown;
  };
  std::vector<Variable> vars;
  std::vector<int32_t> numbers;
  for (int32_t i = 0;; ++i) {
    LevVariableRecord* v = lev->ops->variable_at(lev, nullptr, 0, i, nullptr);
    if (!v) break;
    if (v->role != kLevRoleClass || std::find(numbers.begin(), numbers.end(), v->number) != numbers.end()) continue;
    // The number is recorded before the name and level checks, so a variable listed again is
    // skipped even if it failed them the first time.
    numbers.push_back(v->number);
    ChrName n = chr_name(proc_var_info(ctx->input_data_set, v->number));
    if (n.length <= 0) continue;
    const LevVariableInfo* info = lev->ops->variable_info(lev, nullptr, n.text, n.length, 0, ctx->name_pool);
    if (!info || !info->levels) continue;
    Variable var{std::string(n.text, static_cast<size_t>(n.length)), info->levels->count, {}, true};
    int64_t sum = 0;
    for (int32_t k = 0; k < info->levels->count; ++k) {
      // The order array turns a display position into a stored level; without it the stored order
      // is shown. The formatted texts lie in slots of equal width, so level 3 at width 8 starts at
      // byte 24.
      const int32_t level = info->levels->order ? info->levels->order[k] : k;
      const char* text = info->levels->formatted + static_cast<int64_t>(level) * info->formatted_width;
      const int64_t len = ch_out_trimmed_length(text, info->formatted_width);
      var.values.append(text, static_cast<size_t>(len));
      var.values.push_back(' ');
      sum += len + 1;
    }
    // The limit itself is already too many: with a limit of 20, 19 levels are listed and 20 are
    // not. The sum counts one separating blank per level along with the trimmed texts.
    if (var.levels >= ctx->noclprint_limit || sum > 32767) var.shown = false;
    vars.push_back(std::move(var));
  }
  ctx->design_class_count = static_cast<int32_t>(vars.size());
  if (vars.empty()) return nullptr;

  const std::string hidden = text_of(ctx, TXT_CH_VALUES_NOT_SHOWN);
  size_t name_width = 1, values_width = 1;
  for (Variable& v : vars) {
    name_width = std::max(name_width, v.name.size());
    if (!v.shown) {
      hlog_report(ctx->journal, 2, static_cast<int32_t>(TXT_CH_NOTE_VALUES_NOT_SHOWN),
                  static_cast<int32_t>(v.name.size()), v.name.c_str());
      // The replacement comes before the width is measured, so a list that is not shown cannot
      // widen the column.
      v.values = hidden;
    }
    values_width = std::max(values_width, v.values.size());
  }
  OutputTable* t = ch_tab_create(ctx, u"ClassLevels", TXT_CH_TITLE_CLASS_LEVELS);
  if (!t) return nullptr;
  OutputColumn* cls = add_column(ctx, t, "Class", TXT_CH_CLASS, kColumnText, static_cast<int64_t>(name_width));
  OutputColumn* levels = cls ? add_column(ctx, t, "Levels", TXT_CH_LEVELS, kColumnDouble, 8) : nullptr;
  OutputColumn* values =
      levels ? add_column(ctx, t, "Values", TXT_CH_VALUES, kColumnText, static_cast<int64_t>(values_width)) : nullptr;
  if (!values) {
    destroy(ctx, t);
    return nullptr;
  }
  for (const Variable& v : vars) {
    set_text(cls, v.name);
    set_number(levels, v.levels);
    set_text(values, v.values);
    t->ops->commit_row(t);
  }
  return t;
}

// N changes with the row while the other two columns repeat both totals: with 100 rows read and 90
// used, the rows hold 100, 90, 100 and then 90, 90, 100.
OutputTable* ch_out_build_nobs(ChoiceRunContext* ctx) {
  OutputTable* t = ch_tab_create(ctx, u"NObs", TXT_CH_TITLE_NOBS);
  if (!t) return nullptr;
  const std::string read_text = text_of(ctx, TXT_CH_OBS_READ);
  const std::string used_text = text_of(ctx, TXT_CH_OBS_USED);
  OutputColumn* label = add_column(ctx, t, "Label", TXT_CH_NOBS_LABEL, kColumnText,
                                   static_cast<int64_t>(std::max(read_text.size(), used_text.size())));
  OutputColumn* n = label ? add_column(ctx, t, "N", TXT_CH_NOBS_N, kColumnDouble, 8) : nullptr;
  OutputColumn* used = n ? add_column(ctx, t, "NobsUsed", TXT_CH_NOBS_USED, kColumnDouble, 8) : nullptr;
  OutputColumn* read = used ? add_column(ctx, t, "NobsRead", TXT_CH_NOBS_READ, kColumnDouble, 8) : nullptr;
  if (!read) {
    destroy(ctx, t);
    return nullptr;
  }
  const auto r = static_cast<double>(ctx->rows_read);
  const auto u = static_cast<double>(ctx->rows_used);
  set_text(label, read_text);
  set_number(n, r);
  set_number(used, u);
  set_number(read, r);
  t->ops->commit_row(t);
  set_text(label, used_text);
  set_number(n, u);
  set_number(used, u);
  set_number(read, r);
  t->ops->commit_row(t);
  return t;
}

int32_t ch_out_print_model_info(ChoiceRunContext* ctx) {
  // Tests see the rows as read, before the summary rebuilds them.
  if (int32_t r = ch_stage_hook_result("out_print_model_info", ctx, ctx->group_counter))
    return r == kChoiceStageSkip ? 0 : r;
  // The tests run left to right, so a failure on ModelInfo keeps ClassLevels from being built. The
  // return code is tested last because the ClassLevels builder may raise the memory code and
  // return null, which publish lets pass.
  if (!publish(ctx, ch_out_build_model_info(ctx), "Stat.Kestran.ModelInfo") ||
      !publish(ctx, ch_out_build_class_levels(ctx), "Stat.Kestran.ClassLevels") ||
      ctx->max_return_code == STEP_NO_MEMORY) {
    raise_code(ctx, STEP_NO_MEMORY);
    return STEP_NO_MEMORY;
  }
  int32_t status;
  if (ctx->choice_kind == 1)
    status = ch_out_choice_summary(ctx);
  else if (ctx->choice_kind == 2)
    status = ch_out_choice_summary_maxdiff(ctx);
  else
    status = ch_out_choice_summary_allocation(ctx);
  // A summary that fails ends the stage here, so no NObs table is made for the group.
  if (status != 0) return status;
  if (!publish(ctx, ch_out_build_nobs(ctx), "Stat.Kestran.NObs")) {
    raise_code(ctx, STEP_NO_MEMORY);
    return STEP_NO_MEMORY;
  }
  return 0;
}

}  // namespace zyl
