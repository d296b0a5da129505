// Display tables from a name and a title TextId, label cells and formatted message texts.
#pragma once
#include <cstdint>

#include "host/abi/output_table.h"
#include "output/output_context.h"

namespace zyl {

// Table kinds that delivery dispatches on.
enum TableKind : int32_t {
  TABLE_KIND_NONE = 0,
  TABLE_KIND_KEY_VALUE = 1,
  TABLE_KIND_CLASS_LEVELS = 3,
  TABLE_KIND_NOBS = 4,
  TABLE_KIND_COV = 5,
  TABLE_KIND_CORR = 6,
  TABLE_KIND_POST_SUMMARIES = 8,
  TABLE_KIND_POST_INTERVALS = 9,
  TABLE_KIND_POST_SUM_INT = 10,
  TABLE_KIND_AUTOCORR = 11,
  TABLE_KIND_ESS = 12,
  TABLE_KIND_MCSE = 13,
  TABLE_KIND_GEWEKE = 14,
  TABLE_KIND_RAFTERY = 15,
  TABLE_KIND_HEIDELBERGER = 16,
  TABLE_KIND_OTHER = 17,
};

// Title TextIds.
inline constexpr uint32_t TXT_TITLE_MODEL_INFO = 0x943FD00B;
inline constexpr uint32_t TXT_TITLE_CLASS_LEVELS = 0x943FD00D;
inline constexpr uint32_t TXT_TITLE_OTHER = 0x943FD011;
inline constexpr uint32_t TXT_TITLE_NOBS = 0x943FD029;
inline constexpr uint32_t TXT_TITLE_RESPONSE_PROFILE = 0x943FD030;
inline constexpr uint32_t TXT_TITLE_COV = 0x943FD039;
inline constexpr uint32_t TXT_TITLE_CORR = 0x943FD03A;
inline constexpr uint32_t TXT_TITLE_POST_SUMMARIES = 0x943FD03B;
inline constexpr uint32_t TXT_TITLE_AUTOCORR = 0x943FD03C;
inline constexpr uint32_t TXT_TITLE_POST_INTERVALS = 0x943FD03D;
inline constexpr uint32_t TXT_TITLE_POST_SUM_INT = 0x943FD03E;
inline constexpr uint32_t TXT_TITLE_GEWEKE = 0x943FD03F;
inline constexpr uint32_t TXT_TITLE_RAFTERY = 0x943FD041;
inline constexpr uint32_t TXT_TITLE_HEIDELBERGER = 0x943FD042;
inline constexpr uint32_t TXT_TITLE_ESS = 0x943FD043;
inline constexpr uint32_t TXT_TITLE_MCSE = 0x943FD044;

// The kind a title selects; every TextId not in the title list selects TABLE_KIND_NONE.
[[nodiscard]] int32_t table_kind_of_title(uint32_t title);

// A display table named name (NUL-terminated UTF-16) titled with the text of title; the title is
// left unset when the text is empty. Null when there is no factory or create slot, or creation
// fails.
OutputTable* tab_create(OutputContext* ctx, const char16_t* name, uint32_t title);
// The same with the kind given (the other procedure's titles select none).
OutputTable* tab_create_kind(OutputContext* ctx, const char16_t* name, uint32_t title, int32_t kind);

// Looks a TextId up with its arguments into the label buffer, NUL-terminated; its length, 0 when
// there is no text or no journal.
int64_t out_lookup_label(OutputContext* ctx, uint32_t id, ...);

// Sets the current row's cell of a character column to the text of label: -1 for a null column
// or one without a by-code slot (the text is not looked up), 0 with the cell unset for an empty
// text, otherwise the by-code operation's result.
[[nodiscard]] int32_t tab_set_label(OutputContext* ctx, OutputColumn* column, uint32_t label);

// The text of message with its arguments in the format buffer, NUL-terminated and cut to 1,023
// units; null when the lookup fails or the text is empty.
const char16_t* out_format_message(OutputContext* ctx, uint32_t message, int64_t* length, ...);

}  // namespace zyl
