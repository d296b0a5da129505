// The built module as the host loads it: its version export works before binding.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cstring>
#include <vector>

#include "host/abi/image.h"

namespace zyl {
namespace {

TEST(ModuleLibrary, VersionExportWorksBeforeBinding) {
  std::string path = std::string(ZYL_BINARY_DIR) + "/modules/libzorvproc.so";
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto version = reinterpret_cast<VersionFn>(dlsym(handle, "vxvercn1"));
  ASSERT_NE(version, nullptr);
  std::vector<unsigned char> buffer(208 + 16, 0xAB);
  EXPECT_EQ(version(buffer.data()), 0);
  // Exactly 208 bytes are copied.
  for (size_t i = 208; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xAB);
  VersionRecord v;
  std::memcpy(&v, buffer.data(), sizeof v);
  EXPECT_STREQ(v.component, "stat");
  EXPECT_STREQ(v.version_word, "version");
  EXPECT_STREQ(v.separator, "::");
  EXPECT_EQ(std::strncmp(v.hotfix_field, "ZYL_VERSION_HOTFIX_NUMBER=", 26), 0);
  for (uint64_t z : v.zero) EXPECT_EQ(z, 0u);
  EXPECT_NE(dlsym(handle, "mcn_main"), nullptr);
  // Only the binding entries are exported.
  EXPECT_EQ(dlsym(handle, "drv_run_step"), nullptr);
  EXPECT_EQ(dlsym(handle, "zyl_current_task"), nullptr);
  dlclose(handle);
}

}  // namespace
}  // namespace zyl
