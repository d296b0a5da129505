/*
 * Finds, repairs and derives the numbers that start the generators. The default seeds take the
 * vxbug.RNGSEED setting if it is usable, then an RDRAND value, and the clock last; a 0 from one
 * source means that the next is tried. seed_normalize maps a seed the caller did give into the
 * range a method accepts. sysrandom_publish works on the run's own seed and hands it to the
 * session's macro variables, while seed_derive makes further seeds from a base.
 */
#include "rng/seeds.h"

#include <immintrin.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "host/abi/types.h"
#include "host/binding.h"
#include "host/host_api.h"
#include "host/host_objects.h"
#include "rng/name_values.h"
#include "rng/rng_messages.h"

namespace zyl {

namespace {

constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;
constexpr double kTwo53 = 9007199254740992.0;
constexpr long kClockReads = 10000000;

// Reads the clock until it moves (bounded); *first gets the first reading.
double moved_clock(double* first) {
  double t0 = sys_clock();
  double t = t0;
  // A clock that stands still ends the loop after kClockReads reads with t == t0, so seed_clock31
  // tests the difference before dividing by it.
  for (long i = 0; i < kClockReads && t == t0; ++i) t = sys_clock();
  if (first) *first = t0;
  return t;
}

// A non-negative double as an unsigned 64-bit word, reduced modulo 2^64; NaN and negatives give 0.
uint64_t to_u64_mod(double v) {
  if (!(v >= 0.0)) return 0;
  if (v >= kTwo64) v = std::fmod(v, kTwo64);
  if (!std::isfinite(v)) return 0;
  return static_cast<uint64_t>(v);
}

// The attribute allows the instruction in this function alone. Callers must ask rdrand_available
// first, since a processor without RDRAND would raise an illegal instruction.
__attribute__((target("rdrnd"))) bool try_rdrand32(uint32_t* out) {
  unsigned v = 0;
  for (int i = 0; i < kRdrandTries; ++i)
    if (_rdrand32_step(&v)) {
      *out = v;
      return true;
    }
  return false;
}

__attribute__((target("rdrnd"))) bool try_rdrand64(uint64_t* out) {
  unsigned long long v = 0;
  for (int i = 0; i < kRdrandTries; ++i)
    if (_rdrand64_step(&v)) {
      *out = v;
      return true;
    }
  return false;
}

}  // namespace

double ranuni_step(int32_t* seed) {
  constexpr uint64_t kModulus = 0x7FFFFFFFu;
  // 2^31 is 1 modulo 2^31 - 1, so adding the high part of the product to its low 31 bits reduces
  // it, and one subtraction finishes. Seed 1 becomes 397204094 and returns about 0.18496; seed 0
  // stays 0.
  uint64_t p = static_cast<uint64_t>(static_cast<uint32_t>(*seed)) * 397204094u;
  uint64_t r = (p & kModulus) + (p >> 31);
  if (r >= kModulus) r -= kModulus;
  *seed = static_cast<int32_t>(r);
  return static_cast<double>(r) / 2147483647.0;
}

uint64_t seed_default64() {
  double setting = vxnrdget(u"vxbug.RNGSEED", 0, 0.0);
  // Negative, non-finite and too large settings count as absent.
  if (setting >= 1.0 && setting < kTwo64) {
    if (setting >= kTwo63) setting -= kTwo63;
    uint64_t v = static_cast<uint64_t>(setting);
    if (v != 0) return v;
  }
  uint64_t x = 0;
  if (!(rdrand_available() && (x = rdrand64()) != 0)) {
    double t = moved_clock(nullptr);
    alignas(8) uint8_t block[kSysValue8Bytes] = {};
    sys_value8(block);
    uint64_t v;
    std::memcpy(&v, block + 40, 8);
    uint64_t w = 0;
    HostEnvironment* env = current_environment();
    if (env && env->default_thread_services)
      std::memcpy(&w, reinterpret_cast<const uint8_t*>(env->default_thread_services) + 56, 8);
    x = fmix64(to_u64_mod(1e9 * t) + v + 2 * w + 1);
  }
  // Shifting by 11 leaves at most 53 bits, which a double holds exactly. Values up to 2048 are
  // kept whole, since the shift would turn nearly all of them into 0.
  return x > 2048 ? x >> 11 : x;
}

uint32_t seed_clock31() {
  double t0 = 0.0;
  double t = moved_clock(&t0);
  double v = t - t0 != 0.0 ? (1.0000000000000009 * t) / (t - t0) : t;
  double r = std::fmod(v, 4294967296.0);
  uint32_t result = std::isfinite(r) ? static_cast<uint32_t>(static_cast<int64_t>(r)) : 0;
  return result ? result : 1;
}

int32_t seed_default31() {
  double setting = vxnrdget(u"vxbug.RNGSEED", 0, 0.0);
  if (setting >= 1.0 && setting < kTwo63) {
    uint32_t low = static_cast<uint32_t>(static_cast<int64_t>(setting));
    if (low != 0) return static_cast<int32_t>(low);
  }
  uint32_t a = 0;
  if (rdrand_available()) a = rdrand32();
  if (a == 0) a = seed_clock31();
  a &= 0x7FFFFFFFu;
  // 2^31 - 1 is replaced because it is the modulus of ranuni_step, which would turn it into 0 and
  // stay there.
  if (a == 0x7FFFFFFFu) a = 1;
  return static_cast<int32_t>(a);
}

double seed_normalize(double x, uint64_t limit) {
  if (is_missing(x) || std::isnan(x) || x <= 0.0) return 0.0;
  if (x < kTwo64 && x == std::floor(x) && static_cast<uint64_t>(x) <= limit) return x;
  double d = limit > static_cast<uint64_t>(kTwo53) ? kTwo53 : static_cast<double>(limit);
  int exponent = 0;
  double m = std::isinf(x) ? 0.5 : std::frexp(x, &exponent);
  // frexp drops the exponent and leaves m in [0.5, 1), which is stretched over the range. With
  // limit 2147483647, a request of 1.5 has m = 0.75 and gives floor(0.5 * 2147483645 + 1) =
  // 1073741823; 0.75 gives the same seed.
  double r = std::floor(2.0 * (m - 0.5) * (d - 2.0) + 1.0);
  if (r < 1.0 || r > d)
    rng_msg_issue(kRngError, kRngMsgSeedOutOfRange, x, static_cast<unsigned long long>(d), r);
  return r;
}

int32_t rdrand_available() {
  alignas(8) uint8_t block[kSysCpuInfoBytes] = {};
  sys_cpu_info(block);
  const uint8_t* data;
  std::memcpy(&data, block + 344, sizeof data);
  if (!data) return 0;
  uint32_t first;
  std::memcpy(&first, data, 4);
  return first == 0 && (data[119] & 0x40) != 0;
}

uint32_t rdrand32() {
  uint32_t v = 0;
  return try_rdrand32(&v) ? v : 0;
}

uint64_t rdrand64() {
  uint64_t v = 0;
  return try_rdrand64(&v) ? v : 0;
}

void* session_macro_handle() {
  HostTask* task = zyl_current_task;
  if (!task) return nullptr;
  const auto* chain = static_cast<const TaskChain*>(task->alt_session_chain);
  if (!chain) chain = task->task_chain;
  if (!chain) return nullptr;
  const TaskChain* record = session_record(chain);
  return host_macro_handle(record ? record->session_handle : nullptr);
}

void sysrandom_publish(int32_t* seed, int32_t mode) {
  HostTask* task = zyl_current_task;
  void* handle = (mode == 1 || mode == 2) ? session_macro_handle() : nullptr;
  if (mode == 2) {
    if (task) host_set_macro_number(handle, "SYSRANEND", 9, static_cast<double>(*seed), 70, 0);
    return;
  }
  if (*seed <= 0 || *seed >= 0x7FFFFFFF) {
    double ms;
    if (task) {
      ms = host_clock_ms();
    } else {
      using namespace std::chrono;
      ms = duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
    }
    // The part of the clock below a second becomes the seed: a fraction of 0.25 gives 250000001.
    // The cap covers a product that rounds up to 1e9.
    double s = ms / 1000.0;
    double frac = s - std::floor(s);
    *seed = static_cast<int32_t>(std::floor(frac * 1e9)) + 1;
    if (*seed > 1000000000) *seed = 1000000000;
  }
  if (mode == 1 && task) host_set_macro_number(handle, "SYSRANDOM", 9, static_cast<double>(*seed), 70, 0);
}

int64_t seed_derive(int64_t base, uint64_t kind, uint64_t index) {
  // Two rounds of the finaliser over the three inputs: neighbouring bases, kinds and indices land
  // far apart.
  uint64_t h = fmix64(static_cast<uint64_t>(base) ^ 0x9E3779B97F4A7C15ull);
  h = fmix64(h ^ (kind * 0xD1B54A32D192ED03ull) ^ (index * 0xAEF17502108EF2D9ull));
  // The remainder is 0..2147483645, so adding 1 keeps 0 out of the result.
  return 1 + static_cast<int64_t>(h % 2147483646ull);
}

}  // namespace zyl
