/*
 * Reads CSV files into typed columns, walks their rows in BY groups and writes data sets back as
 * CSV. Reading finds the member's file, checks the records in a first pass that also settles each
 * column's type, and fills the columns in a second pass unless a spool already holds all the
 * values. For a BY walk, set_by resets the position, next_by_group moves to a group and next_row
 * steps through its rows. Writing goes to a temporary file that is renamed over the target, either
 * at once or later by commit_write. Failures come back as a DsResult with a status and a message.
 */
#include "platform/dataset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>
#include <unordered_set>

#include "host/abi/types.h"
#include "platform/data_spool.h"
#include "platform/shortest_double.h"
#include "platform/temp_files.h"
#include "platform/text_display.h"

namespace zyl::host {
namespace fs = std::filesystem;

namespace {

DsResult fail(DsStatus status, std::string message) {
  DsResult r;
  r.status = status;
  r.message = std::move(message);
  return r;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Trailing spaces count as padding in comparisons, lengths and output, so "AB" and "AB  " are the
// same value of length 2. Tabs are kept.
std::string_view trim_trailing_spaces(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Handles ASCII letters only and ignores the C locale, so the bytes of other UTF-8 characters pass
// through unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string lower_case(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = lower(c);
  return r;
}

DsResult bad_data_set_name(std::string_view text) {
  return fail(DsStatus::bad_name,
              "ERROR: Data set name " + std::string(text) + " is not a valid name.");
}

DsResult bad_library_name(std::string_view text) {
  return fail(DsStatus::bad_name, "ERROR: Library name " + std::string(text) + " is not a valid name.");
}

// Decimal exponent of the leading significant digit of a number text that from_chars
// accepted; tells an underflow from an overflow.
long leading_exponent(std::string_view s) {
  // The result is the position of the first nonzero digit plus the written exponent. For
  // 0.00123e-400 the digit 1 is at -3, giving -403; for 1234e400 it is at 3, giving 403. Only the
  // sign of the result matters to the caller.
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  long int_digits = 0;
  long pos = 0;  // exponent of the digit under the cursor relative to the integer digits
  bool found = false;
  long lead = 0;
  size_t j = i;
  while (j < s.size() && is_digit(s[j])) { ++int_digits; ++j; }
  pos = int_digits - 1;
  for (j = i; j < s.size() && is_digit(s[j]); ++j, --pos)
    if (!found && s[j] != '0') { found = true; lead = pos; }
  if (j < s.size() && s[j] == '.') {
    pos = -1;
    for (++j; j < s.size() && is_digit(s[j]); ++j, --pos)
      if (!found && s[j] != '0') { found = true; lead = pos; }
  }
  long exp = 0;
  if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
    ++j;
    bool neg = false;
    if (j < s.size() && (s[j] == '-' || s[j] == '+')) neg = s[j++] == '-';
    // Capped at each digit, so that an exponent of any length cannot overflow the long; the cap is
    // far outside the range of a double, so the sign of the sum is still decided correctly for
    // ordinary cells.
    for (; j < s.size() && is_digit(s[j]); ++j) exp = std::min(exp * 10 + (s[j] - '0'), 100000L);
    if (neg) exp = -exp;
  }
  return lead + exp;
}

}  // namespace

// Accepts 1 to 32 characters: a letter or underscore, then letters, digits and underscores. Since
// dots and slashes are refused, a member name that passed can be made into a file name without
// leading out of its library's folder.
bool is_valid_name(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  if (!is_alpha(name[0]) && name[0] != '_') return false;
  for (char c : name)
    if (!is_alpha(c) && !is_digit(c) && c != '_') return false;
  return true;
}

std::string upper_case(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

bool equal_names(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// ---------------------------------------------------------------- libraries

Libraries::Libraries() { folders_["WORK"] = "."; }

// The name is stored in upper case, so folder() finds it however it is spelled. Assigning a name
// again replaces its folder, and that holds for WORK too. The folder is tested before the map is
// touched, so a refused assignment keeps the earlier one.
DsResult Libraries::assign(std::string_view name, std::string_view dir) {
  if (!is_valid_name(name)) return bad_library_name(name);
  std::string key = upper_case(name);
  std::error_code ec;
  if (dir.empty() || !fs::is_directory(fs::path(dir), ec))
    return fail(DsStatus::no_library, "ERROR: Library " + key + " cannot be assigned: folder '" +
                                          std::string(dir) + "' does not exist.");
  folders_[key] = std::string(dir);
  return {};
}

const std::string* Libraries::folder(std::string_view name) const {
  auto it = folders_.find(upper_case(name));
  return it == folders_.end() ? nullptr : &it->second;
}

// A name without a dot belongs to WORK. The split is at the first dot, so "a.b.c" gives the member
// "b.c", which the name check refuses, as it does the empty parts of ".b" and "a.". On failure
// `out` is left unchanged.
DsResult parse_data_set_name(std::string_view text, DataSetName& out) {
  std::string_view t = trim(text);
  size_t dot = t.find('.');
  std::string_view lib = "WORK", mem = t;
  if (dot != std::string_view::npos) {
    lib = t.substr(0, dot);
    mem = t.substr(dot + 1);
  }
  if (!is_valid_name(lib) || !is_valid_name(mem)) return bad_data_set_name(t);
  out.library = upper_case(lib);
  out.member = upper_case(mem);
  return {};
}

namespace {

// Checks both names and finds the library folder.
DsResult locate(const Libraries& libs, std::string_view library, std::string_view member,
                const std::string*& folder) {
  if (!is_valid_name(library)) return bad_library_name(library);
  if (!is_valid_name(member)) return bad_data_set_name(member);
  folder = libs.folder(library);
  if (!folder) return fail(DsStatus::no_library, "ERROR: Library " + upper_case(library) + " is not assigned.");
  return {};
}

}  // namespace

// Matches file names without regard to case, so that member SALES finds Sales.CSV. The exact
// lower-case name ends the search at once; among other spellings the smallest in byte order wins,
// which makes the choice independent of the order in which the system lists the folder.
DsResult resolve_member(const Libraries& libs, std::string_view library, std::string_view member,
                        std::string& path) {
  const std::string* folder = nullptr;
  DsResult r = locate(libs, library, member, folder);
  if (!r.ok()) return r;
  std::string want = lower_case(member) + ".csv";
  std::string ds = upper_case(library) + "." + upper_case(member);
  std::error_code ec;
  fs::directory_iterator it(fs::path(*folder), ec);
  if (ec)
    return fail(DsStatus::no_library, "ERROR: Library " + upper_case(library) + ": folder '" + *folder +
                                          "' cannot be listed: " + ec.message() + ".");
  std::string best;
  // A listing error in increment ends the loop like the end of the folder does, so `ec` has to be
  // tested after the loop before a missing file is reported as not found.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::string fname = it->path().filename().string();
    if (!equal_names(fname, want)) continue;
    // A separate error code: one entry whose status cannot be had is passed over and does not
    // count as a failed listing.
    std::error_code ec2;
    if (!fs::is_regular_file(it->status(ec2))) continue;
    if (fname == want) { best = fname; break; }
    if (best.empty() || fname < best) best = fname;
  }
  if (ec)
    return fail(DsStatus::no_library, "ERROR: Library " + upper_case(library) + ": folder '" + *folder +
                                          "' cannot be listed: " + ec.message() + ".");
  if (best.empty())
    return fail(DsStatus::not_found, "ERROR: Data set " + ds + " does not exist (no file " + want +
                                         " in folder '" + *folder + "').");
  path = (fs::path(*folder) / best).string();
  return {};
}

// ---------------------------------------------------------------- numbers

bool parse_number_cell(std::string_view cell, double& value) {
  // A result of false means the cell is text, which makes its whole column character. An empty
  // cell and "." are the ordinary missing value, "._" and ".A" to ".Z" the special ones in either
  // case of the letter, while ".5" fails the letter test and goes on to be parsed as a number.
  std::string_view s = trim(cell);
  if (s.empty() || s == ".") {
    value = missing_value();
    return true;
  }
  if (s.size() == 2 && s[0] == '.' && (is_alpha(s[1]) || s[1] == '_')) {
    value = special_missing(s[1]);
    return true;
  }
  const char* b = s.data();
  const char* e = b + s.size();
  // from_chars accepts a leading minus but no plus, so the plus is passed over here.
  if (*b == '+') ++b;
  const char* m = (b < e && *b == '-') ? b + 1 : b;
  // from_chars also takes "inf" and "nan"; those are text here.
  if (m == e || !(is_digit(*m) || *m == '.')) return false;
  double d = 0;
  auto r = std::from_chars(b, e, d, std::chars_format::general);
  // The number must take up the whole cell: in "12kg" parsing stops at the k, and the cell is
  // text.
  if (r.ptr != e) return false;
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars reports both ends of the range alike. 1e400 has leading exponent 400 and is
    // refused as a number, while 1e-400 has -400 and becomes a zero that keeps its sign.
    if (leading_exponent(std::string_view(b, static_cast<size_t>(e - b))) >= 0) return false;
    value = (*b == '-') ? -0.0 : 0.0;
    return true;
  }
  if (r.ec != std::errc() || !std::isfinite(d)) return false;
  value = d;
  return true;
}

std::string format_number(double value) {
  if (is_missing(value)) {
    char letter = missing_letter(value);
    return letter == '.' ? std::string(".") : std::string{'.', letter};
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

// ---------------------------------------------------------------- data set

void DataSet::set_name(std::string_view library, std::string_view member) {
  library_ = upper_case(library);
  member_ = upper_case(member);
}

int DataSet::find_var(std::string_view name) const {
  for (size_t i = 0; i < vars_.size(); ++i)
    if (equal_names(vars_[i].name, name)) return static_cast<int>(i);
  return -1;
}

const double* DataSet::spooled_row(int64_t row) const { return spool_->row(row); }

// Measures capacity, not size, because that is what the columns occupy. Numbers kept in a spool
// are not included, since their columns stay empty.
size_t DataSet::value_bytes() const {
  size_t bytes = 0;
  for (const Column& c : cols_) {
    bytes += c.num.capacity() * sizeof(double) + c.chr.capacity() * sizeof(std::string);
    // Short texts live inside the string object itself.
    for (const std::string& s : c.chr)
      if (s.capacity() > std::string().capacity()) bytes += s.capacity() + 1;
  }
  return bytes;
}

// All checks come before the first change, so a refused column leaves the data set as it was. The
// first column sets the number of observations, and later ones must have exactly as many values.
DsResult DataSet::add_column(std::string_view name, VarType type, Column col) {
  if (!is_valid_name(name))
    return fail(DsStatus::bad_argument, "ERROR: " + std::string(name) + " is not a valid variable name.");
  if (find_var(name) >= 0)
    return fail(DsStatus::bad_argument, "ERROR: Variable " + std::string(name) + " already exists in data set " +
                                            display_name() + ".");
  size_t n = type == VarType::numeric ? col.num.size() : col.chr.size();
  if (!vars_.empty() && static_cast<int64_t>(n) != nobs_)
    return fail(DsStatus::bad_argument, "ERROR: Variable " + std::string(name) + " has " + std::to_string(n) +
                                            " values; data set " + display_name() + " has " +
                                            std::to_string(nobs_) + " observations.");
  Variable v;
  v.name = std::string(name);
  v.type = type;
  if (type == VarType::numeric) {
    v.length = 8;
    v.format = "BEST";
    v.format_width = 12;
  } else {
    // Starts at 1, so that a column with no rows or only blank texts still has a length of 1. The
    // length is in bytes, without trailing spaces.
    size_t len = 1;
    for (const std::string& s : col.chr) len = std::max(len, trim_trailing_spaces(s).size());
    v.length = static_cast<int>(std::min<size_t>(len, INT32_MAX));
    v.format_width = v.length;
  }
  if (vars_.empty()) nobs_ = static_cast<int64_t>(n);
  vars_.push_back(std::move(v));
  cols_.push_back(std::move(col));
  return {};
}

DsResult DataSet::add_numeric(std::string_view name, std::vector<double> values) {
  Column c;
  c.num = std::move(values);
  return add_column(name, VarType::numeric, std::move(c));
}

DsResult DataSet::add_character(std::string_view name, std::vector<std::string> values) {
  Column c;
  c.chr = std::move(values);
  return add_column(name, VarType::character, std::move(c));
}

// ---------------------------------------------------------------- CSV reading

// Outside the anonymous namespace: DataSet's record pass takes it.
struct CsvReader {
  std::string_view text;
  std::string_view source;
  // Reading position in `text`. It moves together with `line`, which also counts the line ends
  // inside quoted fields, so that messages name the line an editor would show.
  size_t pos = 0;
  int line = 1;
  std::vector<std::string> unquoted;  // the texts of quoted fields, which the views point into

  // A file is read a block at a time into `block`, which `text` then views; without a file the
  // whole text is given at once. A record or a line cut by the block's end is read again once the
  // next block is in, so the views of a record always lie in one block.
  std::FILE* file = nullptr;
  size_t block_bytes = 0;
  std::string block;
  uint64_t base = 0;  // file offset of text[0]
  bool at_eof = true;
  int read_errno = 0;  // set when the file could not be read; the input then ends there

  // Drops the text before `keep`, appends the next block and moves pos with the text (views into
  // the text are then stale, even when it returns false). False when nothing more came.
  bool refill(size_t keep) {
    if (!file || at_eof) return false;
    const size_t left = text.size() - keep;
    if (keep > 0) std::memmove(block.data(), block.data() + keep, left);
    base += keep;
    pos -= keep;
    // A record longer than the block widens it.
    size_t capacity = std::max(block_bytes, block.size());
    // Keeps more than half a block free for each read. With blocks of 100 bytes and 60 kept, the
    // free 40 are under 51 and the buffer grows to 200; with 40 kept, the free 60 are enough. Free
    // space is also what makes a read of 0 bytes mean the end or an error.
    if (capacity - left < block_bytes / 2 + 1) capacity = std::max(capacity * 2, left + block_bytes);
    block.resize(capacity);
    size_t have = left;
    for (;;) {
      const size_t got = std::fread(block.data() + have, 1, capacity - have, file);
      have += got;
      if (got == 0 || have == capacity) {
        if (std::ferror(file)) read_errno = errno ? errno : EIO;
        if (got == 0) at_eof = true;
      }
      // A CR at the block's end is only known to be a lone CR or half of CRLF with the next byte.
      if (at_eof || have == 0 || block[have - 1] != '\r') break;
      // The byte after the CR needs room: a read into a full buffer would return 0 and be taken
      // for the end of the file.
      if (have == capacity) {
        capacity *= 2;
        block.resize(capacity);
      }
    }
    text = std::string_view(block.data(), have);
    return have > left;
  }

  // Where the records start, to read them a second time.
  struct Mark {
    uint64_t offset;
    int line;
  };
  // For a file, base + pos is the offset from its start, whichever block is loaded. For text given
  // whole, base stays 0 and the offset is simply pos.
  Mark mark() const { return {base + pos, line}; }
  bool go_to(const Mark& m) {
    line = m.line;
    if (!file) {
      pos = static_cast<size_t>(m.offset);
      return true;
    }
    if (std::fseek(file, static_cast<long>(m.offset), SEEK_SET) != 0) {
      read_errno = errno ? errno : EIO;
      return false;
    }
    // The first pass left the stream at its end. The stream's flags are cleared, and at_eof is set
    // back below, because refill returns at once while it is true.
    std::clearerr(file);
    text = {};
    pos = 0;
    base = m.offset;
    at_eof = false;
    refill(0);
    return true;
  }

  // Consumes one line end (CRLF, LF or a lone CR) at pos, if there is one.
  bool take_newline() {
    // A CR at the end of the text counts as a whole line end. That is right because refill does
    // not let a block end in a CR while the file has more to give.
    if (pos < text.size() && text[pos] == '\r') {
      ++pos;
      if (pos < text.size() && text[pos] == '\n') ++pos;
      ++line;
      return true;
    }
    if (pos < text.size() && text[pos] == '\n') {
      ++pos;
      ++line;
      return true;
    }
    return false;
  }

  // Skips lines holding nothing but blanks. Returns false at the end of the text.
  bool skip_blank_lines() {
    for (;;) {
      size_t p = pos;
      while (p < text.size() && is_blank(text[p])) ++p;
      if (p >= text.size()) {
        // Blanks up to the block's end may start a record: the line is read again whole.
        if (refill(pos)) continue;
        pos = text.size();
        return false;
      }
      // pos still stands at the start of the line, so blanks before the first field are part of
      // that field. In a file with one column a blank line is skipped as well and makes no row.
      if (text[p] != '\r' && text[p] != '\n') return true;
      pos = p;
      take_newline();
    }
  }

  // One record as views into the text (or into `unquoted` for quoted fields); `record_line` is
  // where it starts. Nothing is allocated per record once the buffers have grown. Fields past
  // `max_fields` are counted (field_count()) but not kept, so that a line of millions of fields is
  // never held as views: such a record is refused by its count anyway.
  DsResult read_record(std::vector<std::string_view>& fields, int& record_line,
                       size_t max_fields = std::numeric_limits<size_t>::max()) {
    for (;;) {
      const size_t start = pos;
      const int start_line = line;
      // Provisional while the text ends with it, and that includes errors: a quote that looks
      // unclosed here may be closed in the next block.
      DsResult r = read_record_in_text(fields, record_line, max_fields);
      // A record that reached the block's end may go on in the next block. The refill moves the
      // text, so the record is read again even when nothing more came.
      if (pos < text.size() || !file || at_eof) return r;
      refill(start);
      // The refill moved the record's first byte to index 0. The line number goes back too, or the
      // line ends inside its quoted fields would be counted twice.
      pos = 0;
      line = start_line;
    }
  }

  // Fields of the last record read, kept or not.
  size_t field_count() const { return field_count_; }

  DsResult read_record_in_text(std::vector<std::string_view>& fields, int& record_line, size_t max_fields) {
    fields.clear();
    field_count_ = 0;
    record_line = line;
    size_t quoted = 0;
    // Quoted fields are patched in at the end: growing `unquoted` moves short strings.
    constexpr size_t kQuoted = std::string_view::npos;
    std::vector<size_t>& quoted_at = quoted_fields_;
    quoted_at.clear();
    std::string passed_over;  // the text of a quoted field past max_fields
    for (;;) {
      const bool keep = field_count_++ < max_fields;
      if (pos < text.size() && text[pos] == '"') {
        int quote_line = line;
        ++pos;
        if (keep && quoted == unquoted.size()) unquoted.emplace_back();
        std::string& field = keep ? unquoted[quoted] : passed_over;
        field.clear();
        for (;;) {
          if (pos >= text.size())
            return fail(DsStatus::unterminated_quote, "ERROR: The quoted field that starts on line " +
                                                          std::to_string(quote_line) + " of " +
                                                          std::string(source) + " is not closed.");
          char c = text[pos];
          if (c == '"') {
            // Two quotes in a row stand for one: the field "a ""b""" is read as a "b". A single
            // quote ends the field, after which only blanks may come before the comma or line end.
            if (pos + 1 < text.size() && text[pos + 1] == '"') {
              field += '"';
              pos += 2;
              continue;
            }
            ++pos;
            break;
          }
          // A CRLF is counted once, at its LF; a CR counts by itself only when no LF follows. The
          // line end stays in the value as it was written.
          if (c == '\n' || (c == '\r' && (pos + 1 >= text.size() || text[pos + 1] != '\n'))) ++line;
          field += c;
          ++pos;
        }
        while (pos < text.size() && is_blank(text[pos])) ++pos;
        if (pos < text.size() && text[pos] != ',' && text[pos] != '\r' && text[pos] != '\n')
          return fail(DsStatus::bad_quote, "ERROR: Line " + std::to_string(line) + " of " + std::string(source) +
                                               " has text after the closing quote of a field.");
        if (keep) {
          quoted_at.push_back(fields.size());
          fields.emplace_back(nullptr, kQuoted);
          ++quoted;
        }
      } else {
        // Taken as it stands, with the blanks around it. A quote that is not the field's first
        // character is ordinary text here, so 5" is read as those two characters.
        size_t start = pos;
        while (pos < text.size() && text[pos] != ',' && text[pos] != '\r' && text[pos] != '\n') ++pos;
        if (keep) fields.push_back(text.substr(start, pos - start));
      }
      if (pos < text.size() && text[pos] == ',') {
        // A comma promises another field even at the end of a line, so "1,2," has three fields,
        // the last one empty.
        ++pos;
        continue;
      }
      take_newline();
      for (size_t k = 0; k < quoted_at.size(); ++k) fields[quoted_at[k]] = unquoted[k];
      return {};
    }
  }

 private:
  std::vector<size_t> quoted_fields_;
  size_t field_count_ = 0;
};

namespace {

// What the first pass learns of a column.
struct ColumnScan {
  // Holds until the first cell that does not parse. A column of nothing but missing cells
  // therefore stays numeric.
  bool numeric = true;
  bool has_number = false;   // a cell that is a number and not missing
  std::string first_text;    // the first cell that is not a number
  int first_text_line = 0;
  int first_na_line = 0;     // R's NA, which is a value here and not a missing one
};

DsResult cell_problem(std::string_view source, int line, size_t column, std::string_view name,
                      const std::string& what) {
  return fail(DsStatus::bad_cell, "ERROR: Line " + std::to_string(line) + ", column " + std::to_string(column + 1) +
                                      " (variable " + std::string(name) + ") of " + std::string(source) + " " + what +
                                      ".");
}

}  // namespace

DsResult DataSet::parse_csv(std::string_view text, std::string_view source, DataSet& out) {
  out = DataSet();
  // Drops the UTF-8 byte order mark; left in place, it would become part of the first variable's
  // name and make that name invalid.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  CsvReader rd;
  rd.text = text;
  rd.source = source;
  // A size of 0 turns spooling off, so the numbers of a text given in memory stay in memory.
  return parse_records(rd, out, 0);
}

DsResult DataSet::parse_csv_file(std::FILE* file, std::string_view source, DataSet& out, size_t block_bytes,
                                 int* read_errno, size_t file_bytes) {
  out = DataSet();
  CsvReader rd;
  rd.source = source;
  rd.file = file;
  // At least one byte, since a block of 0 would leave refill no room to read into and the file
  // would seem empty.
  rd.block_bytes = std::max<size_t>(block_bytes, 1);
  rd.at_eof = false;
  rd.refill(0);
  // A small block may hold only part of a byte order mark, so reading goes on until three bytes
  // are there or nothing more comes.
  while (rd.text.size() < 3 && rd.refill(0)) {
  }
  if (rd.text.substr(0, 3) == "\xEF\xBB\xBF") rd.pos = 3;
  DsResult r = parse_records(rd, out, file_bytes);
  *read_errno = rd.read_errno;
  // To the reader a failed read looks like the end of the input, and the rows before it could pass
  // for a complete data set. They are dropped, and the caller has to look at *read_errno before it
  // looks at the result.
  if (rd.read_errno) out = DataSet();
  return r;
}

DsResult DataSet::parse_records(CsvReader& rd, DataSet& out, size_t spool_bytes) {
  const std::string_view source = rd.source;
  if (!rd.skip_blank_lines())
    return fail(DsStatus::empty_file, "ERROR: The " + std::string(source) + " is empty: it has no header row.");

  std::vector<std::string_view> fields;
  int header_line = 0;
  DsResult r = rd.read_record(fields, header_line);
  if (!r.ok()) return r;
  const size_t m = fields.size();
  std::vector<std::string> header(m);
  std::unordered_set<std::string> seen;
  seen.reserve(m);
  for (size_t i = 0; i < m; ++i) {
    std::string_view name = trim(fields[i]);
    std::string where = " in the header of " + std::string(source);
    if (name.empty())
      return fail(DsStatus::bad_header, "ERROR: Column " + std::to_string(i + 1) + where + " has no name.");
    if (!is_valid_name(name))
      return fail(DsStatus::bad_header, "ERROR: Column " + std::to_string(i + 1) + where + " is named '" +
                                            printable(name) + "', which is not a valid variable name.");
    // Names are compared in upper case, so Age and AGE in one header are duplicates. The spelling
    // of the header is what the variable keeps.
    if (!seen.insert(upper_case(name)).second)
      return fail(DsStatus::bad_header, "ERROR: The variable " + std::string(name) + " appears twice" + where + ".");
    header[i] = std::string(name);
  }

  // First pass: check every record and cell and choose each column's type without keeping the cells,
  // so that the columns are allocated once at their final size. A large file's numbers go to a
  // spool as they are parsed, a row of every column's slot at a time: then only character
  // columns need a second pass.
  std::unique_ptr<DataSpool> spool =
      spool_bytes > 0 && spool_bytes >= spool_threshold_bytes() ? DataSpool::create(static_cast<int>(m)) : nullptr;
  std::vector<double> block;
  int64_t in_block = 0;
  if (spool) block.resize(static_cast<size_t>(spool->block_rows()) * m);
  // A failed append gives up the spool but not the read: the scan goes on without it, and the
  // second pass then puts the numbers into memory. The count is reset either way, so the block can
  // be filled again from its start.
  auto flush = [&] {
    if (spool && in_block > 0 && !spool->append(block.data(), in_block)) spool.reset();
    in_block = 0;
  };
  const CsvReader::Mark body = rd.mark();
  std::vector<ColumnScan> scan(m);
  int64_t rows = 0;
  while (rd.skip_blank_lines()) {
    int row_line = 0;
    r = rd.read_record(fields, row_line, m);
    if (!r.ok()) return r;
    if (rd.field_count() != m)
      return fail(DsStatus::ragged_row, "ERROR: Line " + std::to_string(row_line) + " of " + std::string(source) +
                                            " has " + std::to_string(rd.field_count()) +
                                            (rd.field_count() == 1 ? " field" : " fields") + "; the header has " +
                                            std::to_string(m) + ".");
    // Cells are stored row by row, cell j of the current row at in_block * m + j. Null when there
    // is no spool; the values parsed in this pass are then thrown away.
    double* values = spool ? block.data() + static_cast<size_t>(in_block) * m : nullptr;
    for (size_t j = 0; j < m; ++j) {
      std::string_view cell = fields[j];
      if (cell.size() > kMaxCellBytes)
        return cell_problem(source, row_line, j, header[j],
                            "holds a value of " + std::to_string(cell.size()) + " bytes; values are limited to " +
                                std::to_string(kMaxCellBytes) + " bytes");
      if (cell.find('\0') != std::string_view::npos)
        return cell_problem(source, row_line, j, header[j], "holds a NUL byte; data set files must be text");
      if (first_invalid_utf8(cell) != std::string_view::npos)
        return cell_problem(source, row_line, j, header[j],
                            "holds bytes that are not valid UTF-8 (" + printable(cell) +
                                "); save the file as UTF-8");
      ColumnScan& c = scan[j];
      if (c.first_na_line == 0 && cell == "NA") c.first_na_line = row_line;
      // A text column in which a number was seen has nothing more to tell. Until then its cells
      // are still parsed, so that the note about a column turned to text comes out whether the
      // number or the text stood first.
      if (!c.numeric && c.has_number) continue;
      double v = 0;
      if (parse_number_cell(cell, v)) {
        if (!is_missing(v)) c.has_number = true;
        if (values) values[j] = v;
      } else if (c.numeric) {
        c.numeric = false;
        c.first_text = std::string(cell);
        c.first_text_line = row_line;
      }
    }
    ++rows;
    if (spool && ++in_block == spool->block_rows()) flush();
  }
  flush();

  DataSet ds;
  ds.vars_.resize(m);
  ds.cols_.resize(m);
  bool all_numeric = true;
  for (size_t j = 0; j < m; ++j) {
    Variable& v = ds.vars_[j];
    v.name = header[j];
    if (scan[j].numeric) {
      v.format = "BEST";
      // With a spool the memory column stays empty, and reads of its numbers go through the slot
      // set below.
      if (!spool) ds.cols_[j].num.resize(static_cast<size_t>(rows));
    } else {
      all_numeric = false;
      ds.cols_[j].chr.resize(static_cast<size_t>(rows));
      v.type = VarType::character;
      v.format.clear();
    }
  }
  // When every column turned out to be text, nothing will be read from the spool, so its file is
  // closed before the texts are loaded.
  if (spool && !all_numeric) {
    bool any = false;
    for (size_t j = 0; j < m; ++j) any = any || scan[j].numeric;
    if (!any) spool.reset();
  }
  std::vector<size_t> longest(m, 1);
  // Second pass: the values into their columns, unless the spool holds them all.
  if (!spool || !all_numeric) {
    // Returns without an error because the caller learns of the failed read from read_errno and
    // makes the message itself. go_to also sets the line number back to that of the first data
    // row.
    if (rd.read_errno || !rd.go_to(body)) return {};
    for (int64_t i = 0; i < rows; ++i) {
      int row_line = 0;
      // A file that changed since the first pass has no rows that can be trusted.
      if (!rd.skip_blank_lines() || !rd.read_record(fields, row_line, m).ok() || rd.field_count() != m)
        return fail(DsStatus::unreadable, "ERROR: The " + std::string(source) + " changed while it was being read.");
      for (size_t j = 0; j < m; ++j) {
        Column& col = ds.cols_[j];
        if (scan[j].numeric) {
          // The scan parsed every cell.
          if (!spool) (void)parse_number_cell(fields[j], col.num[static_cast<size_t>(i)]);
        } else {
          // The text is copied out of the reader's buffer, which the next record may move or
          // overwrite. It keeps its trailing spaces; only the length leaves them out.
          col.chr[static_cast<size_t>(i)].assign(fields[j]);
          longest[j] = std::max(longest[j], trim_trailing_spaces(fields[j]).size());
        }
      }
    }
  }
  if (spool) {
    // A spooled row has a place for each column, so a numeric column's slot is its own index: for
    // NAME, AGE and WEIGHT the slots are -1, 1 and 2. The places of text columns hold nothing
    // meaningful and are marked -1.
    ds.slots_.assign(m, -1);
    for (size_t j = 0; j < m; ++j)
      if (scan[j].numeric) ds.slots_[j] = static_cast<int>(j);
    ds.spool_ = std::move(spool);
  }
  for (size_t j = 0; j < m; ++j) {
    if (scan[j].numeric) continue;
    Variable& v = ds.vars_[j];
    v.length = static_cast<int>(longest[j]);
    v.format_width = v.length;
    // Numbers with one cell that is not a number: say which, since the whole column is now text.
    if (scan[j].has_number)
      r.notes.push_back("NOTE: Variable " + v.name + " of " + std::string(source) +
                        " is character: the value '" + printable(scan[j].first_text) + "' on line " +
                        std::to_string(scan[j].first_text_line) + " is not a number." +
                        (scan[j].first_text == "NA"
                             ? " Missing numbers are written as '.' or an empty cell; R's write.csv(..., na = \"\") writes them so."
                             : ""));
    else if (scan[j].first_na_line > 0)
      r.notes.push_back("NOTE: Variable " + v.name + " of " + std::string(source) + " holds 'NA' on line " +
                        std::to_string(scan[j].first_na_line) +
                        ", which is a value here, not a missing one: as a CLASS variable it is a level of its own. "
                        "Missing values are written as an empty cell; R's write.csv(..., na = \"\") writes them so.");
  }
  ds.nobs_ = rows;
  if (rows == 0 && m > 0)
    r.notes.push_back("NOTE: The " + std::string(source) + " has no observations: its file holds only the header row.");
  // The result is handed over only here, so every failure above leaves `out` as the empty data set
  // the callers made it.
  out = std::move(ds);
  return r;
}

DsResult read_data_set(const Libraries& libs, std::string_view library, std::string_view member, DataSet& out) {
  out = DataSet();
  std::string path;
  DsResult r = resolve_member(libs, library, member, path);
  if (!r.ok()) return r;
  std::string ds = upper_case(library) + "." + upper_case(member);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f)
    return fail(DsStatus::unreadable, "ERROR: Data set " + ds + " cannot be read from '" + path +
                                          "': " + std::strerror(errno) + ".");
  // Blocks of a megabyte: the file's text never stands beside its values whole. A smaller file
  // takes a block of its own size (clearing a megabyte for a few rows cost more than reading them).
  size_t block = kCsvBlockBytes;
  size_t file_bytes = 0;
  struct stat st {};
  // Only a regular file has a size to go by. For anything else, such as a pipe, the block keeps
  // its full size and file_bytes stays 0, which also means that no spool is made.
  if (::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0) {
    file_bytes = static_cast<size_t>(st.st_size);
    block = std::min(block, file_bytes + 2);
  }
  int err = 0;
  r = DataSet::parse_csv_file(f, "data set " + ds + " ('" + path + "')", out, block, &err, file_bytes);
  std::fclose(f);
  // Looked at before the parse result, because a read that broke off can end in a misleading parse
  // error or in an empty success.
  if (err)
    return fail(DsStatus::unreadable, "ERROR: Data set " + ds + " cannot be read from '" + path +
                                          "': " + std::strerror(err) + ".");
  if (!r.ok()) return r;
  // Name and path are set after the parse, which replaces the whole object.
  out.set_name(library, member);
  out.path_ = path;
  return r;
}

// ---------------------------------------------------------------- BY groups

int DataSet::compare_rows(int64_t a, int64_t b) const {
  // Negative when row a sorts before row b, 0 when both belong to the same BY group. The first
  // variable that differs decides. Missing numbers sort before all others and tie with each other;
  // texts are compared by their bytes without trailing spaces.
  for (size_t k = 0; k < by_vars_.size(); ++k) {
    int v = by_vars_[k];
    int c = 0;
    if (vars_[static_cast<size_t>(v)].type == VarType::numeric) {
      double x = num(a, v), y = num(b, v);
      bool mx = is_missing(x), my = is_missing(y);
      c = (mx && my) ? 0 : mx ? -1 : my ? 1 : (x < y ? -1 : x > y ? 1 : 0);
    } else {
      int cmp = trim_trailing_spaces(chr(a, v)).compare(trim_trailing_spaces(chr(b, v)));
      c = cmp < 0 ? -1 : cmp > 0 ? 1 : 0;
    }
    // Turning the sign around also puts missing values last in a descending order. An empty flag
    // list means that every variable is ascending.
    if (k < by_desc_.size() && by_desc_[k]) c = -c;
    if (c != 0) return c;
  }
  return 0;
}

std::string DataSet::by_values_text(int64_t row, const char* equals) const {
  std::string s;
  for (int v : by_vars_) {
    if (!s.empty()) s += ' ';
    s += vars_[static_cast<size_t>(v)].name + equals;
    if (vars_[static_cast<size_t>(v)].type == VarType::numeric)
      s += format_number(num(row, v));
    else
      s += std::string(trim_trailing_spaces(chr(row, v)));
  }
  return s;
}

DsResult DataSet::order_error(int64_t prev_row, int64_t next_row) const {
  // The test for an empty list is needed because all_of is true for one, and an ascending order
  // would then be described as descending.
  bool all_desc = !by_desc_.empty() && std::all_of(by_desc_.begin(), by_desc_.end(), [](bool d) { return d; });
  bool any_desc = std::any_of(by_desc_.begin(), by_desc_.end(), [](bool d) { return d; });
  std::string order = all_desc ? "descending sequence" : any_desc ? "the sequence of its BY variables"
                                                                  : "ascending sequence";
  return fail(DsStatus::not_sorted, "ERROR: Data set " + display_name() + " is not sorted in " + order +
                                        ". The current BY group has " + by_values_text(prev_row) +
                                        " and the next BY group has " + by_values_text(next_row) +
                                        " (observation " + std::to_string(next_row + 1) + ").");
}

// `vars` holds column indexes from 0. A refused list leaves the earlier BY variables and the walk
// as they were; an accepted one starts the walk over, since the current group was found with the
// old list. With an empty list all rows tie and form one group.
DsResult DataSet::set_by(std::vector<int> vars, std::vector<bool> descending, bool notsorted) {
  for (int v : vars)
    if (v < 0 || v >= var_count())
      return fail(DsStatus::bad_argument, "ERROR: BY variable number " + std::to_string(v) +
                                              " does not exist in data set " + display_name() + ".");
  if (!descending.empty() && descending.size() != vars.size())
    return fail(DsStatus::bad_argument, "ERROR: The BY list and its DESCENDING flags differ in length.");
  by_vars_ = std::move(vars);
  by_desc_ = std::move(descending);
  notsorted_ = notsorted;
  rewind();
  return {};
}

// Comparing neighbours is enough, because a sequence in which no row sorts after the next one is
// in order as a whole. Unlike next_by_group, this finds a row out of order before any group has
// been handed out.
DsResult DataSet::check_sorted() const {
  if (notsorted_ || by_vars_.empty()) return {};
  for (int64_t i = 1; i < nobs_; ++i)
    if (compare_rows(i - 1, i) > 0) return order_error(i - 1, i);
  return {};
}

// Also clears a sort error, so a walk that stopped on one can be started again; it will stop at
// the same place. The BY variables themselves are kept.
void DataSet::rewind() {
  by_status_ = {};
  group_first_ = group_end_ = 0;
  in_group_ = false;
  by_done_ = false;
  cursor_ = -1;
}

// Returns the row after the last one that ties with `first`, which must be an existing row. For BY
// values 1, 1, 2 run_end(0) is 2. Without BY variables it is the number of observations.
int64_t DataSet::run_end(int64_t first) const {
  int64_t i = first + 1;
  while (i < nobs_ && compare_rows(first, i) == 0) ++i;
  return i;
}

// BY values 1, 1, 2 give the groups [0, 2) and [2, 3), then false. False has two meanings, the end
// of the data and a sort error, and by_status_ tells them apart. Both last until the next rewind.
bool DataSet::next_by_group() {
  if (by_done_ || !by_status_.ok()) return false;
  int64_t start = in_group_ ? group_end_ : 0;
  cursor_ = -1;
  if (start >= nobs_) {
    by_done_ = true;
    in_group_ = false;
    group_first_ = group_end_ = nobs_;
    return false;
  }
  // The rows inside a group tie, so only the step from one group to the next can break the order.
  // The error appears when the walk gets there, after the groups before it have been handed out.
  if (start > 0 && !notsorted_ && compare_rows(start - 1, start) > 0) {
    by_status_ = order_error(start - 1, start);
    in_group_ = false;
    return false;
  }
  group_first_ = start;
  group_end_ = run_end(start);
  in_group_ = true;
  return true;
}

// A cursor of -1 stands before the first row. Past the last row it stays at group_end_, so further
// calls keep returning false, and in an empty group the first call does so already.
bool DataSet::next_row() {
  if (!in_group_) return false;
  if (cursor_ < 0)
    cursor_ = group_first_;
  else if (cursor_ < group_end_)
    ++cursor_;
  return cursor_ < group_end_;
}

// The group stays current, so its rows can be walked again without finding its end a second time.
void DataSet::rewind_group() { cursor_ = -1; }

// Makes any range of rows the current group, without regard to BY values. by_done_ is set so that
// next_by_group does not go on from it. The bounds are clamped: with 10 observations, (8, 20)
// becomes [8, 10) and (5, 3) becomes the empty [5, 5).
void DataSet::select_group(int64_t first, int64_t end) {
  rewind();
  by_done_ = true;
  in_group_ = true;
  group_first_ = std::clamp<int64_t>(first, 0, nobs_);
  group_end_ = std::clamp<int64_t>(end, group_first_, nobs_);
}

void DataSet::start_whole() { select_group(0, nobs_); }

// ---------------------------------------------------------------- writing

void append_csv_text(std::string& out, std::string_view value, bool only_column) {
  value = trim_trailing_spaces(value);
  // Commas, quotes and line ends would split the field or the record. The only column of a data
  // set is quoted when blank as well: its row would otherwise be a blank line, which the reader
  // skips, and the observation would be lost.
  bool quote = value.find_first_of(",\"\r\n") != std::string_view::npos || (only_column && trim(value).empty());
  if (!quote) {
    out.append(value);
    return;
  }
  out += '"';
  for (char c : value) {
    // A quote inside the field is written twice, which the reader turns back into one.
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

namespace {

// Together with the process id this keeps temporary names apart, between processes as well as
// between writes running at once in this one.
std::atomic<unsigned> g_temp_counter{0};


void append_csv_header(std::string& out, const std::vector<std::string>& names) {
  for (size_t j = 0; j < names.size(); ++j) {
    if (j) out += ',';
    out += names[j];
  }
  out += '\n';
}

void append_csv_row(std::string& out, const DataSet& ds, int64_t i) {
  const int m = ds.var_count();
  for (int j = 0; j < m; ++j) {
    if (j) out += ',';
    if (ds.var(j).type == VarType::numeric)
      append_csv_number(out, ds.num(i, j));
    else
      append_csv_text(out, ds.chr(i, j), m == 1);
  }
  out += '\n';
}

// The row function refers to `ds` and does not copy it, so the result must not outlive the data
// set.
CsvRows csv_rows_of(const DataSet& ds) {
  CsvRows rows;
  for (int j = 0; j < ds.var_count(); ++j) rows.names.push_back(ds.var(j).name);
  rows.count = ds.obs_count();
  rows.append_row = [&ds](std::string& out, int64_t i) { append_csv_row(out, ds, i); };
  return rows;
}

}  // namespace

// Writes without a terminating zero and returns the position after the last character; callers
// provide kCsvNumberChars of room. A missing value becomes a period with its letter, if any, which
// parse_number_cell reads back as the same kind of missing value.
char* put_csv_number(char* out, double value) {
  if (is_missing(value)) {
    const char letter = missing_letter(value);
    *out++ = '.';
    if (letter != '.') *out++ = letter;
    return out;
  }
  return put_shortest_double(out, value);
}

void append_csv_number(std::string& out, double value) {
  char buf[kCsvNumberChars];
  out.append(buf, put_csv_number(buf, value));
}

std::string to_csv(const DataSet& ds) {
  std::string out;
  const CsvRows rows = csv_rows_of(ds);
  append_csv_header(out, rows.names);
  for (int64_t i = 0; i < rows.count; ++i) rows.append_row(out, i);
  return out;
}

DsResult write_data_set(const Libraries& libs, std::string_view library, std::string_view member,
                        const DataSet& ds, const WriteChunkFn& write_chunk) {
  return write_data_set(libs, library, member, csv_rows_of(ds), write_chunk);
}

// Until the rename the target is not touched, so a write that fails leaves the old file whole, and
// a reader sees either the old text or the new one. With `left_pending` the finished temporary
// file is handed to the caller, who must pass it to commit_write or discard_write.
DsResult write_data_set(const Libraries& libs, std::string_view library, std::string_view member,
                        const CsvRows& rows, const WriteChunkFn& write_chunk, PendingWrite* left_pending) {
  const std::string* folder = nullptr;
  DsResult r = locate(libs, library, member, folder);
  if (!r.ok()) return r;
  std::string name = upper_case(library) + "." + upper_case(member);
  auto failed = [&](const std::string& why) {
    return fail(DsStatus::write_failed, "ERROR: Data set " + name + " was not written: " + why + ".");
  };
  if (rows.names.empty()) return failed("it has no variables");

  std::string target;
  // If the member already has a file, that file's own spelling is the target: an existing
  // Sales.CSV is replaced and not joined by a second sales.csv. Only a member that is not found
  // gets the lower-case name; other errors end the write.
  r = resolve_member(libs, library, member, target);
  if (r.status == DsStatus::not_found)
    target = (fs::path(*folder) / (lower_case(member) + ".csv")).string();
  else if (!r.ok())
    return r;

  // A name of our own next to the target, so that the rename stays inside one file system; one a
  // killed run left there is removed first.
  (void)remove_stale_temp_files(*folder, "." + lower_case(member) + ".csv.tmp", '_');
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = (fs::path(*folder) / ("." + lower_case(member) + ".csv.tmp" + std::to_string(::getpid()) + "_" +
                                 std::to_string(g_temp_counter++)))
               .string();
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // O_EXCL refuses a name that exists, and the counter then gives another, up to 100 times. Any
    // other error would come back for every name, so it ends the search.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return failed("no temporary file can be made in folder '" + *folder + "': " + std::strerror(errno));
  const int temp_slot = register_temp_file(temp);
  // Gives the registration back on every way out, including exceptions. A slot below 0 means there
  // is nothing to give back.
  struct ForgetTemp {
    int slot;
    ~ForgetTemp() {
      if (slot >= 0) release_temp_file(slot);
    }
  } forget{temp_slot};
  std::FILE* f = ::fdopen(fd, "wb");
  if (!f) {
    int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return failed(std::string("cannot write a temporary file: ") + std::strerror(err));
  }

  bool ok = true;
  std::string why;
  // The text is made as it is written, in chunks of 64 KiB, never whole.
  constexpr size_t kChunk = 1 << 16;
  std::string pending;
  // A file flushed to the disk at the end has its text sent on its way every two megabytes, so that
  // the disk writes while the rest is made and the final flush waits only for the last part.
  constexpr size_t kWriteBehind = size_t{2} << 20;
  const bool write_behind = durable_writes();
  size_t written = 0, sent = 0;
  // Writes full chunks and keeps the rest for the next call; with `last` the rest goes too. Of
  // 150000 pending bytes two chunks, 131072 bytes, are written and 18928 stay. After a failure
  // nothing more is written, and `why` keeps the first reason.
  auto emit = [&](bool last) {
    size_t p = 0;
    while (ok && (pending.size() - p >= kChunk || (last && p < pending.size()))) {
      const std::string_view part = std::string_view(pending).substr(p, kChunk);
      // Cleared so that a write refused without setting errno is not reported with the reason of
      // some earlier call.
      errno = 0;
      ok = write_chunk ? write_chunk(f, part) : std::fwrite(part.data(), 1, part.size(), f) == part.size();
      if (!ok) why = errno ? std::strerror(errno) : "the write was refused";
      p += part.size();
      written += part.size();
    }
    pending.erase(0, p);
#ifdef SYNC_FILE_RANGE_WRITE
    // The request covers only what the kernel already has, so the stream's own buffer must be
    // flushed first.
    if (ok && write_behind && written - sent >= kWriteBehind && std::fflush(f) == 0) {
      // Only a start: failures show at the final flush.
      (void)::sync_file_range(::fileno(f), static_cast<off_t>(sent), static_cast<off_t>(written - sent),
                              SYNC_FILE_RANGE_WRITE);
      sent = written;
    }
#endif
  };
  try {
    pending.reserve(2 * kChunk);
    append_csv_header(pending, rows.names);
    emit(false);
    for (int64_t i = 0; i < rows.count && ok; ++i) {
      rows.append_row(pending, i);
      if (pending.size() >= kChunk) emit(false);
    }
    emit(true);
  } catch (...) {
    // Making a row can throw, for example when memory runs out. The temporary file is closed and
    // removed before the exception goes on to the caller.
    std::fclose(f);
    ::unlink(temp.c_str());
    throw;
  }
  // The order matters: fflush passes the stream's buffer to the kernel, fsync waits until the disk
  // has it, and only then may the rename give the file its real name. Renaming first could leave
  // the target incomplete after a crash.
  if (ok && std::fflush(f) != 0) {
    ok = false;
    why = std::strerror(errno);
  }
  // EINVAL is let pass, because fsync gives it for files that do not support syncing, and the data
  // itself was written.
  if (ok && durable_writes() && ::fsync(::fileno(f)) != 0 && errno != EINVAL) {
    ok = false;
    why = std::strerror(errno);
  }
  // Closed whether or not the write went well, since the descriptor has to be released. Its error
  // counts only when no earlier one was found, so the first cause is the one reported.
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    why = std::strerror(errno);
  }
  if (ok && left_pending) {
    *left_pending = PendingWrite{name, temp, target, temp_slot};
    // The registration now belongs to the pending write; without this it would be released on
    // return while the temporary file still exists.
    forget.slot = -1;
    return {};
  }
  if (ok && std::rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    why = std::string("cannot replace '") + target + "': " + std::strerror(errno);
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return failed(why);
  }
  return {};
}

// Renames the finished file over its target. If that fails, the old target stays and the new text
// is removed. The entry is emptied either way, so a second commit or a later discard does nothing.
DsResult commit_write(PendingWrite& pending) {
  DsResult r;
  if (pending.temp.empty()) return r;
  if (std::rename(pending.temp.c_str(), pending.target.c_str()) != 0) {
    // Saved before the unlink, which may change errno.
    const std::string why = std::strerror(errno);
    ::unlink(pending.temp.c_str());
    r = fail(DsStatus::write_failed, "ERROR: Data set " + pending.name + " was not written: cannot replace '" +
                                         pending.target + "': " + why + ".");
  }
  if (pending.temp_slot >= 0) release_temp_file(pending.temp_slot);
  pending = PendingWrite{};
  return r;
}

// Removes the temporary file and leaves the target as it was. An entry that was already committed
// or discarded is empty, with no path to remove.
void discard_write(PendingWrite& pending) {
  if (!pending.temp.empty()) ::unlink(pending.temp.c_str());
  if (pending.temp_slot >= 0) release_temp_file(pending.temp_slot);
  pending = PendingWrite{};
}

}  // namespace zyl::host
