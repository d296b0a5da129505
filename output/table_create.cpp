/*
 * Creates output tables through the context's factory and turns numeric text ids into wide
 * strings. Titles and labels pass through one shared label buffer and formatted messages through a
 * second buffer, so a result lasts only until the next lookup into the same buffer and has to be
 * used at once. A title that cannot be found does not stop a table from being created; it only
 * goes without one.
 */
#include "output/table_create.h"

#include <cstdarg>
#include <cstring>

#include "host/host_objects.h"
#include "host/text.h"

namespace zyl {

namespace {

struct TitleKind {
  uint32_t title;
  int32_t kind;
};

// Searched from the top and the first match wins, so an id should appear only once. Kinds may
// repeat, which lets two procedures' titles lead to the same kind.
constexpr TitleKind kTitleKinds[] = {
    {TXT_TITLE_OTHER, TABLE_KIND_OTHER},
    {TXT_TITLE_COV, TABLE_KIND_COV},
    {TXT_TITLE_CORR, TABLE_KIND_CORR},
    {TXT_TITLE_POST_SUMMARIES, TABLE_KIND_POST_SUMMARIES},
    {TXT_TITLE_AUTOCORR, TABLE_KIND_AUTOCORR},
    {TXT_TITLE_POST_INTERVALS, TABLE_KIND_POST_INTERVALS},
    {TXT_TITLE_POST_SUM_INT, TABLE_KIND_POST_SUM_INT},
    {TXT_TITLE_GEWEKE, TABLE_KIND_GEWEKE},
    {TXT_TITLE_RAFTERY, TABLE_KIND_RAFTERY},
    {TXT_TITLE_HEIDELBERGER, TABLE_KIND_HEIDELBERGER},
    {TXT_TITLE_ESS, TABLE_KIND_ESS},
    {TXT_TITLE_MCSE, TABLE_KIND_MCSE},
    // The choice procedure's titles.
    {0x85FFE80B, TABLE_KIND_KEY_VALUE},
    {0x85FFE80D, TABLE_KIND_CLASS_LEVELS},
    {0x85FFE811, TABLE_KIND_OTHER},
    {0x85FFE82E, TABLE_KIND_NOBS},
    {0x85FFE835, TABLE_KIND_COV},
    {0x85FFE836, TABLE_KIND_CORR},
    {0x85FFE837, TABLE_KIND_POST_SUMMARIES},
    {0x85FFE838, TABLE_KIND_AUTOCORR},
    {0x85FFE839, TABLE_KIND_POST_INTERVALS},
    {0x85FFE83A, TABLE_KIND_POST_SUM_INT},
    {0x85FFE83B, TABLE_KIND_GEWEKE},
    {0x85FFE83D, TABLE_KIND_RAFTERY},
    {0x85FFE83E, TABLE_KIND_HEIDELBERGER},
    {0x85FFE83F, TABLE_KIND_ESS},
    {0x85FFE840, TABLE_KIND_MCSE},
};

// Fixes the call to no extra arguments, for texts that have nothing to fill in.
int64_t lookup_label(OutputContext* ctx, uint32_t id) { return out_lookup_label(ctx, id); }

}  // namespace

int64_t out_lookup_label(OutputContext* ctx, uint32_t id, ...) {
  *ctx->label_length = 0;
  // The length is already 0 at this point but the buffer still holds the previous text, so callers
  // must test the returned length before using the buffer.
  if (!ctx->journal || !ctx->journal->message_text) return 0;
  int64_t len = 0;
  va_list args;
  va_start(args, id);
  // The id goes through int32_t on purpose, so that it is sign-extended: 0x943FD063 is passed as a
  // negative 64-bit number, not a large positive one.
  if (ctx->journal->message_text(ctx->journal, static_cast<int64_t>(static_cast<int32_t>(id)), ctx->label_buffer,
                                 kLabelBufferUnits, &len, args) != 0)
    len = 0;
  va_end(args);
  // The buffer keeps room for the NUL.
  if (len < 0) len = 0;
  // A text that fills the buffer gives up its last unit to the terminator, and the reported length
  // shrinks to match.
  if (len >= kLabelBufferUnits) len = kLabelBufferUnits - 1;
  ctx->label_buffer[len] = u'\0';
  *ctx->label_length = len;
  return len;
}

int32_t table_kind_of_title(uint32_t title) {
  for (const TitleKind& tk : kTitleKinds)
    if (tk.title == title) return tk.kind;
  // An unknown title is not an error: tab_create still asks for the table, with this kind.
  return TABLE_KIND_NONE;
}

OutputTable* tab_create(OutputContext* ctx, const char16_t* name, uint32_t title) {
  return tab_create_kind(ctx, name, title, table_kind_of_title(title));
}

OutputTable* tab_create_kind(OutputContext* ctx, const char16_t* name, uint32_t title, int32_t kind) {
  // The summary builders take a null from here as a table left out, not as a failure.
  if (!ctx || !ctx->factory || !ctx->factory->ops || !ctx->factory->ops->create) return nullptr;
  TableCreateRecord rec;
  // Clears the fields that are not set below, so without a title the record holds a null pointer
  // and length 0.
  std::memset(&rec, 0, sizeof rec);
  rec.storage = kTableRowList;
  rec.name_kind = kTableNamesWide;
  rec.run_context = ctx->run_context;
  rec.name = name;
  rec.name_length = name ? txt_wcslen(name) : 0;
  // rec.title points into the label buffer, so create has to run before the next lookup.
  if (lookup_label(ctx, title) > 0) {
    rec.title = ctx->label_buffer;
    rec.title_length = *ctx->label_length;
  }
  rec.kind = kind;
  return ctx->factory->ops->create(ctx->factory, &rec, nullptr);
}

// Gives -1 when the column cannot take a label and 0 when no text is found, which leaves the
// column as it was; otherwise the result is the setter's own code.
int32_t tab_set_label(OutputContext* ctx, OutputColumn* column, uint32_t label) {
  if (!column || !column->ops || !column->ops->set_by_code) return -1;
  if (!ctx || lookup_label(ctx, label) == 0) return 0;
  return column->ops->set_by_code(column, kColumnCodeWideText, ctx->label_buffer);
}

const char16_t* out_format_message(OutputContext* ctx, uint32_t message, int64_t* length, ...) {
  if (length) *length = 0;
  if (!ctx || !ctx->format_buffer) return nullptr;
  // Unlike the label lookup, this falls back to the environment's log when the context has no
  // journal.
  HostLog* log = ctx->journal ? ctx->journal : env_log();
  if (!log || !log->message_text) return nullptr;
  int64_t len = 0;
  va_list args;
  va_start(args, length);
  int32_t rc = log->message_text(log, static_cast<int64_t>(static_cast<int32_t>(message)), ctx->format_buffer,
                                 kFormatBufferUnits, &len, args);
  va_end(args);
  // An empty text counts as a failure too, so a non-null result has at least one character;
  // *length stays 0 when null is returned.
  if (rc != 0 || len <= 0) return nullptr;
  if (len >= kFormatBufferUnits) len = kFormatBufferUnits - 1;
  ctx->format_buffer[len] = u'\0';
  if (length) *length = len;
  return ctx->format_buffer;
}

}  // namespace zyl
