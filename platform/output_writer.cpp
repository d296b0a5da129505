/*
 * Rows are collected in memory and turned into CSV text only at close. The calls must come in the
 * order define, begin, write_row, close: begin() numbers the columns, write_row() copies the cells
 * behind the stored pointers into numbers_ and texts_, and close() hands write_data_set a function
 * that renders one row at a time. A call out of order goes through refuse(), which sets done_ and
 * failed_ so that the calls after it are refused as well.
 */
#include "platform/output_writer.h"

#include <cstring>
#include <new>
#include <utility>

#include "platform/memory.h"

namespace zyl::host {

OutputWriter::OutputWriter(std::string library, std::string member, int32_t capacity)
    : library_(upper_case(library)), member_(upper_case(member)), capacity_(capacity) {}

DsResult OutputWriter::refuse(const std::string& why) {
  done_ = true;
  failed_ = true;
  DsResult r;
  r.status = DsStatus::bad_argument;
  r.message = "ERROR: Data set " + display_name() + " was not written: " + why + ".";
  return r;
}

DsResult OutputWriter::define(const HostVariableDescriptor& d, const void* cell) {
  if (done_ || begun_) return refuse("a column was defined after the rows began");
  if (column_count() >= capacity_) return refuse("more columns were defined than announced");
  if (!cell || !d.name || d.name_length <= 0) return refuse("a column without a name or a value");
  std::string name(d.name, static_cast<size_t>(d.name_length));
  if (!is_valid_name(name)) return refuse("the column name '" + name + "' is not a valid name");
  try {
    // insert() gives false in second when the folded name is already there, so ABC and abc count
    // as one column.
    if (!folded_names_.insert(upper_case(name)).second) return refuse("the column " + name + " is defined twice");
  } catch (const std::bad_alloc&) {
    return refuse("out of memory");
  }
  int32_t length = column_storage_length(d);
  if (length <= 0 || static_cast<size_t>(length) > kMaxCellBytes)
    return refuse("the column " + name + " has no valid length");
  Column c;
  c.name = std::move(name);
  if (d.column_label && d.column_label_length > 0)
    c.label.assign(d.column_label, static_cast<size_t>(d.column_label_length));
  c.numeric = d.type == kVarNumeric;
  c.length = length;
  // Only the pointer is kept: the module's cell has to stay in place until the last write_row().
  c.cell = static_cast<const char*>(cell);
  columns_.push_back(std::move(c));
  return {};
}

DsResult OutputWriter::begin() {
  if (done_ || begun_) return refuse("the rows began twice");
  if (columns_.empty()) return refuse("it has no variables");
  // Numeric and character columns are counted apart, since their cells live in separate stores.
  // Columns num, char, num get the slots 0, 0, 1.
  for (Column& c : columns_) c.slot = c.numeric ? numeric_count_++ : character_count_++;
  row_.assign(numeric_count_, 0.0);
  begun_ = true;
  return {};
}

DsResult OutputWriter::write_row() {
  if (done_ || !begun_) return refuse("a row was written outside the rows");
  try {
    for (const Column& c : columns_) {
      if (c.numeric) {
        std::memcpy(&row_[c.slot], c.cell, sizeof(double));
      } else {
        // Character cells are blank-padded fields; the file keeps them without the padding.
        size_t n = static_cast<size_t>(c.length);
        while (n > 0 && (c.cell[n - 1] == ' ' || c.cell[n - 1] == '\0')) --n;
        texts_.emplace_back(c.cell, n);
      }
    }
  } catch (const std::bad_alloc&) {
    return refuse("out of memory");
  }
  const size_t bytes = numeric_count_ * sizeof(double);
  // With character columns alone a row has no numeric bytes and nothing is stored here; rows_
  // still counts it.
  if (bytes > 0 && !numbers_.append(row_.data(), bytes, bytes)) return refuse("out of memory");
  ++rows_;
  return {};
}

void OutputWriter::append_row_text(std::string& out, int64_t row) {
  // Both stores are row-major, so row 2 with 3 numeric columns starts at number 6.
  const double* numbers = numbers_.data() + static_cast<size_t>(row) * numeric_count_;
  const std::string* texts = texts_.data() + static_cast<size_t>(row) * character_count_;
  if (character_count_ == 0) {
    // All numeric: the row's text is made in one buffer and appended once.
    char* p = line_.data();
    for (size_t j = 0; j < numeric_count_; ++j) {
      if (j) *p++ = ',';
      p = put_csv_number(p, numbers[j]);
    }
    *p++ = '\n';
    out.append(line_.data(), p);
    return;
  }
  const bool only_column = columns_.size() == 1;
  for (size_t j = 0; j < columns_.size(); ++j) {
    if (j) out += ',';
    const Column& c = columns_[j];
    if (c.numeric)
      append_csv_number(out, numbers[c.slot]);
    else
      append_csv_text(out, texts[c.slot], only_column);
  }
  out += '\n';
}

DsResult OutputWriter::close(const Libraries& libs, const WriteChunkFn& write_chunk, PendingWrite* pending) {
  if (done_ || !begun_) return refuse("the writer was closed before its rows began");
  done_ = true;
  // The writer lives until the step ends; its rows need not, written or not.
  struct ReleaseRows {
    OutputWriter* w;
    ~ReleaseRows() {
      w->numbers_.clear();
      // Swapping with an empty vector gives the memory back at once, which clear() alone would not
      // do for a vector.
      std::vector<std::string>().swap(w->texts_);
      std::vector<double>().swap(w->row_);
      std::vector<char>().swap(w->line_);
    }
  } release_rows{this};
  // The text goes to a temporary file as it is made; a refused request for its memory stops here
  // and leaves any earlier file of the member as it was.
  size_t bytes = 0;
  // An estimate of the text's size: 24 bytes for a numeric cell, the declared length for a
  // character one. 1000 rows of two numbers and one 8-byte text ask for 56000 bytes.
  for (const Column& c : columns_)
    bytes += static_cast<size_t>(rows_) * (c.numeric ? 24 : static_cast<size_t>(c.length));
  auto no_memory = [&] {
    failed_ = true;
    DsResult r;
    r.status = DsStatus::write_failed;
    r.message = "ERROR: Data set " + display_name() + " was not written: out of memory.";
    return r;
  };
  if (!memory_request_allowed("the text of output data set", display_name(), bytes)) return no_memory();
  try {
    // Room for one all-numeric row: each number with a separator, plus one more byte.
    // append_row_text() writes into it without checking bounds.
    line_.resize(numeric_count_ * (kCsvNumberChars + 1) + 1);
    CsvRows rows;
    for (const Column& c : columns_) rows.names.push_back(c.name);
    rows.count = rows_;
    rows.append_row = [this](std::string& out, int64_t row) { append_row_text(out, row); };
    DsResult r = write_data_set(libs, library_, member_, rows, write_chunk, pending);
    failed_ = !r.ok();
    return r;
  } catch (const std::bad_alloc&) {
    return no_memory();
  }
}

}  // namespace zyl::host
