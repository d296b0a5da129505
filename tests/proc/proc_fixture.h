// The shared procedure code outside any procedure: the module bound to a test task of the stand-in
// host (messages go to its log), a pool, the codes a step would be raised to, and PROC statement
// records made by hand.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "host/abi/grammar.h"
#include "host/binding.h"
#include "platform/host_state.h"
#include "platform/memory.h"
#include "platform/modules.h"
#include "proc/step_codes.h"

namespace zyl::test {

inline void bind_proc_test_task() {
  static HostTask* task = host::new_test_task();
  bind_module(task, nullptr);
}

// The codes raised, in order.
struct RaisedCodes {
  std::vector<int32_t> codes;
  StepCodes step_codes() {
    return {this, [](void* c, int32_t code) { static_cast<RaisedCodes*>(c)->codes.push_back(code); }};
  }
};

// A statement record with `slots` option slots, its flags and slots set by the test; the lists'
// elements live as long as the record.
class StatementBuilder {
 public:
  explicit StatementBuilder(int slots) : slots_(static_cast<size_t>(slots)) {
    std::memset(static_cast<void*>(&record_), 0, sizeof record_);
    std::memcpy(record_.name, "PROC", 4);
    record_.slot_count = slots;
    record_.block = slots_.data();
  }
  StatementRecord* record() { return &record_; }
  StatementBuilder& flag(int n) {
    record_.flags[n / 8] = static_cast<uint8_t>(record_.flags[n / 8] | (0x80 >> (n % 8)));
    return *this;
  }
  StatementBuilder& value(int s, double v) {
    slots_[static_cast<size_t>(s)].given = 1;
    slots_[static_cast<size_t>(s)].set_value(v);
    return *this;
  }
  StatementBuilder& numbers(int s, std::vector<double> v) {
    doubles_.push_back(std::move(v));
    return list(s, kListNumbers, doubles_.back().data(), doubles_.back().size());
  }
  StatementBuilder& ints(int s, std::vector<int32_t> v, uint8_t type = kListPositions) {
    ints_.push_back(std::move(v));
    return list(s, type, ints_.back().data(), ints_.back().size());
  }

 private:
  StatementBuilder& list(int s, uint8_t type, void* elements, size_t n) {
    OptionSlot& o = slots_[static_cast<size_t>(s)];
    o.given = 1;
    o.type = type;
    o.count = static_cast<int32_t>(n);
    o.elements = elements;
    return *this;
  }
  StatementRecord record_;
  std::vector<OptionSlot> slots_;
  std::deque<std::vector<double>> doubles_;
  std::deque<std::vector<int32_t>> ints_;
};

// The log lines since the last clear that hold `text`.
inline int logged(const std::string& text) {
  int n = 0;
  for (const auto& l : host::state().log.lines())
    if (l.find(text) != std::string::npos) ++n;
  return n;
}

inline std::string log_text() {
  std::string s;
  for (const auto& l : host::state().log.lines()) s += l + "\n";
  return s;
}

}  // namespace zyl::test
