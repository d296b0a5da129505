// Data sets of the stand-in host: CSV files with a header row, kept in library folders and
// loaded into memory, the numbers of a large one into a spool (platform/data_spool.h). Nothing
// here throws to the caller except std::bad_alloc.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zyl::host {

class DataSpool;

// What went wrong; every failure also carries a message for the log.
enum class DsStatus : int {
  ok = 0,
  bad_name = 1,            // not an identifier of at most 32 characters
  no_library = 2,          // library name not assigned, or its folder missing
  not_found = 3,           // no NAME.csv in the library folder
  unreadable = 4,          // the file exists but cannot be read
  empty_file = 5,          // no header row
  bad_header = 6,          // empty, invalid or duplicate variable name
  ragged_row = 7,          // a row whose field count differs from the header's
  unterminated_quote = 8,  // the file ends inside a quoted field
  bad_quote = 9,           // text after a closing quote
  not_sorted = 10,         // BY data out of order
  write_failed = 11,       // output not written; an older file is left as it was
  bad_argument = 12,       // caller error: bad variable number, column of wrong length...
  bad_cell = 13,           // a cell too long, with a NUL byte or not valid UTF-8
};

struct DsResult {
  DsStatus status = DsStatus::ok;
  std::string message;  // "ERROR: ..." line(s), empty when ok
  std::vector<std::string> notes;  // "NOTE: ..." lines of a success (e.g. how a column's type was chosen)
  [[nodiscard]] bool ok() const { return status == DsStatus::ok; }
  [[nodiscard]] int code() const { return static_cast<int>(status); }
};

// [A-Za-z_][A-Za-z0-9_]{0,31}
[[nodiscard]] bool is_valid_name(std::string_view name);
std::string upper_case(std::string_view s);  // ASCII only
[[nodiscard]] bool equal_names(std::string_view a, std::string_view b);  // ASCII case-insensitive

// Library name -> folder. WORK is "." until assigned. Names are kept upper-case.
class Libraries {
 public:
  Libraries();
  // For `libname NAME 'DIR';`, `--lib NAME=DIR` and `--work DIR`. The folder must exist.
  DsResult assign(std::string_view name, std::string_view dir);
  // Folder of a library, or nullptr when it is not assigned.
  const std::string* folder(std::string_view name) const;

 private:
  std::map<std::string, std::string> folders_;
};

// "x" or "lib.x" split into library (WORK when absent) and member, both upper-cased and
// validated. Blanks around the text are ignored.
struct DataSetName {
  std::string library;
  std::string member;
};
DsResult parse_data_set_name(std::string_view text, DataSetName& out);

// The file of an existing member: the folder entry whose name matches MEMBER.csv
// case-insensitively (the lower-case spelling wins when several do).
DsResult resolve_member(const Libraries& libs, std::string_view library, std::string_view member,
                        std::string& path);

enum class VarType : uint8_t { numeric = 1, character = 2 };

struct Variable {
  std::string name;             // as written in the header
  std::string label;            // empty: none
  VarType type = VarType::numeric;
  int length = 8;               // bytes: 8 for numeric, longest value (at least 1) for character
  std::string format;           // "BEST" for numeric, empty for character
  int format_width = 12;        // 12 for numeric, the length for character
  int format_decimals = 0;
};

// A number cell as the CSV reader sees it: blanks around are allowed, ".", "._" and ".A"-".Z"
// (either case) and blank cells are missing (the letters as their special missing values). False
// when the text is not a finite number.
[[nodiscard]] bool parse_number_cell(std::string_view cell, double& value);
// Shortest text that reads back to the same double; "." for missing, "._" and ".A"-".Z" for the
// special missing values.
std::string format_number(double value);

// The block a data set file is read in.
inline constexpr size_t kCsvBlockBytes = size_t{1} << 20;

// The longest value a cell can hold.
inline constexpr size_t kMaxCellBytes = 32767;

struct CsvReader;

class DataSet {
 public:
  DataSet() = default;

  // Names used in messages and by the host's attribute routine.
  const std::string& library() const { return library_; }
  const std::string& member() const { return member_; }
  const std::string& path() const { return path_; }  // file read from; empty otherwise
  std::string display_name() const { return library_ + "." + member_; }
  void set_name(std::string_view library, std::string_view member);

  [[nodiscard]] int var_count() const { return static_cast<int>(vars_.size()); }
  int64_t obs_count() const { return nobs_; }
  const Variable& var(int index) const { return vars_[static_cast<size_t>(index)]; }
  // Index of a variable (case-insensitive), or -1.
  [[nodiscard]] int find_var(std::string_view name) const;
  // Bytes the values take in memory: the columns' storage and the character cells' own buffers.
  size_t value_bytes() const;

  // Values; the variable must be of the matching type and row < obs_count(). Reading is
  // const and cursor-free, so several threads may read at once.
  double num(int64_t row, int var) const {
    const int slot = spool_slot(var);
    return slot >= 0 ? spooled_row(row)[slot] : cols_[static_cast<size_t>(var)].num[static_cast<size_t>(row)];
  }
  const std::string& chr(int64_t row, int var) const { return cols_[static_cast<size_t>(var)].chr[static_cast<size_t>(row)]; }

  // A spooled data set's numbers: the row's values (valid until this thread reads a spool again),
  // where each spooled variable has its slot; -1 for a variable held in memory.
  [[nodiscard]] bool spooled() const { return spool_ != nullptr; }
  const double* spooled_row(int64_t row) const;
  int spool_slot(int var) const {
    return spool_ && static_cast<size_t>(var) < slots_.size() ? slots_[static_cast<size_t>(var)] : -1;
  }

  // Building in memory (for output). Every column must have the same number of rows; the
  // first column added fixes it. Character lengths follow the values.
  DsResult add_numeric(std::string_view name, std::vector<double> values);
  DsResult add_character(std::string_view name, std::vector<std::string> values);
  void set_label(int var, std::string label) { vars_[static_cast<size_t>(var)].label = std::move(label); }

  // BY groups: consecutive runs of equal values of the BY variables. Without NOTSORTED the
  // runs must be ascending (per variable descending when asked); numeric missing sorts lowest,
  // character values compare bytewise with trailing blanks ignored. Setting BY variables
  // rewinds. An empty list makes the whole data set one group.
  DsResult set_by(std::vector<int> vars, std::vector<bool> descending = {}, bool notsorted = false);
  const std::vector<int>& by_vars() const { return by_vars_; }
  // The whole-set order check, for callers that want to refuse before the first group.
  DsResult check_sorted() const;

  // Back to before the first group (host rewind of the whole data set).
  void rewind();
  // Advances to the next group; false when none is left or when the data are out of order
  // there (then by_status() holds the error). With no observations there is no group.
  [[nodiscard]] bool next_by_group();
  const DsResult& by_status() const { return by_status_; }
  // The current group's BY line ("Trt=0 Sex=F"); empty without BY variables or outside a group.
  std::string by_line() const { return in_group_ && !by_vars_.empty() && group_first_ < nobs_ ? by_values_text(group_first_, "=") : ""; }
  int64_t group_first() const { return group_first_; }  // rows [group_first, group_end)
  int64_t group_end() const { return group_end_; }
  // Row cursor inside the current group: next_row() steps to the group's next row and is
  // false at the group's end; current_row() is -1 before the first step.
  [[nodiscard]] bool next_row();
  int64_t current_row() const { return cursor_; }
  void rewind_group();  // cursor back before the group's first row
  // Rows [first, end) as the current group, the cursor before its first row: a data set read along
  // another's BY group.
  void select_group(int64_t first, int64_t end);
  // Every row as one group, whatever the BY variables (the host's access across BY groups); a
  // rewind ends it.
  void start_whole();

  // Reads CSV text; cells are UTF-8 of at most kMaxCellBytes bytes without NUL bytes. A column is
  // numeric when every cell is a number or missing; a NOTE names the first other cell of a column
  // that also holds numbers. `source` names the input in messages (e.g. "WORK.X (/dir/x.csv)").
  // On failure `out` is left empty.
  static DsResult parse_csv(std::string_view text, std::string_view source, DataSet& out);
  // The same from an open file read from its current position a block at a time, so that the
  // file's text is never held whole. A read error ends the input and is left in *read_errno (0
  // when none); `out` is then left empty. A file of `file_bytes` (its size; 0 when not known) of at
  // least spool_threshold_bytes() has its numbers spooled as the first pass parses them.
  static DsResult parse_csv_file(std::FILE* file, std::string_view source, DataSet& out, size_t block_bytes,
                                 int* read_errno, size_t file_bytes = 0);

 private:
  struct Column {
    std::vector<double> num;
    std::vector<std::string> chr;
  };
  DsResult add_column(std::string_view name, VarType type, Column col);
  static DsResult parse_records(CsvReader& rd, DataSet& out, size_t spool_bytes);
  [[nodiscard]] int compare_rows(int64_t a, int64_t b) const;  // by BY variables with direction; 0 = same group
  std::string by_values_text(int64_t row, const char* equals = " = ") const;
  DsResult order_error(int64_t prev_row, int64_t next_row) const;
  int64_t run_end(int64_t first) const;

  std::string library_ = "WORK";
  std::string member_;
  std::string path_;
  std::vector<Variable> vars_;
  std::vector<Column> cols_;
  int64_t nobs_ = 0;
  std::shared_ptr<const DataSpool> spool_;
  std::vector<int> slots_;  // per variable, with a spool

  std::vector<int> by_vars_;
  std::vector<bool> by_desc_;
  bool notsorted_ = false;
  DsResult by_status_;
  int64_t group_first_ = 0;
  int64_t group_end_ = 0;  // 0 with group_first_ 0: before the first group
  bool in_group_ = false;
  bool by_done_ = false;
  int64_t cursor_ = -1;

  friend DsResult read_data_set(const Libraries&, std::string_view, std::string_view, DataSet&);
};

// Loads LIBRARY.MEMBER. On failure `out` is left empty.
DsResult read_data_set(const Libraries& libs, std::string_view library, std::string_view member,
                       DataSet& out);

// CSV text of a data set: header of names, numbers in shortest round-trip form, "." for
// missing, character values without trailing blanks, quoted when they need it.
std::string to_csv(const DataSet& ds);

// Receives the file contents during a write; returning false fails the write. Fault
// injection and tests replace the default, which is fwrite.
using WriteChunkFn = std::function<bool(std::FILE* file, std::string_view bytes)>;

// Writes LIBRARY.MEMBER to a temporary file in the library folder and renames it over the
// member's file only when everything was written; on failure the old file is untouched and
// the temporary file is removed. An existing member file keeps its spelling.
DsResult write_data_set(const Libraries& libs, std::string_view library, std::string_view member,
                        const DataSet& ds, const WriteChunkFn& write_chunk = {});

// Rows written straight from a writer's own storage: the names, the number of rows and each row's
// text (its cells joined by commas, then a newline), made the way to_csv makes a data set's.
struct CsvRows {
  std::vector<std::string> names;
  int64_t count = 0;
  std::function<void(std::string& out, int64_t row)> append_row;
};
// A member written whole to its temporary file and not yet renamed over the member's file, so
// that a step's output data sets replace their members together (commit_write) or not at all
// (discard_write). The temporary file stays registered for removal on a signal until then.
struct PendingWrite {
  std::string name;    // LIBRARY.MEMBER
  std::string temp;
  std::string target;
  int temp_slot = -1;
};
// With `pending` the rename is left to commit_write; without it the member is replaced at once.
DsResult write_data_set(const Libraries& libs, std::string_view library, std::string_view member,
                        const CsvRows& rows, const WriteChunkFn& write_chunk = {}, PendingWrite* pending = nullptr);
// Renames the temporary file over the member's file; on failure the temporary file is removed and
// the old file is untouched.
DsResult commit_write(PendingWrite& pending);
void discard_write(PendingWrite& pending);

// The cells of the CSV text: a number in shortest round-trip form ("." and its letter when missing),
// at most kCsvNumberChars characters; a character value without trailing blanks, quoted when it
// needs it (a blank value is quoted when it is a row's only cell).
constexpr size_t kCsvNumberChars = 32;
char* put_csv_number(char* out, double value);
void append_csv_number(std::string& out, double value);
void append_csv_text(std::string& out, std::string_view value, bool only_column);

}  // namespace zyl::host
