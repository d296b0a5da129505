// MH3: a one-word state passed through the MurmurHash3 64-bit finaliser at every draw.
#include "rng/fmix.h"
#include "rng/rng_method.h"
#include "rng/seeds.h"

namespace zyl {

namespace {

// fmix64 keeps 0 at 0; a zero state is replaced by this fixed one.
constexpr uint64_t kRepairSeed = 0x9E3779B97F4A7C15ull;

// The new state is also the draw. Each step of fmix64 can be undone, so only 0 maps to 0 and a
// non-zero state never returns 0.
struct Mh3 {
  static uint64_t next64(void* state) {
    uint64_t* s = static_cast<uint64_t*>(state);
    *s = fmix64(*s);
    return *s;
  }
};

void seed(void* state, uint64_t v) { *static_cast<uint64_t*>(state) = v ? v : kRepairSeed; }
int32_t seed_bytes(void* state, const uint8_t* bytes, int64_t length, uint32_t mode) {
  int32_t r = rng_words_seed_bytes(state, 1, bytes, length, mode);
  // Seeds again from the word the helper left, which swaps a zero word for the fixed one; the
  // helper's status is returned unchanged.
  seed(state, *static_cast<uint64_t*>(state));
  return r;
}
uint32_t next_u32(void* state) { return static_cast<uint32_t>(Mh3::next64(state) >> 32); }
uint64_t next_u64(void* state) { return Mh3::next64(state); }
double rng_mh3_uniform(void* state) { return rngconv::u64_open<Mh3>(state); }
int64_t state_size() { return rng_note_state_size("MH3", 8); }
void dump32(void* state, int64_t count) { rng_dump_words32(state, count, 2); }
void dump64(void* state, int64_t count) { rng_dump_words64(state, count, 1); }

}  // namespace

void rng_build_mh3(RngMethod* m, uint64_t) {
  rng_build_begin(m, "MH3", "64-bit Murmur Hash 3", 0x1017, 8, 64, kRngMax64, 0);
  RngSlots& s = m->slots;
  using Seeds = RngSeed64<seed>;
  rng_fill_seeded_slots(s, {&state_size, &dump32, &dump64, &seed_bytes, &Seeds::u32, &Seeds::u64, &Seeds::from_double,
                            &next_u32, &next_u64});
  rngconv::fill_u64<Mh3>(s);
  // Set after fill_u64 so that both slots end up with the same function; uniform_low then copies
  // uniform_default, which must be filled by this point.
  s.uniform = &rng_mh3_uniform;
  s.u64_open = &rng_mh3_uniform;
  s.uniform_low = s.uniform_default;
}

}  // namespace zyl
