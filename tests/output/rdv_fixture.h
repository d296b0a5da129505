// Tests of tables written straight to RDV: a module bound to a test task, an RDV connection with
// its manager open, a trace file, and the traced calls in a compact form the tests compare.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/abi/rdv.h"
#include "host/binding.h"
#include "host/host_api.h"
#include "host/rdv.h"
#include "platform/host_state.h"
#include "platform/memory.h"
#include "platform/modules.h"
#include "platform/rdv.h"

namespace zyl::test {

// Each traced call as "object method: tag tag ...".
inline std::vector<std::string> trace_calls(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  std::string line;
  // The number (or the quoted text) that follows key.
  auto after = [](const std::string& text, size_t at) {
    size_t end = at;
    while (end < text.size() && text[end] != ',' && text[end] != '"' && text[end] != '}') ++end;
    return text.substr(at, end - at);
  };
  while (std::getline(in, line)) {
    const size_t object = line.find("\"object\":\"");
    const size_t method = line.find("\"method\":");
    if (object == std::string::npos || method == std::string::npos) continue;
    std::string c = after(line, object + 10) + " " + after(line, method + 9) + ":";
    for (size_t at = line.find("\"tag\":"); at != std::string::npos; at = line.find("\"tag\":", at + 1))
      c += " " + after(line, at + 6);
    out.push_back(c);
  }
  return out;
}

// The module bound to one test task for the whole program (a task made per suite would be lost at
// the next binding).
inline void bind_test_task() {
  static HostTask* task = host::new_test_task();
  bind_module(task, nullptr);
}

class RdvFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { bind_test_task(); }
  void SetUp() override {
    host::state().log.set_echo(false);
    ASSERT_EQ(host_rdv_connect(&conn_, 0), 0);
    RdvAttribute open[3] = {rdv_text(143, "rdv", 3), rdv_text(146, "manager", 7), rdv_handle(144, nullptr)};
    ASSERT_EQ(rdv_invoke(conn_.root, nullptr, RDV_OPEN, 3, open), 0);
    conn_.manager = static_cast<RdvObject*>(open[2].value.ptr);
    pool_ = host::create_pool(0, "test");
    trace_ = (std::filesystem::temp_directory_path() / ("zyl-rdv-" + std::to_string(::getpid()) + ".trace")).string();
  }
  void TearDown() override {
    pool_->destroy(pool_);
    host::release_step_rdv();
    std::filesystem::remove(trace_);
  }
  RdvConnection conn_{};
  MemoryPool* pool_ = nullptr;
  std::string trace_;
};

}  // namespace zyl::test
