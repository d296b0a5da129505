// The INPUT= prior data set: which variables it has, the reader that delivers
// _TYPE_, _NAME_ and one value per parameter, and the refusal of out-of-order
// covariance columns without _NAME_.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "design/coeff_prior.h"
#include "host/abi/column_name.h"
#include "host/abi/row_feed.h"
#include "host/abi/types.h"
#include "host/abi/variables.h"
#include "host/binding.h"
#include "host/level_feed.h"
#include "host/host_api.h"
#include "host/text.h"

namespace zyl {

namespace {

constexpr int32_t kRewindWhole = 70;
constexpr int32_t kAttrLibrary = 11;
constexpr int32_t kAttrMember = 166;
constexpr int32_t kAttrVariableCount = 95;
constexpr int32_t kNameCellSize = 256;
constexpr int32_t kTextSize = 256;

// Receives the member name from the attribute call. The padding puts the pointer at offset 8 where
// pointers are 8 bytes wide.
struct CountedName {
  int16_t length;
  int16_t pad[3];
  const char *text;
};

// Looks at three bytes and is case-sensitive, so it relies on the upper-casing in prior_next_row.
bool is_cov(const char *type) { return std::memcmp(type, "COV", 3) == 0; }

// The column name an output data set gives a parameter name (OUTPOST= writes "brand A" as
// brand_A).
std::string written_name(const char *text, int32_t length) {
  return data_set_column_name(text, txt_trimmed_len(text, length));
}

// Equal lengths are compared as they stand, without regard to case. Different lengths are compared
// after trimming, so a padded name still matches.
bool names_match(const char *name, int32_t length, const char *other, int32_t other_length) {
  if (length == other_length) return txt_compare_nocase(name, length, other, other_length, 0) == 0;
  const auto a = static_cast<int32_t>(txt_trimmed_len(name, length));
  const auto b = static_cast<int32_t>(txt_trimmed_len(other, other_length));
  return a == b && txt_compare_nocase(name, a, other, b, 0) == 0;
}

}  // namespace

// Infinities count as missing along with NaN.
bool prior_missing(double v) { return !std::isfinite(v); }

void prior_raise(const CoeffPriorSetup &in, int32_t code) {
  if (in.raise) in.raise(in.owner, code);
}

bool prior_name_matches(const char *name, int32_t length, const char *other, int32_t other_length) {
  if (names_match(name, length, other, other_length)) return true;
  // A prior data set made from an OUTPOST= data set names the parameters as it wrote them.
  const std::string written = written_name(name, length);
  return names_match(written.data(), static_cast<int32_t>(written.size()), other, other_length);
}

// The library name is a fixed field of 8 characters, filled with blanks first and passed without a
// terminator; a member without text is shown as an empty string.
void prior_data_set_message(void *data_set, int32_t group, int32_t number) {
  char library[8];
  std::memset(library, ' ', sizeof library);
  CountedName member{};
  host_ds_attribute(data_set, kAttrLibrary, library);
  host_ds_attribute(data_set, kAttrMember, &member);
  host_issue_message(group, number, library, static_cast<int32_t>(member.length), member.text ? member.text : "");
}

void prior_rewind(void *data_set) {
  host_ds_rewind(data_set, kRewindWhole);
  host_ds_next_by_group(data_set);
}

// Reads the next row, or returns false and leaves type_value untouched at the end. _TYPE_ goes to
// the 8 bytes at type_value, while the other columns land at the addresses they were registered
// with, so each row overwrites the values of the one before.
bool prior_next_row(void *data_set, InputCursor *cursor, VariableReader *reader, char *type_value) {
  auto *d = static_cast<DataSetObject *>(data_set);
  cursor->data_set = d;
  void *row = cursor_next_row(cursor);
  if (!row) return false;
  // Blank first: a data set without _TYPE_ leaves the buffer as it is.
  std::memset(type_value, ' ', 8);
  host_ds_read_values(reader, type_value);
  HostTask *task = current_task();
  if (task && task->nls && task->nls->services) {
    host_upcase(type_value, 8);
  } else {
    // Without language services the task's own table is used if there is one, else plain ASCII:
    // 'c' is 99 and becomes 67, 'C'.
    for (int i = 0; i < 8; ++i) {
      auto c = static_cast<uint8_t>(type_value[i]);
      type_value[i] =
          static_cast<char>(task && task->upcase_table ? task->upcase_table[c] : (c >= 'a' && c <= 'z' ? c - 32 : c));
    }
  }
  return true;
}

// Sets up the reader for the prior data set and returns 0, or nonzero when the set-up must stop.
// Returns before the reader is finished leave out.reader null; the refusal of column order comes
// later and leaves it set. The text cell and prior_vector must outlive the reader, which writes
// into them on each row.
int32_t par_read_prior_data_set(const CoeffPriorSetup &in, CoeffPriorSpec &out) {
  void *ds = in.data;
  const int32_t m = in.m;
  out.reader = nullptr;
  out.prior_name_var = 0;
  out.name_length = 0;
  if (!ds) {
    prior_raise(in, STEP_SETUP_FAILED);
    return 1;
  }
  VariableReader *reader = nullptr;
  // Room for one variable per parameter plus _TYPE_ and _NAME_.
  if (int64_t s = host_ds_reader_create(ds, m + 2, &reader); s != 0 || !reader) {
    prior_raise(in, STEP_NO_MEMORY);
    return s != 0 ? static_cast<int32_t>(s) : 1;
  }

  int32_t type_var = 0;
  if (host_ds_find_variable(ds, "_TYPE_", 6, &type_var, 0) != 0 || type_var <= 0) {
    // A missing _TYPE_ raises the status but does not return, so the checks below still report.
    // Variable numbers start at 1, so 0 matches none in the loop over the variables.
    type_var = 0;
    host_issue_message(in.message_group, kMsgPriorNoType, 6, "_TYPE_");
    prior_raise(in, STEP_NO_DATA);
  } else {
    // Only the first 8 bytes are ever compared, and the row buffer holds
    // exactly those.
    host_ds_reader_add(reader, type_var, 0, nullptr, 8, 8, 0, 0);
  }

  int32_t name_var = 0;
  if (host_ds_find_variable(ds, "_NAME_", 6, &name_var, 0) == 0 && name_var > 0) {
    HostVariableDescriptor *d = nullptr;
    if (int32_t s = host_var_info(ds, name_var, &d); s != 0 || !d) return s != 0 ? s : 1;
    // A character name is cut to the 256 bytes of the cell, and a numeric one is read as 8 raw
    // bytes.
    const int32_t length = d->type == kVarNumeric ? 8 : std::clamp(d->length, 1, kNameCellSize);
    host_ds_reader_add(reader, name_var, 0, in.text_cell, length, 8, 0, 0);
    out.prior_name_var = name_var;
    out.name_length = length;
  } else {
    name_var = 0;
  }

  // Variables that name no parameter, listed in one warning.
  char text[kTextSize];
  int64_t used = host_message_into(text, kTextSize, in.message_group, kMsgPriorIgnoredHead);
  used = std::clamp<int64_t>(used, 0, kTextSize);
  const int64_t head = used;
  int32_t count = 0;
  if (int32_t s = host_ds_attribute(ds, kAttrVariableCount, &count); s != 0) return s;
  for (int32_t v = 1; v <= count; ++v) {
    if (v == type_var || v == name_var) continue;
    HostVariableDescriptor *d = nullptr;
    // Every query is checked: a failed one would leave no name to read.
    if (int32_t s = host_var_info(ds, v, &d); s != 0 || !d) return s != 0 ? s : 1;
    bool known = false;
    for (int32_t p = 0; p < m && !known; ++p)
      known = prior_name_matches(in.names[p], in.name_lengths[p], d->name, d->name_length);
    // Once the text is full, further unknown names are left out of the warning.
    if (known || used >= kTextSize) continue;
    const int64_t n =
        host_format(text + used, kTextSize - used, " %*s,", static_cast<int32_t>(d->name_length), d->name);
    // The bound holds even if the formatter reports more than it could store, so the next write
    // never starts beyond the buffer.
    used = std::min<int64_t>(kTextSize, used + std::max<int64_t>(0, n));
  }
  if (used > head) {
    int64_t shown = used;
    // Each name was added with a comma after it, and the last one is dropped.
    if (text[shown - 1] == ',') --shown;
    host_issue_message(in.message_group, kMsgPriorIgnored, static_cast<int32_t>(shown), text);
  }

  bool out_of_order = false;
  int32_t highest = 0;
  for (int32_t p = 0; p < m; ++p) {
    int32_t number = 0;
    // The name is tried as it stands, then in the form an output data set would give it. A
    // parameter found under neither is not registered, so reading leaves its prior_vector entry as
    // it was.
    if (host_ds_find_variable(ds, in.names[p], in.name_lengths[p], &number, 0) != 0 || number <= 0) {
      const std::string written = written_name(in.names[p], in.name_lengths[p]);
      number = 0;
      if (host_ds_find_variable(ds, written.data(), static_cast<int32_t>(written.size()), &number, 0) != 0 ||
          number <= 0)
        continue;
    }
    host_ds_reader_add(reader, number, 0, &in.prior_vector[p], 8, 8, 0, 0);
    // Order matters without _NAME_ because covariance rows then have nothing but their position to
    // tell which parameter they belong to. Column numbers 3, 5, 4 trip this at 4, below the
    // highest so far.
    if (!name_var && number < highest) out_of_order = true;
    highest = std::max(highest, number);
  }
  host_ds_reader_finish(reader);
  out.reader = reader;

  if (!out_of_order) return 0;
  // Misplaced columns do harm in covariance rows alone, so the data set is refused when one such
  // row turns up and accepted otherwise. The scan consumes rows and overwrites prior_vector, so
  // reading the prior afterwards needs another prior_rewind.
  prior_rewind(ds);
  InputCursor cursor{};
  while (prior_next_row(ds, &cursor, reader, out.type_value)) {
    if (!is_cov(out.type_value)) continue;
    host_issue_message(in.message_group, kMsgPriorColumnOrder);
    prior_raise(in, STEP_SYNTAX_ERROR);
    return 1;
  }
  return 0;
}

}  // namespace zyl
