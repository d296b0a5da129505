// DEBUG=DSG: the group's data rows by partition, its missing responses and the threads' subject lists,
// so a user can see how the rows were split over the threads.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "design/subject_index.h"
#include "host/abi/types.h"
#include "host/host_api.h"
#include "host/pdata.h"
#include "host/debug_log.h"
#include "records/zorvel_run_context.h"

namespace zyl {

namespace {

constexpr int32_t kMaxListed = 60;  // values shown per line

void line(const std::string& text) { debug_text("DSG", text.data(), static_cast<int32_t>(text.size())); }

// A missing value prints as a dot. The buffer is ample: ten significant digits with sign, point
// and a three-digit exponent take 17 characters.
std::string number(double v) {
  if (is_missing(v)) return ".";
  char b[32];
  std::snprintf(b, sizeof b, "%.10g", v);
  return b;
}

// Puts a space before each value, so callers end their label without one and an empty list adds
// nothing. With 61 values, the first 60 are shown and then " ...".
template <typename T>
std::string list(const T* values, int64_t n) {
  std::string s;
  for (int64_t i = 0; i < n && i < kMaxListed; ++i) s += " " + number(static_cast<double>(values[i]));
  if (n > kMaxListed) s += " ...";
  return s;
}

}  // namespace

void mdl_dump_subject_index(RunContext* ctx) {
  const ModelSpec* m = ctx->model_spec;
  auto* data = ctx->partitioned_data;
  if (!m || !data) return;
  const DataRowLayout layout = mdl_row_layout(ctx);
  // A thread count of zero still reads the entries of thread 0.
  const int32_t threads = std::max(ctx->nthreads, 1);
  line("Rows: " + std::to_string(data->row_count) + " of " + std::to_string(layout.length) + " values in " +
       std::to_string(data->partition_count) + " partitions");
  for (int32_t t = 0; t < data->partition_count; ++t) {
    DataPartition* part = pdata_partition(data, t);
    if (!part) continue;
    std::string ys;
    // The responses stop at the cap without a " ..." mark; the row count printed before them shows
    // whether some were left out.
    for (int64_t j = 0; j < part->row_count && j < kMaxListed; ++j)
      ys += " " + number(part_row(part, j)[layout.response]);
    line("Partition " + std::to_string(t) + ": " + std::to_string(part->row_count) + " rows, responses" + ys);
  }
  if (m->missing_responses > 0) {
    line("Missing responses:" + list(m->missing_observations, m->missing_responses) + ", fill " +
         number(m->missing_fill));
  }
  if (m->thread_work && m->missing_responses > 0) {
    for (int32_t t = 0; t < threads; ++t) {
      const ThreadWork* w = m->thread_work[t];
      line("Thread " + std::to_string(t) + " missing rows" + list(w->missing_rows, w->missing_count) +
           ", positions" + list(w->missing_positions, w->missing_count));
    }
  }
  // Everything below, the REPEATED summary included, is printed only when the threads' work
  // exists.
  if (!m->thread_work) return;
  for (int32_t j = 0; j < m->random_count; ++j) {
    const RandomEffectSpec* r = m->random_specs[j];
    for (int32_t t = 0; t < threads; ++t) {
      const SubjectThreadEntry& e = r->thread_subjects[t];
      line("RANDOM " + std::to_string(j + 1) + " thread " + std::to_string(t) + " subjects" +
           list(e.subjects, e.subject_listed));
    }
    line("RANDOM " + std::to_string(j + 1) + ": " + std::to_string(r->subject_slots) + " subject slots for " +
         std::to_string(r->subject_count) + " subjects");
  }
  if (const RepeatedSpec* r = m->repeated_spec) {
    const int32_t d = r->column_count;
    line("REPEATED: " + std::to_string(r->max_thread_subjects) + " subjects at most per thread, incomplete " +
         std::to_string(r->incomplete_subjects));
    // With one column or none, the summary line is all that is printed for REPEATED.
    if (d <= 1) return;
    for (int32_t t = 0; t < threads; ++t) {
      const SubjectThreadEntry& e = r->thread_subjects[t];
      line("REPEATED thread " + std::to_string(t) + " subjects" + list(e.subjects, e.subject_listed));
      for (int32_t k = 0; k < e.subject_listed && k < kMaxListed; ++k) {
        const int32_t s = e.subjects[k];
        // The level arrays hold d places per subject and are indexed by subject number, not by
        // position in the thread's list: with d = 4, subject 3 starts at 12. Widening before the
        // product keeps it from overflowing 32 bits.
        const int64_t at = static_cast<int64_t>(s) * d;
        // Capping at d keeps the reads inside the subject's own places and d - rows from going
        // negative. With d = 4 and 3 rows, three levels and one absent level are listed.
        const int32_t rows = std::min(e.subject_rows[s], d);
        std::string text = "REPEATED subject " + std::to_string(s) + ": levels" +
                           list(e.row_levels + at, rows) + "; absent" + list(e.absent_levels + at, d - rows);
        // Present levels are read only when some subject is counted as incomplete.
        if (r->incomplete_subjects) text += "; present" + list(e.present_levels + at, rows);
        line(text);
      }
    }
  }
}

}  // namespace zyl
