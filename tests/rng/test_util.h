// Helpers shared by the random number library's tests.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "rng/rng_method.h"

namespace zyl::test {

// Reads one unsigned integer per line from tests/rng/data/<name>, skipping '#' lines.
inline std::vector<uint64_t> read_values(const std::string& name) {
  std::string path = ZYL_TEST_DATA;
  path += "/rng/data/";
  path += name;
  std::ifstream in(path);
  std::vector<uint64_t> v;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') v.push_back(std::strtoull(line.c_str(), nullptr, 10));
  return v;
}

// A method built into its own descriptor, with a zero-filled state area.
struct Gen {
  RngMethod m{};
  alignas(16) uint8_t state[2512]{};
  explicit Gen(RngBuilder build) { build(&m, 0); }
  void* st() { return state; }
  uint64_t next64() { return m.slots.next_u64(state); }
  uint32_t next32() { return m.slots.next_u32(state); }
};

}  // namespace zyl::test
