/*
 * Turns requests for a method, seed and stream into a generator ready to draw. rng_stream_init has
 * rng_select_method build the method's function table if the requested name changed, then settles
 * seed and stream, and ends in rng_apply_seed, which writes the numbers into the generator state.
 * The order matters, because the width and limits of the chosen method decide how the numbers are
 * checked and which slots receive them. Bad requests do not stop the set-up; the first problem
 * found becomes the returned status.
 */
#include "host/text.h"
#include "rng/rng_stream.h"

#include <cmath>
#include <cstring>

#include "host/abi/types.h"
#include "host/binding.h"
#include "host/host_objects.h"
#include "rng/fmix.h"
#include "rng/name_values.h"
#include "rng/rng_messages.h"
#include "rng/seeds.h"

namespace zyl {

namespace {

struct NameEntry {
  const char16_t* name;
  RngBuilder build;
};

// A null name ends each table and stops the lookup loop. Names are filed by first letter, so one
// placed in another letter's table would not be found.
const NameEntry kGroupF[] = {{u"FRY2X32", rng_build_fry2x32}, {u"FRY2X64", rng_build_fry2x64},
                             {u"FRY4X64", rng_build_fry4x64}, {nullptr, nullptr}};
const NameEntry kGroupH[] = {{u"HARD", rng_build_rdrand}, {u"HARDWARE", rng_build_rdrand}, {nullptr, nullptr}};
const NameEntry kGroupM[] = {{u"MH3", rng_build_mh3},       {u"MT", rng_build_mt64},     {u"MT1998", rng_build_mt1998},
                             {u"MT2002", rng_build_mt32},   {u"MT32", rng_build_mt32},   {u"MT64", rng_build_mt64},
                             {u"MTHYBRID", rng_build_mthybrid}, {nullptr, nullptr}};
const NameEntry kGroupP[] = {{u"PCG", rng_build_pcg64i}, {u"PCG32I", rng_build_pcg32i},
                             {u"PCG64I", rng_build_pcg64i}, {nullptr, nullptr}};
const NameEntry kGroupR[] = {{u"RANUNI", rng_build_ranuni}, {u"RDRAND", rng_build_rdrand}, {nullptr, nullptr}};
const NameEntry kGroupS[] = {{u"SUBKEY32", rng_build_subkey32}, {u"SUBKEY64", rng_build_subkey64},
                             {nullptr, nullptr}};
const NameEntry kGroupT[] = {{u"TF", rng_build_fry4x64},          {u"TF2", rng_build_fry2x64},
                             {u"TF4", rng_build_fry4x64},         {u"THREEFRY", rng_build_fry4x64},
                             {u"THREEFRY2X32", rng_build_fry2x32}, {u"THREEFRY2X64", rng_build_fry2x64},
                             {u"THREEFRY4X64", rng_build_fry4x64}, {u"TRNG", rng_build_rdrand},
                             {nullptr, nullptr}};
const NameEntry kGroupX[] = {{u"XOR64", rng_build_xor64},     {u"XOR128", rng_build_xor128},
                             {u"XOR1024", rng_build_xor1024}, {u"XOR4096", rng_build_xor4096},
                             {u"XORGENS", rng_build_xorgens}, {nullptr, nullptr}};

const NameEntry* group_of(char16_t first) {
  switch (wstr_upcase_unit(first)) {
    case u'F': return kGroupF;
    case u'H': return kGroupH;
    case u'M': return kGroupM;
    case u'P': return kGroupP;
    case u'R': return kGroupR;
    case u'S': return kGroupS;
    case u'T': return kGroupT;
    case u'X': return kGroupX;
    default: return nullptr;
  }
}

bool narrow(const RngMethod* m) { return m->output_bits <= 32; }
bool seedable(const RngMethod* m) { return (m->flags & (kRngSeed32 | kRngSeed64)) != 0; }
bool has_streams(const RngMethod* m) { return (m->flags & (kRngStream32 | kRngStream64)) != 0; }
bool has_substreams(const RngMethod* m) { return (m->flags & (kRngSubstream32 | kRngSubstream64)) != 0; }

// Later problems still issue their messages, but the status keeps naming the first one.
void keep_first(RngStream* s, uint32_t status) {
  if (s->status == 0) s->status = status;
}

}  // namespace

// The result counts UTF-16 units, which after transcoding may differ from the byte count passed
// in. No terminator is added here; the caller does that.
int64_t rng_name_to_utf16(const char* text, char16_t* destination, int64_t count) {
  if (count <= 0) return 0;
  HostEnvironment* env = current_environment();
  EnvTranscodeFn transcode = env ? reinterpret_cast<EnvTranscodeFn>(env->transcoding) : nullptr;
  if (!transcode) {
    // Without a host the names of the method table are plain ASCII.
    for (int64_t i = 0; i < count; ++i) destination[i] = static_cast<unsigned char>(text[i]);
    return count;
  }
  int64_t written = 0;
  // The capacity is in bytes, two for each unit: a 5-byte name offers the host 10 bytes, and 10
  // bytes written come back as 5 units.
  int32_t st = transcode(env, text, count, destination, 2 * count, &written);
  if (st != 0) {
    if (HostLog* log = env->session_log) hlog_report(log, 4, st);
  }
  // Clamping keeps the result within 0..count whatever the host reported, since rng_select_method
  // uses it as the index of the terminator.
  if (written < 0) written = 0;
  if (written > 2 * count) written = 2 * count;
  return written / 2;
}

uint32_t rng_select_method(const void* name, int64_t length, RngMethod* method, uint64_t flags) {
  if (!method) return 0;
  const bool wide = (flags & kRngNameWide) != 0;
  const char16_t* wname = static_cast<const char16_t*>(name);
  const char* bname = static_cast<const char*>(name);
  // A null name counts as blank, whatever length came with it.
  if (!name) length = 0;
  else if (length < 0) length = wide ? txt_wcslen(wname) : static_cast<int64_t>(std::strlen(bname));
  // Going through unsigned char keeps bytes above 0x7F from being sign-extended into units near
  // 0xFFFF.
  auto unit = [&](int64_t i) { return wide ? wname[i] : static_cast<char16_t>(static_cast<unsigned char>(bname[i])); };
  int64_t end = length;
  while (end > 0 && unit(end - 1) == u' ') --end;
  int64_t start = 0;
  while (start < end && unit(start) == u' ') ++start;
  // The buffer holds 16 units, so 15 is the longest name that leaves room for the terminator.
  if (end - start > 15) {
    rng_build_mthybrid(method, flags);
    return kRngStatusBadMethod;
  }
  char16_t requested[16] = {};
  int64_t n = end - start;
  if (n > 0) {
    if (wide) std::memcpy(requested, wname + start, static_cast<size_t>(2 * n));
    else n = rng_name_to_utf16(bname + start, requested, n);
  }
  if (n > 15) n = 15;
  requested[n] = 0;
  std::memcpy(method->wide_name, requested, sizeof requested);
  // A blank request defers to the OSENV.ZYL_RNG_METHOD setting. If that is empty too, MTHYBRID is
  // the plain default and the status is 0, unlike for an unknown name.
  if (n == 0) {
    n = vxnrtget(u"OSENV.ZYL_RNG_METHOD", 0, requested, 15);
    std::memcpy(method->wide_name, requested, sizeof requested);
    if (n <= 0) {
      rng_build_mthybrid(method, flags);
      return 0;
    }
  }
  // Whole names are compared without regard to case, so mt64 finds MT64 but MT does not.
  RngBuilder build = nullptr;
  if (const NameEntry* group = group_of(requested[0]))
    for (; group->name; ++group)
      if (wstr_equal_nocase(requested, static_cast<int32_t>(n), group->name, static_cast<int32_t>(txt_wcslen(group->name)))) {
        build = group->build;
        break;
      }
  if (!build) {
    rng_build_mthybrid(method, flags);
    return kRngStatusBadMethod;
  }
  build(method, flags);
  // state_bytes is known only after the build. A method that keeps no state is taken to draw from
  // RDRAND, so without that instruction the descriptor is built again as MTHYBRID.
  if (method->state_bytes == 0 && !rdrand_available()) {
    rng_build_mthybrid(method, flags);
    return kRngStatusMethodUnavailable;
  }
  return 0;
}

uint32_t rng_stream_init(RngStream* s) {
  if (!s) return kStatusNullPointer;
  s->head_mark = kRngHeadMark;
  s->tail_mark = kRngTailMark;
  s->status = 0;
  if (!s->log) s->log = env_log();
  if (!s->method) s->method = &s->descriptor;
  if (!s->state) s->state = s->generator_state;
  s->state_copies[0] = s->state_copies[1] = s->state;
  RngMethod* m = s->method;

  // The test compares addresses, not text. After a build requested_name points at the descriptor's
  // own name, so equality means nothing new was requested. A null pointer differs as well and
  // leads to the default method.
  if (s->requested_name != static_cast<const void*>(m->name)) {
    const void* remembered = s->requested_name;
    s->requested_name = m->name;
    // Only a named request earns the note on the method; clearing kRngUsingNoted lets it be issued
    // again for the new name.
    if (remembered) {
      s->flags |= kRngNameRequested;
      s->flags &= ~kRngUsingNoted;
    }
    s->initialised = 0;
    s->status = rng_select_method(remembered, -1, m, s->flags);
    s->requested_name = m->name;  // the builder rewrote the record the pointer names
    s->uniform = m->slots.uniform;
    s->state_bytes = m->slots.state_size();
    std::memcpy(s->wide_method_name, m->wide_name, sizeof s->wide_method_name);
  }

  // Seed.
  if (is_missing(s->requested_seed)) s->requested_seed = 0.0;
  if (seedable(m)) {
    // A request of 0 leaves s->seed as the caller set it. A negative or NaN request maps to 0 and
    // so ends in a default seed without a message.
    if (s->requested_seed != 0.0) {
      double mapped = seed_normalize(s->requested_seed, m->largest_seed);
      s->seed = mapped >= 18446744073709551616.0 ? kRngMax64 : static_cast<uint64_t>(mapped);
      // The message appears only if the seed in use differs from the request, as when 1.5 is
      // mapped to a whole number.
      if (s->seed != 0 && static_cast<double>(s->seed) != s->requested_seed)
        rng_msg_issue(kRngWarning, kRngMsgSeedChanged, s->requested_seed,
                      static_cast<unsigned long long>(m->largest_seed), s->wide_method_name,
                      static_cast<unsigned long long>(s->seed), static_cast<unsigned long long>(s->seed));
    }
    // seed_default31 can return a negative int32_t. The cast to uint32_t stops sign extension, so
    // -1 becomes 4294967295 and not 2^64 - 1.
    if (s->seed == 0)
      s->seed = narrow(m) ? static_cast<uint32_t>(seed_default31()) : seed_default64();
  } else if (s->requested_seed != 0.0 || s->seed != 0) {
    keep_first(s, kRngStatusNotSeedable);
    double shown = s->requested_seed != 0.0 ? s->requested_seed : static_cast<double>(s->seed);
    rng_msg_issue(kRngWarning, kRngMsgSeedIgnored, shown, s->wide_method_name);
  }

  // Stream: the request is only validated; the generator gets the stream field.
  if (is_missing(s->requested_stream)) s->requested_stream = 0.0;
  const double req = s->requested_stream;
  if (has_streams(m)) {
    // The request must be a whole number from 0 to largest_stream, so -1, 2.5 and NaN are refused.
    // Initialisation still runs on to rng_apply_seed, so the caller learns of it from the status
    // and the message.
    if (std::isnan(req) || req < 0.0 || req > static_cast<double>(m->largest_stream) || req != std::floor(req)) {
      keep_first(s, kRngStatusBadStream);
      rng_msg_issue(kRngError, kRngMsgStreamInvalid, req, static_cast<unsigned long long>(m->largest_stream),
                    s->wide_method_name);
    } else if (s->stream > m->largest_stream) {
      keep_first(s, kRngStatusBadStream);
      rng_msg_issue(kRngError, kRngMsgStreamTooLarge, static_cast<unsigned long long>(s->stream),
                    static_cast<unsigned long long>(m->largest_stream), s->wide_method_name);
    }
  } else if (req != 0.0 || s->stream != 0) {
    keep_first(s, kRngStatusNoStreams);
    double shown = req != 0.0 ? req : static_cast<double>(s->stream);
    rng_msg_issue(kRngWarning, kRngMsgStreamIgnored, shown, s->wide_method_name);
  }

  // The note on the method in use, once per requested change of method.
  if ((s->flags & kRngNameRequested) && !(s->flags & kRngUsingNoted)) {
    s->flags |= kRngUsingNoted;
    const char* shown = (m->flags & kRngHasDescription) ? m->description : m->name;
    auto seed = static_cast<unsigned long long>(s->seed);
    auto stream = static_cast<unsigned long long>(s->stream);
    // A non-zero stream brings the seed into the text even if the seed is 0.
    if (s->stream == 0 && s->seed == 0) rng_msg_issue(kRngNote, kRngMsgUsing, shown);
    else if (s->stream == 0) rng_msg_issue(kRngNote, kRngMsgUsingSeed, shown, seed, seed);
    else rng_msg_issue(kRngNote, kRngMsgUsingSeedStream, shown, seed, seed, stream, stream);
  }

  rng_apply_seed(s);

  s->seed_used = s->seed;
  s->hashed_seed = m->output_bits > 32 ? static_cast<uint32_t>(fmix64(s->seed))
                                       : fmix32(static_cast<uint32_t>(s->seed));
  return s->status;
}

// Can also be called alone to restart a stream from its current fields. It does not clear the
// status, so an earlier problem stays visible in the result.
uint32_t rng_apply_seed(RngStream* s) {
  if (!s) return kStatusNullPointer;
  if (!s->method) s->method = &s->descriptor;
  if (!s->state) s->state = s->generator_state;
  RngMethod* m = s->method;
  const RngSlots& slot = m->slots;
  if (!slot.uniform) return kStatusNullPointer;  // no method was ever built into the descriptor
  void* st = s->state;
  const bool is_narrow = narrow(m);
  // Seeding goes first because it can rewrite the whole generator state; the Threefry seed, for
  // one, resets the key words that the stream number is then XORed into.
  if (seedable(m)) {
    if (is_narrow) slot.seed_u32(st, static_cast<uint32_t>(s->seed));
    else slot.seed_u64(st, s->seed);
  }
  if (has_substreams(m)) {
    // A substream wider than the slot would alias a smaller one.
    if (is_narrow && s->substream > kRngMax32) {
      keep_first(s, kRngStatusBadStream);
      rng_msg_issue(kRngError, kRngMsgStreamTooLarge, static_cast<unsigned long long>(s->substream),
                    static_cast<unsigned long long>(kRngMax32), m->wide_name);
    }
    if (is_narrow) slot.substream_u32(st, static_cast<uint32_t>(s->substream));
    else slot.substream_u64(st, s->substream);
    if (has_streams(m)) {
      if (is_narrow) slot.stream_u32(st, static_cast<uint32_t>(s->stream));
      else slot.stream_u64(st, s->stream);
    }
  } else if (has_streams(m)) {
    // One key carries both numbers; each must stay inside its own bits or two pairs share a key.
    const int shift = is_narrow ? 21 : 43;
    // The key splits into 10 + 21 bits for narrow methods and 20 + 43 for wide ones. Without the
    // limits, substream 2097152 of stream 0 would give the same narrow key as substream 0 of
    // stream 1.
    const uint64_t stream_limit = is_narrow ? 1023 : 1048575;
    const uint64_t substream_limit = (1ull << shift) - 1;
    if (s->stream > stream_limit) {
      keep_first(s, kRngStatusBadStream);
      rng_msg_issue(kRngError, kRngMsgStreamTooLarge, static_cast<unsigned long long>(s->stream),
                    static_cast<unsigned long long>(stream_limit), m->wide_name);
    }
    if (s->substream > substream_limit) {
      keep_first(s, kRngStatusBadStream);
      rng_msg_issue(kRngError, kRngMsgStreamTooLarge, static_cast<unsigned long long>(s->substream),
                    static_cast<unsigned long long>(substream_limit), m->wide_name);
    }
    // For a narrow method, stream 3 and substream 5 give 3 * 2097152 + 5 = 6291461.
    uint64_t key = (s->stream << shift) | s->substream;
    if (is_narrow) slot.stream_u32(st, static_cast<uint32_t>(key));
    else slot.stream_u64(st, key);
  }
  constexpr double kMinusPi = -3.141592653589793;
  // Minus pi in the first slot, together with the negative trial count, marks the gamma, binomial
  // and Poisson caches as empty.
  s->gamma_cache[0] = kMinusPi;
  s->binomial_cache[0] = kMinusPi;
  s->poisson_cache[0] = kMinusPi;
  s->binomial_trials = -2147483647;
  s->binomial_flag = 0;
  // Dropping the held normal value keeps a draw from before the reseeding out of the new sequence.
  s->normal_pair_flag = 0;
  s->initialised = 1;
  return s->status;
}

}  // namespace zyl
