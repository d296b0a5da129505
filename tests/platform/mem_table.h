// A sample table held in memory behind the OutputTable operations that readers
// of a table use: columns with flags and cell offsets, and a row store that
// hands out its rows in blocks.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/abi/output_table.h"

namespace zyl::test {

// Readers start from table(): table_get hands out the row length and the row store, store_block
// selects a block and returns its row count, and store_get then gives the address of that block's
// first row. The table and the store hold pointers back to this object, so it must stay at one
// address while they are in use.
class MemTable {
 public:
  struct Col {
    std::string name;
    int32_t kind = kColumnDouble;
    int32_t flags = 0;
  };

  // block_rows: rows per block of the row store (0: all rows in one block).
  explicit MemTable(std::vector<Col> cols, int64_t block_rows = 0) : block_rows_(block_rows) {
    int64_t off = 0;
    // The columns keep c_str() pointers into names_. Without the reserve, growth could move the
    // strings and leave those pointers dangling.
    names_.reserve(cols.size());
    for (const Col& c : cols) {
      auto oc = std::make_unique<OutputColumn>();
      std::memset(oc.get(), 0, sizeof(OutputColumn));
      names_.push_back(c.name);
      oc->name = names_.back().c_str();
      oc->flags = c.flags;
      oc->kind = c.kind;
      oc->cell_size = c.kind == kColumnText ? 16 : (c.kind == kColumnInt32 ? 4 : 8);
      // Each cell starts at a multiple of 8: after an int32 at offset 0, off is 4 and the next
      // cell goes to 8.
      off = (off + 7) / 8 * 8;
      oc->cell_offset = off;
      off += oc->cell_size;
      // The columns also form a linked list. Each is allocated on its own, so its address holds
      // when columns_ grows.
      if (!columns_.empty()) columns_.back()->next = oc.get();
      columns_.push_back(std::move(oc));
    }
    // Rounding up the row keeps the cells of later rows aligned too: a double followed by an int32
    // ends at 12 and gives rows of 16 bytes.
    row_length_ = (off + 7) / 8 * 8;
    std::memset(&table_, 0, sizeof table_);
    table_.storage = kTableRowStore;
    table_.host_private = this;
    table_.has_columns = columns_.empty() ? 0 : 1;
    table_.first_column = columns_.empty() ? nullptr : columns_.front().get();
    table_.ops = &kTableOps;
    store_.ops = &kStoreOps;
    store_.owner = this;
  }

  // Appends a row: one value per column, in column order (ints and texts are
  // given as doubles and stored as their kind).
  void add_row(const std::vector<double>& values) {
    // Growing bytes_ can move all rows, so addresses from bytes() or the store hold only until the
    // next add_row, unless reserve_rows made room beforehand.
    size_t base = bytes_.size();
    bytes_.resize(base + row_length_, 0);
    for (size_t c = 0; c < columns_.size(); ++c) {
      unsigned char* cell = bytes_.data() + base + columns_[c]->cell_offset;
      if (columns_[c]->kind == kColumnDouble) {
        std::memcpy(cell, &values[c], 8);
      } else if (columns_[c]->kind == kColumnInt32) {
        // The cast drops the fraction, so 2.9 is stored as 2.
        int32_t i = static_cast<int32_t>(values[c]);
        std::memcpy(cell, &i, 4);
      } else {
        // The given value is ignored for a text column: the cell holds these four characters and
        // then twelve zero bytes.
        std::memcpy(cell, "text", 4);
      }
    }
    ++rows_;
  }
  void reserve_rows(int64_t n) { bytes_.reserve(n * row_length_); }

  OutputTable* table() { return &table_; }
  int64_t rows() const { return rows_; }
  int64_t row_length() const { return row_length_; }
  const unsigned char* bytes() const { return bytes_.data(); }
  // Counts the blocks that had rows; the final call that returns 0 does not add to it.
  int blocks_served = 0;

 private:
  // Starts like TableRowStore, then the owner.
  struct Store {
    const TableRowStoreOps* ops;
    MemTable* owner;
  };

  static MemTable* of(OutputTable* t) { return static_cast<MemTable*>(t->host_private); }
  // Works because table_get hands out the address of store_ itself, cast to TableRowStore.
  static MemTable* owner(TableRowStore* s) { return reinterpret_cast<Store*>(s)->owner; }

  static int32_t table_get(OutputTable* t, int32_t code, void* out, void*) {
    MemTable* m = of(t);
    if (code == kTableGetRowLength) {
      *static_cast<int64_t*>(out) = m->row_length_;
      return 0;
    }
    if (code == kTableGetRowStore) {
      *static_cast<TableRowStore**>(out) = reinterpret_cast<TableRowStore*>(&m->store_);
      return 0;
    }
    return 1;
  }
  static int32_t store_get(TableRowStore* s, int32_t code, void* out, void*) {
    MemTable* m = owner(s);
    if (code == kStoreGetRowLength) {
      *static_cast<int64_t*>(out) = m->row_length_;
      return 0;
    }
    // Depends on the last store_block call that returned rows; before the first one this is row 0.
    if (code == kStoreGetFirstRow) {
      *static_cast<const unsigned char**>(out) = m->bytes_.data() + m->block_first_ * m->row_length_;
      return 0;
    }
    return 1;
  }
  // rows_read is how many rows the reader already has, and so the index of the next one. With 10
  // rows in blocks of 4, calls with 0, 4 and 8 return 4, 4 and 2, and a call with 10 returns 0 and
  // leaves the current block as it was. Passing 0 again starts over.
  static int64_t store_block(TableRowStore* s, int64_t rows_read) {
    MemTable* m = owner(s);
    if (rows_read >= m->rows_) return 0;
    m->block_first_ = rows_read;
    ++m->blocks_served;
    int64_t left = m->rows_ - rows_read;
    return m->block_rows_ > 0 && m->block_rows_ < left ? m->block_rows_ : left;
  }

  static constexpr OutputTableOps kTableOps{&table_get, nullptr, nullptr, nullptr,
                                            nullptr,    nullptr, nullptr, nullptr};
  static constexpr TableRowStoreOps kStoreOps{&store_get, &store_block};

  OutputTable table_;
  Store store_;
  std::vector<std::unique_ptr<OutputColumn>> columns_;
  std::vector<std::string> names_;
  std::vector<unsigned char> bytes_;
  int64_t row_length_ = 0;
  int64_t rows_ = 0;
  int64_t block_rows_ = 0;
  int64_t block_first_ = 0;
};

}  // namespace zyl::test
