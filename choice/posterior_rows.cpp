/*
 * Builds the choice procedure's parameter rows and serves them to the shared table builders
 * through four callbacks. The row list is rebuilt from the run context in each callback that needs
 * it, so the index map, the name cells and the matrix rows agree as long as the model
 * specification does not change in between. Statistics indexes are counted in the order of the
 * sample columns that ch_out_is_analysis_parameter admits, so the skipping rules here and in that
 * function have to change together.
 */
#include "choice/posterior_rows.h"

#include <algorithm>
#include <cstring>

#include "records/kestran_model_spec.h"
#include "design/param_names.h"
#include "host/abi/levelization.h"
#include "host/abi/types.h"
#include "host/host_api.h"
#include "host/host_objects.h"
#include "output/zorvel_rows.h"

namespace zyl {

namespace {

constexpr uint32_t kLabelParameter = 0x85FFE847;
constexpr uint32_t kLabelEffect = 0x85FFE846;

ChoiceModelSpec* spec_of(const ChoiceRunContext* ctx) { return ctx->model_spec; }
ChoiceRandomEffects* random_of(const ChoiceRunContext* ctx) {
  return ctx->random_statements > 0 ? ctx->random_effects : nullptr;
}

// The test on q also guards the division by q in ch_out_is_analysis_parameter.
bool monitored_rows(const ChoiceRandomEffects* re) { return re && re->monitor && re->monitored && re->q > 0; }

// The name check gets the whole text and the cut to kMaxParamName comes after it; an empty text
// skips both.
std::string as_name(std::string text) {
  if (text.empty()) return text;
  host_name_check(0, text.data(), static_cast<int64_t>(text.size()));
  if (text.size() > static_cast<size_t>(kMaxParamName)) text.resize(kMaxParamName);
  return text;
}

// Starts at 1, so the Effect column has a positive width even without a model or with unnamed
// effects.
int32_t effect_width(const LevModelRecord* model) {
  int32_t width = 1;
  for (int32_t e = 0; model && model->effects && e < model->effect_count; ++e)
    if (model->effects[e].name) width = std::max(width, static_cast<int32_t>(std::strlen(model->effects[e].name)));
  return width;
}

void put_text(OutputColumn* col, const std::string& text) {
  if (col && col->ops && col->ops->set_text) col->ops->set_text(col, text.data(), static_cast<int64_t>(text.size()));
}

// The four leading cells of a row; first is the Parameter column.
void write_names(OutputColumn* first, const ChoiceParameterRow& row) {
  // Follows the next links from the Parameter column, so the four columns must stand in the order
  // in which add_columns made them; a shorter chain ends the row early.
  OutputColumn* c = first;
  for (const std::string* text : {&row.parameter, &row.subject, &row.name, &row.effect}) {
    if (!c) return;
    put_text(c, *text);
    c = c->next;
  }
}

// Carries a column and a row through the untyped callback of out_write_parameter_row. Both
// pointers are borrowed, so the row has to outlive that call.
struct NameWriter {
  OutputColumn* first;
  const ChoiceParameterRow* row;
  static void call(void* user) {
    auto* w = static_cast<NameWriter*>(user);
    write_names(w->first, *w->row);
  }
};

// The design's columns after the first, each with its label, name, effect and whether it is
// estimable.
void design_rows(ChoiceRunContext* ctx, std::vector<ChoiceParameterRow>& rows, int32_t& next_index) {
  // The caller has already checked that the specification is there.
  ChoiceModelSpec* spec = spec_of(ctx);
  auto* model = spec->designs[0];
  if (!model || !model->effects) return;
  ModelTexts texts;
  // Without the level-name operation the texts stay empty, as a design without names would have them.
  (void)model_texts(ctx->levelization, model, nullptr, 0, &texts);
  // A null mask means that every column is estimable.
  const char* mask = spec->full_rank[0] ? nullptr : spec->column_masks[0];
  for (int32_t e = 0; e < model->effect_count; ++e) {
    const LevEffectDescriptor& eff = model->effects[e];
    for (int32_t j = 0; j < eff.column_count; ++j) {
      const int32_t c = eff.first_column + j;
      if (c == 0) continue;
      const auto k = static_cast<size_t>(c);
      ChoiceParameterRow row{};
      row.parameter = k < texts.labels.size() ? texts.labels[k] : std::string();
      row.name = as_name(k < texts.names.size() ? texts.names[k] : std::string());
      row.effect = eff.name ? eff.name : "";
      // A redundant column keeps its row but uses up no index: with mask "1101", columns 1, 2 and
      // 3 get the indexes 0, -1 and 1.
      row.stats_index = !mask || mask[c] == '1' ? next_index++ : -1;
      rows.push_back(std::move(row));
    }
  }
}

}  // namespace

// Sorts p into blocks by the cumulative counts. With counts[1] = 4, counts[3] = 2, counts[4] = 3
// and q = 2, positions 6 to 8 are covariance and subjects start at 9, so p = 13 belongs to subject
// (13 - 9) / 2 = 2. Positions at or past counts[0] are no parameters and are admitted.
bool ch_out_is_analysis_parameter(const ChoiceRunContext* ctx, int64_t p) {
  const ChoiceModelSpec* spec = spec_of(ctx);
  const ChoiceRandomEffects* re = random_of(ctx);
  if (!spec || !re || spec->model_type == 2) return true;
  const int32_t* counts = spec->parameter_counts;
  const int64_t cov = counts[1] + counts[3];
  const int64_t subjects = cov + counts[4];
  if (p < cov || p >= counts[0]) return true;
  if (p < subjects) return re->report_covariance != 0;
  if (!monitored_rows(re)) return false;
  const auto subject = static_cast<int32_t>((p - subjects) / re->q);
  // The binary search needs the monitored indexes in ascending order.
  return std::binary_search(re->monitored, re->monitored + re->monitor_count, subject);
}

// One running index goes through all the blocks, and only rows with statistics advance it. The
// list is empty without a model specification.
std::vector<ChoiceParameterRow> ch_out_parameter_rows(ChoiceRunContext* ctx) {
  std::vector<ChoiceParameterRow> rows;
  ChoiceModelSpec* spec = spec_of(ctx);
  if (!spec) return rows;
  const auto* labels = spec->parameter_labels;
  const auto* names = spec->parameter_names;
  auto label = [&](int64_t i) { return labels ? out_name_entry(*labels, i) : std::string(); };
  auto name = [&](int64_t i) { return names ? out_name_entry(*names, i) : std::string(); };
  int32_t next_index = 0;
  design_rows(ctx, rows, next_index);
  const int32_t* counts = spec->parameter_counts;
  const ChoiceRandomEffects* re = random_of(ctx);
  // Free lambdas and probit covariance parameters follow the coefficients; then the random means
  // and covariance parameters.
  const int32_t coefficients = counts[1] - spec->free_lambda_count - (spec->model_type == 3 ? counts[2] : 0);
  // One past the last parameter that belongs to no subject. Without RANDOM, or for model type 2,
  // that is the end of the fixed block.
  const int64_t b = re && spec->model_type != 2 ? counts[1] + counts[3] + counts[4] : counts[1];
  for (int64_t i = coefficients; i < b; ++i) {
    // A covariance parameter that is not reported gets neither a row nor an index, so the
    // monitored subjects' indexes follow the random means directly.
    if (!ch_out_is_analysis_parameter(ctx, i)) continue;
    ChoiceParameterRow row{};
    row.parameter = label(i);
    row.name = name(i);
    row.effect = row.name;
    row.stats_index = next_index++;
    rows.push_back(std::move(row));
  }
  if (spec->model_type == 2 || !monitored_rows(re)) return rows;
  for (int32_t s = 0; s < re->monitor_count; ++s) {
    for (int32_t l = 0; l < re->q; ++l) {
      // The subject blocks lie q apart whether monitored or not, so the position comes from the
      // subject's own index and not from s.
      const int64_t i = b + static_cast<int64_t>(re->q) * re->monitored[s] + l;
      if (i >= counts[0]) continue;
      const std::string display = label(i);
      // The split is the position of the separator in the label, and that character goes into
      // neither part: "x1 Subject 3" with split 2 gives "x1" and "Subject 3". Without split
      // positions the whole label is the Parameter text and Subject stays empty.
      const int64_t split = spec->subject_split ? spec->subject_split[i - b] : static_cast<int64_t>(display.size());
      ChoiceParameterRow row{};
      row.parameter = display.substr(0, static_cast<size_t>(std::clamp<int64_t>(split, 0, display.size())));
      if (split + 1 < static_cast<int64_t>(display.size())) row.subject = display.substr(static_cast<size_t>(split + 1));
      row.name = name(i);
      row.effect = row.name;
      row.stats_index = next_index++;
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

namespace {

// Adds the four name columns and hands back the first, from which write_names reaches the others.
// The output arguments are set only when every column could be added.
int32_t add_columns(void* proc, OutputTable* table, OutputColumn** first_name, bool* has_class) {
  auto* ctx = static_cast<ChoiceRunContext*>(proc);
  const ChoiceModelSpec* spec = spec_of(ctx);
  const auto* model = spec ? spec->designs[0] : nullptr;
  const int32_t label_width = std::max(spec ? spec->label_width : 0, 1);
  const int32_t name_width = std::max(spec ? spec->name_width : 0, 1);
  struct Leading {
    const char16_t* name;
    int32_t width;
    uint32_t label;
  };
  // Subject texts are cut out of the parameter labels, so label_width is enough for both columns.
  const Leading leading[] = {{u"Parameter", label_width, kLabelParameter},
                             {u"Subject", label_width, kLabelParameter},
                             {u"ParameterName", name_width, kLabelParameter},
                             {u"Effect", effect_width(model), kLabelEffect}};
  OutputColumn* first = nullptr;
  for (const Leading& l : leading) {
    ColumnSpec spec_column{};
    spec_column.name_wide = l.name;
    int64_t length = 0;
    // The column goes without a label when there is no journal or the message text is missing or
    // empty.
    if (ctx->journal &&
        hlog_message_text(ctx->journal, static_cast<int32_t>(l.label), ctx->text_buffer, 511, &length) == 0 &&
        length > 0) {
      // The terminator may land at index 511, so the buffer needs room for 512 units. It is shared
      // by all the labels, and the next pass overwrites it.
      ctx->text_buffer[std::min<int64_t>(length, 511)] = u'\0';
      spec_column.label_wide = ctx->text_buffer;
    }
    spec_column.kind = kColumnText;
    spec_column.width = l.width;
    OutputColumn* c = table->ops->add_column(table, &spec_column, nullptr);
    if (!c) {
      raise_code(ctx, STEP_NO_MEMORY);
      return ctx->max_return_code;
    }
    if (!first) first = c;
  }
  if (first_name) *first_name = first;
  if (has_class) {
    *has_class = false;
    // True as soon as one MODEL effect involves a class variable.
    for (int32_t e = 0; model && model->effects && e < model->effect_count; ++e)
      if (model->effects[e].class_count > 0) *has_class = true;
  }
  return 0;
}

// Count: one entry per parameter row (the design's first column has no row); entries only when
// some design column is redundant.
ParamIndexMap* build_map(void* proc, MemoryPool* pool) {
  auto* ctx = static_cast<ChoiceRunContext*>(proc);
  if (!pool || !spec_of(ctx)) return nullptr;
  const std::vector<ChoiceParameterRow> rows = ch_out_parameter_rows(ctx);
  auto* map = static_cast<ParamIndexMap*>(pool->allocate(pool, sizeof(ParamIndexMap), kPoolZeroFill));
  if (!map) return nullptr;
  map->count = static_cast<int32_t>(rows.size());
  map->entries = nullptr;
  // With a full-rank design no row is redundant, so row r has statistics index r and null entries
  // stand for that identity map.
  if (spec_of(ctx)->full_rank[0]) return map;
  // One entry more than there are rows keeps the request above zero bytes when the list is empty.
  map->entries = static_cast<int32_t*>(pool->allocate(pool, sizeof(int32_t) * (rows.size() + 1), kPoolZeroFill));
  if (!map->entries) return nullptr;
  for (size_t r = 0; r < rows.size(); ++r) map->entries[r] = rows[r].stats_index;
  return map;
}

// The map argument is not needed, because each row carries its own statistics index. Redundant
// rows are passed on too, with index -1.
void fill_names(void* proc, OutputTable* table, OutputColumn* first_name, OutputColumn* first_value,
                const ParamIndexMap*, bool, const ParameterRowSource& source) {
  if (source.plan.kind < 8 || source.plan.kind > 16) return;
  const std::vector<ChoiceParameterRow> rows = ch_out_parameter_rows(static_cast<ChoiceRunContext*>(proc));
  for (const ChoiceParameterRow& row : rows) {
    NameWriter w{first_name, &row};
    out_write_parameter_row(table, first_value, source, row.stats_index, &NameWriter::call, &w);
  }
}

// Here r is a row position, not a statistics index. Rows past the parameter list get their values
// but no names.
void matrix_rows(void* proc, OutputColumn* first_name, int32_t count, void (*values)(void*, int32_t), void* user) {
  const std::vector<ChoiceParameterRow> rows = ch_out_parameter_rows(static_cast<ChoiceRunContext*>(proc));
  for (int32_t r = 0; r < count; ++r) {
    if (static_cast<size_t>(r) < rows.size()) write_names(first_name, rows[static_cast<size_t>(r)]);
    values(user, r);
  }
}

}  // namespace

// The entries are positional and must keep the member order of ParameterRowTraits. The callbacks
// cast proc back to ChoiceRunContext, so the summary context has to carry exactly that pointer.
const ParameterRowTraits kChoiceRowTraits = {&add_columns, &build_map, &fill_names, &matrix_rows};

}  // namespace zyl
