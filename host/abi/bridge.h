// The supervisor bridge quilbrdg: the record hung at the StepRecord and the request its entry takes.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zyl {

inline constexpr int16_t kBridgeTag = 31365;

struct BridgeOps;

struct SupervisorBridgeRecord {
  int16_t tag;              // 0x00
  uint8_t pad02[6];
  void* image;              // 0x08
  uint8_t pad10[8];
  BridgeOps* ops;           // 0x18
  uint8_t pad20[8];
};
static_assert(sizeof(SupervisorBridgeRecord) == 40);
static_assert(offsetof(SupervisorBridgeRecord, image) == 0x08);
static_assert(offsetof(SupervisorBridgeRecord, ops) == 0x18);

// create (parameter record, name or NULL, name length, &object) -> status; release (&object).
// The parameter record's 32-bit word at +0x08 says what to create: 2 an unnamed memory pool with
// the flags of its first word, 4 an extension by UTF-16 name, 9 the CLASS registration.
using BridgeCreateFn = int32_t (*)(void* params, const char16_t* name, int32_t length, void** object);
using BridgeReleaseFn = int32_t (*)(void** object);
struct BridgeOps {
  BridgeCreateFn create;    // 0x00
  BridgeReleaseFn release;  // 0x08
};
static_assert(offsetof(BridgeOps, release) == 0x08);

inline constexpr int32_t kBridgeCreatePool = 2;
inline constexpr int32_t kBridgeCreateExtension = 4;
inline constexpr int32_t kBridgeCreateClassRegistration = 9;

struct BridgeCreateParams {
  uint32_t flags;           // 0x00
  uint32_t pad04;
  int32_t what;             // 0x08
  int32_t pad0c;
  void* arguments;          // 0x10
  uint8_t pad18[8];
  void* label;              // 0x20
};
static_assert(offsetof(BridgeCreateParams, what) == 0x08);
static_assert(offsetof(BridgeCreateParams, arguments) == 0x10);
static_assert(offsetof(BridgeCreateParams, label) == 0x20);

struct BridgeRequest {
  const char* name;         // 0x00 "ZORVM"
  int32_t name_length;      // 0x08
  int32_t pad0c;
  int64_t zero;             // 0x10
  void* run_context;        // 0x18
  void* entry;              // 0x20
};
static_assert(offsetof(BridgeRequest, name_length) == 0x08);
static_assert(offsetof(BridgeRequest, run_context) == 0x18);
static_assert(offsetof(BridgeRequest, entry) == 0x20);

using BridgeEntryFn = int32_t (*)(SupervisorBridgeRecord* record, BridgeRequest* request);

}  // namespace zyl
