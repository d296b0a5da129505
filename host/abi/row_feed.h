// Host records that the levelization feed walks when it hands input rows to the levelization
// extension: the 80-byte input cursor, the data set object behind it, a variable reader and the
// request record of the alternative access mode.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zyl {

struct InputCursor;

// The data set object that an input cursor's first word leads to.
struct DataSetObject {
  uint8_t head[0x18];
  void** ops;                         // 0x18: slot 0 next row (cursor) -> status
  void* current_row;                  // 0x20
  int32_t status;                     // 0x28
  int32_t pad2c;
  void* row;                          // 0x30: the row after host_ds_next_row
  uint8_t pad38[0x44 - 0x38];
  uint32_t flags;                     // 0x44: kDataSetHostRows, kDataSetError
  int64_t rows_read;                  // 0x48
};
static_assert(offsetof(DataSetObject, ops) == 0x18);
static_assert(offsetof(DataSetObject, current_row) == 0x20);
static_assert(offsetof(DataSetObject, status) == 0x28);
static_assert(offsetof(DataSetObject, row) == 0x30);
static_assert(offsetof(DataSetObject, flags) == 0x44);
static_assert(offsetof(DataSetObject, rows_read) == 0x48);

inline constexpr uint32_t kDataSetHostRows = 0x01;  // rows come through host_ds_next_row
inline constexpr uint32_t kDataSetError = 0x02;
using DataSetNextRowFn = int32_t (*)(InputCursor* cursor);

// The data set's next-row operation, slot 0 of its operation table.
inline DataSetNextRowFn data_set_next_row(const DataSetObject* d) {
  return reinterpret_cast<DataSetNextRowFn>(d->ops[0]);
}

struct InputCursor {
  DataSetObject* data_set;            // 0x00
  uint8_t pad08[0x10];
  void* row;                          // 0x18: set by the data set's next-row operation
  uint8_t pad20[0x0C];
  uint32_t flags;                     // 0x2C: kCursorReading
  int32_t request;                    // 0x30
  uint8_t pad34[80 - 0x34];
};
static_assert(sizeof(InputCursor) == 80);
static_assert(offsetof(InputCursor, row) == 0x18);
static_assert(offsetof(InputCursor, flags) == 0x2C);
static_assert(offsetof(InputCursor, request) == 0x30);

inline constexpr uint32_t kCursorReading = 0x40;
inline constexpr int32_t kRequestRestart = 1;
inline constexpr int32_t kRequestNextRow = 11;

// A host variable reader, as far as the feed looks into it.
struct VariableReader {
  uint8_t head[0x10];
  void* source;                       // 0x10: its +0x20 is the source's copy routine, or NULL
  void* pad18;
  void* copier;                       // 0x20: an object whose first word is the copy call
  void* routine;                      // 0x28
  void* destination;                  // 0x30
  uint8_t pad38[8];
  uint32_t flags;                     // 0x40: kReaderOwnCopy
};
static_assert(offsetof(VariableReader, source) == 0x10);
static_assert(offsetof(VariableReader, copier) == 0x20);
static_assert(offsetof(VariableReader, routine) == 0x28);
static_assert(offsetof(VariableReader, destination) == 0x30);
static_assert(offsetof(VariableReader, flags) == 0x40);

inline constexpr uint32_t kReaderOwnCopy = 0x01;
inline constexpr size_t kSourceCopyRoutine = 0x20;
using ReaderCopyFn = void (*)(void* copier);

// The typed view of a reader's source: its copy routine, or NULL.
struct VariableSource {
  uint8_t head[0x20];
  void* copy_routine;                 // 0x20
};
static_assert(offsetof(VariableSource, copy_routine) == kSourceCopyRoutine);
inline void* source_copy_routine(const void* source) {
  return source ? static_cast<const VariableSource*>(source)->copy_routine : nullptr;
}

// Request record of the alternative access mode (used while the output pass re-reads the input).
struct RowRequest {
  void* data_set;                     // 0x00
  uint8_t pad08[0x28];
  int32_t request;                    // 0x30
  uint8_t pad34[0x40 - 0x34];
};
static_assert(offsetof(RowRequest, request) == 0x30);

}  // namespace zyl
