// RANUNI: the multiplicative congruential generator x <- 397204094 x mod (2^31 - 1).
#include "rng/rng_method.h"
#include "rng/seeds.h"

namespace zyl {

namespace {

constexpr uint32_t kModulus = 0x7FFFFFFFu;

struct Ranuni {
  static uint32_t next32(void* state) {
    int32_t* x = static_cast<int32_t*>(state);
    ranuni_step(x);
    return static_cast<uint32_t>(*x);
  }
};

// 0 is the step's fixed point, and so is every multiple of the modulus: such seeds are reduced, and a
// reduced 0 is replaced by a default seed (then by 1 should the default be 0 as well).
void seed(void* state, uint32_t v) {
  v %= kModulus;
  if (v == 0) v = static_cast<uint32_t>(seed_default31()) % kModulus;
  if (v == 0) v = 1;
  *static_cast<uint32_t*>(state) = v;
}

using Seeds = RngSeed32<&seed>;

uint32_t next_u32(void* state) { return Ranuni::next32(state); }
uint64_t next_u64(void* state) {
  uint64_t hi = Ranuni::next32(state);
  return (hi << 32) | Ranuni::next32(state);
}
double uniform_native(void* state) { return Ranuni::next32(state) / 2147483647.0; }
int64_t state_size() { return rng_note_state_size("RANUNI", 4); }
void dump32(void* state, int64_t count) { rng_dump_words32(state, count, 1); }
void dump64(void* state, int64_t count) { rng_dump_words64(state, count, 0); }

}  // namespace

void rng_build_ranuni(RngMethod* m, uint64_t) {
  rng_build_begin(m, "RANUNI", "", 0x80A, 4, 31, kRngMax32, 0);
  RngSlots& s = m->slots;
  rng_fill_seeded_slots(s, {&state_size, &dump32, &dump64, &rng_seed_bytes_refused, &Seeds::u32, &Seeds::u64,
                            &Seeds::from_double, &next_u32, &next_u64});
  s.uniform_native = &uniform_native;
  s.uniform = &uniform_native;
  // The state has 31 bits: scaled by 2^-31 the 32-bit family covers (0, 1).
  rngconv::fill_u32<Ranuni, 31>(s);
  s.uniform_low = s.u32_low;
}

}  // namespace zyl
