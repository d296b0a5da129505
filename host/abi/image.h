// Records the host reads when it binds a module.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zyl {

inline constexpr uint32_t kImageMagic = 0xB0BDEBED;
inline constexpr char kImageEyeCatcher[] = "ZYL_Image_Information=";

struct VersionRecord {
  const char* host_release;          // 0x00
  const char* build_tree;            // 0x08
  const char* empty1;                // 0x10
  int64_t build_time;                // 0x18
  const char* component;             // 0x20
  const char* ident1;                // 0x28
  const char* component2;            // 0x30
  const char* ident2;                // 0x38
  const char* empty2;                // 0x40
  const char* version_word;          // 0x48
  const char* separator;             // 0x50
  const char* empty3;                // 0x58
  char* hotfix_field;                // 0x60
  const char* ident3;                // 0x68
  char* image_description;           // 0x70
  const char* platform;              // 0x78
  const char* build_stamp;           // 0x80
  uint64_t zero[9];                  // 0x88
};
static_assert(sizeof(VersionRecord) == 208);
static_assert(offsetof(VersionRecord, build_time) == 0x18);
static_assert(offsetof(VersionRecord, component) == 0x20);
static_assert(offsetof(VersionRecord, version_word) == 0x48);
static_assert(offsetof(VersionRecord, hotfix_field) == 0x60);
static_assert(offsetof(VersionRecord, image_description) == 0x70);
static_assert(offsetof(VersionRecord, platform) == 0x78);
static_assert(offsetof(VersionRecord, build_stamp) == 0x80);
static_assert(offsetof(VersionRecord, zero) == 0x88);

struct ModuleDescriptor {
  int16_t zero;                      // 0x00
  int16_t minus_one;                 // 0x02
  int32_t size_a;                    // 0x04 1024
  int32_t size_b;                    // 0x08 1024
  char name[12];                     // 0x0C
  void (*run_entry)();               // 0x18
  int32_t w3;                        // 0x20 3
  int32_t w9683;                     // 0x24 9683
  int32_t build_word;                // 0x28
  int32_t w15;                       // 0x2C 15
};
static_assert(sizeof(ModuleDescriptor) == 48);
static_assert(offsetof(ModuleDescriptor, name) == 0x0C);
static_assert(offsetof(ModuleDescriptor, run_entry) == 0x18);
static_assert(offsetof(ModuleDescriptor, build_word) == 0x28);
static_assert(offsetof(ModuleDescriptor, w15) == 0x2C);

struct ImageInformationRecord {
  char eye_catcher[24];              // 0x00
  uint32_t magic;                    // 0x18
  int32_t eight;                     // 0x1C
  char short_release[6];             // 0x20
  char full_release[20];             // 0x26
  char build_date[30];               // 0x3A
  const ModuleDescriptor* const* module_list;  // 0x58
  const char* notice;                // 0x60
  char level[8];                     // 0x68
  const ModuleDescriptor* modules[2];  // 0x70
  VersionRecord version;             // 0x80
};
static_assert(offsetof(ImageInformationRecord, magic) == 0x18);
static_assert(offsetof(ImageInformationRecord, eight) == 0x1C);
static_assert(offsetof(ImageInformationRecord, short_release) == 0x20);
static_assert(offsetof(ImageInformationRecord, full_release) == 0x26);
static_assert(offsetof(ImageInformationRecord, build_date) == 0x3A);
static_assert(offsetof(ImageInformationRecord, module_list) == 0x58);
static_assert(offsetof(ImageInformationRecord, notice) == 0x60);
static_assert(offsetof(ImageInformationRecord, level) == 0x68);
static_assert(offsetof(ImageInformationRecord, modules) == 0x70);
static_assert(offsetof(ImageInformationRecord, version) == 0x80);
static_assert(sizeof(ImageInformationRecord) == 0x150);

// The block that precedes the image record in a module's data; nothing reads it.
struct ImagePrefixBlock {
  void (*hook)();
  int16_t values[4];
  uint8_t zero[16];
};
static_assert(sizeof(ImagePrefixBlock) == 32);

// Layout in which a module keeps the prefix block directly before its image record.
struct ModuleImage {
  ImagePrefixBlock prefix;
  ImageInformationRecord record;
};
static_assert(offsetof(ModuleImage, record) == 32);

struct HostTask;
using McnMainFn = const ImageInformationRecord* (*)(HostTask* task, void* binding);
using VersionFn = int (*)(void* buffer);

}  // namespace zyl
