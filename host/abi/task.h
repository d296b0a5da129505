// The task interface the host hands a procedure module, and the step records behind it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "objects.h"

namespace zyl {

using HostRoutine = void (*)();

struct StepRecord {
  uint8_t head[0x20];
  void* run_context;                 // 0x20
  uint8_t mid[0xA0 - 0x28];
  void* parse_context;               // 0xA0
  void* bridge_record;               // 0xA8
  uint8_t tail[0x10];
};
static_assert(offsetof(StepRecord, run_context) == 0x20);
static_assert(offsetof(StepRecord, parse_context) == 0xA0);
static_assert(offsetof(StepRecord, bridge_record) == 0xA8);

struct StepHolder {
  uint8_t head[0x50];
  StepRecord* step;                  // 0x50
};
static_assert(offsetof(StepHolder, step) == 0x50);

struct TaskChain {
  int64_t first_word;                // 0x000, 1 for a task that runs procedure steps
  uint8_t pad08[0x40];
  StepHolder* holder;                // 0x048
  uint8_t pad50[0x110 - 0x50];
  void* session_handle;              // 0x110
};
static_assert(offsetof(TaskChain, holder) == 0x48);
static_assert(offsetof(TaskChain, session_handle) == 0x110);

// The record that holds a chain's session handle: the chain itself when its first word is 1, else
// the record that word points to.
inline const TaskChain* session_record(const TaskChain* chain) {
  return chain->first_word == 1 ? chain : reinterpret_cast<const TaskChain*>(chain->first_word);
}

struct ProcessorInfo {
  uint8_t head[0x310];
  uint32_t* feature_word;            // 0x310
};
static_assert(offsetof(ProcessorInfo, feature_word) == 0x310);

inline constexpr uint32_t kCpuWideVectors = 0x20u;

struct NlsHandle {
  uint8_t head[0x18];
  void* services;                    // 0x18 non-NULL: the session has its own case and collating services
  uint8_t pad[0x48 - 0x20];
  uint8_t collating;                 // 0x48
};
static_assert(offsetof(NlsHandle, services) == 0x18);
static_assert(offsetof(NlsHandle, collating) == 0x48);

struct HostTask {
  HostRoutine** vector_directory;    // 0x000
  uint8_t* vector_used;              // 0x008
  uint8_t pad010[0x10];
  TaskChain* task_chain;             // 0x020
  HostHeap* task_allocator;          // 0x028
  const uint8_t* upcase_table;       // 0x030
  uint8_t pad038[0x68 - 0x38];
  NlsHandle* nls;                    // 0x068
  uint8_t pad070[0x98 - 0x70];
  HostHeap* task_heap;               // 0x098
  uint8_t pad0a0[0x1C0 - 0xA0];
  void* alt_session_chain;           // 0x1C0
  uint8_t pad1c8[0x1F0 - 0x1C8];
  ProcessorInfo* processor;          // 0x1F0
  uint8_t pad1f8[0x290 - 0x1F8];
  HostEnvironment* environment;      // 0x290
  uint8_t pad298[0x2F8 - 0x298];
  int64_t zero_word;                 // 0x2F8
};
static_assert(offsetof(HostTask, vector_directory) == 0x000);
static_assert(offsetof(HostTask, vector_used) == 0x008);
static_assert(offsetof(HostTask, task_chain) == 0x020);
static_assert(offsetof(HostTask, task_allocator) == 0x028);
static_assert(offsetof(HostTask, upcase_table) == 0x030);
static_assert(offsetof(HostTask, nls) == 0x068);
static_assert(offsetof(HostTask, task_heap) == 0x098);
static_assert(offsetof(HostTask, alt_session_chain) == 0x1C0);
static_assert(offsetof(HostTask, processor) == 0x1F0);
static_assert(offsetof(HostTask, environment) == 0x290);
static_assert(offsetof(HostTask, zero_word) == 0x2F8);

// A run entry that returns without ending its step is ended by the host with the 32-bit code at this
// offset of the run context that StepRecord +0x20 points to.
inline constexpr size_t kRunContextHighestCodeOffset = 0x28;

// Vectors the host directory must cover.
inline constexpr int kHostVectorCount = 512;
inline constexpr int kHostRoutinesPerVector = 512;

}  // namespace zyl
