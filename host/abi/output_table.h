// The table extension vxtab: its TableFactory, the OutputTables it makes, their columns and the row
// store of a sample table. Records are zero-filled by whoever fills them.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zyl {

struct OutputTable;
struct OutputColumn;
struct TableFactory;
struct TableRowStore;

// Storage of a table: a list of row nodes (display tables) or a row store (sample tables).
inline constexpr int32_t kTableRowList = 0;
inline constexpr int32_t kTableRowStore = 1;
// Column kinds.
inline constexpr int32_t kColumnInt32 = 0;
inline constexpr int32_t kColumnDouble = 3;
inline constexpr int32_t kColumnText = 4;
// Column flags.
inline constexpr int32_t kColumnNotAnalysis = 2;
// Name kinds of the create request: UTF-16 column names or 8-bit ones.
inline constexpr int32_t kTableNamesWide = 1;
inline constexpr int32_t kTableNamesNarrow = 3;

struct TableCreateRecord {
  int32_t storage;                   // 0x00 kTableRowList or kTableRowStore
  int32_t pad0;
  int64_t name_length;               // 0x08 UTF-16 units
  int64_t title_length;              // 0x10
  const char16_t* name;              // 0x18
  const char16_t* title;             // 0x20 or NULL
  int32_t kind;                      // 0x28 TableKind
  int32_t pad1[3];
  int32_t sample_table;              // 0x38 1 for sample tables
  int32_t name_kind;                 // 0x3c kTableNamesWide or kTableNamesNarrow
  void* run_context;                 // 0x40 kept in the table
  void* reserved;                    // 0x48
};
static_assert(offsetof(TableCreateRecord, name_length) == 0x08);
static_assert(offsetof(TableCreateRecord, title_length) == 0x10);
static_assert(offsetof(TableCreateRecord, name) == 0x18);
static_assert(offsetof(TableCreateRecord, title) == 0x20);
static_assert(offsetof(TableCreateRecord, kind) == 0x28);
static_assert(offsetof(TableCreateRecord, sample_table) == 0x38);
static_assert(offsetof(TableCreateRecord, name_kind) == 0x3c);
static_assert(offsetof(TableCreateRecord, run_context) == 0x40);
static_assert(sizeof(TableCreateRecord) == 80);

// The attached-double pointer sits at 0x40, so the record is 72 bytes, not the 64 of a round size.
struct ColumnSpec {
  const char16_t* name_wide;         // 0x00 or NULL
  const char* name;                  // 0x08 used when name_wide is NULL
  const char16_t* label_wide;        // 0x10 or NULL
  const char* label;                 // 0x18
  int32_t kind;                      // 0x20
  int32_t pad0;
  int64_t width;                     // 0x28
  int64_t reserved;                  // 0x30
  uint8_t formatted;                 // 0x38 shows a data-set variable in its format
  uint8_t pad1[7];
  const double* attached;            // 0x40
};
static_assert(offsetof(ColumnSpec, name) == 0x08);
static_assert(offsetof(ColumnSpec, label_wide) == 0x10);
static_assert(offsetof(ColumnSpec, label) == 0x18);
static_assert(offsetof(ColumnSpec, kind) == 0x20);
static_assert(offsetof(ColumnSpec, width) == 0x28);
static_assert(offsetof(ColumnSpec, formatted) == 0x38);
static_assert(offsetof(ColumnSpec, attached) == 0x40);

// Table queries (get): row length in bytes (int64), the row store, the delivery status (int32).
inline constexpr int32_t kTableGetRowLength = 0;
inline constexpr int32_t kTableGetRowStore = 3;
inline constexpr int32_t kTableGetDeliveryStatus = 4;
// Row-store queries: the first row of the current block, the row length.
inline constexpr int32_t kStoreGetRowLength = 0;
inline constexpr int32_t kStoreGetFirstRow = 3;

struct OutputTableOps {
  int32_t (*get)(OutputTable*, int32_t code, void* out, void* reserved);                 // 0x00
  OutputColumn* (*add_column)(OutputTable*, const ColumnSpec*, void* reserved);         // 0x08
  int32_t (*commit_row)(OutputTable*);                                                   // 0x10
  void* (*row_address)(OutputTable*);                                                    // 0x18
  int32_t (*note)(OutputTable*, const char16_t* text, int64_t length);                   // 0x20
  const void* (*stored_row)(OutputTable*, int64_t index, int32_t first);                 // 0x28
  void* reserved6;                                                                       // 0x30
  int32_t (*finish)(OutputTable*);                                                       // 0x38
};
static_assert(offsetof(OutputTableOps, add_column) == 0x08);
static_assert(offsetof(OutputTableOps, commit_row) == 0x10);
static_assert(offsetof(OutputTableOps, row_address) == 0x18);
static_assert(offsetof(OutputTableOps, note) == 0x20);
static_assert(offsetof(OutputTableOps, stored_row) == 0x28);
static_assert(offsetof(OutputTableOps, finish) == 0x38);

// A stored row of a row-list table.
struct TableRowNode {
  void* bytes;                       // 0x00
  TableRowNode* next;                // 0x08
};
static_assert(offsetof(TableRowNode, next) == 0x08);

struct OutputTable {
  int32_t storage;                   // 0x00
  int32_t pad0;
  void* host_private;                // 0x08
  const char* name;                  // 0x10 8-bit
  int32_t name_length;               // 0x18
  int32_t pad1;
  const char* label;                 // 0x20 NUL-terminated or NULL
  const char* note;                  // 0x28 or NULL
  int32_t kind;                      // 0x30 TableKind
  int32_t pad2;
  int32_t has_columns;               // 0x38 0 while the table has no columns
  int32_t pad3;
  OutputColumn* first_column;        // 0x40
  TableRowNode* rows;                // 0x48 row-list tables only
  void* reserved50;                  // 0x50
  void* run_context;                 // 0x58
  void* reserved60;                  // 0x60
  const OutputTableOps* ops;         // 0x68
};
static_assert(offsetof(OutputTable, name) == 0x10);
static_assert(offsetof(OutputTable, name_length) == 0x18);
static_assert(offsetof(OutputTable, label) == 0x20);
static_assert(offsetof(OutputTable, note) == 0x28);
static_assert(offsetof(OutputTable, kind) == 0x30);
static_assert(offsetof(OutputTable, has_columns) == 0x38);
static_assert(offsetof(OutputTable, first_column) == 0x40);
static_assert(offsetof(OutputTable, rows) == 0x48);
static_assert(offsetof(OutputTable, run_context) == 0x58);
static_assert(offsetof(OutputTable, ops) == 0x68);

// Column codes of set-by-code.
inline constexpr int32_t kColumnCodeInt64 = 2;
inline constexpr int32_t kColumnCodeWideText = 5;

struct OutputColumnOps {
  int32_t (*set_value)(OutputColumn*, const void* value, int64_t count);                 // 0x00
  int32_t (*set_text)(OutputColumn*, const char* text, int64_t length);                  // 0x08
  int32_t (*set_wide_text)(OutputColumn*, const char16_t* text, int64_t length);         // 0x10
  int32_t (*set_by_code)(OutputColumn*, int32_t code, const void* value);                // 0x18
};
static_assert(offsetof(OutputColumnOps, set_text) == 0x08);
static_assert(offsetof(OutputColumnOps, set_wide_text) == 0x10);
static_assert(offsetof(OutputColumnOps, set_by_code) == 0x18);

struct OutputColumn {
  const char16_t* name_wide;         // 0x00
  const char* name;                  // 0x08 NUL-terminated
  const char* label;                 // 0x10 NUL-terminated
  int32_t name_length;               // 0x18
  int32_t pad0;
  int32_t label_length;              // 0x20
  int32_t pad1;
  int32_t flags;                     // 0x28
  int32_t kind;                      // 0x2c
  int64_t cell_size;                 // 0x30
  void* host_private;                // 0x38
  int64_t width;                     // 0x40
  int64_t cell_offset;               // 0x48 in the row
  uint8_t formatted;                 // 0x50
  uint8_t pad2[7];
  double attached;                   // 0x58
  void* reserved60;                  // 0x60
  const OutputColumnOps* ops;        // 0x68
  OutputColumn* next;                // 0x70
};
static_assert(offsetof(OutputColumn, name) == 0x08);
static_assert(offsetof(OutputColumn, label) == 0x10);
static_assert(offsetof(OutputColumn, name_length) == 0x18);
static_assert(offsetof(OutputColumn, label_length) == 0x20);
static_assert(offsetof(OutputColumn, flags) == 0x28);
static_assert(offsetof(OutputColumn, kind) == 0x2c);
static_assert(offsetof(OutputColumn, cell_size) == 0x30);
static_assert(offsetof(OutputColumn, width) == 0x40);
static_assert(offsetof(OutputColumn, cell_offset) == 0x48);
static_assert(offsetof(OutputColumn, formatted) == 0x50);
static_assert(offsetof(OutputColumn, attached) == 0x58);
static_assert(offsetof(OutputColumn, ops) == 0x68);
static_assert(offsetof(OutputColumn, next) == 0x70);

// The row store of a sample table: rows come in blocks of row-major bytes. block(store, rows read)
// makes the rows from that index on available (at the first-row query) and returns their count,
// below 1 at the end.
struct TableRowStoreOps {
  int32_t (*get)(TableRowStore*, int32_t code, void* out, void* reserved);               // 0x00
  int64_t (*block)(TableRowStore*, int64_t rows_read);                                   // 0x08
};
static_assert(offsetof(TableRowStoreOps, block) == 0x08);

struct TableRowStore {
  const TableRowStoreOps* ops;       // 0x00
};

struct TableFactoryOps {
  void* reserved0;                                                                       // 0x00
  void (*release)(TableFactory** factory);                                               // 0x08
  void (*reset)(TableFactory* factory);                                                  // 0x10
  void* reserved3;                                                                       // 0x18
  OutputTable* (*create)(TableFactory*, const TableCreateRecord*, void* reserved);       // 0x20
  void (*destroy)(TableFactory*, void*, void*, OutputTable** table);                     // 0x28
};
static_assert(offsetof(TableFactoryOps, release) == 0x08);
static_assert(offsetof(TableFactoryOps, reset) == 0x10);
static_assert(offsetof(TableFactoryOps, create) == 0x20);
static_assert(offsetof(TableFactoryOps, destroy) == 0x28);

struct TableFactory {
  uint32_t tag;                      // 0x00
  uint32_t pad;
  void* host_private;                // 0x08
  const TableFactoryOps* ops;        // 0x10
  void* run_context;                 // 0x18
};
static_assert(offsetof(TableFactory, ops) == 0x10);

// The factory request of the vxtab instance's operation at +0x50.
struct TableFactoryParams {
  int32_t one;                       // 0x00
  int32_t pad0;
  void* anchor;                      // 0x08
  int32_t one2;                      // 0x10
  int32_t pad1;
  void* run_context;                 // 0x18
};
static_assert(offsetof(TableFactoryParams, run_context) == 0x18);
inline constexpr size_t kTabFactorySlot = 0x50;

}  // namespace zyl
