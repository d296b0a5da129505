// Streams for the variate tests: real ones set up at a fixed seed, and scripted ones whose uniforms
// come from a list so that each algorithm's arithmetic and order of draws can be pinned.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "numerics/variates.h"
#include "rng/rng_stream.h"

namespace zyl_test {

inline std::unique_ptr<zyl::RngStream> make_stream(double seed, const char* method = "MTHYBRID") {
  auto s = std::make_unique<zyl::RngStream>();
  std::memset(s.get(), 0, sizeof(zyl::RngStream));
  s->requested_name = method;
  s->requested_seed = seed;
  EXPECT_EQ(zyl::rv_stream_setup(s.get()), 0);
  return s;
}

struct Script {
  std::vector<double> values;
  size_t next = 0;
  bool overrun = false;
};

inline double scripted_uniform(void* state) {
  auto* script = static_cast<Script*>(state);
  if (script->next >= script->values.size()) {
    script->overrun = true;
    return 0.25;  // keeps a runaway loop finite while the test reports the overrun
  }
  return script->values[script->next++];
}

// A real stream whose uniform is replaced by a script (caches as after seeding).
class ScriptedStream {
 public:
  ScriptedStream() : stream_(make_stream(12345)) {
    stream_->uniform = scripted_uniform;
    stream_->state = &script_;
  }
  zyl::RngStream* get() { return stream_.get(); }
  zyl::RngStream* operator->() { return stream_.get(); }
  // Replaces the script; the uniforms used so far start again from 0.
  void script(std::vector<double> values) {
    script_.values = std::move(values);
    script_.next = 0;
    script_.overrun = false;
  }
  size_t used() const { return script_.next; }
  bool overrun() const { return script_.overrun; }

 private:
  std::unique_ptr<zyl::RngStream> stream_;
  Script script_;
};

}  // namespace zyl_test
