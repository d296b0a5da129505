/*
 * Shared groundwork for the generator methods. A builder first has its descriptor cleared and its
 * header written, then fills the slots with its own operations and, where it lacks a service, with
 * the do-nothing ones here. The rest works on behalf of those slots: it prints state words to the
 * environment's log, spreads seed bytes over a state, and turns seeds and stream numbers given as
 * doubles into integer words. States are handled as plain bytes and copied with memcpy, so these
 * helpers need no particular alignment.
 */
#include <cstring>

#include "host/abi/types.h"
#include "host/host_objects.h"
#include "rng/fmix.h"
#include "rng/rng_messages.h"
#include "rng/rng_method.h"
#include "rng/seeds.h"

namespace zyl {

// Seed bytes are copied straight into state words and back out for the dumps; another byte order
// would give other words for the same seed.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "generator states are stored little-endian");

void rng_build_begin(RngMethod* m, const char* name, const char* description, uint32_t flags,
                     uint64_t state_bytes, int32_t output_bits, uint64_t largest_seed, uint64_t largest_stream) {
  // Clears the slots too, so this call has to come before any slot is filled, and slots a builder
  // leaves alone stay null.
  std::memset(m, 0, sizeof *m);
  m->name_capacity = 16;
  m->description_capacity = 64;
  m->flags |= flags;
  size_t n = std::strlen(name);
  // Leaves the last element of both 16-element name arrays at the zero from the memset, which ends
  // the strings.
  if (n > 15) n = 15;
  for (size_t i = 0; i < n; ++i) {
    m->name[i] = name[i];
    m->wide_name[i] = static_cast<unsigned char>(name[i]);
  }
  std::strncpy(m->description, description, 63);
  // A method with an empty description, such as RANUNI, is announced by its name.
  rng_msg_issue(kRngInfo, kRngMsgMethodDescription, m->description[0] ? m->description : m->name);
  m->state_bytes = state_bytes;
  m->state_bits = static_cast<int32_t>(8 * state_bytes);
  m->output_bits = output_bits;
  m->largest_seed = largest_seed;
  m->largest_stream = largest_stream;
}

int64_t rng_note_state_size(const char* name, int64_t bytes) {
  rng_msg_issue(kRngInfo, kRngMsgStateSize, name, static_cast<long long>(bytes));
  return bytes;
}

int32_t rng_return_zero(void*, uint32_t) { return 0; }
int32_t rng_return_zero(void*, uint64_t) { return 0; }
int32_t rng_return_zero(void*, double) { return 0; }

void rng_slots_without_streams(RngSlots& s) {
  s.stream_u32 = &rng_return_zero;
  s.stream_u64 = &rng_return_zero;
  s.stream_double = &rng_return_zero;
  s.substream_u32 = &rng_return_zero;
  s.substream_u64 = &rng_return_zero;
}
void rng_fill_seeded_slots(RngSlots& s, const RngSeededOps& ops) {
  s.state_size = ops.state_size;
  s.dump_state32 = ops.dump_state32;
  s.dump_state64 = ops.dump_state64;
  s.seed_bytes = ops.seed_bytes;
  s.seed_u32 = ops.seed_u32;
  s.seed_u64 = ops.seed_u64;
  s.seed_double = ops.seed_double;
  rng_slots_without_streams(s);
  s.next_u32 = ops.next_u32;
  s.next_u64 = ops.next_u64;
}
void rng_dump_nothing(void*, int64_t) {}
int32_t rng_seed_bytes_nothing(void*, const uint8_t*, int64_t, uint32_t) { return 0; }
int32_t rng_seed_bytes_refused(void*, const uint8_t*, int64_t length, uint32_t) { return length <= 0 ? 0 : -1; }

namespace {

const char16_t* const kLine32[] = {
    u"   %3i: %8x",
    u"   %3i: %8x  %3i: %8x",
    u"   %3i: %8x  %3i: %8x  %3i: %8x",
    u"   %3i: %8x  %3i: %8x  %3i: %8x  %3i: %8x",
};
const char16_t* const kLine64[] = {
    u"   %3i: %16llx",
    u"   %3i: %16llx  %3i: %16llx",
    u"   %3i: %16llx  %3i: %16llx  %3i: %16llx",
    u"   %3i: %16llx  %3i: %16llx  %3i: %16llx  %3i: %16llx",
};

template <class Word>
void dump_words(const void* state, int64_t count, int64_t limit, const char16_t* const* formats) {
  HostLog* log = env_log();
  if (!log) return;
  int64_t n = count < limit ? count : limit;
  const uint8_t* bytes = static_cast<const uint8_t*>(state);
  auto word = [&](int64_t i) {
    Word w;
    std::memcpy(&w, bytes + i * static_cast<int64_t>(sizeof(Word)), sizeof w);
    return w;
  };
  // Six words print as one line of four and one of two; items selects the format with that many
  // index and value pairs.
  for (int64_t i = 0; i < n; i += 4) {
    int64_t items = n - i < 4 ? n - i : 4;
    int j = static_cast<int>(i);
    switch (items) {
      case 1: hlog_print(log, 0, formats[0], 0, j, word(i)); break;
      case 2: hlog_print(log, 0, formats[1], 0, j, word(i), j + 1, word(i + 1)); break;
      case 3: hlog_print(log, 0, formats[2], 0, j, word(i), j + 1, word(i + 1), j + 2, word(i + 2)); break;
      default:
        hlog_print(log, 0, formats[3], 0, j, word(i), j + 1, word(i + 1), j + 2, word(i + 2), j + 3, word(i + 3));
    }
  }
  // The limit is the whole state, so this line appears when the caller asked for less than that.
  if (count < limit) hlog_print(log, 0, u"        Further elements omitted.", 0);
}

}  // namespace

void rng_dump_words32(const void* state, int64_t count, int64_t limit) {
  dump_words<unsigned int>(state, count, limit, kLine32);
}
void rng_dump_words64(const void* state, int64_t count, int64_t limit) {
  dump_words<unsigned long long>(state, count, limit, kLine64);
}

// The result tells how the bytes were used: 0 not at all, 1 copied with the rest of the state
// untouched, 2 enough to fill the state, 3 repeated, 4 extended by mixing.
int32_t rng_words_seed_bytes(void* words, int64_t word_count, const uint8_t* bytes, int64_t length,
                             uint32_t mode) {
  uint8_t* w = static_cast<uint8_t*>(words);
  const int64_t n = 8 * word_count;
  if (length < 1 || !bytes) return 0;
  if (length >= n) {
    std::memcpy(w, bytes, static_cast<size_t>(n));
    return 2;
  }
  // Tested before mode & 1, so repetition wins when both bits are set. The last copy is cut at the
  // end of the state.
  if (mode & 2) {
    for (int64_t i = 0; i < n; i += length)
      std::memcpy(w + i, bytes, static_cast<size_t>(n - i < length ? n - i : length));
    return 3;
  }
  std::memcpy(w, bytes, static_cast<size_t>(length));
  if (mode & 1) return 1;
  if (length < 8) std::memset(w + length, 0, static_cast<size_t>(8 - length));
  // The first k words are the seed itself, and each later word is fmix64 of the word k places
  // before it. With 4 words and 16 bytes, k is 2: word 2 comes from word 0 and word 3 from word 1.
  // Seeds under 8 bytes were zero-padded above, so k = 1 starts from a complete word.
  int64_t k = length / 8 > 1 ? length / 8 : 1;
  for (int64_t j = 0; j < word_count - k; ++j) {
    uint64_t v;
    std::memcpy(&v, w + 8 * j, 8);
    v = fmix64(v);
    std::memcpy(w + 8 * (k + j), &v, 8);
  }
  return 4;
}

int32_t rng_word32_seed_bytes(void* word, const uint8_t* bytes, int64_t length, uint32_t mode) {
  uint8_t* w = static_cast<uint8_t*>(word);
  if (length < 1 || !bytes) return 0;
  if (length >= 4) {
    std::memcpy(w, bytes, 4);
    return 2;
  }
  if (mode & 2) {
    for (int64_t i = 0; i < 4; i += length) std::memcpy(w + i, bytes, static_cast<size_t>(4 - i < length ? 4 - i : length));
    return 3;
  }
  std::memcpy(w, bytes, static_cast<size_t>(length));
  if (mode & 1) return 1;
  std::memset(w + length, 0, static_cast<size_t>(4 - length));
  return 4;
}

bool rng_is_zero_or_missing(double value) { return is_missing(value) || value == 0.0; }

uint64_t rng_seed64_from_double(double seed) {
  if (is_missing(seed) || !(seed > 0.0)) return seed_default64();
  double r = seed_normalize(seed, kRngMax64);
  // 2^64 - 1 has no exact double and rounds to 2^64, which does not fit uint64_t; such a value
  // takes the largest seed instead of an undefined conversion.
  return r >= 18446744073709551616.0 ? kRngMax64 : static_cast<uint64_t>(r);
}

uint32_t rng_seed32_from_double(double seed) {
  if (is_missing(seed) || !(seed > 0.0)) return static_cast<uint32_t>(seed_default31());
  return static_cast<uint32_t>(static_cast<uint64_t>(seed_normalize(seed, kRngMax32)));
}

uint64_t rng_stream64_from_double(double value) {
  if (is_missing(value) || !std::isfinite(value)) return 0;
  // fmod keeps the sign of value, so r lies strictly between -2^64 and 2^64. The branches below
  // keep each conversion within its integer type's range; -1.5 becomes -1 and then 2^64 - 1.
  double r = std::trunc(std::fmod(value, 18446744073709551616.0));
  if (r >= 9223372036854775808.0) return static_cast<uint64_t>(r);
  if (r <= -9223372036854775808.0) return static_cast<uint64_t>(r + 18446744073709551616.0);
  return static_cast<uint64_t>(static_cast<int64_t>(r));
}

uint32_t rng_stream32_from_double(double value) {
  if (is_missing(value) || !std::isfinite(value)) return 0;
  double r = std::trunc(std::fmod(value, 4294967296.0));
  // Goes through int64_t because converting a negative double directly to an unsigned type is
  // undefined; -1 gives 0xFFFFFFFF.
  return static_cast<uint32_t>(static_cast<int64_t>(r));
}

}  // namespace zyl
