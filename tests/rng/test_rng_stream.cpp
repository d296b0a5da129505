/*
 * Checks the records that describe the methods, the choice of a method by name, and the setting up
 * of a whole stream. Initialisation turns requests for a name, seed and stream into a built method
 * and a seeded state inside the stream, and returns a status. The tests start from a zeroed
 * stream, fill in some requests, initialise, and then compare fields, messages and draws. Repeated
 * calls on one stream matter too, since the note on the method depends on what the stream held
 * before.
 */
#include <gtest/gtest.h>

#include "rng/cpu_rdrand.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "fake_host.h"
#include "host/abi/types.h"
#include "rng/fmix.h"
#include "rng/rng_messages.h"
#include "rng/rng_stream.h"
#include "test_util.h"

using namespace zyl;
using zyl::test::FakeHost;

namespace {

// The expected record of one method. state_bytes is what the record declares as generator state,
// while state_size is the full storage that the slot reports, including such things as keys,
// indexes or buffered output. A largest_stream of 0 means that the method has no streams.
struct Descriptor {
  RngBuilder build;
  const char* name;
  const char* description;
  int32_t output_bits;
  uint32_t flags;
  uint64_t largest_seed;
  uint64_t largest_stream;
  uint64_t state_bytes;
  int64_t state_size;
};

constexpr uint64_t k32 = 0xFFFFFFFFull, k64 = ~0ull;
// The empty description of RANUNI is intended: its notes show the name instead. The PCG methods
// lose one bit of stream range because the increment is twice the stream number plus one.
const Descriptor kMethods[] = {
    {rng_build_xor64, "XOR64", "64-bit XORSHIFT64*", 64, 0x1017, k64, 0, 8, 8},
    {rng_build_xor128, "XOR128", "64-bit XORSHIFT128+", 64, 0x1017, k64, 0, 16, 16},
    {rng_build_xor1024, "XOR1024", "64-bit XORSHIFT1024*", 64, 0x1017, k64, 0, 128, 136},
    {rng_build_xor4096, "XOR4096", "64-bit XORSHIFT4096*", 64, 0x1017, k64, 0, 512, 520},
    {rng_build_xorgens, "XORGENS", "64-bit XORGENS*", 64, 0x1013, k64, 0, 520, 528},
    {rng_build_fry2x64, "FRY2X64", "64-bit Random123 2x64-bit Threefry", 64, 0x1557, k64, k64, 16, 56},
    {rng_build_fry2x32, "FRY2X32", "32-bit Random123 2x32-bit Threefry", 32, 0xAAF, k32, k32, 8, 28},
    {rng_build_fry4x64, "FRY4X64", "64-bit Random123 4x64-bit Threefry", 64, 0x1557, k64, k64, 32, 104},
    {rng_build_rdrand, "RDRAND", "Intel RDRAND", 0, 0x3801, 0, 0, 0, 0},
    {rng_build_subkey32, "SUBKEY32", "32-bit Subtract Key", 32, 0x82F, k32, k32, 4, 8},
    {rng_build_subkey64, "SUBKEY64", "64-bit Subtract Key", 64, 0x1057, k64, k64, 8, 16},
    {rng_build_ranuni, "RANUNI", "", 31, 0x80A, k32, 0, 4, 4},
    {rng_build_pcg64i, "PCG64I", "64-bit PCG64i", 64, 0x1057, k64, 0x7FFFFFFFFFFFFFFFull, 8, 16},
    {rng_build_pcg32i, "PCG32I", "32-bit PCG32i", 32, 0x82F, k32, 0x7FFFFFFFull, 4, 8},
    {rng_build_mh3, "MH3", "64-bit Murmur Hash 3", 64, 0x1017, k64, 0, 8, 8},
    {rng_build_mt64, "MT64", "64-bit Mersenne Twister", 64, 0x1157, k64, k64, 2496, 2504},
    {rng_build_mt1998, "MT1998", "1998 32-bit Mersenne Twister", 32, 0x28AF, k32, k32, 2496, 2500},
    {rng_build_mt32, "MT32", "2002 32-bit Mersenne Twister", 32, 0x28AF, k32, k32, 2496, 2500},
    {rng_build_mthybrid, "MTHYBRID", "Hybrid 1998/2002 32-bit Mersenne Twister", 32, 0x28AF, k32, k32, 2496, 2500},
};

// Returns a zeroed stream owned by the caller. Zero fields stand for no request, so they must be
// set before initialisation. Afterwards the stream holds pointers into itself, for its method and
// state, so it has to stay at one address and cannot be copied byte by byte.
std::unique_ptr<RngStream> fresh() {
  auto s = std::make_unique<RngStream>();
  std::memset(s.get(), 0, sizeof(RngStream));
  return s;
}

// Draws through the stream's own function and state, as a user of the stream would, and so moves
// the generator on by n uniforms.
std::vector<double> uniforms(RngStream* s, int n) {
  std::vector<double> v;
  for (int i = 0; i < n; ++i) v.push_back(s->uniform(s->state));
  return v;
}

}  // namespace

TEST(RngMethodDescriptor, EveryMethod) {
  FakeHost h;
  h.set_text("OSENV.ZYL_RNG_MESSAGES", "ALL");
  for (const Descriptor& d : kMethods) {
    RngMethod m;
    std::memset(&m, 0x5A, sizeof m);  // a rebuilt record keeps nothing of what was there
    h.clear_log();
    d.build(&m, 0);
    EXPECT_STREQ(m.name, d.name);
    EXPECT_EQ(zyl::test::u8(m.wide_name), d.name);
    EXPECT_STREQ(m.description, d.description);
    EXPECT_EQ(m.name_capacity, 16);
    EXPECT_EQ(m.description_capacity, 64);
    EXPECT_EQ(m.output_bits, d.output_bits) << d.name;
    EXPECT_EQ(m.flags, d.flags) << d.name;
    EXPECT_EQ(m.largest_seed, d.largest_seed) << d.name;
    EXPECT_EQ(m.largest_stream, d.largest_stream) << d.name;
    EXPECT_EQ(m.state_bytes, d.state_bytes) << d.name;
    EXPECT_EQ(m.state_bits, static_cast<int32_t>(8 * d.state_bytes)) << d.name;
    // The record was filled with 0x5A beforehand, so a null here shows that the builder clears
    // slots it does not use.
    EXPECT_EQ(m.slots.slot19, nullptr);
    auto notes = h.reports(kRngMsgMethodDescription);
    ASSERT_EQ(notes.size(), 1u) << d.name;
    EXPECT_EQ(notes[0].args[0], d.description[0] ? d.description : d.name);
    // The call itself writes the state size note, so the log has to be read after it.
    EXPECT_EQ(m.slots.state_size(), d.state_size) << d.name;
    auto size = h.reports(kRngMsgStateSize);
    ASSERT_EQ(size.size(), 1u);
    EXPECT_EQ(size[0].args, (std::vector<std::string>{d.name, std::to_string(d.state_size)}));
    // Slots every method fills, and the conversion families its native widths call for.
    for (auto p : {reinterpret_cast<void*>(m.slots.state_size), reinterpret_cast<void*>(m.slots.next_u32),
                   reinterpret_cast<void*>(m.slots.next_u64), reinterpret_cast<void*>(m.slots.uniform),
                   reinterpret_cast<void*>(m.slots.uniform_low), reinterpret_cast<void*>(m.slots.seed_u32),
                   reinterpret_cast<void*>(m.slots.stream_double), reinterpret_cast<void*>(m.slots.dump_state32)})
      EXPECT_NE(p, nullptr) << d.name;
    // The flags and the slots must agree in both directions: a flag without its function would
    // send a caller through a null pointer, and a function without its flag would go unused.
    EXPECT_EQ(m.slots.u32_closed != nullptr, (d.flags & kRngNative32) != 0) << d.name;
    EXPECT_EQ(m.slots.uniform_full != nullptr, (d.flags & kRngNative64) != 0) << d.name;
    EXPECT_EQ(m.slots.seek_u32 != nullptr, (d.flags & kRngSeek32) != 0) << d.name;
    EXPECT_EQ(m.slots.seek_u64 != nullptr, (d.flags & kRngSeek64) != 0) << d.name;
  }
}

// A name as a user might type it, the method it should select and the status returned.
struct SelectCase {
  const char* name;
  const char* method;
  uint32_t status;
};

// Blanks around the name and the case of its letters are ignored, but a blank inside it is not. An
// unknown name still leaves a usable record, that of MTHYBRID, and the status tells the caller
// about the replacement. The name of 16 letters is as long as the whole name capacity, with no
// room for a terminator.
TEST(RngSelect, NamesAndAliases) {
  FakeHost h;
  const SelectCase cases[] = {
      {"  mt  ", "MT64", 0},         {"Mt", "MT64", 0},           {"MT2002", "MT32", 0},
      {"mthybrid", "MTHYBRID", 0},   {"MERSENNE", "MTHYBRID", kRngStatusBadMethod},
      {"ABCDEFGHIJKLMNOP", "MTHYBRID", kRngStatusBadMethod},
      {"pcg", "PCG64I", 0},          {"TF", "FRY4X64", 0},        {"tf2", "FRY2X64", 0},
      {"threefry2x32", "FRY2X32", 0}, {"trng", "RDRAND", 0},       {"Hardware", "RDRAND", 0},
      {"ranuni", "RANUNI", 0},       {"xor4096", "XOR4096", 0},   {"XORGENS", "XORGENS", 0},
      {"subkey64", "SUBKEY64", 0},   {"MH3", "MH3", 0},           {"QRNG", "MTHYBRID", kRngStatusBadMethod},
      {"M T", "MTHYBRID", kRngStatusBadMethod},
  };
  for (const SelectCase& c : cases) {
    RngMethod m;
    // A length of -1 means that the name ends at its terminator. The wide call below gives the
    // length in UTF-16 units.
    EXPECT_EQ(rng_select_method(c.name, -1, &m, 0), c.status) << c.name;
    EXPECT_STREQ(m.name, c.method) << c.name;
    // The same names in UTF-16.
    std::u16string wide = zyl::test::u16(c.name);
    EXPECT_EQ(rng_select_method(wide.c_str(), static_cast<int64_t>(wide.size()), &m, kRngNameWide), c.status);
    EXPECT_STREQ(m.name, c.method) << c.name;
  }
  // Without a record to fill, the call still checks the name.
  EXPECT_EQ(rng_select_method("MT64junk", 4, nullptr, 0), 0u);
  RngMethod m;
  EXPECT_EQ(rng_select_method("MT64junk", 4, &m, 0), 0u) << "the length counts";
  EXPECT_STREQ(m.name, "MT64");
}

// A null, empty or blank name leaves the choice to the setting, and an empty setting leaves it to
// the default. A bad word in the setting gives the same status as a bad name.
TEST(RngSelect, SettingAndDefault) {
  FakeHost h;
  RngMethod m;
  EXPECT_EQ(rng_select_method(nullptr, -1, &m, 0), 0u);
  EXPECT_STREQ(m.name, "MTHYBRID");
  h.set_text("OSENV.ZYL_RNG_METHOD", "xor128");
  EXPECT_EQ(rng_select_method("   ", -1, &m, 0), 0u);
  EXPECT_STREQ(m.name, "XOR128");
  h.set_text("OSENV.ZYL_RNG_METHOD", " xor128");  // the setting is not trimmed
  EXPECT_EQ(rng_select_method("", -1, &m, 0), kRngStatusBadMethod);
  EXPECT_STREQ(m.name, "MTHYBRID");
  h.set_text("OSENV.ZYL_RNG_METHOD", "");
  EXPECT_EQ(rng_select_method("", -1, &m, 0), 0u);
  EXPECT_STREQ(m.name, "MTHYBRID");
}

TEST(RngSelect, RdrandNeedsTheInstruction) {
  FakeHost h;
  h.set_rdrand(false);
  h.set_text("OSENV.ZYL_RNG_MESSAGES", "ALL");
  RngMethod m;
  EXPECT_EQ(rng_select_method("HARDWARE", -1, &m, 0), kRngStatusMethodUnavailable);
  EXPECT_STREQ(m.name, "MTHYBRID");
  auto notes = h.reports(kRngMsgMethodDescription);
  // Two descriptions are logged because the RDRAND record is built before the instruction is found
  // to be missing, and the default is then built over it.
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].args[0], "Intel RDRAND");
  EXPECT_EQ(notes[1].args[0], "Hybrid 1998/2002 32-bit Mersenne Twister");
  EXPECT_EQ(rng_select_method("XOR64", -1, &m, 0), 0u) << "stateful methods need no RDRAND";
}

TEST(RngStreamInit, FreshStreamGetsTheDefaultQuietly) {
  FakeHost h;
  h.set_text("OSENV.ZYL_RNG_MESSAGES", "ALL");
  auto s = fresh();
  EXPECT_EQ(rng_stream_init(s.get()), 0u);
  EXPECT_STREQ(s->method->name, "MTHYBRID");
  // Method and state point into the stream itself, so no separate storage has to be managed or
  // released.
  EXPECT_EQ(s->method, &s->descriptor);
  EXPECT_EQ(s->state, static_cast<void*>(s->generator_state));
  EXPECT_EQ(s->head_mark, kRngHeadMark);
  EXPECT_EQ(s->tail_mark, kRngTailMark);
  EXPECT_EQ(s->initialised, 1);
  EXPECT_EQ(s->state_bytes, 2500);
  // The name request is pointed at the name in the stream's own record, so a later initialisation
  // finds the method that was chosen.
  EXPECT_EQ(s->requested_name, static_cast<const void*>(s->descriptor.name));
  EXPECT_NE(s->seed, 0u) << "a default seed";
  EXPECT_LE(s->seed, 0x7FFFFFFFu);
  // Nothing was asked for, so no note is written, although all messages are switched on.
  EXPECT_TRUE(h.reports(kRngMsgUsing).empty());
  EXPECT_TRUE(h.reports(kRngMsgUsingSeed).empty());
  // A 32-bit method hashes the seed with fmix32. A 64-bit method uses the low half of fmix64, as
  // the seed test further down shows for MT64.
  EXPECT_EQ(s->hashed_seed, fmix32(static_cast<uint32_t>(s->seed)));
  EXPECT_EQ(s->gamma_cache[0], -3.141592653589793);
  EXPECT_EQ(s->binomial_trials, -2147483647);
}

TEST(RngStreamInit, SameRequestsSameSequence) {
  FakeHost h;
  h.set_text("OSENV.ZYL_RNG_MESSAGES", "ALL");
  for (const char* name : {"MTHYBRID", "MT64", "XOR1024", "PCG32I", "FRY4X64", "SUBKEY64", "RANUNI", "MH3",
                           "XORGENS", "SUBKEY32", "FRY2X32"}) {
    auto s = fresh();
    s->requested_name = name;
    s->requested_seed = 4242;
    EXPECT_EQ(rng_stream_init(s.get()), 0u) << name;
    auto a = uniforms(s.get(), 50);
    h.clear_log();
    // Initialising again with the same requests must put the generator back to its start, even
    // though 50 draws have moved it on.
    EXPECT_EQ(rng_stream_init(s.get()), 0u);
    EXPECT_EQ(uniforms(s.get(), 50), a) << name;
    EXPECT_TRUE(h.reports(kRngMsgUsingSeed).empty()) << "the note on the method comes once";
    std::set<double> distinct(a.begin(), a.end());
    // A few equal values among 50 are tolerated, because a draw may come from a 31-bit or 32-bit
    // output. A stuck generator would give far fewer than 45 different ones.
    EXPECT_GT(distinct.size(), 45u) << name;
    for (double u : a) {
      EXPECT_GT(u, 0.0);
      EXPECT_LT(u, 1.0);
    }
  }
}

TEST(RngStreamInit, UsingNote) {
  FakeHost h;
  h.set_text("OSENV.ZYL_RNG_MESSAGES", "ALL");
  auto s = fresh();
  s->requested_name = "MT64";
  s->requested_seed = 99;
  EXPECT_EQ(rng_stream_init(s.get()), 0u);
  auto r = h.reports(kRngMsgUsingSeed);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].args, (std::vector<std::string>{"64-bit Mersenne Twister", "99", "99"}));
  // The note depends on the requested name, so changing the name on a used stream brings it back.
  s->requested_name = "RANUNI";  // a new name: a new note, with the name as RANUNI has no description
  s->stream = 0;
  h.clear_log();
  EXPECT_EQ(rng_stream_init(s.get()), 0u);
  r = h.reports(kRngMsgUsingSeed);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].args[0], "RANUNI");
  s->requested_name = "MT32";
  // A nonzero stream selects another message, which adds the stream to the description and the
  // seed.
  s->stream = 3;
  h.clear_log();
  EXPECT_EQ(rng_stream_init(s.get()), 0u);
  r = h.reports(kRngMsgUsingSeedStream);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].args, (std::vector<std::string>{"2002 32-bit Mersenne Twister", "99", "99", "3", "3"}));
}

// Covers where a seed can come from: a valid request is taken as it is, one that is too large is
// replaced with a message, a negative or missing one is replaced silently, and without a request
// the seed field of the stream is kept.
TEST(RngStreamInit, Seeds) {
  FakeHost h;
  h.set_text("OSENV.ZYL_RNG_MESSAGES", "ALL");
  auto s = fresh();
  s->requested_seed = 12345;
  EXPECT_EQ(rng_stream_init(s.get()), 0u);
  EXPECT_EQ(s->seed, 12345u);
  EXPECT_EQ(s->seed_used, 12345u);
  EXPECT_TRUE(h.reports(kRngMsgSeedChanged).empty());

  auto t = fresh();
  t->requested_seed = 1e12;  // above 2^32-1 for a 32-bit method
  EXPECT_EQ(rng_stream_init(t.get()), 0u);
  auto r = h.reports(kRngMsgSeedChanged);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].args[0], "1000000000000");
  EXPECT_EQ(r[0].args[1], "4294967295");
  EXPECT_EQ(r[0].args[2], "MTHYBRID");
  // The default seed setting is not yet defined at this point, so the replacement can only be
  // checked against the range of the method.
  EXPECT_GE(t->seed, 1u);
  EXPECT_LE(t->seed, 0xFFFFFFFFu);

  h.clear_log();
  h.set_double("vxbug.RNGSEED", 31337);
  auto n = fresh();
  n->requested_seed = -5;  // a default, silently
  EXPECT_EQ(rng_stream_init(n.get()), 0u);
  EXPECT_EQ(n->seed, 31337u);
  EXPECT_TRUE(h.reports(kRngMsgSeedChanged).empty());

  auto k = fresh();
  k->seed = 777;  // no request: the owner's seed field stands
  EXPECT_EQ(rng_stream_init(k.get()), 0u);
  EXPECT_EQ(k->seed, 777u);

  auto w = fresh();
  w->requested_name = "MT64";
  w->requested_seed = missing_value();
  EXPECT_EQ(rng_stream_init(w.get()), 0u);
  // The missing value is also cleared from the request, so it counts as no request from then on.
  EXPECT_EQ(w->requested_seed, 0.0);
  EXPECT_EQ(w->seed, 31337u);
  EXPECT_EQ(w->hashed_seed, static_cast<uint32_t>(fmix64(31337)));
}

TEST(RngStreamInit, UnseedableAndStreamless) {
  FakeHost h;
  // On a processor without the instruction the fake host is made to agree, and the part on RDRAND
  // is left out below.
  if (!cpu_has_rdrand()) h.set_rdrand(false);
  h.set_text("OSENV.ZYL_RNG_MESSAGES", "ALL");
  if (cpu_has_rdrand()) {
    auto s = fresh();
    s->requested_name = "RDRAND";
    s->requested_seed = 5;
    EXPECT_EQ(rng_stream_init(s.get()), kRngStatusNotSeedable);
    auto r = h.reports(kRngMsgSeedIgnored);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].args, (std::vector<std::string>{"5", "RDRAND"}));
    // The ignored seed leaves nothing to hash, so the stored value is the hash of 0.
    EXPECT_EQ(s->hashed_seed, fmix32(0));
  }
  // XOR64 has no streams. The request is reported and gives a status of its own, separate from
  // that for an invalid stream number.
  auto x = fresh();
  x->requested_name = "XOR64";
  x->requested_stream = 3;
  EXPECT_EQ(rng_stream_init(x.get()), kRngStatusNoStreams);
  auto r = h.reports(kRngMsgStreamIgnored);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].args, (std::vector<std::string>{"3", "XOR64"}));
}

TEST(RngStreamInit, InvalidStreams) {
  FakeHost h;
  // A stream number has to be a whole number and not negative. Each value breaks one of these
  // rules, and both give the same status.
  for (double bad : {2.5, -1.0}) {
    h.clear_log();
    auto s = fresh();
    s->requested_name = "MT64";
    s->requested_stream = bad;
    EXPECT_EQ(rng_stream_init(s.get()), kRngStatusBadStream) << bad;
    EXPECT_EQ(h.reports(kRngMsgStreamInvalid).size(), 1u) << "level 4: shown by default";
  }
  // A failed selection keeps its status over later checks.
  auto s = fresh();
  s->requested_name = "NOPE";
  s->requested_stream = -1;
  EXPECT_EQ(rng_stream_init(s.get()), kRngStatusBadMethod);
  EXPECT_STREQ(s->method->name, "MTHYBRID");
}

// Stream and substream share one key. In SUBKEY32 the substream takes the low 21 bits and the
// stream may go up to 1023. A larger value in either part is refused with a message that names its
// limit.
TEST(RngStreamInit, CombinedKeyLimits) {
  FakeHost h;
  auto s = fresh();
  s->requested_name = "SUBKEY32";
  s->requested_seed = 10;
  s->stream = 1024;
  EXPECT_EQ(rng_stream_init(s.get()), kRngStatusBadStream);
  auto r = h.reports(kRngMsgStreamTooLarge);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].args, (std::vector<std::string>{"1024", "1023", "SUBKEY32"}));
  h.clear_log();
  s->stream = 1023;
  EXPECT_EQ(rng_stream_init(s.get()), 0u);
  // The key is 1023 * 2^21 = 2145386496, so the first draw from seed 10 wraps to 2149580810.
  EXPECT_EQ(s->method->slots.next_u32(s->state), 10u - (1023u << 21));
  // A substream wider than its bits would give the key of another stream: reported.
  h.clear_log();
  s->stream = 0;
  // 2^21 is the first substream that no longer fits and has the same bit as stream 1. The limits
  // for the other two methods are tested in the same way, with 2^43 and 2^32.
  s->substream = 1u << 21;
  EXPECT_EQ(rng_stream_init(s.get()), kRngStatusBadStream);
  r = h.reports(kRngMsgStreamTooLarge);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].args, (std::vector<std::string>{"2097152", "2097151", "SUBKEY32"}));
  auto w = fresh();
  w->requested_name = "PCG64I";
  w->substream = 1ull << 43;
  EXPECT_EQ(rng_stream_init(w.get()), kRngStatusBadStream);
  auto m = fresh();
  m->requested_name = "MT32";
  m->substream = 1ull << 32;
  EXPECT_EQ(rng_stream_init(m.get()), kRngStatusBadStream);
}

// Three streams by three substreams must give nine different sequences, including the pair of
// zeros. Six raw values are compared as a whole, so single values may coincide without failing the
// test.
TEST(RngStreamInit, StreamsAreDistinct) {
  FakeHost h;
  for (const char* name : {"MTHYBRID", "MT64", "FRY2X64", "FRY2X32", "FRY4X64", "PCG64I", "PCG32I", "SUBKEY64"}) {
    std::set<std::vector<uint64_t>> seen;
    for (uint64_t stream = 0; stream < 3; ++stream)
      for (uint64_t substream = 0; substream < 3; ++substream) {
        // A new stream for each pair keeps state and requests from carrying over.
        auto s = fresh();
        s->requested_name = name;
        s->requested_seed = 2024;
        s->stream = stream;
        s->substream = substream;
        EXPECT_EQ(rng_stream_init(s.get()), 0u) << name;
        std::vector<uint64_t> raw;
        for (int i = 0; i < 6; ++i) raw.push_back(s->method->slots.next_u64(s->state));
        seen.insert(raw);
      }
    EXPECT_EQ(seen.size(), 9u) << name;
  }
}

// Both entry points must test the pointer before they read a field, and they do so here without a
// host.
TEST(RngStreamInit, NullStream) {
  EXPECT_EQ(rng_stream_init(nullptr), kStatusNullPointer);
  EXPECT_EQ(rng_apply_seed(nullptr), kStatusNullPointer);
}

// Settings and messages need a host, but a stream with its name and seed given does not:
// selection, seeding and drawing must work the same.
TEST(RngStreamInit, WorksWithoutHost) {
  auto s = fresh();
  s->requested_name = "XOR128";
  s->requested_seed = 3;
  EXPECT_EQ(rng_stream_init(s.get()), 0u);
  EXPECT_STREQ(s->method->name, "XOR128");
  double u = s->uniform(s->state);
  EXPECT_GT(u, 0.0);
  EXPECT_LT(u, 1.0);
}
