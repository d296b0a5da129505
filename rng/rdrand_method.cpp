// RDRAND: every value from the processor's instruction; no state, seed or streams.
#include "rng/rng_method.h"
#include "rng/seeds.h"

namespace zyl {

namespace {

struct Rdrand {
  // Gives 0 where the instruction is unavailable; the open conversions then end after their
  // bounded redraws and return 0.0.
  static uint32_t next32(void*) { return rdrand_available() ? rdrand32() : 0; }
  static uint64_t next64(void*) { return rdrand_available() ? rdrand64() : 0; }
};

uint32_t next_u32(void* s) { return Rdrand::next32(s); }
uint64_t next_u64(void* s) { return Rdrand::next64(s); }
int64_t state_size() { return rng_note_state_size("RDRAND", 0); }

}  // namespace

void rng_build_rdrand(RngMethod* m, uint64_t) {
  rng_build_begin(m, "RDRAND", "Intel RDRAND", 0x3801, 0, 0, 0, 0);
  RngSlots& s = m->slots;
  // rng_return_zero is overloaded, and the field types of RngSeededOps pick the right version for
  // each seed slot.
  rng_fill_seeded_slots(s, {&state_size, &rng_dump_nothing, &rng_dump_nothing, &rng_seed_bytes_nothing, &rng_return_zero,
                            &rng_return_zero, &rng_return_zero, &next_u32, &next_u64});
  rngconv::fill_u32<Rdrand>(s);
  rngconv::fill_u64<Rdrand>(s);
  // Both lines copy slots filled by fill_u64, so they have to follow it.
  s.uniform = s.u64_open;
  s.uniform_low = s.uniform_default;
}

}  // namespace zyl
