/*
 * Turns a finished display table into a run of RDV requests: open a data object, define its
 * columns, bind a template, write the rows, release the template. dlv_deliver_table first sizes
 * the shared row buffer, because column definitions pass addresses inside it (the buffer plus the
 * column's cell_offset) and the rows are later written through it. It then dispatches on the table
 * kind; the matrix and parameter kinds share the leading columns of define_head before their own
 * value columns. The connection carries the state between steps: opening sets conn->data, the
 * target of the later settings, columns and rows, and finishing sets conn->templ. The order open,
 * define, finish therefore has to hold.
 */
#include "output/table_delivery.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "host/abi/types.h"
#include "host/host_api.h"
#include "host/rdv.h"
#include "output/rdv_request.h"
#include "host/text.h"
#include "output/table_create.h"

namespace zyl {

namespace {

// A negative length means "measure it", so with the default text must be non-null and
// NUL-terminated. An explicit 0 is passed on as 0 and is not measured.
void* string_of(const char* text, int64_t length = -1) {
  return host_string(text, length < 0 ? static_cast<int64_t>(std::strlen(text)) : length);
}

// The setting goes to conn->data, so dlv_open_data_object must have run for this table first.
void set_int(RdvConnection* conn, const char* name, int32_t value) {
  RdvAttribute a[2] = {rdv_string(311, string_of(name)), rdv_int(287, value)};
  out_rdv_send(conn->data, RDV_SET, 2, a);
}

void set_double(RdvConnection* conn, const char* name, double value) {
  RdvAttribute a[2] = {rdv_string(311, string_of(name)), rdv_double(287, value)};
  out_rdv_send(conn->data, RDV_SET, 2, a);
}

// The lengths are compared before the texts, so a column that merely starts with name does not
// match. A null column gives false, which lets callers test the end of the column list without a
// check of their own; a column with only a narrow name does not match either.
bool named(const OutputColumn* col, const char16_t* name) {
  if (!col) return false;
  const int64_t n = txt_wcslen(name);
  if (col->name_wide) return txt_wcslen(col->name_wide) == n && txt_wcs_compare(col->name_wide, name, n) == 0;
  return false;
}

// The procedure's template of a table kind.
std::string template_of(const DeliveryContext* ctx, const char* kind) {
  // With a null prefix, "ESS" becomes "Stat.Zorvel.ESS". Callers may pass c_str() of the result
  // straight into a call, since the temporary lives until that call returns.
  return std::string(ctx->template_prefix ? ctx->template_prefix : "Stat.Zorvel.") + kind;
}

// Formatted columns are the CLASS variables that out_add_parameter_columns adds behind the names;
// summary tables leave them out and start at the first plain column.
OutputColumn* skip_variables(OutputColumn* col) {
  while (col && col->formatted) col = col->next;
  return col;
}

// Stops early at the end of the list and returns the first column it did not define, so calls can
// be chained and a null start defines nothing.
OutputColumn* define_n(DeliveryContext* ctx, OutputColumn* col, int n) {
  for (int i = 0; i < n && col; ++i) col = dlv_define_column(ctx, col);
  return col;
}

// PostSummaries and PostSumInt start their values at the first plain column named "N".
OutputColumn* find_n(OutputColumn* col) {
  while (col && (col->formatted || !named(col, u"N"))) col = col->next;
  // Null when the table has no such column; define_n and define_quantiles then add nothing and
  // only the leading columns remain.
  return col;
}

// Quantile columns: named "P" and the percent with "_" for the point, labelled by the percent.
void define_quantiles(DeliveryContext* ctx, OutputColumn* col) {
  // Takes all columns up to the end of the list as quantiles, so it has to come last in a plan.
  for (; col; col = col->next) {
    char name[32];
    // attached holds a fraction: 0.25 is formatted as 25 percent. The returned length is clamped
    // to 0 through 31 so that the terminator below stays inside the 32 bytes, also when the
    // formatter returns a negative or larger value.
    int64_t n = host_format(name, sizeof name, "P%.76f", 100.0 * col->attached);
    n = std::clamp<int64_t>(n, 0, 31);
    txt_replace_byte(name, static_cast<int32_t>(n), '_', '.');
    name[n] = '\0';
    // The row buffer serves as scratch space for the label here; rows are not written into it
    // until dlv_finish_table.
    int64_t label_length =
        host_format(ctx->row_buffer, static_cast<int64_t>(ctx->row_capacity), "%.76f", 100.0 * col->attached);
    label_length = std::clamp<int64_t>(label_length, 0, static_cast<int64_t>(ctx->row_capacity) - 1);
    dlv_define_labelled_column(ctx->connection, ctx->row_buffer + col->cell_offset, ctx->row_buffer, label_length,
                               name, "Quantile");
  }
}

// The leading columns: Parameter, Subject and Group as the model has them, ParameterName; Effect
// is passed over. Returns the column after Effect.
OutputColumn* define_head(DeliveryContext* ctx, OutputTable* table) {
  // The columns stand in the order Parameter, Subject, Group (unless no_group_column),
  // ParameterName, Effect. Every step below moves on by exactly one column, whether it defines it
  // or passes over it; a step left out would shift all value columns after it.
  dlv_set_print_variables(ctx);
  OutputColumn* col = dlv_define_column(ctx, table->first_column);
  const bool subject = ctx->random_statements > 0 && ctx->monitor && ctx->subject;
  col = subject ? dlv_define_column(ctx, col) : col ? col->next : nullptr;
  if (!ctx->no_group_column) col = ctx->group ? dlv_define_column(ctx, col) : col ? col->next : nullptr;
  col = dlv_define_column(ctx, col);
  return col ? col->next : nullptr;
}

void deliver_key_value(DeliveryContext* ctx, OutputTable* table) {
  dlv_open_data_object(ctx->connection, table->label, table->label ? static_cast<int64_t>(std::strlen(table->label)) : 0,
                       table->name);
  OutputColumn* first = table->first_column;
  OutputColumn* second = first ? first->next : nullptr;
  // Widths are capped at 40, so a column 55 wide sends 40, and a missing column sends 0. Both
  // settings come after the open because they belong to the new data object.
  set_int(ctx->connection, "leftwidth", static_cast<int32_t>(std::min<int64_t>(first ? first->width : 0, 40)));
  set_int(ctx->connection, "rightwidth", static_cast<int32_t>(std::min<int64_t>(second ? second->width : 0, 40)));
  define_n(ctx, first, 2);
  dlv_finish_table(ctx, table, template_of(ctx, "ModelInfo").c_str());
}

void deliver_matrix(DeliveryContext* ctx, OutputTable* table, const char* template_name) {
  dlv_open_data_object(ctx->connection, table->label, table->label ? static_cast<int64_t>(std::strlen(table->label)) : 0,
                       table->name);
  // CLASS variable columns are passed over and the others all go under the one template column
  // "Col", so the template need not know how many columns the matrix has. dlv_define_named_column
  // returns the next column even when it defines nothing, which keeps the loop moving.
  for (OutputColumn* col = define_head(ctx, table); col;) {
    col = col->formatted ? col->next : dlv_define_named_column(ctx, col, "Col");
  }
  dlv_finish_table(ctx, table, template_name);
}

}  // namespace

int32_t dlv_deliver_table(DeliveryContext* ctx, OutputTable* table) {
  if (!table) return 0;
  if (table->has_columns == 0 || !ctx || !ctx->connection) return 1;

  // Stays 0 when the table has no get operation, and a negative answer counts as 0. The length is
  // kept on the connection because dlv_write_stored_rows reads it from there.
  int64_t row_length = 0;
  if (table->ops && table->ops->get) table->ops->get(table, kTableGetRowLength, &row_length, nullptr);
  row_length = std::max<int64_t>(row_length, 0);
  ctx->connection->row_length = row_length;
  const auto needed = static_cast<uint64_t>(row_length);
  // The buffer only grows: with a capacity of 200, a table needing 120 reuses it, while one
  // needing 300 frees it and allocates 301 bytes. Its old content need not survive, as it serves
  // one table at a time. This has to precede the dispatch, since the column definitions take
  // addresses in the buffer.
  if (!ctx->row_buffer || needed > ctx->row_capacity) {
    if (ctx->row_buffer && ctx->pool && ctx->pool->free) ctx->pool->free(ctx->pool, ctx->row_buffer);
    ctx->row_buffer = nullptr;
    ctx->row_capacity = needed;
    if (ctx->pool && ctx->pool->allocate) {
      ctx->row_buffer = static_cast<char*>(ctx->pool->allocate(ctx->pool, needed + 1, kPoolZeroFill));
    }
    if (!ctx->row_buffer) {
      // A null buffer with capacity 0 makes the next table try the allocation again.
      ctx->row_capacity = 0;
      return 1;
    }
  }

  switch (table->kind) {
    case TABLE_KIND_KEY_VALUE: deliver_key_value(ctx, table); break;
    case TABLE_KIND_COV: deliver_matrix(ctx, table, template_of(ctx, "CovMatrix").c_str()); break;
    case TABLE_KIND_CORR: deliver_matrix(ctx, table, template_of(ctx, "CorrMatrix").c_str()); break;
    default:
      // Kind 7 passes this range but has no case in dlv_deliver_summary_table, which returns
      // before sending anything. Kinds outside the range and without a case above, such as
      // TABLE_KIND_NOBS, send nothing either.
      if (table->kind >= 7 && table->kind <= 16) dlv_deliver_summary_table(ctx, table);
      break;
  }
  return 1;
}

int32_t dlv_deliver_summary_table(DeliveryContext* ctx, OutputTable* table) {
  const char* kind = nullptr;
  // The template is chosen before anything is opened, so an unknown kind leaves the connection
  // untouched.
  switch (table->kind) {
    case TABLE_KIND_POST_SUMMARIES: kind = "PostSummaries"; break;
    case TABLE_KIND_POST_INTERVALS: kind = "PostIntervals"; break;
    case TABLE_KIND_POST_SUM_INT: kind = "PostSumInt"; break;
    case TABLE_KIND_AUTOCORR: kind = "AutoCorr"; break;
    case TABLE_KIND_ESS: kind = "ESS"; break;
    case TABLE_KIND_MCSE: kind = "MCSE"; break;
    case TABLE_KIND_GEWEKE: kind = "Geweke"; break;
    case TABLE_KIND_RAFTERY: kind = "Raftery"; break;
    case TABLE_KIND_HEIDELBERGER: kind = "Heidelberger"; break;
    default: return 1;
  }
  const std::string template_name = template_of(ctx, kind);
  RdvConnection* conn = ctx->connection;
  dlv_open_data_object(conn, table->label, table->label ? static_cast<int64_t>(std::strlen(table->label)) : 0,
                       table->name);
  OutputColumn* col = define_head(ctx, table);

  switch (table->kind) {
    case TABLE_KIND_POST_SUMMARIES:
      // "N" and the two columns after it are ordinary columns; whatever follows them is a
      // quantile.
      col = define_n(ctx, find_n(col), 3);
      define_quantiles(ctx, col);
      break;
    case TABLE_KIND_POST_INTERVALS:
      col = define_n(ctx, skip_variables(col), 1);
      // The bounds come in pairs, and a table may have either pair or both. The credible pair is
      // tested first because it stands before the HPD pair; at the end of the list both tests are
      // false.
      if (named(col, u"CredibleLower")) col = define_n(ctx, col, 2);
      if (named(col, u"HPDLower")) define_n(ctx, col, 2);
      break;
    case TABLE_KIND_POST_SUM_INT:
      // Only the first alpha counts, sent as a percentage: 0.1 gives 100 * (1 - 0.1) = 90. Without
      // interval settings it is 95.
      set_double(conn, "prob", ctx->alphas && ctx->alpha_count > 0 ? 100.0 * (1.0 - ctx->alphas[0]) : 95.0);
      col = define_n(ctx, find_n(col), 3);
      if (named(col, u"HPDLower")) define_n(ctx, col, 2);
      break;
    case TABLE_KIND_AUTOCORR:
      for (col = skip_variables(col); col;) col = dlv_define_named_column(ctx, col, "Lag");
      break;
    case TABLE_KIND_ESS:
    case TABLE_KIND_MCSE: define_n(ctx, skip_variables(col), 3); break;
    case TABLE_KIND_GEWEKE: define_n(ctx, skip_variables(col), 2); break;
    case TABLE_KIND_RAFTERY: {
      // Same order as ctx->raftery: quantile, accuracy, probability, tolerance. The values are
      // sent as fractions, so "prob" is 0.95 here but 95 for PostSumInt.
      static constexpr double kDefaults[4] = {0.025, 0.005, 0.95, 0.001};
      const double* v = ctx->raftery ? ctx->raftery : kDefaults;
      set_double(conn, "quant", v[0]);
      set_double(conn, "acc", v[1]);
      set_double(conn, "prob", v[2]);
      set_double(conn, "eps", v[3]);
      define_n(ctx, skip_variables(col), 4);
      break;
    }
    case TABLE_KIND_HEIDELBERGER: define_n(ctx, skip_variables(col), 8); break;
    default: break;
  }
  dlv_finish_table(ctx, table, template_name.c_str());
  return 1;
}

int32_t dlv_set_print_variables(DeliveryContext* ctx) {
  RdvConnection* conn = ctx->connection;
  // Only label style 1 selects effect labels; with any other value the parameter column prints, so
  // exactly one of the first two settings is 1.
  const bool effect_style = ctx->label_style == 1;
  set_int(conn, "printParameter", effect_style ? 0 : 1);
  set_int(conn, "printeffect", effect_style ? 1 : 0);
  set_int(conn, "printSubject", ctx->random_statements > 0 && ctx->monitor ? 1 : 0);
  if (!ctx->no_group_column) set_int(conn, "printGroup", ctx->group ? 1 : 0);
  return effect_style ? 0 : 1;
}

void dlv_open_data_object(RdvConnection* conn, const char* label, int64_t label_length, const char* name) {
  const bool labelled = label && label_length > 0;
  // Slot 2 is sent as a null handle and read back after the request as the new object. The label
  // sits in the last slot so that an unlabelled open can simply send five attributes.
  RdvAttribute open[6] = {
      rdv_text(143, "rdv", 3), rdv_text(146, "data", 4),        rdv_handle(144, nullptr),
      rdv_int(148, -1),        rdv_string(138, string_of(name)), rdv_string(296, nullptr),
  };
  if (labelled) open[5] = rdv_string(296, string_of(label, label_length));
  out_rdv_send(conn->manager, RDV_OPEN, labelled ? 6 : 5, open);
  conn->data = static_cast<RdvObject*>(open[2].value.ptr);
  // An open that passed without an object is a failure too: nothing can be sent to a null object.
  if (!conn->data) rdv_on_failure(static_cast<int32_t>(kStatusNoInstance));
  if (labelled) {
    RdvAttribute title[2] = {rdv_string(311, string_of("Title", 5)), rdv_string(287, string_of(label, label_length))};
    out_rdv_send(conn->data, RDV_SET, 2, title);
  }
}

OutputColumn* dlv_define_column(DeliveryContext* ctx, OutputColumn* col) {
  if (!col) return nullptr;
  char* cell = ctx->row_buffer + col->cell_offset;
  if (!col->formatted) {
    rdv_define_table_column(ctx->connection->data, col, ctx->row_buffer);
    return col->next;
  }
  DeliveryVariable var{};
  // Without an input data set, or when the variable is not found, the column is left undefined but
  // still stepped over, so the caller's position stays right.
  if (!ctx->find_variable || !ctx->find_variable(ctx->find_user, col, &var)) return col->next;
  // The variable's type and the column's kind must agree, otherwise nothing is defined. Numeric
  // variables take the width of their longest level text, character variables the column's own
  // width.
  if (var.numeric && col->kind == kColumnDouble) {
    dlv_define_formatted_column(ctx->connection, cell, var, var.level_width, "NumVar", 0);
  } else if (!var.numeric && col->kind == kColumnText) {
    dlv_define_formatted_column(ctx->connection, cell, var, col->width, "Var", 0);
  }
  return col->next;
}

OutputColumn* dlv_define_named_column(DeliveryContext* ctx, OutputColumn* col, const char* template_column) {
  if (!col) return nullptr;
  char name[32];
  std::memset(name, ' ', sizeof name);
  // The name is cut to 31 bytes to leave room for the terminator. It also serves as the label when
  // the column has none.
  const int64_t n = std::clamp<int64_t>(col->name ? static_cast<int64_t>(std::strlen(col->name)) : 0, 0, 31);
  if (n) std::memcpy(name, col->name, static_cast<size_t>(n));
  name[n] = '\0';
  const char* label = col->label ? col->label : name;
  int64_t label_length = col->label ? col->label_length : n;
  if (label_length <= 0) label_length = static_cast<int64_t>(std::strlen(label));
  char* cell = ctx->row_buffer + col->cell_offset;
  // A text column fills all six slots; a double column uses five, having no width.
  RdvAttribute a[6];
  int k = 0;
  if (col->kind == kColumnDouble) {
    a[k++] = rdv_int(103, 5);
  } else if (col->kind == kColumnText) {
    a[k++] = rdv_int(103, 6);
    a[k++] = rdv_int(289, static_cast<int32_t>(col->width));
  } else {
    // Other column kinds are not defined, but the walk goes on.
    return col->next;
  }
  a[k++] = rdv_cell(285, cell);
  a[k++] = rdv_string(296, string_of(label, label_length));
  a[k++] = rdv_string(138, string_of(name, n));
  a[k++] = rdv_string(339, string_of(template_column));
  out_rdv_send(ctx->connection->data, RDV_DEFINE_COLUMN, k, a);
  return col->next;
}

void dlv_define_formatted_column(RdvConnection* conn, void* cell, const DeliveryVariable& var, int64_t width,
                                 const char* template_column, int32_t print) {
  const int32_t flag = print > 0 ? 1 : 0;
  const auto w = static_cast<int32_t>(width);
  // Sized for the fullest case: a variable without a format of its own, numeric or character, uses
  // all eight slots. With its own format a numeric variable uses six and a character one seven,
  // since the width under 272 is then left out.
  RdvAttribute a[8];
  int k = 0;
  a[k++] = rdv_cell(285, cell);
  a[k++] = rdv_string(296, string_of(var.name ? var.name : "", var.name ? var.name_length : 0));
  if (var.numeric && !var.formatted) a[k++] = rdv_int(270, 99);
  a[k++] = rdv_pointer(2224, var.descriptor);
  if (var.numeric) {
    if (!var.formatted) a[k++] = rdv_int(272, w);
  } else {
    a[k++] = rdv_int(289, w);
    if (!var.formatted) a[k++] = rdv_int(272, w);
  }
  a[k++] = rdv_string(339, string_of(template_column));
  a[k++] = rdv_string(311, string_of("prt", 3));
  a[k++] = rdv_int(287, flag);
  out_rdv_send(conn->data, RDV_DEFINE_COLUMN, k, a);
}

void dlv_define_labelled_column(RdvConnection* conn, void* cell, const char* label, int64_t label_length,
                                const char* name, const char* template_column) {
  RdvAttribute a[5];
  int k = 0;
  a[k++] = rdv_int(103, 5);
  a[k++] = rdv_cell(285, cell);
  if (label) {
    // A negative length is measured as well, by string_of; a null label is left out of the
    // request.
    if (label_length == 0) label_length = static_cast<int64_t>(std::strlen(label));
    a[k++] = rdv_string(296, string_of(label, label_length));
  }
  a[k++] = rdv_string(138, string_of(name));
  a[k++] = rdv_string(339, string_of(template_column));
  out_rdv_send(conn->data, RDV_DEFINE_COLUMN, k, a);
}

void dlv_finish_table(DeliveryContext* ctx, OutputTable* table, const char* template_name) {
  RdvConnection* conn = ctx->connection;
  if (template_name) {
    // By now all columns must be defined: the template is bound next, and the rows follow only
    // after that.
    out_rdv_send(conn->data, RDV_BEGIN_ROWS, 0, nullptr);
    // The first slot comes back with the bound template's handle; the second names the data object
    // it is bound to.
    RdvAttribute bind[3] = {rdv_handle(0, nullptr), rdv_handle(0, conn->data),
                            rdv_string(339, string_of(template_name))};
    out_rdv_send(conn->manager, RDV_BIND_TEMPLATE, 3, bind);
    conn->templ = static_cast<RdvObject*>(bind[0].value.ptr);
  }
  dlv_write_stored_rows(ctx, table);
  out_rdv_send(conn->data, RDV_END_ROWS, 0, nullptr);

  const char* note = table->note;
  const int64_t note_length = note ? static_cast<int64_t>(std::strlen(note)) : 0;
  RdvObject* title = nullptr;
  if (note) {
    // A note whose host string cannot be made is delivered without a title object.
    if (void* text = string_of(note, note_length)) {
      RdvAttribute open[7] = {rdv_text(143, "template", 8), rdv_text(146, "title", 5), rdv_handle(144, nullptr),
                              rdv_int(148, -1),             rdv_int(371, 0),            rdv_string(577, text),
                              rdv_char(273, 'c')};
      out_rdv_send(conn->manager, RDV_OPEN, 7, open);
      title = static_cast<RdvObject*>(open[2].value.ptr);
    }
  }
  if (title) {
    // The title travels with the release of the template, and its class's finish routine runs only
    // afterwards. Each pointer on the way to that routine is checked, so a class without one is
    // passed over.
    RdvAttribute release[2] = {rdv_handle(0, conn->templ), rdv_handle(378, title)};
    out_rdv_send(conn->manager, RDV_RELEASE, 2, release);
    RdvClass* klass = title->klass;
    if (klass && klass->generic && klass->generic->routine) {
      int32_t status = klass->generic->routine(title, klass->generic_data, kRdvGenericFinish, 0, nullptr);
      if (status < 0) rdv_on_failure(status);
    }
  } else {
    RdvAttribute release[1] = {rdv_handle(0, conn->templ)};
    out_rdv_send(conn->manager, RDV_RELEASE, 1, release);
  }
  // The note is logged even when no title object could be opened for it.
  if (note) host_log_line("%3z%*s", static_cast<int>(note_length), note);
}

void dlv_write_stored_rows(DeliveryContext* ctx, OutputTable* table) {
  // Relies on dlv_deliver_table having set both the row buffer and the connection's row length for
  // this table.
  rdv_write_table_rows(ctx->connection->data, table, ctx->row_buffer, ctx->connection->row_length);
}

}  // namespace zyl
