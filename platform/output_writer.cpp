#include "platform/output_writer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "platform/memory.h"

namespace zyl::host {

namespace {
constexpr size_t kSmallColumn = size_t{1} << 20;
}  // namespace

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
  for (const Column& c : columns_)
    if (equal_names(c.name, name)) return refuse("the column " + name + " is defined twice");
  int32_t length = column_storage_length(d);
  if (length <= 0 || static_cast<size_t>(length) > kMaxCellBytes)
    return refuse("the column " + name + " has no valid length");
  Column c;
  c.name = std::move(name);
  if (d.column_label && d.column_label_length > 0)
    c.label.assign(d.column_label, static_cast<size_t>(d.column_label_length));
  c.numeric = d.type == kVarNumeric;
  c.length = length;
  c.cell = static_cast<const char*>(cell);
  columns_.push_back(std::move(c));
  return {};
}

DsResult OutputWriter::begin() {
  if (done_ || begun_) return refuse("the rows began twice");
  if (columns_.empty()) return refuse("it has no variables");
  begun_ = true;
  return {};
}

DsResult OutputWriter::write_row() {
  if (done_ || !begun_) return refuse("a row was written outside the rows");
  try {
    for (Column& c : columns_) {
      if (c.numeric) {
        double v;
        std::memcpy(&v, c.cell, sizeof v);
        // Growing eightfold while columns are small moves and first-touches far less memory than
        // doubling; the room not yet written costs no pages.
        if (c.num.size() == c.num.capacity())
          c.num.reserve(c.num.capacity() < kSmallColumn ? std::max<size_t>(256, 8 * c.num.capacity())
                                                        : 2 * c.num.capacity());
        c.num.push_back(v);
      } else {
        // Character cells are blank-padded fields; the file keeps them without the padding.
        size_t n = static_cast<size_t>(c.length);
        while (n > 0 && (c.cell[n - 1] == ' ' || c.cell[n - 1] == '\0')) --n;
        c.chr.emplace_back(c.cell, n);
      }
    }
  } catch (const std::bad_alloc&) {
    return refuse("out of memory");
  }
  ++rows_;
  return {};
}

DsResult OutputWriter::close(const Libraries& libs, const WriteChunkFn& write_chunk) {
  if (done_ || !begun_) return refuse("the writer was closed before its rows began");
  done_ = true;
  // The text goes to a temporary file as it is made; a refused request for its memory stops here
  // and leaves any earlier file of the member as it was.
  size_t bytes = 0;
  for (const Column& c : columns_)
    bytes += c.numeric ? c.num.size() * 24 : c.chr.size() * static_cast<size_t>(c.length);
  if (!memory_request_allowed("the text of output data set", display_name(), bytes)) {
    failed_ = true;
    DsResult r;
    r.status = DsStatus::write_failed;
    r.message = "ERROR: Data set " + display_name() + " was not written: out of memory.";
    return r;
  }
  try {
    DataSet ds;
    for (Column& c : columns_) {
      DsResult r = c.numeric ? ds.add_numeric(c.name, std::move(c.num)) : ds.add_character(c.name, std::move(c.chr));
      if (!r.ok()) {
        failed_ = true;
        return r;
      }
    }
    ds.set_name(library_, member_);
    DsResult r = write_data_set(libs, library_, member_, ds, write_chunk);
    failed_ = !r.ok();
    return r;
  } catch (const std::bad_alloc&) {
    failed_ = true;
    DsResult r;
    r.status = DsStatus::write_failed;
    r.message = "ERROR: Data set " + display_name() + " was not written: out of memory.";
    return r;
  }
}

}  // namespace zyl::host
