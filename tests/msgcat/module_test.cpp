// The built vxmgr039zh module as the host sees it: loaded with dlopen, bound through its exports, its
// instance called through the slots at their byte offsets.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/abi/catalog.h"
#include "host/abi/image.h"
#include "host/abi/types.h"
#include "msgcat/catalog.h"
#include "catalog_file.h"

namespace zyl {
namespace {

// What fills a fresh pool block, so that the test can tell which words the module wrote.
constexpr unsigned char kFill = 0xA5;

// Declared ahead because a pool points back to its host, which is defined after it.
struct TestHost;

// A pool as the module sees it, plus its bookkeeping. pool.host_private points to the enclosing
// TestPool, which is how the static callbacks get from the MemoryPool they are given to the blocks
// and the host.
struct TestPool {
  MemoryPool pool{};
  TestHost* host = nullptr;
  std::vector<void*> blocks;
};

// Plays the host: env is handed to the module, the refuse flags make one step fail, and the
// counters and recorded arguments show what the module asked for. The constructor stores this in
// env, so a TestHost must stay where it was built and outlive the pools made from it.
struct TestHost {
  HostEnvironment env{};
  bool refuse_pool = false;
  bool refuse_allocation = false;
  int pools_made = 0;
  int pools_destroyed = 0;
  MemoryPool* last_pool = nullptr;
  std::string pool_name;
  // Starts with values other than the zeros the factory test expects, so those zeros must come
  // from the module's call.
  PoolParams pool_params{1, 1, 1, 1};
  int32_t pool_zero_arg = -1;
  size_t alloc_size = 0;
  uint32_t alloc_flags = 0;

  TestHost() {
    env.host_private = this;
    env.create_pool = &create_pool;
  }

  // Frees the pool's blocks, and with them an instance allocated there. The count is raised before
  // the delete because the host is reached through tp; p is a member of tp and dangles afterwards.
  static void destroy(MemoryPool* p) {
    auto* tp = static_cast<TestPool*>(p->host_private);
    for (void* b : tp->blocks) std::free(b);
    tp->host->pools_destroyed++;
    delete tp;
  }
  // The size and flags are recorded before a refusal, so they are known for a failed call too.
  static void* allocate(MemoryPool* p, size_t size, uint32_t flags) {
    auto* tp = static_cast<TestPool*>(p->host_private);
    tp->host->alloc_size = size;
    tp->host->alloc_flags = flags;
    if (tp->host->refuse_allocation) return nullptr;
    void* b = std::malloc(size);
    std::memset(b, kFill, size);
    tp->blocks.push_back(b);
    return b;
  }
  // Only pools really handed out are counted, so a refused one does not upset the comparison with
  // pools_destroyed in TearDown.
  static MemoryPool* create_pool(HostEnvironment* e, const PoolParams* params, int32_t zero, const char* name) {
    auto* host = static_cast<TestHost*>(e->host_private);
    host->pool_params = *params;
    host->pool_zero_arg = zero;
    host->pool_name = name;
    if (host->refuse_pool) return nullptr;
    auto* tp = new TestPool;
    tp->host = host;
    tp->pool.host_private = tp;
    tp->pool.destroy = &destroy;
    tp->pool.allocate = &allocate;
    host->pools_made++;
    host->last_pool = &tp->pool;
    return &tp->pool;
  }
};

// The slots, read from the instance's bytes rather than through the record's declaration.
template <typename Fn>
Fn slot(MessageCatalog* instance, size_t offset) {
  // The compiler cannot check that Fn suits the offset; the caller has to pair them correctly.
  // Copying the bytes avoids reading the slot through a pointer of an unrelated type.
  Fn fn;
  std::memcpy(&fn, reinterpret_cast<const char*>(instance) + offset, sizeof fn);
  return fn;
}

// The module is loaded once for the suite, while each test has a fixture object and thus a host of
// its own. SetUp binds the module to that host, replacing the environment of the test before,
// which no longer exists.
class CatalogModule : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // RTLD_NOW resolves every function at load time, so a missing one fails here and not in the
    // middle of a test. RTLD_LOCAL keeps the module's symbols from serving libraries loaded later.
    handle_ = dlopen(ZYL_CATALOG_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  static void TearDownTestSuite() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(handle_, nullptr);
    extent_ = sym<ExtEnvironmentFn>(kCatalogExportEnvironment);
    extver_ = sym<ExtEnvironmentVersionedFn>(kCatalogExportEnvironmentVersioned);
    factory_ = sym<CatalogFactoryFn>(kCatalogExportFactory);
    version_ = sym<VersionFn>(kCatalogExportVersion);
    ASSERT_TRUE(extent_ && extver_ && factory_ && version_);
    uint64_t major = 0, minor = 0;
    ASSERT_EQ(extver_(&host_.env, &major, &minor), 0);
  }

  // Every instance made here is destroyed by the end of the test, and its pool with it.
  void TearDown() override {
    for (MessageCatalog* c : open_) slot<CatDestroyFn>(c, 0x30)(c);
    EXPECT_EQ(host_.pools_made, host_.pools_destroyed);
  }

  template <typename Fn>
  static Fn sym(const char* name) {
    return reinterpret_cast<Fn>(dlsym(handle_, name));
  }

  // Instances are listed for TearDown. A null result is not, so tests of a failing factory leave
  // nothing to destroy.
  MessageCatalog* make(void* argument = nullptr) {
    MessageCatalog* c = factory_(argument);
    if (c != nullptr) open_.push_back(c);
    return c;
  }
  void destroy(MessageCatalog* c) {
    // Taken off the list first, or TearDown would destroy the instance a second time.
    std::erase(open_, c);
    EXPECT_EQ(slot<CatDestroyFn>(c, 0x30)(c), 0u);
  }

  std::pair<uint32_t, const char*> lookup(MessageCatalog* c, int32_t group, int32_t number) {
    // The marker tells a pointer that was never written from one set to null, which is what an
    // absent message must give.
    const char* text = "untouched";
    uint32_t status = slot<CatLookupFn>(c, 0x58)(c, &text, group, number);
    return {status, text};
  }

  static inline void* handle_ = nullptr;
  TestHost host_;
  ExtEnvironmentFn extent_ = nullptr;
  ExtEnvironmentVersionedFn extver_ = nullptr;
  CatalogFactoryFn factory_ = nullptr;
  VersionFn version_ = nullptr;
  std::vector<MessageCatalog*> open_;
};

TEST_F(CatalogModule, LoadEntrySucceedsAndExtverReportsInterfaceVersion) {
  auto load = sym<ModuleLoadEntryFn>(kCatalogExportLoadEntry);
  ASSERT_NE(load, nullptr);
  // The load entry reports success with 1, whereas the environment exports do so with 0.
  EXPECT_EQ(load(), 1);

  uint64_t major = 0, minor = 0;
  EXPECT_EQ(extver_(&host_.env, &major, &minor), 0);
  EXPECT_EQ(major, 7u);
  EXPECT_EQ(minor, 1u);
}

TEST_F(CatalogModule, FactoryMakesTaggedInstanceInItsOwnPool) {
  int argument = 0;
  MessageCatalog* c = make(&argument);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(host_.pool_name, kCatalogPoolName);
  EXPECT_EQ(host_.pool_zero_arg, 0);
  EXPECT_EQ(host_.pool_params.flags, 0u);
  EXPECT_EQ(host_.pool_params.unused, 0u);
  EXPECT_EQ(host_.pool_params.w1, 0u);
  EXPECT_EQ(host_.pool_params.w2, 0u);
  // 104 is 0x68: the last slot at 0x60 plus its 8 bytes.
  EXPECT_EQ(host_.alloc_size, 104u);
  EXPECT_EQ(host_.alloc_flags, 0x80000000u);

  const auto* bytes = reinterpret_cast<const unsigned char*>(c);
  const unsigned char tag[4] = {0x6E, 0x65, 0x76, 0x6F};
  EXPECT_EQ(std::memcmp(bytes, tag, 4), 0);
  void* kept = nullptr;
  MemoryPool* pool = nullptr;
  // The factory's argument is kept at 0x28 and the instance's pool at 0x48.
  std::memcpy(&kept, bytes + 0x28, 8);
  std::memcpy(&pool, bytes + 0x48, 8);
  EXPECT_EQ(kept, &argument);
  EXPECT_EQ(pool, host_.last_pool);
  for (size_t off : {0x18, 0x20, 0x30, 0x58, 0x60}) {
    void* fn = nullptr;
    std::memcpy(&fn, bytes + off, 8);
    EXPECT_NE(fn, nullptr) << "slot at " << off;
  }
  // The words the module does not write are left for the host.
  for (auto [from, to] : {std::pair{0x04, 0x18}, std::pair{0x38, 0x48}, std::pair{0x50, 0x58}}) {
    // The upper bounds are exclusive. Together with the tag, the five slots and the two pointers
    // checked above, these ranges account for all 104 bytes, so a new field in the record has to
    // change this list.
    for (int i = from; i < to; ++i) EXPECT_EQ(bytes[i], kFill) << "byte " << i;
  }
}

TEST_F(CatalogModule, VersionOperations) {
  MessageCatalog* c = make();
  ASSERT_NE(c, nullptr);
  uint64_t v[3] = {0, 0, 0};
  EXPECT_EQ(slot<CatVersionFn>(c, 0x18)(c, &v[0], &v[1], &v[2]), 0u);
  EXPECT_EQ(v[0], 7u);
  EXPECT_EQ(v[1], 1u);
  EXPECT_EQ(v[2], 1u);
  // v[0] still holds 7 from the slot at 0x18, so the 1 expected next shows that this slot wrote
  // it.
  EXPECT_EQ(slot<CatVersionFn>(c, 0x20)(nullptr, &v[0], &v[1], &v[2]), 0u);  // the instance is not read
  EXPECT_EQ(v[0], 1u);
  EXPECT_EQ(v[1], 1u);
  EXPECT_EQ(v[2], 1u);
}

TEST_F(CatalogModule, LookupFindsKnownTexts) {
  MessageCatalog* c = make();
  ASSERT_NE(c, nullptr);
  struct Case {
    int32_t group, number;
    const char* text;
  } cases[] = {
      {1077, 1, "ZORVEL 过程"},
      {1077, 2, "%1zNo input data set was specified."},
      {1077, 5, "%2zInvalid %s statement; it is ignored."},
      {1077, 148, "“%s”的系数"},
      {1077, 170, "%3zTuning the proposal distribution."},
      {1077, 253, "beta"},
      {1077, 274, "%1zThere cannot be more than one responses specified in the MODEL statement."},
      {172, 236, "%2zMore coefficients than levels specified for effect %s.  Some coefficients will be ignored."},
      {405, 519, "%1zThe INPUT=%#1,8b.%#2*#3v data set contains nonpositive variance values."},
  };
  for (const Case& k : cases) {
    auto [status, text] = lookup(c, k.group, k.number);
    // Must stop the test on failure, because the text of an absent message is null and could not
    // be compared.
    ASSERT_EQ(status, 0u) << k.group << "/" << k.number;
    EXPECT_STREQ(text, k.text);
    // Texts start on 4-byte boundaries, whatever the length of the one before.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(text) % 4, 0u);
  }
}

TEST_F(CatalogModule, LookupReportsAbsentMessages) {
  MessageCatalog* c = make();
  ASSERT_NE(c, nullptr);
  const std::pair<int32_t, int32_t> absent[] = {
      {1077, 0}, {1077, 30}, {1077, 275},       // outside the group's numbers or in a gap
      {1077, 9},                                 // a message of the group whose text is not included
      {932, 1}, {-1, 1}, {1086, 1}, {INT32_MIN, 1}, {INT32_MAX, 1},
      {1077, -1}, {1077, INT32_MIN},
      {1077, 65536 + 1},                         // not to be mistaken for message 1 by its low 16 bits
      {180, 56},                                 // an entry with the empty text
      {172, 1}, {1085, 1098},                    // first and last entries of the catalogue: no texts included
  };
  for (auto [group, number] : absent) {
    auto [status, text] = lookup(c, group, number);
    EXPECT_EQ(status, kStatusNoMessage) << group << "/" << number;
    EXPECT_EQ(text, nullptr) << group << "/" << number;
  }
}

TEST_F(CatalogModule, NullArgumentsGiveStatusesNotCrashes) {
  MessageCatalog* c = make();
  ASSERT_NE(c, nullptr);
  const char* text = "untouched";
  auto lookup_fn = slot<CatLookupFn>(c, 0x58);
  // Without an instance the text pointer is left alone, unlike for an absent message, where it
  // becomes null.
  EXPECT_EQ(lookup_fn(nullptr, &text, 1077, 1), kStatusNoInstance);
  EXPECT_STREQ(text, "untouched");
  EXPECT_EQ(lookup_fn(c, nullptr, 1077, 1), kStatusNullPointer);

  EXPECT_EQ(slot<CatHasGroupFn>(c, 0x60)(nullptr, 1077), kStatusNoInstance);
  EXPECT_EQ(slot<CatDestroyFn>(c, 0x30)(nullptr), kStatusNoInstance);
  uint64_t a = 0, b = 0;
  // One null among the outputs refuses the whole call: a stays 0 although its own pointer is good.
  EXPECT_EQ(slot<CatVersionFn>(c, 0x18)(c, &a, nullptr, &b), kStatusNullPointer);
  EXPECT_EQ(a, 0u);

  EXPECT_EQ(static_cast<uint32_t>(extver_(&host_.env, nullptr, &b)), kStatusNullPointer);
  EXPECT_EQ(static_cast<uint32_t>(version_(nullptr)), kStatusNullPointer);
}

TEST_F(CatalogModule, HasGroup) {
  MessageCatalog* c = make();
  ASSERT_NE(c, nullptr);
  auto has_group = slot<CatHasGroupFn>(c, 0x60);
  // Group 180 counts as present even though its message 56 is reported absent for its empty text.
  for (int32_t g : {1077, 172, 405, 180}) EXPECT_EQ(has_group(c, g), 0u) << g;
  // 184 is one of the catalogue's groups, but none of its texts is included.
  for (int32_t g : {932, 0, 1086, 184, -1, INT32_MIN}) EXPECT_EQ(has_group(c, g), kStatusNoMessage) << g;
}

TEST_F(CatalogModule, EveryRowOfTheDataFileAndNothingElse) {
  MessageCatalog* c = make();
  ASSERT_NE(c, nullptr);
  // Collects the rows that have a text. The loops over all groups and numbers then expect a hit
  // for exactly these pairs, so rows with an empty text must miss there too.
  std::set<std::pair<int32_t, int32_t>> present;
  for (const auto& row : testing::read_catalog_file(ZYL_CATALOG_DATA)) {
    auto [status, text] = lookup(c, row.group, row.number);
    if (row.text.empty()) {
      EXPECT_EQ(status, kStatusNoMessage) << row.group << "/" << row.number;
      continue;
    }
    ASSERT_EQ(status, 0u) << row.group << "/" << row.number;
    EXPECT_EQ(std::string(text), row.text);
    present.insert({row.group, row.number});
  }
  // Guards against a nearly empty data file, with which the comparison below would prove little.
  ASSERT_GT(present.size(), 100u);
  auto fn = slot<CatLookupFn>(c, 0x58);
  size_t found = 0;
  // Both loops start at -1 and the inner one ends past kCatalogMaxNumber, so numbers out of range
  // are tried as well. A plain if reports only the pairs that disagree.
  for (int32_t g = -1; g <= kCatalogGroupLimit; ++g) {
    for (int32_t n = -1; n <= kCatalogMaxNumber + 1; ++n) {
      const char* text = nullptr;
      const bool hit = fn(c, &text, g, n) == 0;
      if (hit != (present.count({g, n}) > 0)) ADD_FAILURE() << g << "/" << n;
      found += hit;
    }
  }
  EXPECT_EQ(found, present.size());
}

TEST_F(CatalogModule, TextsOutliveTheirInstance) {
  MessageCatalog* c = make();
  ASSERT_NE(c, nullptr);
  const char* text = lookup(c, 1077, 1).second;
  ASSERT_NE(text, nullptr);
  // Frees the instance and its pool while text is still held, so the text must not lie in the
  // pool's memory.
  destroy(c);
  EXPECT_EQ(host_.pools_destroyed, 1);
  EXPECT_STREQ(text, "ZORVEL 过程");
}

TEST_F(CatalogModule, InstancesAreIndependent) {
  MessageCatalog* a = make();
  MessageCatalog* b = make();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(host_.pools_made, 2);
  // Each instance has a pool of its own, so destroying a must leave b able to answer.
  destroy(a);
  auto [status, text] = lookup(b, 1077, 146);
  EXPECT_EQ(status, 0u);
  EXPECT_STREQ(text, "偏差信息准则");
}

TEST_F(CatalogModule, FailedAllocationDestroysThePool) {
  host_.refuse_allocation = true;
  // The pool already exists when the allocation fails, so the factory has to give it back before
  // returning null.
  EXPECT_EQ(make(), nullptr);
  EXPECT_EQ(host_.pools_made, 1);
  EXPECT_EQ(host_.pools_destroyed, 1);
}

TEST_F(CatalogModule, RefusedPoolGivesNull) {
  host_.refuse_pool = true;
  EXPECT_EQ(make(), nullptr);
  EXPECT_EQ(host_.pools_made, 0);
}

TEST_F(CatalogModule, LaterEnvironmentServesLaterInstances) {
  MessageCatalog* first = make();
  ASSERT_NE(first, nullptr);
  TestHost other;
  ASSERT_EQ(extent_(&other.env), 0);
  // Calls the factory directly instead of make(): this instance's pool belongs to other, which is
  // gone by the time TearDown runs, so it is destroyed by hand below.
  MessageCatalog* second = factory_(nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(other.pools_made, 1);
  EXPECT_EQ(host_.pools_made, 1);
  // The older instance keeps working after the module was given another environment.
  EXPECT_EQ(lookup(first, 1077, 1).first, 0u);
  slot<CatDestroyFn>(second, 0x30)(second);
  EXPECT_EQ(other.pools_destroyed, 1);
}

TEST_F(CatalogModule, VersionRecordIsCopiedWhole) {
  // The 16 spare bytes reveal a copy that runs past the record.
  unsigned char buffer[sizeof(VersionRecord) + 16];
  std::memset(buffer, 0xCC, sizeof buffer);
  ASSERT_EQ(version_(buffer), 0);
  for (size_t i = sizeof(VersionRecord); i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0xCC);

  VersionRecord r;
  std::memcpy(&r, buffer, sizeof r);
  EXPECT_STREQ(r.component, "vxmgr039zh");
  // Both pointers are checked with ASSERT because building a std::string from null is undefined.
  ASSERT_NE(r.hotfix_field, nullptr);
  ASSERT_NE(r.image_description, nullptr);
  const std::string hotfix = r.hotfix_field, image = r.image_description;
  EXPECT_EQ(hotfix.size(), 65u);
  EXPECT_EQ(hotfix.rfind("ZYL_VERSION_HOTFIX_NUMBER=", 0), 0u);
  // The label takes 26 characters and blanks fill the other 39. The image text is built alike,
  // with 25 and 40.
  EXPECT_EQ(hotfix.find_first_not_of(' ', 26), std::string::npos);
  EXPECT_EQ(image.size(), 65u);
  EXPECT_EQ(image.rfind("VERCON_IMAGE_DESCRIPTION=", 0), 0u);
  EXPECT_EQ(image.find_first_not_of(' ', 25), std::string::npos);
  for (const char* t : {r.host_release, r.build_tree, r.platform, r.build_stamp}) EXPECT_NE(t, nullptr);
  for (uint64_t w : r.zero) EXPECT_EQ(w, 0u);
}

// The factory has nowhere to make its pool until the host has handed over its environment.
TEST(CatalogFactory, WithoutEnvironmentGivesNull) {
  msgcat::g_environment = nullptr;
  EXPECT_EQ(msgcat::cat_create(nullptr), nullptr);
  // An environment without a create_pool function must give null too, not a call through a null
  // pointer.
  HostEnvironment bare{};
  msgcat::g_environment = &bare;
  EXPECT_EQ(msgcat::cat_create(nullptr), nullptr);
  // bare is about to go out of scope, so the global must not keep its address.
  msgcat::g_environment = nullptr;
}

}  // namespace
}  // namespace zyl
