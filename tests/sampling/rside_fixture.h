// Rows of a repeated-measures model in the stand-in host's vxpdata (keyed by subject, two
// partitions) with the per-partition subject lists the subject indexing would leave, the threads'
// work records and streams, and the RsideState over them.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/abi/types.h"
#include "host/binding.h"
#include "host/pdata.h"
#include "numerics/variates.h"
#include "platform/environment.h"
#include "platform/extensions.h"
#include "platform/host_state.h"
#include "platform/memory.h"
#include "rng/rng_stream.h"
#include "sampling/rside_setup.h"
#include "records/zorvel_model_spec.h"

namespace zyl_test {

// The stand-in host's environment for the duration of a test.
struct PlatformHost {
  zyl::HostEnvironment* saved;
  // The number of live pools at the start, a baseline for tests that check that every pool was
  // given back.
  size_t pools;
  PlatformHost() {
    zyl::host::environment_init();
    zyl::host::state().log.set_echo(false);
    // The module's pointer is global, so the old value is kept and put back by the destructor.
    saved = zyl::g_module.environment;
    zyl::g_module.environment = zyl::host::environment();
    pools = zyl::host::live_pool_count();
  }
  ~PlatformHost() { zyl::g_module.environment = saved; }
};

inline void seed_stream(zyl::RngStream* s, int64_t seed) {
  std::memset(static_cast<void*>(s), 0, sizeof *s);
  s->requested_seed = static_cast<double>(seed);
  // The setup reads the requested seed from the record, so clearing and seeding come first. A
  // failed assertion returns only from this function; the caller carries on.
  ASSERT_EQ(zyl::rv_stream_setup(s), 0);
}

// Rows of `stride` doubles: p fixed columns, the response, then the level and the subject at the
// given places. Subject s belongs to group s % groups.
struct RsideData {
  // Declared first so that it is built before the extension is loaded and destroyed last, after
  // the destructor body has released everything that needs the environment.
  PlatformHost host;
  int32_t p, response, level, subject, d, subjects, groups, threads = 2;
  zyl::ExtensionInstance* ext = nullptr;
  zyl::PartitionedData* data = nullptr;
  std::vector<zyl::SubjectThreadEntry> entries;
  // The entries hold bare pointers into these vectors, so they must not be resized once the
  // constructor is done. The state likewise points into this object, which has to stay where it
  // is.
  std::vector<std::vector<int32_t>> ints;  // storage of the entries' arrays
  std::vector<zyl::ThreadWork> records;
  std::vector<zyl::ThreadWork*> work;
  std::vector<int32_t> subject_group, group_subjects;
  std::vector<double> theta;
  std::vector<zyl::RngStream> streams;
  zyl::RngStream main{};
  zyl::MemoryPool* pool = nullptr;
  double observations = 0;
  zyl::RsideState st{};

  RsideData(const std::vector<std::vector<double>>& rows, int32_t p_, int32_t level_,
            int32_t subject_, int32_t d_, int32_t subjects_, int32_t groups_)
      : p(p_),
        response(p_),
        level(level_),
        subject(subject_),
        d(d_),
        subjects(subjects_),
        groups(groups_) {
    ext = zyl::host::load_extension("vxpdata");
    EXPECT_NE(ext, nullptr);
    pool = zyl::host::create_pool(zyl::kPoolFlagsWork, "WORKPOOL");
    // The first row sets the length for all of them, so there must be at least one row and none
    // may differ in length.
    const auto stride = static_cast<int32_t>(rows.at(0).size());
    data = zyl::pdata_create(ext, stride * 8, 0, threads);
    for (const auto& row : rows) {
      // A row goes in by way of the shared buffer, which has to be filled before each add. The key
      // is the subject number.
      std::memcpy(data->row_buffer, row.data(), sizeof(double) * row.size());
      EXPECT_EQ(zyl::pdata_add_row(data, static_cast<int64_t>(row[subject])), 0);
    }
    observations = static_cast<double>(rows.size());
    EXPECT_EQ(zyl::pdata_finish_loading(data), 0);
    const int32_t n = subjects;
    entries.assign(threads, zyl::SubjectThreadEntry{});
    // Six arrays for each thread, found at t * 6 + k, all indexed by subject number except the
    // first, which lists the subjects.
    ints.assign(threads * 6, {});
    for (int32_t t = 0; t < threads; ++t) {
      zyl::SubjectThreadEntry& en = entries[t];
      auto& subj = ints[t * 6 + 0];
      auto& slot = ints[t * 6 + 1];
      auto& count = ints[t * 6 + 2];
      auto& lev = ints[t * 6 + 3];
      auto& present = ints[t * 6 + 4];
      auto& absent = ints[t * 6 + 5];
      // -1 means that the subject has no rows in this partition; otherwise the slot is its
      // position in the thread's list.
      slot.assign(n, -1);
      count.assign(n, 0);
      lev.assign(static_cast<size_t>(n) * d, -1);
      present.assign(static_cast<size_t>(n) * d, -1);
      absent.assign(static_cast<size_t>(n) * d, -1);
      zyl::DataPartition* part = zyl::pdata_partition(data, t);
      for (int64_t j = 0; j < zyl::part_row_count(part); ++j) {
        const double* row = zyl::part_row(part, j);
        const auto s = static_cast<int32_t>(row[subject]);
        if (slot[s] < 0) {
          slot[s] = static_cast<int32_t>(subj.size());
          subj.push_back(s);
        }
        // Each subject owns d places from s * d, filled in row order. More than d rows for one
        // subject would spill into the next one's places.
        lev[static_cast<size_t>(s) * d + count[s]++] = static_cast<int32_t>(row[level]);
      }
      // Splits the d levels in ascending order and leaves -1 in unused places. With d = 3 and rows
      // at levels 2 and 0, present is 0, 2, -1 and absent is 1, -1, -1.
      for (int32_t s : subj) {
        int32_t pk = 0, ak = 0;
        for (int32_t l = 0; l < d; ++l) {
          bool has = false;
          for (int32_t r = 0; r < count[s]; ++r)
            has = has || lev[static_cast<size_t>(s) * d + r] == l;
          if (has)
            present[static_cast<size_t>(s) * d + pk++] = l;
          else
            absent[static_cast<size_t>(s) * d + ak++] = l;
        }
      }
      en.subject_listed = en.subject_seen = static_cast<int32_t>(subj.size());
      // Pointers are taken only now because the subject list grew by push_back, which may move its
      // storage.
      en.subjects = subj.data();
      en.subject_work = slot.data();
      en.subject_rows = count.data();
      en.row_levels = lev.data();
      en.present_levels = present.data();
      en.absent_levels = absent.data();
    }
    records.assign(threads, zyl::ThreadWork{});
    for (auto& r : records) work.push_back(&r);
    for (int32_t s = 0; s < n; ++s) subject_group.push_back(s % groups);
    group_subjects.assign(groups, 0);
    // Five subjects in two groups give counts of 3 and 2.
    for (int32_t s = 0; s < n; ++s) ++group_subjects[s % groups];
    streams.resize(threads);
    // Fixed and distinct seeds make runs repeatable and keep the threads from sharing one
    // sequence.
    for (int32_t t = 0; t < threads; ++t) seed_stream(&streams[t], 1000 + t);
    seed_stream(&main, 7);
  }
  // True when a listed subject has fewer than d rows. Subjects without any rows are not listed and
  // do not count.
  bool incomplete() const {
    for (const auto& en : entries)
      for (int32_t k = 0; k < en.subject_listed; ++k)
        if (en.subject_rows[en.subjects[k]] < d) return true;
    return false;
  }
  // The state over theta = [p coefficients | groups x P R-side parameters | rest].
  int32_t make(zyl::CovBlockShape shape, std::vector<double> theta0, double nu, double scale,
               const zyl::RsideRandom* random = nullptr, int32_t random_count = 0) {
    // The view and the state keep bare pointers to this vector, so the values are moved into the
    // member before either is filled in.
    theta = std::move(theta0);
    zyl::RsideRows& v = st.view;
    v.rows = data;
    v.p = p;
    v.response = response;
    v.offset = -1;
    v.level = level;
    v.subject = subject;
    v.random = random;
    v.random_count = random_count;
    v.theta = theta.data();
    v.d = d;
    v.groups = groups;
    v.subject_count = subjects;
    // With a single group the map is left null, so code reading the view must not index it then.
    v.subject_group = groups > 1 ? subject_group.data() : nullptr;
    v.entries = entries.data();
    v.level_stride = d;
    v.work = work.data();
    v.threads = threads;
    st.shape = shape;
    st.theta = theta.data();
    // The R-side parameters start right after the p coefficients: with p = 3 the first is
    // theta[3].
    st.first = p;
    st.nu = nu;
    st.scale = scale;
    st.observations = observations;
    st.group_subjects = group_subjects.data();
    st.incomplete = incomplete();
    st.main_stream = &main;
    st.thread_streams = streams.data();
    zyl::RsideNutsSettings nuts{4321, 0.1, 0.8, 10, 500};
    return zyl::rside_state_setup(&st, pool, nuts);
  }
  ~RsideData() {
    // Release runs from user to provider: the state before the pool it was set up with, and the
    // partitioned data before the extension that created it.
    zyl::rside_state_release(&st);
    if (pool) pool->destroy(pool);
    zyl::pdata_release(&data);
    if (ext) ext->release(ext);
  }
};

}  // namespace zyl_test
