// What the data-set tests share: a fresh folder removed with the object, library WORK assigned to a
// folder, and a double's bits.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dataset.h"

namespace zyl::host::test {

// Comparing the copied bits tells -0.0 from 0.0 and one NaN payload from another, which == on
// doubles cannot do.
inline uint64_t bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zyl_ds_XXXXXX").string();
    // mkdtemp replaces the six X's inside tmpl's own buffer, so tmpl holds the real folder name
    // once the call succeeds.
    char* p = ::mkdtemp(tmpl.data());
    EXPECT_NE(p, nullptr);
    path = tmpl;
  }
  ~TempDir() {
    // With an error code, remove_all reports a failed removal there instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path / name, std::ios::binary) << text;
  }
  std::string read(const std::string& name) const {
    std::ifstream f(path / name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> r;
    for (auto& e : std::filesystem::directory_iterator(path)) r.push_back(e.path().filename().string());
    // directory_iterator promises no order, so sorting lets a test compare the names with a fixed
    // list.
    std::sort(r.begin(), r.end());
    return r;
  }
};

inline Libraries work_at(const std::filesystem::path& dir) {
  Libraries libs;
  EXPECT_TRUE(libs.assign("WORK", dir.string()).ok());
  return libs;
}

}  // namespace zyl::host::test
