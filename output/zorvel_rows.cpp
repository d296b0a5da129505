/*
 * Builds the rows and leading columns of the parameter tables from a fitted model.
 * out_parameter_rows lists fixed-effect columns, scale parameters, covariance parameters and
 * monitored subject coefficients in that order, and numbers the rows that have statistics.
 * out_build_param_index_map describes the same model for the matrix tables, whose rows are matched
 * to that list by position, so the two must change together. Both ways of filling a table write
 * the name cells through write_names, which depends on the column order set up in
 * out_add_parameter_columns. kZorvelRowTraits hands these routines out behind void* parameters
 * that must point to a RunContext.
 */
#include "output/zorvel_rows.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "host/abi/levelization.h"
#include "host/abi/types.h"
#include "host/abi/variables.h"
#include "host/host_api.h"
#include "host/host_objects.h"
#include "host/text.h"
#include "records/zorvel_run_context.h"

namespace zyl {

namespace {

// A name-style text as a column name: the host's name rule, then cut to 32
// bytes.
std::string as_name(std::string text) {
  if (text.empty()) return text;
  host_name_check(0, text.data(), static_cast<int64_t>(text.size()));
  if (text.size() > static_cast<size_t>(kMaxParamName)) text.resize(kMaxParamName);
  return text;
}

// The longest effect name in bytes, but at least 5: "Age*Gender" gives 10, and a missing model
// gives 5.
int32_t effect_width(const ModelSpec* m) {
  int32_t width = 5;
  const LevModelRecord* model = m ? m->fixed_model : nullptr;
  for (int32_t e = 0; model && model->effects && e < model->effect_count; ++e) {
    if (model->effects[e].name) width = std::max(width, static_cast<int32_t>(std::strlen(model->effects[e].name)));
  }
  return width;
}

bool has_class_effects(const ModelSpec* m) {
  const LevModelRecord* model = m ? m->fixed_model : nullptr;
  for (int32_t e = 0; model && model->effects && e < model->effect_count; ++e)
    if (model->effects[e].class_count > 0) return true;
  return false;
}

// The text is dropped when the column is null or has no set_text operation.
void put_text(OutputColumn* col, const std::string& text) {
  if (col && col->ops && col->ops->set_text) col->ops->set_text(col, text.data(), static_cast<int64_t>(text.size()));
}

// The five leading cells of a row; first is the Parameter column.
void write_names(OutputColumn* first, const ZorvelRow& row) {
  OutputColumn* c = first;
  // This order must match the leading columns of out_add_parameter_columns, since cells are found
  // by position and not by name. Empty texts are written too, and a list with fewer than five
  // columns ends the loop early.
  for (const std::string* text : {&row.parameter, &row.subject, &row.group, &row.name, &row.effect}) {
    if (!c) return;
    put_text(c, *text);
    c = c->next;
  }
}

// Carries the current row through the user pointer of out_write_parameter_row, which takes a plain
// function. It only borrows the row and the column.
struct NameWriter {
  OutputColumn* first;
  const ZorvelRow* row;
  static void call(void* user) {
    auto* w = static_cast<NameWriter*>(user);
    write_names(w->first, *w->row);
  }
};

}  // namespace

std::string out_name_entry(const ParamNameTable& t, int64_t i) {
  // A missing entry gives an empty string instead of an error; callers rely on that to fall back
  // to another name. A negative length counts as 0.
  if (i < 0 || i >= t.count || !t.entries || !t.entries[i].text) return {};
  return std::string(t.entries[i].text, static_cast<size_t>(std::max<int64_t>(t.entries[i].length, 0)));
}

std::vector<ZorvelRow> out_parameter_rows(RunContext* ctx) {
  std::vector<ZorvelRow> rows;
  ModelSpec* m = ctx ? ctx->model_spec : nullptr;
  if (!m) return rows;
  const ParamNames& pn = m->names;
  auto* lev = ctx->levelization;
  int32_t next_index = 0;  // running statistics index over the rows with statistics
  int64_t param = 0;       // parameter index of the kept columns

  const LevModelRecord* model = m->fixed_model;
  if (m->fixed_columns > 0 && model && model->effects) {
    int32_t column = 0;
    for (int32_t e = 0; e < model->effect_count; ++e) {
      const LevEffectDescriptor& eff = model->effects[e];
      for (int32_t j = 0; j < eff.column_count; ++j, ++column) {
        // column counts all design columns, param and next_index only the kept ones. With the mask
        // "101" columns 0 and 2 take parameters 0 and 1, while column 1 gets a row with
        // stats_index -1. Without a mask every column is kept.
        const bool kept = !m->column_mask || m->column_mask[column] != '0';
        ZorvelRow row{};
        if (!eff.has_variables) {
          // A column that is not kept has no parameter entry, so its texts have to be given
          // literally.
          row.parameter = kept ? out_name_entry(pn.labels, param) : "Intercept";
          row.name = kept ? out_name_entry(pn.names, param) : "Intercept";
          row.effect = row.name;
        } else {
          const LevOps* ops = lev ? lev->ops : nullptr;
          if (ops && ops->column_text) {
            auto* mm = const_cast<LevModelRecord*>(model);
            row.parameter = wstr_to_utf8(ops->column_text(lev, mm, e, j, u"%V %F*%V %F", 1));
            // A kept column shows its parameter's own name: where cutting names made two equal, the
            // name was made unique, and the table shows the one the output data set has.
            row.name = kept ? out_name_entry(pn.names, param) : std::string();
            // Reached for columns that are not kept, and for kept ones whose entry is empty: the
            // name is then built from the column text under the host's name rule.
            if (row.name.empty()) row.name = as_name(wstr_to_utf8(ops->column_text(lev, mm, e, j, u"%V %F*%V %F", 0)));
          } else if (kept) {
            // Without column_text the texts can only come from the parameter's entry, so a column
            // that is not kept stays without parameter and name here.
            row.parameter = out_name_entry(pn.labels, param);
            row.name = out_name_entry(pn.names, param);
          }
          row.effect = eff.name ? eff.name : "";
        }
        row.stats_index = kept ? next_index++ : -1;
        if (kept) ++param;
        rows.push_back(std::move(row));
      }
    }
  }
  // The text of a structure's parameter, or the parameter's own when the structure has none.
  auto either = [](std::string a, std::string b) { return a.empty() ? b : a; };
  // Set outright instead of carried on from the loop, so the scale entries begin behind the fixed
  // ones even when the loop did not run.
  param = m->fixed_columns;
  const RepeatedSpec* rs = m->repeated_spec;
  // At least 1, because it divides below. With 2 parameters per group, s = 3 takes covariance
  // label 1 of group 1.
  const int32_t per_group = std::max(m->rside_params_per_group, 1);
  for (int32_t s = 0; s < m->scale_count; ++s, ++param) {
    ZorvelRow row{};
    row.parameter = out_name_entry(pn.labels, param);
    // Without a group model the label serves as name and effect as well; the names table is
    // consulted only in the grouped case.
    row.name = row.parameter;
    row.effect = row.parameter;
    if (rs && rs->grp_repeat_model) {
      row.parameter = either(out_name_entry(pn.rside_cov_labels, s % per_group), row.effect);
      row.group = out_name_entry(pn.rside_group_labels, s / per_group);
      row.name = either(out_name_entry(pn.rside_cov_names, s % per_group), out_name_entry(pn.names, param));
    }
    row.stats_index = next_index++;
    rows.push_back(std::move(row));
  }
  if (ctx->random_statements > 0) {
    // The covariance rows of all random statements come before any coefficient row, which is why
    // the statements are walked twice.
    for (int32_t r = 0; r < m->random_count; ++r) {
      const RandomEffectSpec* re = m->random_specs ? m->random_specs[r] : nullptr;
      const RandomNames* names = pn.random && r < pn.random_count ? &pn.random[r] : nullptr;
      const int32_t per = re ? std::max(re->cov_param_count, 1) : 1;
      // per is raised to 1 only to divide safely; count uses the raw number, so a statement
      // without covariance parameters adds no rows. With 3 parameters and 2 groups there are 6
      // rows, and k = 4 is parameter 1 of group 1. A null statement gives count 0, so re is not
      // null inside the loop.
      const int64_t count = re ? static_cast<int64_t>(re->cov_param_count) * std::max(re->group_count, 1) : 0;
      for (int64_t k = 0; k < count; ++k, ++param) {
        ZorvelRow row{};
        row.effect = out_name_entry(pn.labels, param);
        row.parameter = either(names ? out_name_entry(names->cov_labels, k % per) : "", row.effect);
        row.name = either(names ? out_name_entry(names->cov_names, k % per) : "", out_name_entry(pn.names, param));
        if (re->grp_model && names) row.group = out_name_entry(names->group_level_labels, k / per);
        row.stats_index = next_index++;
        rows.push_back(std::move(row));
      }
    }
    for (int32_t r = 0; r < m->random_count; ++r) {
      const RandomEffectSpec* re = m->random_specs ? m->random_specs[r] : nullptr;
      // Statements that monitor no subjects add no coefficient rows.
      if (!re || !re->monitor || !re->monitor_subjects) continue;
      const RandomNames* names = pn.random && r < pn.random_count ? &pn.random[r] : nullptr;
      for (int32_t k = 0; k < re->monitor_count; ++k) {
        const int32_t subject = re->monitor_subjects[k];
        for (int32_t c = 0; c < re->column_count; ++c) {
          ZorvelRow row{};
          // The literal stands in both when the statement has no names and when the column's label
          // is empty.
          row.parameter = names ? out_name_entry(names->column_labels, c) : "Intercept";
          if (row.parameter.empty()) row.parameter = "Intercept";
          row.subject = names ? out_name_entry(names->subject_labels, subject) : "";
          // Coefficients lie behind the nonrandom parameters, by statement, then subject, then
          // column. With offset 10, 2 columns, subject 3 and c = 1 the entry is nonrandom_count +
          // 10 + 3 * 2 + 1 = nonrandom_count + 17. subject is the monitored subject's own index,
          // not its place k in the monitored list. The cast makes the product 64-bit.
          row.name = out_name_entry(
              pn.names, m->nonrandom_count + re->coef_offset + static_cast<int64_t>(subject) * re->column_count + c);
          row.effect = row.name;
          row.stats_index = next_index++;
          rows.push_back(std::move(row));
        }
      }
    }
  }
  return rows;
}

int32_t out_add_parameter_columns(RunContext* ctx, OutputTable* table, OutputColumn** first_name, bool* has_class) {
  const ModelSpec* m = ctx->model_spec;
  // Widths are at least 1, also without a model.
  const int32_t label_width = std::max(m ? m->names.label_width : 0, 1);
  const int32_t name_width = std::max(m ? m->names.name_width : 0, 1);
  struct Leading {
    const char16_t* name;
    int32_t width;
    uint32_t label;
  };
  // The order is shared with write_names and with delivery's define_head, which both walk these
  // columns by position.
  const Leading leading[] = {{u"Parameter", label_width, 0x943FD04B},
                             {u"Subject", label_width, 0x943FD04D},
                             {u"Group", label_width, 0x943FD04E},
                             {u"ParameterName", name_width, 0x943FD04B},
                             {u"Effect", effect_width(m), 0x943FD04A}};
  OutputColumn* first = nullptr;
  for (const Leading& l : leading) {
    ColumnSpec spec{};
    spec.name_wide = l.name;
    char16_t label[kLabelBufferUnits];
    int64_t length = 0;
    // A missing journal, a failed lookup or an empty text leaves the column without a label. One
    // unit is held back for the terminator. The buffer lives only for this pass of the loop.
    if (ctx->journal &&
        hlog_message_text(ctx->journal, static_cast<int32_t>(l.label), label, kLabelBufferUnits - 1, &length) == 0 &&
        length > 0) {
      label[std::min<int64_t>(length, kLabelBufferUnits - 1)] = u'\0';
      spec.label_wide = label;
    }
    spec.kind = kColumnText;
    spec.width = l.width;
    OutputColumn* c = table->ops->add_column(table, &spec, nullptr);
    // On failure first_name and has_class stay unwritten; columns added before remain in the
    // table.
    if (!c) {
      raise_code(ctx, STEP_NO_MEMORY);
      return ctx->highest_code;
    }
    if (!first) first = c;
  }
  // Each CLASS variable of the fixed effects shows in its own format; delivery leaves these columns
  // out of the summary tables, the row images still carry them.
  auto* lev = ctx->levelization;
  // There is no count to go by: the loop ends when variable_at returns null.
  for (int32_t i = 0; m && m->fixed_model && lev && lev->ops && lev->ops->variable_at; ++i) {
    LevVariableRecord* v = lev->ops->variable_at(lev, m->fixed_model, kLevRoleClass, i, nullptr);
    if (!v) break;
    HostVariableDescriptor* d = nullptr;
    // A variable missing from the input data is passed over, and the ones after it are still
    // added.
    if (host_var_info(ctx->input_data, v->number, &d) != 0 || !d || !d->name) continue;
    // Copied by length to get a terminated name for the column spec; it has to outlive the
    // add_column call below.
    const std::string name(d->name, static_cast<size_t>(std::max<int16_t>(d->name_length, 0)));
    const LevVariableInfo* info =
        lev->ops->variable_info
            ? lev->ops->variable_info(lev, nullptr, name.data(), static_cast<int32_t>(name.size()), 0, nullptr)
            : nullptr;
    ColumnSpec spec{};
    spec.name = name.c_str();
    spec.kind = d->type == kVarNumeric ? kColumnDouble : kColumnText;
    // The levelization's width is preferred over the descriptor's when it knows the variable, with
    // 1 as the lower bound.
    spec.width = std::max(info ? info->formatted_width : d->formatted_width, 1);
    // The mark by which delivery's skip_variables and find_n recognise these columns.
    spec.formatted = 1;
    if (!table->ops->add_column(table, &spec, nullptr)) {
      raise_code(ctx, STEP_NO_MEMORY);
      return ctx->highest_code;
    }
  }
  if (first_name) *first_name = first;
  if (has_class) *has_class = has_class_effects(m);
  return 0;
}

ParamIndexMap* out_build_param_index_map(RunContext* ctx, MemoryPool* pool) {
  const ModelSpec* m = ctx->model_spec;
  if (!m) return nullptr;
  std::vector<int32_t> monitored, coefficients;
  for (int32_t r = 0; r < m->random_count; ++r) {
    const RandomEffectSpec* re = m->random_specs ? m->random_specs[r] : nullptr;
    const bool on = re && re->monitor && re->monitor_subjects;
    // Null and unmonitored statements still add an entry, so both vectors stay indexed by
    // statement number.
    monitored.push_back(on ? re->monitor_count : 0);
    coefficients.push_back(re ? re->column_count : 0);
  }
  ParamMapLayout layout{};
  // The mask runs over all design columns, so the layout takes design_columns, not the number
  // kept. The tests on fixed_columns and random_statements repeat those of out_parameter_rows; if
  // they differed, matrix rows would get the wrong names.
  layout.swept = m->column_mask;
  layout.fixed_columns = m->fixed_columns > 0 ? m->design_columns : 0;
  layout.scale_parameters = m->scale_count;
  layout.random_statements = ctx->random_statements > 0 ? m->random_count : 0;
  layout.covariance_parameters = static_cast<int32_t>(m->gside_param_count);
  // Taken after both vectors are filled, because growing them could move their storage; the
  // pointers are good only until this function returns.
  layout.monitored = monitored.data();
  layout.coefficients = coefficients.data();
  return out_build_param_index_map(layout, pool);
}

void out_fill_parameter_names(RunContext* ctx, OutputTable* table, OutputColumn* first_name, OutputColumn* first_value,
                              const ParamIndexMap*, bool, const ParameterRowSource& source) {
  // The same range of kinds that dlv_deliver_table passes to the summary tables; other kinds get
  // no rows.
  if (source.plan.kind < 7 || source.plan.kind > 16) return;
  const std::vector<ZorvelRow> rows = out_parameter_rows(ctx);
  for (const ZorvelRow& row : rows) {
    NameWriter w{first_name, &row};
    // Rows with stats_index -1 are handed over too. The writer lives for this one pass, so the
    // callback must not be kept beyond the call.
    out_write_parameter_row(table, first_value, source, row.stats_index, &NameWriter::call, &w);
  }
}

namespace {

int32_t add_columns_fn(void* proc, OutputTable* table, OutputColumn** first, bool* has_class) {
  return out_add_parameter_columns(static_cast<RunContext*>(proc), table, first, has_class);
}
ParamIndexMap* build_map_fn(void* proc, MemoryPool* pool) {
  return out_build_param_index_map(static_cast<RunContext*>(proc), pool);
}
void fill_names_fn(void* proc, OutputTable* table, OutputColumn* first_name, OutputColumn* first_value,
                   const ParamIndexMap* map, bool has_class, const ParameterRowSource& source) {
  out_fill_parameter_names(static_cast<RunContext*>(proc), table, first_name, first_value, map, has_class, source);
}
// The rows of a matrix follow the map, whose order is that of
// out_parameter_rows.
void matrix_rows_fn(void* proc, OutputColumn* first_name, int32_t count, void (*values)(void*, int32_t), void* user) {
  // Built once for the whole matrix. Names are written before the values of a row, and a row
  // number beyond the list still gets its values, with its name cells left alone.
  const std::vector<ZorvelRow> rows = out_parameter_rows(static_cast<RunContext*>(proc));
  for (int32_t r = 0; r < count; ++r) {
    if (static_cast<size_t>(r) < rows.size()) write_names(first_name, rows[static_cast<size_t>(r)]);
    values(user, r);
  }
}

}  // namespace

// The initializers are positional, so their order must follow the members of ParameterRowTraits.
const ParameterRowTraits kZorvelRowTraits = {&add_columns_fn, &build_map_fn, &fill_names_fn, &matrix_rows_fn};

}  // namespace zyl
