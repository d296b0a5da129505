// The 208-byte version record that every module of the system carries and copies out.
#pragma once
#include "abi/image.h"
#include "build_stamp.h"

#ifndef ZYL_BUILD_EPOCH
#define ZYL_BUILD_EPOCH 0
#endif
#ifndef ZYL_BUILD_STAMP
#define ZYL_BUILD_STAMP "Thu Jan 01 00:00:00 UTC 1970"
#endif

namespace zyl {

// Writable so that a tool can overwrite the blanks in the shipped file.
inline char g_hotfix_field[] = "ZYL_VERSION_HOTFIX_NUMBER=                                       ";
inline char g_image_description[] = "VERCON_IMAGE_DESCRIPTION=                                        ";
static_assert(sizeof(g_hotfix_field) == 66 && sizeof(g_image_description) == 66);

inline constexpr char kHostRelease[] = "Z1.0";
inline constexpr char kHostReleaseFull[] = "Z1.00.00M0P121626";
inline constexpr char kPlatformText[] = "LIN64";

constexpr VersionRecord make_version_record(const char* component) {
  return VersionRecord{
      kHostRelease, "zyl/build/release", "", static_cast<int64_t>(ZYL_BUILD_EPOCH), component,
      "ZYLID-0001-core", "stat", "ZYLID-0002-stat", "", "version", "::", "", g_hotfix_field,
      "ZYLID-0003-image", g_image_description, kPlatformText, ZYL_BUILD_STAMP,
      {0, 0, 0, 0, 0, 0, 0, 0, 0}};
}

}  // namespace zyl
