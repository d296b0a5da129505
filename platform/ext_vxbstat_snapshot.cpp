// Reads the analysis columns of a table through its own operations: the row
// store of a sample table block by block, or the stored rows of a display
// table.
#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/ext_vxbstat.h"

namespace zyl::host {

namespace {

// Copies the numeric analysis columns of a table into one vector of doubles per column.
// snapshot_analysis_columns first turns the column list into Source entries, then reads the rows
// through the row store if the table offers one, or else one stored row at a time. Both paths
// append to the same vectors, which reach the caller only on success.
struct Source {
  int64_t offset;
  int32_t kind;
};

void take_row(const unsigned char* row, const std::vector<Source>& src,
              std::vector<std::vector<double>>* cols) {
  for (size_t c = 0; c < src.size(); ++c) {
    const Source& s = src[c];
    double v;
    if (s.kind == kColumnDouble) {
      // Copied by memcpy because a cell's offset need not be aligned for its type.
      std::memcpy(&v, row + s.offset, sizeof v);
    } else {
      int32_t i;
      std::memcpy(&i, row + s.offset, sizeof i);
      // Every int32 value is exact as a double.
      v = i;
    }
    (*cols)[c].push_back(v);
  }
}

// A block of consecutive rows, transposed in tiles of rows so that reads and writes both stay in
// cache.
void take_block(const unsigned char* first, int64_t rows, int64_t row_length, const std::vector<Source>& src,
                std::vector<std::vector<double>>* cols) {
  // 150 rows are handled as rows 0-63, 64-127 and 128-149.
  constexpr int64_t kTile = 64;
  // All columns have equal length between calls, so the first one tells where the new rows start.
  const int64_t at = cols->empty() ? 0 : static_cast<int64_t>((*cols)[0].size());
  for (auto& c : *cols) c.resize(at + rows);
  for (int64_t t0 = 0; t0 < rows; t0 += kTile) {
    const int64_t t1 = std::min(rows, t0 + kTile);
    for (size_t c = 0; c < src.size(); ++c) {
      double* dst = (*cols)[c].data() + at;
      const unsigned char* cell = first + src[c].offset;
      if (src[c].kind == kColumnDouble) {
        for (int64_t t = t0; t < t1; ++t) std::memcpy(dst + t, cell + t * row_length, sizeof(double));
      } else {
        for (int64_t t = t0; t < t1; ++t) {
          int32_t i;
          std::memcpy(&i, cell + t * row_length, sizeof i);
          dst[t] = i;
        }
      }
    }
  }
}

}  // namespace

bool snapshot_analysis_columns(OutputTable* table, ColumnSnapshot* out) {
  if (!table || !table->ops || !table->ops->get) return false;
  std::vector<Source> src;
  for (OutputColumn* c = table->has_columns ? table->first_column : nullptr; c; c = c->next) {
    if (c->flags & kColumnNotAnalysis) continue;
    if (c->kind != kColumnDouble && c->kind != kColumnInt32) continue;
    src.push_back({c->cell_offset, c->kind});
  }
  // Filled locally, so out is unchanged when false is returned.
  std::vector<std::vector<double>> cols(src.size());
  int64_t n = 0;
  TableRowStore* store = nullptr;
  if (table->ops->get(table, kTableGetRowStore, &store, nullptr) == 0 && store && store->ops) {
    int64_t row_length = 0;
    if (store->ops->get(store, kStoreGetRowLength, &row_length, nullptr) != 0 || row_length <= 0)
      return false;
    for (;;) {
      // n is both the rows read so far and the index of the next block's first row; a count below
      // 1 ends the reading.
      int64_t avail = store->ops->block(store, n);
      if (avail < 1) break;
      const unsigned char* first = nullptr;
      if (store->ops->get(store, kStoreGetFirstRow, &first, nullptr) != 0 || !first) return false;
      take_block(first, avail, row_length, src, &cols);
      n += avail;
    }
  } else if (table->ops->stored_row) {
    // The last argument is 1 to start and 0 to go on.
    for (const void* r = table->ops->stored_row(table, -1, 1); r; r = table->ops->stored_row(table, -1, 0)) {
      take_row(static_cast<const unsigned char*>(r), src, &cols);
      ++n;
    }
  } else {
    return false;
  }
  // Counted apart from the vectors, so a table without analysis columns still reports its rows.
  out->n = n;
  out->columns = std::move(cols);
  return true;
}

}  // namespace zyl::host
