// The table extension vxtab: its instance makes the step's TableFactory, which
// makes OutputTables. Display tables keep a list of row nodes; sample tables
// keep their rows in a columnar store.
#include "platform/ext_vxtab.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "host/abi/table_factory.h"
#include "host/abi/types.h"
#include "platform/extensions.h"
#include "platform/formatter.h"
#include "platform/host_state.h"
#include "platform/row_store.h"
#include "platform/text_columns.h"

namespace zyl::host {

namespace {

// Builds rows in one buffer per table and hands them back on request. A module asks a factory for
// a table, adds columns, fills cells through the column operations and commits; each commit copies
// the buffer into the row list or the columnar store and then resets it. Columns come before the
// first commit, because the cell offsets they set are the layout of every stored row. Readers go
// through tab_stored_row or, for the store, block by block through store_block. g_mu guards the
// sets of live factories and their tables, not the rows inside a table.
struct TableImpl;

// Lives on the heap behind a unique_ptr, so the record's address and the string pointers it
// exposes survive growth of the column vector.
struct ColumnImpl {
  OutputColumn abi{};  // first: the module sees this record
  std::string name, label;
  // Filled only when the spec brings a wide name; otherwise the record's name_wide is null.
  std::u16string name_wide;
  TableImpl* table = nullptr;
};

// Owns everything a table's records point at: names, columns, row buffer and store. The list nodes
// are the exception: they come from malloc and are freed by free_table, not by the destructor.
struct TableImpl {
  OutputTable abi{};  // first
  // Not the first member, so from_store subtracts its offset to get back to the table.
  TableRowStore store_abi{};
  std::string name, label, note;
  std::vector<std::unique_ptr<ColumnImpl>> columns;
  std::vector<unsigned char> row;  // the row being built
  std::vector<unsigned char> blank;  // a cleared row: blank text, missing doubles, zero elsewhere
  ColumnarStore store;
  // Row list of display tables.
  TableRowNode* tail = nullptr;
  // Counts committed list rows; tab_add_column uses it to refuse columns once a row exists.
  int64_t list_rows = 0;
  // Readers: the one-row cursor of stored_row and the block of the row store.
  int64_t cursor = 0;
  // The node returned last, or null before the first read and after the end; cursor tells those
  // two cases apart.
  const TableRowNode* list_cursor = nullptr;
  // Buffers behind the pointers handed to readers. The next read refills them, so a caller has to
  // use or copy the bytes before reading on.
  std::vector<unsigned char> read_row, read_block;
  bool finished = false;
};

struct FactoryImpl {
  TableFactory abi{};  // first
  // The tables this factory still owns; whatever the module has not destroyed is freed along with
  // the factory.
  std::set<TableImpl*> tables;
};

// Held for changes to g_factories and to any factory's tables set.
std::mutex g_mu;
std::set<FactoryImpl*> g_factories;

// The cast works because the public record is the first member of the implementation struct, which
// is why abi has to stay first.
TableImpl* impl(OutputTable* t) { return reinterpret_cast<TableImpl*>(t); }
ColumnImpl* impl(OutputColumn* c) { return reinterpret_cast<ColumnImpl*>(c); }

// The blank row grows by one cell per column, so that defining n columns costs O(n), not O(n^2).
void blank_cell(unsigned char* row, const OutputColumn& c) {
  // Integer cells need no branch here: the vector resize in tab_add_column has already zeroed
  // them.
  if (c.kind == kColumnText)
    std::memset(row + c.cell_offset, ' ', static_cast<size_t>(c.cell_size));
  else if (c.kind == kColumnDouble) {
    double m = missing_value();
    std::memcpy(row + c.cell_offset, &m, sizeof m);
  }
}

// Copies the prepared blank row in one go instead of visiting the columns. It relies on both
// vectors having the same length, which tab_add_column maintains.
void clear_row(TableImpl* t) { std::memcpy(t->row.data(), t->blank.data(), t->row.size()); }

// Text cells are in the session's encoding: UTF-8 under --locale zh, whose labels take up to three
// bytes a character, so a text column there has room for three bytes per character of its width.
// The English session keeps one byte a character and shows other characters as '?'.
bool wide_session() { return state().locale == "zh"; }

// Outside the wide session the result has exactly one byte per UTF-16 unit, so a surrogate pair
// turns into two question marks.
std::string narrow_text(const char16_t* text, int64_t length) {
  if (wide_session()) return utf16_to_utf8(text, static_cast<long>(length));
  std::string narrow;
  for (int64_t i = 0; i < length; ++i) narrow.push_back(text[i] < 0x80 ? static_cast<char>(text[i]) : '?');
  return narrow;
}

// Column operations.
int32_t col_set_value(OutputColumn* col, const void* value, int64_t count) {
  // For text, count is a number of bytes. For numeric cells it only has to be at least 1, and
  // value must hold the full cell: 4 bytes for an integer, 8 for a double.
  if (!col || !value || count < 1) return -1;
  ColumnImpl* c = impl(col);
  unsigned char* cell = c->table->row.data() + col->cell_offset;
  if (col->kind == kColumnText) {
    // Text is cut at the cell size and padded with blanks: 3 bytes in a cell of 5 leave 2 blanks,
    // which also wipe out any longer text set earlier for the same row.
    size_t n = static_cast<size_t>(std::min<int64_t>(count, col->cell_size));
    std::memcpy(cell, value, n);
    std::memset(cell + n, ' ', static_cast<size_t>(col->cell_size) - n);
  } else {
    std::memcpy(cell, value, static_cast<size_t>(col->cell_size));
  }
  return 0;
}

int32_t col_set_text(OutputColumn* col, const char* text, int64_t length) {
  if (!col || col->kind != kColumnText) return -1;
  // An empty text still has to overwrite the cell, and col_set_value rejects a count of 0, so a
  // single blank is passed and the padding fills the rest. The text pointer is not read in this
  // case.
  if (length <= 0) {
    static const char blank = ' ';
    return col_set_value(col, &blank, 1);
  }
  return col_set_value(col, text, length);
}

int32_t col_set_wide_text(OutputColumn* col, const char16_t* text, int64_t length) {
  if (!col || col->kind != kColumnText || length < 0) return -1;
  const std::string narrow = narrow_text(text, length);
  // A text longer than the cell keeps its whole characters only.
  const size_t kept = whole_chars_within(narrow, static_cast<size_t>(col->cell_size));
  return col_set_text(col, narrow.data(), static_cast<int64_t>(kept));
}

// Converts a value according to its code and then goes through the ordinary setters, so padding
// and cutting follow the same rules. A code and column kind that do not go together return -1 and
// leave the cell as it was.
int32_t col_set_by_code(OutputColumn* col, int32_t code, const void* value) {
  if (!col || !value) return -1;
  if (code == kColumnCodeWideText) {
    const auto* text = static_cast<const char16_t*>(value);
    int64_t n = 0;
    while (text[n]) ++n;
    return col_set_wide_text(col, text, n);
  }
  if (code == kColumnCodeInt64) {
    int64_t v;
    // Copied rather than dereferenced, so value needs no particular alignment.
    std::memcpy(&v, value, sizeof v);
    if (col->kind == kColumnDouble) {
      double d = static_cast<double>(v);
      return col_set_value(col, &d, 1);
    }
    if (col->kind == kColumnInt32) {
      auto i = static_cast<int32_t>(v);
      return col_set_value(col, &i, 1);
    }
    // A character cell shows the number as its decimal text.
    if (col->kind == kColumnText) {
      const std::string text = std::to_string(v);
      return col_set_text(col, text.data(), static_cast<int64_t>(text.size()));
    }
  }
  return -1;
}

const OutputColumnOps g_column_ops{&col_set_value, &col_set_text, &col_set_wide_text, &col_set_by_code};

// Table operations.
int32_t tab_get(OutputTable* table, int32_t code, void* out, void*) {
  if (!table || !out) return -1;
  TableImpl* t = impl(table);
  switch (code) {
    case kTableGetRowLength: {
      // The length of the row being built, which grows with each added column; it is final once
      // the first row is committed.
      auto n = static_cast<int64_t>(t->row.size());
      std::memcpy(out, &n, sizeof n);
      return 0;
    }
    case kTableGetRowStore: {
      // A display table has no row store to hand out, so the request fails and out is left
      // untouched.
      if (table->storage != kTableRowStore) return -1;
      TableRowStore* s = &t->store_abi;
      std::memcpy(out, &s, sizeof s);
      return 0;
    }
    case kTableGetDeliveryStatus: {
      int32_t status = 0;
      std::memcpy(out, &status, sizeof status);
      return 0;
    }
    default:
      return -1;
  }
}

// Appends a cell to the row layout and returns the column's record, which stays owned by the
// table. Returns null for an unknown kind or once the layout is fixed.
OutputColumn* tab_add_column(OutputTable* table, const ColumnSpec* spec, void*) {
  if (!table || !spec) return nullptr;
  TableImpl* t = impl(table);
  // A column count fixed at the first row keeps the stored rows rectangular.
  if (t->store.rows() > 0 || t->list_rows > 0 || t->finished) return nullptr;
  if (spec->kind != kColumnInt32 && spec->kind != kColumnDouble && spec->kind != kColumnText) return nullptr;
  auto c = std::make_unique<ColumnImpl>();
  c->table = t;
  if (spec->name_wide) {
    for (const char16_t* p = spec->name_wide; *p; ++p) {
      c->name_wide.push_back(*p);
      // Names become ASCII in both sessions, whereas labels go through narrow_text and may hold
      // UTF-8.
      c->name.push_back(*p < 0x80 ? static_cast<char>(*p) : '?');
    }
  } else if (spec->name) {
    c->name = spec->name;
  }
  if (spec->label_wide) {
    int64_t n = 0;
    while (spec->label_wide[n]) ++n;
    c->label = narrow_text(spec->label_wide, n);
  } else if (spec->label) {
    c->label = spec->label;
  }
  const int64_t width = spec->kind == kColumnText && wide_session() ? spec->width * 3 : spec->width;
  // A text column of width 0 still gets one byte, so no cell is empty.
  int64_t size = spec->kind == kColumnDouble ? 8 : spec->kind == kColumnInt32 ? 4 : std::max<int64_t>(width, 1);
  int64_t align = spec->kind == kColumnText ? 1 : size;
  // Rounds the end of the row up to the cell's alignment. After a 5-byte text, a double lands at
  // (5 + 7) / 8 * 8 = 8 and the row becomes 16 bytes long, with bytes 5 to 7 as a zero gap.
  int64_t offset = (static_cast<int64_t>(t->row.size()) + align - 1) / align * align;
  OutputColumn& a = c->abi;
  // Pointers are taken only now that the strings are complete; appending to them later could move
  // their buffers.
  a.name_wide = c->name_wide.empty() ? nullptr : c->name_wide.c_str();
  a.name = c->name.c_str();
  a.label = c->label.c_str();
  a.name_length = static_cast<int32_t>(c->name.size());
  a.label_length = static_cast<int32_t>(c->label.size());
  a.kind = spec->kind;
  a.cell_size = size;
  a.host_private = c.get();
  a.width = width;
  a.cell_offset = offset;
  a.formatted = spec->formatted;
  a.attached = spec->attached ? *spec->attached : 0.0;
  a.ops = &g_column_ops;
  // The resize may move the buffer, so an address from tab_row_address holds only until the next
  // column is added. Committing rows does not move it.
  t->row.resize(static_cast<size_t>(offset + size));
  t->blank.resize(t->row.size());
  blank_cell(t->blank.data(), a);
  // The records also form a linked list in definition order, which lets the module walk the
  // columns without seeing the vector.
  if (t->columns.empty())
    table->first_column = &a;
  else
    t->columns.back()->abi.next = &a;
  table->has_columns = 1;
  t->columns.push_back(std::move(c));
  // Only the new cell: the cells before it were blanked when their columns came.
  blank_cell(t->row.data(), a);
  return &t->columns.back()->abi;
}

// Stores the current row and resets the buffer, so a cell not set for the next row reads as blank,
// missing or zero instead of repeating the old value. When storing fails, the buffer keeps its
// contents.
int32_t tab_commit_row(OutputTable* table) {
  if (!table) return -1;
  TableImpl* t = impl(table);
  if (t->columns.empty() || t->finished) return -1;
  if (table->storage == kTableRowStore) {
    // Fetched through table_store rather than directly, because that call sets the layout before
    // the first append.
    ColumnarStore* store = table_store(table);
    if (!store || !store->append(t->row.data())) return -1;
  } else {
    // Header and row bytes share one allocation, with the bytes right behind the header, so a
    // single free releases both.
    auto* node = static_cast<TableRowNode*>(std::malloc(sizeof(TableRowNode) + t->row.size()));
    if (!node) return -1;
    node->bytes = node + 1;
    node->next = nullptr;
    std::memcpy(node->bytes, t->row.data(), t->row.size());
    if (t->tail)
      t->tail->next = node;
    else
      table->rows = node;
    t->tail = node;
    ++t->list_rows;
  }
  clear_row(t);
  return 0;
}

void* tab_row_address(OutputTable* table) { return table ? impl(table)->row.data() : nullptr; }

int32_t tab_note(OutputTable* table, const char16_t* text, int64_t length) {
  if (!table || (!text && length > 0)) return -1;
  TableImpl* t = impl(table);
  // The text is kept in the table because the record holds only a pointer; setting another note
  // replaces it.
  t->note = narrow_text(text, length);
  table->note = t->note.c_str();
  return 0;
}

// Stored rows one by one, in commit order: (table, -1, 1) the first, (table,
// -1, 0) the next.
const void* tab_stored_row(OutputTable* table, int64_t index, int32_t first) {
  if (!table) return nullptr;
  TableImpl* t = impl(table);
  if (table->storage == kTableRowStore) {
    // An explicit index wins over the cursor. Any successful read moves the cursor to the row
    // after it, so a read of index 5 followed by (-1, 0) gives row 6.
    int64_t r = index >= 0 ? index : first ? 0 : t->cursor;
    if (r >= t->store.rows()) return nullptr;
    t->read_row.resize(t->row.size());
    t->store.read_rows(r, 1, t->read_row.data());
    t->cursor = r + 1;
    return t->read_row.data();
  }
  const TableRowNode* n = first || !t->list_cursor ? table->rows : t->list_cursor->next;
  // A null list_cursor with a non-zero cursor means the end was reached, so further calls keep
  // returning null. With two rows, the calls give row 0, row 1, null, null; without this test the
  // fourth would start over at row 0.
  if (!first && !t->list_cursor && t->cursor > 0) return nullptr;
  t->list_cursor = n;
  t->cursor = n ? t->cursor + 1 : t->cursor;
  return n ? n->bytes : nullptr;
}

int32_t tab_finish(OutputTable* table) {
  if (!table) return -1;
  TableImpl* t = impl(table);
  // Moves the last partial stage into the columns, since column_segment does not see staged rows.
  // If that fails the table stays unfinished and the rows stay staged.
  if (table->storage == kTableRowStore && !t->store.flush()) return -1;
  t->finished = true;
  return 0;
}

const OutputTableOps g_table_ops{&tab_get,  &tab_add_column, &tab_commit_row, &tab_row_address,
                                 &tab_note, &tab_stored_row, nullptr,         &tab_finish};

// Row store of a sample table.
TableImpl* from_store(TableRowStore* s) {
  return reinterpret_cast<TableImpl*>(reinterpret_cast<char*>(s) - offsetof(TableImpl, store_abi));
}

int32_t store_get(TableRowStore* s, int32_t code, void* out, void*) {
  if (!s || !out) return -1;
  TableImpl* t = from_store(s);
  if (code == kStoreGetRowLength) {
    auto n = static_cast<int64_t>(t->row.size());
    std::memcpy(out, &n, sizeof n);
    return 0;
  }
  if (code == kStoreGetFirstRow) {
    // Null until store_block has filled the first block. The address has to be fetched again after
    // each block, as resizing may move the buffer.
    const void* p = t->read_block.empty() ? nullptr : t->read_block.data();
    std::memcpy(out, &p, sizeof p);
    return 0;
  }
  return -1;
}

// Loads the next block and returns its row count, or 0 at the end. The caller passes how many rows
// it has consumed so far, so the store keeps no read position of its own.
int64_t store_block(TableRowStore* s, int64_t rows_read) {
  if (!s) return -1;
  TableImpl* t = from_store(s);
  int64_t left = t->store.rows() - rows_read;
  if (rows_read < 0 || left < 1) return 0;
  // About a megabyte of rows per block.
  int64_t per_block = std::max<int64_t>(1, (int64_t{1} << 20) / std::max<int64_t>(1, t->store.row_length()));
  int64_t n = std::min(left, per_block);
  t->read_block.resize(static_cast<size_t>(n * t->store.row_length()));
  t->store.read_rows(rows_read, n, t->read_block.data());
  return n;
}

const TableRowStoreOps g_store_ops{&store_get, &store_block};

void free_table(TableImpl* t) {
  for (TableRowNode* n = t->abi.rows; n;) {
    TableRowNode* next = n->next;
    std::free(n);
    n = next;
  }
  delete t;
}

// Factory operations.
void factory_release(TableFactory** factory) {
  if (!factory || !*factory) return;
  auto* f = reinterpret_cast<FactoryImpl*>(*factory);
  std::lock_guard<std::mutex> lock(g_mu);
  // The pointer is looked up before it is dereferenced, so a factory already freed by
  // release_table_factories is left alone. The caller's pointer is cleared either way.
  if (g_factories.erase(f)) {
    for (TableImpl* t : f->tables) free_table(t);
    delete f;
  }
  *factory = nullptr;
}

void factory_reset(TableFactory*) {}

OutputTable* factory_create(TableFactory* factory, const TableCreateRecord* req, void*) {
  if (!factory || !req || req->name_length < 0 || (req->name_length > 0 && !req->name)) return nullptr;
  if (state().knobs.table_create_fails) return nullptr;
  auto* f = reinterpret_cast<FactoryImpl*>(factory);
  auto* t = new (std::nothrow) TableImpl();
  if (!t) return nullptr;
  for (int64_t i = 0; i < req->name_length; ++i)
    t->name.push_back(req->name[i] < 0x80 ? static_cast<char>(req->name[i]) : '?');
  if (req->title && req->title_length > 0) t->label = narrow_text(req->title, req->title_length);
  OutputTable& a = t->abi;
  // Any storage other than the row store falls back to the row list.
  a.storage = req->storage == kTableRowStore ? kTableRowStore : kTableRowList;
  a.host_private = t;
  a.name = t->name.c_str();
  a.name_length = static_cast<int32_t>(t->name.size());
  // A title that is present but empty gives an empty label, while no title gives null.
  a.label = req->title ? t->label.c_str() : nullptr;
  a.kind = req->kind;
  a.run_context = req->run_context;
  a.ops = &g_table_ops;
  t->store_abi.ops = &g_store_ops;
  std::lock_guard<std::mutex> lock(g_mu);
  f->tables.insert(t);
  return &t->abi;
}

void factory_destroy(TableFactory* factory, void*, void*, OutputTable** table) {
  if (!factory || !table || !*table) return;
  auto* f = reinterpret_cast<FactoryImpl*>(factory);
  TableImpl* t = impl(*table);
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // Only a table this factory still owns is freed; for any other pointer the call returns
    // without touching it or the caller's variable.
    if (!f->tables.erase(t)) return;
  }
  free_table(t);
  *table = nullptr;
}

const TableFactoryOps g_ops{nullptr, &factory_release, &factory_reset, nullptr, &factory_create, &factory_destroy};

TableFactory* make_factory(ExtensionInstance*, TableFactoryParams* params, void*) {
  auto* f = new FactoryImpl();
  f->abi.tag = kHostObjectTag;
  f->abi.host_private = f;
  f->abi.ops = &g_ops;
  f->abi.run_context = params ? params->run_context : nullptr;
  // Registration lets release_table_factories find factories that the module never releases.
  std::lock_guard<std::mutex> lock(g_mu);
  g_factories.insert(f);
  return &f->abi;
}

}  // namespace

void setup_vxtab(ExtensionImpl* e) { set_slot(e, kTabMakeFactorySlot, MakeTableFactoryFn{&make_factory}); }

ColumnarStore::~ColumnarStore() {
  for (Chunk& c : chunks_) {
    // A chunk goes back the way it came: mapped holds the byte size of a system block and is 0 for
    // malloc.
    if (c.mapped)
      release_row_block(c.data, c.mapped);
    else
      std::free(c.data);
  }
}

// Has to run before the first append, since stage and chunk sizes derive from row_length. Offsets
// and sizes are parallel, one entry per column.
void ColumnarStore::set_layout(int64_t row_length, std::vector<int64_t> offsets, std::vector<int64_t> sizes) {
  row_length_ = row_length;
  offsets_ = std::move(offsets);
  sizes_ = std::move(sizes);
  all_double_ = true;
  // The fast path needs 8-byte cells packed without gaps: three of them sit at 0, 8 and 16 in a
  // row of 24 bytes. One 4-byte cell, or a gap, switches the whole store to the general path.
  for (size_t c = 0; c < sizes_.size(); ++c)
    if (sizes_[c] != 8 || offsets_[c] != static_cast<int64_t>(8 * c)) all_double_ = false;
  if (static_cast<int64_t>(8 * sizes_.size()) != row_length_) all_double_ = false;
}

bool ColumnarStore::grow() {
  // Chunks double up to a cap of about 64 MB each; rows never move once stored.
  int64_t cap_rows = std::max<int64_t>(kFirstChunkRows, (int64_t{64} << 20) / std::max<int64_t>(1, row_length_));
  // Row counts run 64, 128, 256 and so on up to cap_rows. With rows of 1 MB, cap_rows is max(64,
  // 64) = 64, so all chunks keep 64 rows.
  int64_t cap = chunks_.empty() ? kFirstChunkRows : std::min(chunks_.back().capacity * 2, cap_rows);
  cap = std::max(cap, chunks_.empty() ? kFirstChunkRows : chunks_.back().capacity);
  // Large chunks come straight from the system, in huge pages: first writes fault far less often.
  const auto bytes = static_cast<size_t>(cap * std::max<int64_t>(row_length_, 1));
  const size_t mapped = bytes >= kMappedChunkBytes ? bytes : 0;
  auto* data = static_cast<unsigned char*>(mapped ? map_row_block(bytes) : std::malloc(bytes));
  if (!data) return false;
  // first_row continues from the used rows of the previous chunk, which keeps the chunks sorted
  // and contiguous for the search in read_rows.
  chunks_.push_back(Chunk{chunks_.empty() ? 0 : chunks_.back().first_row + chunks_.back().used, cap, 0, data, mapped});
  reserved_bytes_ += cap * row_length_;
  return true;
}

bool ColumnarStore::append(const unsigned char* row) {
  // Rows gather in a small row-major stage and go to the columns kStageRows at a time, so each
  // column receives whole cache lines instead of one strided value per row.
  if (stage_.empty()) stage_.resize(static_cast<size_t>(kStageRows * std::max<int64_t>(row_length_, 1)));
  // staged_ is below kStageRows here: a full stage is either emptied by flush or loses its last
  // row on failure.
  std::memcpy(stage_.data() + staged_ * row_length_, row, static_cast<size_t>(row_length_));
  ++staged_;
  ++rows_;
  if (staged_ < kStageRows) return true;
  if (flush()) return true;
  // The new row is taken back out, so false means it was not stored. Rows accepted earlier remain,
  // staged or in chunks.
  --staged_;
  --rows_;
  return false;
}

bool ColumnarStore::flush() {
  int64_t done = 0;
  while (done < staged_) {
    if (chunks_.empty() || chunks_.back().used == chunks_.back().capacity) {
      if (!grow()) {
        // Keep what did not fit staged.
        std::memmove(stage_.data(), stage_.data() + done * row_length_,
                     static_cast<size_t>((staged_ - done) * row_length_));
        staged_ -= done;
        return false;
      }
    }
    Chunk& ch = chunks_.back();
    // A batch may straddle two chunks: with 10 rows staged and room for 4, the loop writes 4,
    // grows and writes the other 6.
    const int64_t n = std::min(staged_ - done, ch.capacity - ch.used);
    const unsigned char* src = stage_.data() + done * row_length_;
    if (all_double_) {
      const size_t ncol = sizes_.size();
      const auto* in = reinterpret_cast<const double*>(src);
      auto* out = reinterpret_cast<double*>(ch.data) + ch.used;
      for (size_t c = 0; c < ncol; ++c) {
        // Each column spans the chunk's full capacity, not its used rows, so later batches can be
        // added without shifting anything.
        double* dst = out + c * static_cast<size_t>(ch.capacity);
        for (int64_t r = 0; r < n; ++r) dst[r] = in[static_cast<size_t>(r) * ncol + c];
      }
    } else {
      for (size_t c = 0; c < sizes_.size(); ++c)
        for (int64_t r = 0; r < n; ++r)
          std::memcpy(ch.data + ch.capacity * offsets_[c] + (ch.used + r) * sizes_[c],
                      src + r * row_length_ + offsets_[c], static_cast<size_t>(sizes_[c]));
    }
    ch.used += n;
    done += n;
  }
  staged_ = 0;
  return true;
}

// The range must lie within rows(); it is not checked here. Gaps between cells are not kept in the
// columns, so for flushed rows those bytes of out stay as they were.
void ColumnarStore::read_rows(int64_t first, int64_t count, unsigned char* out) const {
  const int64_t flushed = rows_ - staged_;
  // Find the chunk of the first row, then walk forward.
  auto it = std::upper_bound(chunks_.begin(), chunks_.end(), first,
                             [](int64_t r, const Chunk& c) { return r < c.first_row; });
  // The search finds the first chunk starting after the row, so the one before it holds the row.
  // With chunks starting at 0, 64 and 192, row 100 ends up in the second, at position 36.
  if (it != chunks_.begin()) --it;
  for (int64_t k = 0; k < count; ++k) {
    int64_t row = first + k;
    unsigned char* dst = out + k * row_length_;
    // Rows from flushed on are still in the stage, already row-major, and are copied whole. This
    // also covers a store that has no chunks yet.
    if (row >= flushed) {
      std::memcpy(dst, stage_.data() + (row - flushed) * row_length_, static_cast<size_t>(row_length_));
      continue;
    }
    while (row >= it->first_row + it->used) ++it;
    int64_t r = row - it->first_row;
    if (all_double_) {
      // Fixed-size copies: one load and one store a cell.
      const unsigned char* src = it->data + r * 8;
      const auto stride = static_cast<size_t>(it->capacity) * 8;
      for (size_t c = 0; c < sizes_.size(); ++c) std::memcpy(dst + 8 * c, src + c * stride, 8);
      continue;
    }
    for (size_t c = 0; c < sizes_.size(); ++c)
      std::memcpy(dst + offsets_[c], it->data + it->capacity * offsets_[c] + r * sizes_[c],
                  static_cast<size_t>(sizes_[c]));
  }
}

// Gives direct access to one column without copying. Staged rows are not included, so flush has to
// come first for a complete scan; the pointer stays valid as the store grows, because chunks do
// not move.
const double* ColumnarStore::column_segment(size_t column, size_t chunk, int64_t* count) const {
  if (chunk >= chunks_.size() || column >= sizes_.size() || sizes_[column] != 8) {
    *count = 0;
    return nullptr;
  }
  const Chunk& ch = chunks_[chunk];
  *count = ch.used;
  return reinterpret_cast<const double*>(ch.data + ch.capacity * offsets_[column]);
}

ColumnarStore* table_store(OutputTable* table) {
  if (!table || table->storage != kTableRowStore) return nullptr;
  TableImpl* t = impl(table);
  // rows() counts staged rows too, so the first append already ends this branch and the layout
  // stays fixed. Until then, each call picks up the columns added so far.
  if (t->store.rows() == 0 && t->store.chunk_count() == 0) {
    // The layout is fixed by the first row; read the columns' cells now.
    std::vector<int64_t> offsets, sizes;
    for (auto& c : t->columns) {
      offsets.push_back(c->abi.cell_offset);
      sizes.push_back(c->abi.cell_size);
    }
    t->store.set_layout(static_cast<int64_t>(t->row.size()), std::move(offsets), std::move(sizes));
  }
  return &t->store;
}

// Frees the factories still registered, with their tables, and returns how many there were.
// Pointers to them held elsewhere are dangling afterwards.
size_t release_table_factories() {
  std::lock_guard<std::mutex> lock(g_mu);
  size_t n = g_factories.size();
  for (FactoryImpl* f : g_factories) {
    for (TableImpl* t : f->tables) free_table(t);
    delete f;
  }
  g_factories.clear();
  return n;
}

}  // namespace zyl::host
