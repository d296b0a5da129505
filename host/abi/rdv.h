// Records of RDV, the host's output delivery system, as the modules and the host share them.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zyl {

// Value kinds of an attribute.
enum RdvKind : uint8_t {
  RDV_CHAR = 1,
  RDV_INT = 3,           // 32-bit value at +0x08
  RDV_DOUBLE = 5,
  RDV_POINTER = 7,
  RDV_HANDLE = 12,       // a handle at +0x08; a handle slot that the call fills
  RDV_INT_AT_0C = 13,    // 32-bit value at +0x0C
  RDV_CELL = 17,         // address of a cell in a row buffer
  RDV_TEXT = 20,         // counted text: +0x10 length, +0x18 text
  RDV_ARRAY = 27,        // counted array
  RDV_LIST = 28,         // nested attribute list: +0x10 count, +0x18 attributes
  RDV_STRING = 66,       // a host string object
  RDV_STRING_FIELD = 67, // address of a field that receives a string object
};

struct RdvAttribute {
  uint16_t tag;          // 0x00
  uint8_t kind;          // 0x02
  uint8_t pad[5];
  union {                // 0x08
    int32_t i32;
    int64_t i64;
    double d;
    void* ptr;
    struct {
      int32_t low;
      int32_t at_0c;
    } words;
  } value;
  int64_t count;         // 0x10
  const void* data;      // 0x18
};
static_assert(sizeof(RdvAttribute) == 32);
static_assert(offsetof(RdvAttribute, kind) == 0x02);
static_assert(offsetof(RdvAttribute, value) == 0x08);
static_assert(offsetof(RdvAttribute, count) == 0x10);
static_assert(offsetof(RdvAttribute, data) == 0x18);

struct RdvObject;
using RdvHandlerFn = int32_t (*)(RdvObject* object, void* data, int32_t constant, int32_t count,
                                 RdvAttribute* attributes);

struct RdvHandlerRecord {
  RdvHandlerFn routine;  // 0x00
  void* reserved;        // 0x08
  int32_t constant;      // 0x10
  int32_t pad;
};
static_assert(offsetof(RdvHandlerRecord, constant) == 0x10);

struct RdvMethodNode {
  RdvMethodNode* next;        // 0x00
  void* data;                 // 0x08
  RdvHandlerRecord* handler;  // 0x10
  int32_t code;               // 0x18
  int32_t pad;
};
static_assert(offsetof(RdvMethodNode, data) == 0x08);
static_assert(offsetof(RdvMethodNode, handler) == 0x10);
static_assert(offsetof(RdvMethodNode, code) == 0x18);

// A class: its parent, its method buckets, the generic handler (for requests such as attribute
// queries and the finishing call of title objects and graphs) and the bucket mask.
struct RdvClass {
  void* reserved0;                   // 0x00
  RdvClass* parent;                  // 0x08
  RdvMethodNode** buckets;           // 0x10
  uint8_t pad18[0x30 - 0x18];
  RdvHandlerRecord* generic;         // 0x30
  void* generic_data;                // 0x38
  uint8_t pad40[0x80 - 0x40];
  int32_t mask;                      // 0x80
  int32_t pad84;
};
static_assert(offsetof(RdvClass, parent) == 0x08);
static_assert(offsetof(RdvClass, buckets) == 0x10);
static_assert(offsetof(RdvClass, generic) == 0x30);
static_assert(offsetof(RdvClass, generic_data) == 0x38);
static_assert(offsetof(RdvClass, mask) == 0x80);

struct RdvObject {
  RdvClass* klass;  // 0x00
};

// Generic handler requests.
inline constexpr int32_t kRdvGenericQuery = 2;
inline constexpr int32_t kRdvGenericFinish = 4;

// Method codes.
enum RdvMethod : int32_t {
  RDV_OPEN = 147,
  RDV_BEGIN_ROWS = 298,
  RDV_END_ROWS = 299,
  RDV_OPEN_GRAPH = 300,
  RDV_SET = 316,
  RDV_WRITE_ROW = 329,
  RDV_DEFINE_COLUMN = 338,
  RDV_BIND_TEMPLATE = 422,
  RDV_RELEASE = 428,
  RDV_PROC_INFO = 439,
  RDV_LOOKUP_DATA = 708,
  RDV_RENDER_GRAPH = 2826,
};

// The record the host's connect routine fills; 64 bytes from the step's main pool.
struct RdvConnection {
  RdvObject* root;        // 0x00
  RdvObject* manager;     // 0x08
  RdvObject* data;        // 0x10 current data object
  RdvObject* templ;       // 0x18 current template
  uint8_t pad20[0x10];
  void* run_context;      // 0x30
  int64_t row_length;     // 0x38
};
static_assert(sizeof(RdvConnection) == 64);
static_assert(offsetof(RdvConnection, manager) == 0x08);
static_assert(offsetof(RdvConnection, data) == 0x10);
static_assert(offsetof(RdvConnection, templ) == 0x18);
static_assert(offsetof(RdvConnection, run_context) == 0x30);
static_assert(offsetof(RdvConnection, row_length) == 0x38);

// The in-memory table that the table factory makes and rdv_publish_table delivers.
struct OutputColumn {
  void* reserved0;       // 0x00
  const char* name;      // 0x08
  const char* label;     // 0x10
  uint8_t pad18[8];
  int32_t label_length;  // 0x20
  uint8_t pad24[8];
  int32_t kind;          // 0x2C 0 numeric, 3, 4 character
  uint8_t pad30[0x10];
  int32_t char_length;   // 0x40
  int32_t pad44;
  int64_t cell_offset;   // 0x48
  uint8_t pad50[0x20];
  OutputColumn* next;    // 0x70
};
static_assert(offsetof(OutputColumn, name) == 0x08);
static_assert(offsetof(OutputColumn, label) == 0x10);
static_assert(offsetof(OutputColumn, label_length) == 0x20);
static_assert(offsetof(OutputColumn, kind) == 0x2C);
static_assert(offsetof(OutputColumn, char_length) == 0x40);
static_assert(offsetof(OutputColumn, cell_offset) == 0x48);
static_assert(offsetof(OutputColumn, next) == 0x70);

struct OutputRow {
  void* bytes;       // 0x00
  OutputRow* next;   // 0x08
};

struct OutputTable;
using OutputTableQueryFn = int32_t (*)(OutputTable* table, int32_t code, void* result, int64_t zero);
inline constexpr int32_t kTableQueryRowSize = 0;
inline constexpr int32_t kTableQueryIterator = 3;

struct OutputTable {
  int32_t row_storage;       // 0x00 0 a list of rows, 1 rows through an iterator
  int32_t pad04;
  uint8_t pad08[8];
  const char* name;          // 0x10
  int32_t name_length;       // 0x18
  int32_t pad1c;
  const char* label;         // 0x20 NUL-terminated or NULL
  uint8_t pad28[0x10];
  int32_t count;             // 0x38 must be non-zero
  int32_t pad3c;
  OutputColumn* columns;     // 0x40
  OutputRow* rows;           // 0x48
  uint8_t pad50[0x18];
  OutputTableQueryFn* ops;   // 0x68 slot 0 answers queries
};
static_assert(offsetof(OutputTable, name) == 0x10);
static_assert(offsetof(OutputTable, name_length) == 0x18);
static_assert(offsetof(OutputTable, label) == 0x20);
static_assert(offsetof(OutputTable, count) == 0x38);
static_assert(offsetof(OutputTable, columns) == 0x40);
static_assert(offsetof(OutputTable, rows) == 0x48);
static_assert(offsetof(OutputTable, ops) == 0x68);

// A row iterator: its operation table at +0x08 has slot 0 (iterator, code, &result) for the row
// block (code 3) and the row size (code 0), and slot 1 (iterator, block number) giving the number
// of rows in that block.
struct OutputRowIterator;
using IteratorQueryFn = int32_t (*)(OutputRowIterator*, int32_t code, void* result);
using IteratorBlockFn = int64_t (*)(OutputRowIterator*, int64_t block);
struct OutputRowIteratorOps {
  IteratorQueryFn query;
  IteratorBlockFn next_block;
};
struct OutputRowIterator {
  void* reserved0;
  OutputRowIteratorOps* ops;  // 0x08
};
static_assert(offsetof(OutputRowIterator, ops) == 0x08);

}  // namespace zyl
