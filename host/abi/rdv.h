// Records of RDV, the host's output delivery system, as the modules and the host share them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/abi/output_table.h"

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
  void* published_sample; // 0x20 string object RDV fills when a posterior sample is bound
  uint8_t pad28[0x08];
  void* run_context;      // 0x30
  int64_t row_length;     // 0x38
};
static_assert(sizeof(RdvConnection) == 64);
static_assert(offsetof(RdvConnection, manager) == 0x08);
static_assert(offsetof(RdvConnection, data) == 0x10);
static_assert(offsetof(RdvConnection, templ) == 0x18);
static_assert(offsetof(RdvConnection, published_sample) == 0x20);
static_assert(offsetof(RdvConnection, run_context) == 0x30);
static_assert(offsetof(RdvConnection, row_length) == 0x38);

// The tables that rdv_publish_table delivers are the vxtab OutputTables of output_table.h.

}  // namespace zyl
