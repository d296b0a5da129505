// Subject indexing: a second pass over the group's observations writes one data row per usable
// observation into partitioned data keyed by subject, checks that subjects nest in their GROUP= levels,
// and a parallel pass records per thread the partition's missing responses and subjects.
#include "design/subject_index.h"

#include <algorithm>
#include <cstring>

#include "design/group_setup.h"
#include "design/lev_access.h"
#include "design/observation_filter.h"
#include "design/response_value.h"
#include "host/abi/types.h"
#include "host/host_api.h"
#include "host/pdata.h"
#include "records/zorvel_run_context.h"
#include "host/pool_take.h"

namespace zyl {

namespace {

// Stores the group's usable observations as rows of doubles in partitioned data and works out
// which subjects each thread deals with. mdl_index_subjects makes one pass over the observations,
// runs mdl_index_rows_worker for every thread, then merges what the threads recorded into the
// model. mdl_row_layout tells writer and workers where each value sits in a row, so both must see
// the same column counts. The specs' level maps, subject counts and per-thread entries are read
// here rather than created, so they have to be set up first.
void give_back(MemoryPool* pool, void* block) {
  if (block) pool->free(pool, block);
}

// Data errors of the group set the code rather than raise it.
int32_t data_error(RunContext* ctx) {
  ctx->highest_code = STEP_SPEC_ERROR;
  return STEP_SPEC_ERROR;
}

// A levelization level through the map of present levels (NULL: all present).
int32_t mapped(int32_t level, const int32_t* map) { return map && level >= 0 ? map[level] : level; }

// The design row's kept columns.
int32_t compress(const double* row, int32_t n, const char* mask, bool full, double* out) {
  // Returns how many values were written. Mask 101 on the row 1 7 3 writes 1 3 and returns 2.
  if (full || !mask) {
    std::memcpy(out, row, sizeof(double) * static_cast<size_t>(n));
    return n;
  }
  int32_t k = 0;
  for (int32_t i = 0; i < n; ++i)
    if (mask[i] == '1') out[k++] = row[i];
  return k;
}

// Checks that the subject keeps one group level; 76 when it does not.
bool nests(int32_t* subject_group, int32_t subject, int32_t group, const char* statement) {
  // An entry of -1 means the subject has no group yet, so the array must start at -1. The
  // subject's first row settles its group and later rows have to agree.
  int32_t& entry = subject_group[subject];
  if (entry != -1 && entry != group) {
    host_issue_message(kGroupZorvel, kMsgGroupNotNesting, statement);
    return false;
  }
  entry = group;
  return true;
}

// Subjects still at -1 had no usable row and are left out. With a single group the counts are not
// touched.
void count_group_subjects(const int32_t* subject_group, int32_t subjects, int32_t groups, int32_t* counts) {
  if (groups <= 1 || !counts) return;
  std::fill(counts, counts + groups, 0);
  for (int32_t s = 0; s < subjects; ++s) {
    const int32_t g = subject_group[s];
    if (g >= 0 && g < groups) counts[g] += 1;
  }
}

// missing_positions is not freed on its own because it is the second half of the missing_rows
// block. Clearing the pointer lets make_thread_work build the records again.
void free_thread_work(RunContext* ctx, ModelSpec* m) {
  MemoryPool* pool = ctx->group_pool;
  if (!m->thread_work) return;
  for (int32_t t = 0; t < std::max(ctx->nthreads, 1); ++t) {
    ThreadWork* w = m->thread_work[t];
    if (!w) continue;
    give_back(pool, w->missing_rows);
    give_back(pool, w->imputed);
    give_back(pool, w->buffer);
    give_back(pool, w);
  }
  give_back(pool, m->thread_work);
  m->thread_work = nullptr;
}

// The thread-work records, and with missing responses their lists of missing rows and imputations.
bool make_thread_work(RunContext* ctx, ModelSpec* m) {
  MemoryPool* pool = ctx->group_pool;
  const int32_t threads = std::max(ctx->nthreads, 1);
  // Records from an earlier call are kept; just their lists are replaced below, as their size
  // depends on the number of missing responses.
  if (!m->thread_work) {
    m->thread_work = pool_take<ThreadWork*>(pool, static_cast<size_t>(threads));
    if (!m->thread_work) return false;
    for (int32_t t = 0; t < threads; ++t) {
      m->thread_work[t] = pool_take<ThreadWork>(pool, 1);
      if (!m->thread_work[t]) return false;
    }
  }
  const auto missing = static_cast<size_t>(m->missing_responses);
  if (missing == 0) return true;
  // Each thread gets room for every missing response, since one partition might hold them all.
  for (int32_t t = 0; t < threads; ++t) {
    ThreadWork* w = m->thread_work[t];
    give_back(pool, w->missing_rows);
    give_back(pool, w->imputed);
    // One block serves two lists: the first half takes row numbers, the second half starts at
    // missing_positions.
    w->missing_rows = pool_take<int32_t>(pool, 2 * missing);
    w->missing_positions = w->missing_rows ? w->missing_rows + missing : nullptr;
    w->imputed = pool_take<double>(pool, missing);
    if (!w->missing_rows || !w->imputed) return false;
  }
  return true;
}

// Without subject blocks the thread counts each subject's rows in `subjects`; this turns the counts into
// the ascending list of the subjects seen and, when asked, records each one's place.
int32_t compact_subjects(int32_t* subjects, int32_t count, int32_t* work) {
  // Counts start at -1, so a subject with one row stands at 0 and a negative entry means unseen.
  // The counts -1 2 -1 0 become the list 1 3 -1 -1 with result 2, and work gets 0 for subject 1
  // and 1 for subject 3. Working in place is fine because k never passes s.
  int32_t k = 0;
  for (int32_t s = 0; s < count; ++s) {
    if (subjects[s] < 0) continue;
    if (work) work[s] = k;
    subjects[k++] = s;
  }
  std::fill(subjects + k, subjects + count, -1);
  return k;
}

// The levels 0..d-1 that the subject's rows have (present) or lack (absent), ascending.
int32_t subject_levels(const int32_t* row_levels, int32_t rows, int32_t d, bool want_present, int32_t* out) {
  // With d = 3 and row levels 2 0, the present levels are 0 2 and the absent one is 1. out needs
  // room for d entries.
  int32_t k = 0;
  for (int32_t level = 0; level < d; ++level) {
    bool found = false;
    for (int32_t i = 0; i < rows && !found; ++i) found = row_levels[i] == level;
    if (found == want_present) out[k++] = level;
  }
  return k;
}

// Whether a subject's rows repeat a level. More rows than levels always do (their levels are not all
// kept, since the list holds d entries per subject).
bool repeats_level(const int32_t* row_levels, int32_t rows, int32_t d) {
  if (rows > d) return true;
  for (int32_t i = 1; i < rows; ++i)
    for (int32_t j = 0; j < i; ++j)
      if (row_levels[i] == row_levels[j]) return true;
  return false;
}

}  // namespace

// Order of a row: fixed columns, response, trials, offset, then for each random effect its columns
// and its subject, then the repeated level and subject, then the missing slot. Positions of absent
// parts are -1. Three fixed columns, trials and one random effect with two columns give response
// 3, trials 4, random columns 5 and 6, subject 7 and length 8.
DataRowLayout mdl_row_layout(const RunContext* ctx) {
  const ModelSpec* m = ctx->model_spec;
  DataRowLayout l{};
  int32_t k = m->fixed_columns;
  l.response = k++;
  l.trials = ctx->trials_variable ? k++ : -1;
  l.offset = ctx->offset_variable ? k++ : -1;
  for (int32_t j = 0; j < m->random_count; ++j) k += m->random_specs[j]->column_count + 1;
  l.repeated_level = l.repeated_subject = -1;
  if (m->repeated_spec) {
    l.repeated_level = k++;
    l.repeated_subject = k++;
  }
  // This slot comes last, so the other positions do not depend on whether responses are missing.
  l.missing_slot = m->missing_responses > 0 ? k++ : -1;
  l.length = k;
  return l;
}

// Walks the same order as mdl_row_layout, so a part added before the random effects there must be
// added here too. For three fixed columns, trials and two random columns it starts at 5 and puts
// the subject at 7.
void mdl_set_subject_positions(RunContext* ctx) {
  ModelSpec* m = ctx->model_spec;
  int32_t k = m->fixed_columns + 1 + (ctx->trials_variable ? 1 : 0) + (ctx->offset_variable ? 1 : 0);
  for (int32_t j = 0; j < m->random_count; ++j) {
    RandomEffectSpec* r = m->random_specs[j];
    k += r->column_count;
    r->subject_position = k++;
  }
}

// Returns 0 on success and otherwise the code of the failure. The numbered steps build on each
// other: the rows must be loaded before the pass, and the pass must finish before its results are
// merged.
int32_t mdl_index_subjects(RunContext* ctx) {
  ModelSpec* m = ctx->model_spec;
  MemoryPool* pool = ctx->group_pool;
  auto* lev = ctx->levelization;
  if (!m || !pool || !lev) return fail_with(ctx, STEP_SETUP_FAILED);
  const int32_t threads = std::max(ctx->nthreads, 1);
  RepeatedSpec* rep = m->repeated_spec;
  const LevVariableRecord* trials = ctx->trials_variable;
  const LevVariableRecord* offset = ctx->offset_variable;
  // Saved because the counter is reset below and counted again; the saved value sizes the list of
  // missing observations and bounds the recount.
  const int32_t missing_expected = m->missing_responses;

  // 1. The row and its work rows.
  mdl_set_subject_positions(ctx);
  const DataRowLayout layout = mdl_row_layout(ctx);
  const int32_t p = std::max(m->design_columns, 0);
  for (int32_t j = 0; j < m->random_count; ++j) {
    RandomEffectSpec* r = m->random_specs[j];
    // The extra element holds the subject, so columns and subject can be copied into the row as
    // one block.
    r->kept_random_row = pool_take<double>(pool, static_cast<size_t>(r->column_count) + 1);
    if (!r->kept_random_row) return fail_with(ctx, STEP_NO_MEMORY);
  }
  m->missing_observations = nullptr;
  if (missing_expected > 0) {
    m->missing_observations = pool_take<int32_t>(pool, static_cast<size_t>(missing_expected));
    if (!m->missing_observations) return fail_with(ctx, STEP_NO_MEMORY);
  }
  m->kept_fixed_row = nullptr;
  if (m->fixed_columns > 0) {
    m->kept_fixed_row = pool_take<double>(pool, static_cast<size_t>(m->fixed_columns));
    if (!m->kept_fixed_row) return fail_with(ctx, STEP_NO_MEMORY);
  }

  // 2. The partitioned data. It goes into the context at once, so the next group's reset drops it
  // whatever happens below.
  pdata_release(reinterpret_cast<PartitionedData**>(&ctx->partitioned_data));
  // The row length is passed in bytes, 8 for each double.
  PartitionedData* data = pdata_create(ctx->pdata_ext, 8 * layout.length, ctx->subjects_differ, threads);
  if (!data) return fail_with(ctx, STEP_NO_MEMORY);
  ctx->partitioned_data = data;
  m->missing_responses = 0;
  m->observations_used = 0;
  m->event_sum = m->nonevent_sum = 0;

  // 3-5. The observation pass.
  const double* x = dlev::design_row(lev, m->fixed_model);
  bool subject_noted = false, group_noted = false;
  // A model that is null passes, as the statement did not ask for it. The message appears once per
  // flag for the whole pass, however many observations are dropped, and the subject flag is shared
  // by RANDOM and REPEATED.
  auto load_checked = [&](LevModelRecord* model, const char* option, const char* statement, bool& noted) {
    if (!model || dlev::load(lev, model) == 0) return true;
    if (option && !noted) {
      noted = true;
      host_issue_message(kGroupZorvel, kMsgMissingSubjectOrGroup, option, statement);
    }
    return false;
  };
  int64_t ordinal = 0;
  dlev::rewind(lev);
  while (dlev::next(lev)) {
    // Counts every observation read, including those skipped below, so it is the 1-based position
    // in the input and not a row number.
    ++ordinal;
    const uint32_t status = dlev::load(lev, m->fixed_model);
    const double t_value = trials ? trials->value : missing_value();
    if (dsg_filter_observation(ctx->missing_mode, status, trials != nullptr, t_value) != ObsVerdict::kAccept)
      continue;
    dlev::build_row(lev, m->fixed_model, 1);
    if (p > 0 && !x) continue;
    bool missing_x = false;
    // One missing value among the design columns drops the observation.
    for (int32_t i = 0; i < p && !missing_x; ++i) missing_x = is_missing(x[i]);
    if (missing_x) continue;
    bool accept = true;
    for (int32_t j = 0; j < m->random_count; ++j) {
      RandomEffectSpec* r = m->random_specs[j];
      // The &= form still calls load_checked after an earlier failure, so every model gets loaded
      // and a bad group is noted even when the subject was bad too.
      accept &= load_checked(r->rand_model, nullptr, nullptr, subject_noted);
      accept &= load_checked(r->sub_model, "SUBJECT=", "RANDOM", subject_noted);
      accept &= load_checked(r->grp_model, "GROUP=", "RANDOM", group_noted);
    }
    if (rep) {
      accept &= load_checked(rep->repeat_model, nullptr, nullptr, subject_noted);
      accept &= load_checked(rep->sub_repeat_model, "SUBJECT=", "REPEATED", subject_noted);
      accept &= load_checked(rep->grp_repeat_model, "GROUP=", "REPEATED", group_noted);
    }
    if (!accept) continue;

    double* row = data->row_buffer;
    if (m->fixed_columns > 0) {
      compress(x, p, m->column_mask, m->fixed_full_rank != 0, m->kept_fixed_row);
      std::memcpy(row, m->kept_fixed_row, sizeof(double) * static_cast<size_t>(m->fixed_columns));
    }
    // A missing response does not drop the observation; it is stored as missing and given a slot
    // further down.
    const double y = mdl_response_value(ctx, ctx->response_variable, trials, nullptr);
    row[layout.response] = y;
    if (trials) row[layout.trials] = t_value;
    if (offset) row[layout.offset] = offset->value;
    int32_t key_random = -1;
    for (int32_t j = 0; j < m->random_count; ++j) {
      RandomEffectSpec* r = m->random_specs[j];
      dlev::build_row(lev, r->rand_model, 1);
      const double* z = dlev::design_row(lev, r->rand_model);
      if (!z) return fail_with(ctx, STEP_SETUP_FAILED);
      compress(z, r->design_column_count, r->column_mask, r->design_full_rank != 0, r->kept_random_row);
      // Without a SUBJECT= model all rows belong to subject 0, which is why the range test below
      // allows at least one subject.
      int32_t s = 0;
      if (r->sub_model) s = mapped(dlev::level_of(lev, r->sub_model), r->subject_map);
      if (s < 0 || s >= std::max(r->subject_count, 1)) return fail_with(ctx, STEP_SETUP_FAILED);
      r->kept_random_row[r->column_count] = s;
      // subject_position marks the end of this effect's part, so stepping back by its column count
      // finds the start. With two columns and position 7, elements 5 to 7 are written.
      std::memcpy(row + r->subject_position - r->column_count, r->kept_random_row,
                  sizeof(double) * (static_cast<size_t>(r->column_count) + 1));
      if (r->grp_model && r->subject_group) {
        const int32_t g = mapped(dlev::level_of(lev, r->grp_model), r->group_map);
        if (!nests(r->subject_group, s, g, "RANDOM")) return data_error(ctx);
      }
      // The subject of the first random effect serves as the row's key; later random effects do
      // not influence where the row goes.
      if (j == 0) key_random = s;
    }
    int32_t key_repeated = -1;
    if (rep) {
      const int32_t level = mapped(dlev::level_of(lev, rep->repeat_model), rep->column_map);
      int32_t s = 0;
      if (rep->sub_repeat_model) s = mapped(dlev::level_of(lev, rep->sub_repeat_model), rep->subject_map);
      if (level < 0 || level >= std::max(rep->column_count, 1) || s < 0 ||
          s >= std::max(rep->subject_count, 1))
        return fail_with(ctx, STEP_SETUP_FAILED);
      row[layout.repeated_level] = level;
      row[layout.repeated_subject] = s;
      if (rep->grp_repeat_model && rep->subject_group) {
        const int32_t g = mapped(dlev::level_of(lev, rep->grp_repeat_model), rep->group_map);
        if (!nests(rep->subject_group, s, g, "REPEATED")) return data_error(ctx);
      }
      key_repeated = s;
    }
    if (layout.missing_slot >= 0) {
      // Observed rows carry -1; missing ones are numbered 0, 1, 2 and so on, which is also their
      // index in missing_observations.
      double slot = -1;
      if (is_missing(y)) {
        // The design pass counted the same observations; more here would be a broken levelization.
        if (m->missing_responses >= missing_expected) return fail_with(ctx, STEP_SETUP_FAILED);
        m->missing_observations[m->missing_responses] = static_cast<int32_t>(ordinal);
        slot = m->missing_responses++;
      }
      row[layout.missing_slot] = slot;
    }
    m->observations_used += 1;
    // Rows with a missing response are left out of both sums, since their events are unknown.
    if (trials && !is_missing(y)) {
      m->event_sum += y;
      m->nonevent_sum += t_value - y;
    }
    // The repeated subject decides unless subject_partition is set, then the subject of the first
    // random effect. With neither, rows are dealt in turn: observation 6 with 4 threads gets key
    // (6 - 1) % 4 = 1.
    int64_t key;
    if (rep && !ctx->subject_partition) {
      key = key_repeated;
    } else if (m->random_count > 0) {
      key = key_random;
    } else {
      key = (ordinal - 1) % threads;
    }
    if (pdata_add_row(data, key) != 0) return fail_with(ctx, STEP_NO_MEMORY);
  }
  if (pdata_finish_loading(data) != 0) return fail_with(ctx, STEP_SETUP_FAILED);

  // 6. Events and non-events.
  if (trials && m->event_sum + m->nonevent_sum == 0) {
    // Events and non-events that add up to zero mean there were no trials to model, which is
    // reported like having no observations.
    host_issue_message(kGroupZorvel, kMsgNoObservations);
    return data_error(ctx);
  }
  // 7. Subjects per group level.
  for (int32_t j = 0; j < m->random_count; ++j) {
    RandomEffectSpec* r = m->random_specs[j];
    if (r->subject_group)
      count_group_subjects(r->subject_group, r->subject_count, r->group_count, r->group_subject_counts);
  }
  if (rep && rep->subject_group)
    count_group_subjects(rep->subject_group, rep->subject_count, rep->group_count, rep->group_subject_counts);

  // 8. Nothing to index per thread.
  if (m->random_count == 0 && !rep && m->missing_responses == 0) {
    // This path leaves before any thread work is made, so later code cannot count on
    // m->thread_work here.
    if (ctx->design_dump) mdl_dump_subject_index(ctx);
    return 0;
  }

  // 9. Subject blocks: subjects dealt to the threads in turn.
  if (ctx->subjects_differ) {
    for (int32_t j = 0; j < m->random_count; ++j) {
      RandomEffectSpec* r = m->random_specs[j];
      if (!r->thread_subjects) return fail_with(ctx, STEP_SETUP_FAILED);
      // subject_listed is also the place of the next append, so it has to be zero before dealing
      // starts.
      for (int32_t t = 0; t < threads; ++t) r->thread_subjects[t].subject_listed = 0;
      for (int32_t s = 0; s < r->subject_count; ++s) {
        // Five subjects on two threads give 0 2 4 to the first and 1 3 to the second, so each list
        // is ascending as it is built.
        SubjectThreadEntry& e = r->thread_subjects[s % threads];
        e.subjects[e.subject_listed++] = s;
      }
    }
  }

  // 10-11. Thread work, then the pass.
  if (!make_thread_work(ctx, m)) return fail_with(ctx, STEP_NO_MEMORY);
  // The worker gets ctx as its context and leaves its results in m->thread_work and the per-thread
  // subject entries, where the steps below collect them.
  PdataPass pass(4, ctx, reinterpret_cast<PartitionedData**>(&ctx->partitioned_data), &mdl_index_rows_worker);
  int32_t rc = pass.run();
  // Every thread's failure counts, not only thread 0's.
  bool thread_failed = false;
  for (int32_t t = 0; t < threads; ++t) thread_failed = thread_failed || m->thread_work[t]->failed;
  if (rc != 0 || thread_failed) {
    host_log_line("ERROR: The observations could not be indexed by subject: a worker of the parallel pass failed.");
    return fail_with(ctx, STEP_SETUP_FAILED);
  }
  pass.end();

  // 12. The fill value of missing responses.
  if (m->missing_responses > 0) {
    double sum = 0;
    for (int32_t t = 0; t < threads; ++t) sum += m->thread_work[t]->response_sum;
    m->missing_fill = sum / m->observations_used;
  }
  // 13. Subject slots.
  for (int32_t j = 0; j < m->random_count; ++j) {
    RandomEffectSpec* r = m->random_specs[j];
    r->subject_slots = 0;
    // This adds up list lengths, so a subject listed by two threads takes two slots.
    for (int32_t t = 0; t < threads; ++t) r->subject_slots += r->thread_subjects[t].subject_listed;
  }
  // 14. The R side's subjects and levels.
  if (rep) {
    rep->max_thread_subjects = 0;
    for (int32_t t = 0; t < threads; ++t)
      rep->max_thread_subjects = std::max(rep->max_thread_subjects, rep->thread_subjects[t].subject_listed);
    const int32_t d = rep->column_count;
    rep->incomplete_subjects = 0;
    // With a single level the worker keeps no level lists, so there is nothing to check.
    if (d > 1) {
      for (int32_t t = 0; t < threads; ++t) {
        const SubjectThreadEntry& e = rep->thread_subjects[t];
        for (int32_t k = 0; k < e.subject_listed; ++k) {
          const int32_t s = e.subjects[k];
          // The table has d entries for each subject and is indexed by the subject itself, not by
          // its place k in the list. The product is taken in 64 bits so that it cannot overflow.
          const int32_t* levels = e.row_levels + static_cast<int64_t>(s) * d;
          if (repeats_level(levels, e.subject_rows[s], d)) {
            host_issue_message(kGroupZorvel, kMsgRepeatedLevelTwice);
            // The lists made for this pass are given back because the group ends here.
            free_thread_work(ctx, m);
            return data_error(ctx);
          }
          // Repeats were ruled out just above, so fewer than d rows means that some level is
          // absent.
          if (e.subject_rows[s] < d) rep->incomplete_subjects = 1;
        }
      }
      // The present levels are filled just when some subject is incomplete, so a reader must look
      // at incomplete_subjects first.
      if (rep->incomplete_subjects) {
        for (int32_t t = 0; t < threads; ++t) {
          SubjectThreadEntry& e = rep->thread_subjects[t];
          for (int32_t k = 0; k < e.subject_listed; ++k) {
            const int32_t s = e.subjects[k];
            const int64_t at = static_cast<int64_t>(s) * d;
            subject_levels(e.row_levels + at, e.subject_rows[s], d, true, e.present_levels + at);
          }
        }
      }
    }
  }
  if (ctx->design_dump) mdl_dump_subject_index(ctx);
  return 0;
}

// Runs for one partition and writes to entries of its own thread, which is why it takes no locks.
// It returns nothing, so a failure is passed on through w->failed, which mdl_index_subjects checks
// for every thread.
void mdl_index_rows_worker(void* block, void* context) {
  const int32_t t = pdata_thread_partition(block);
  if (t < 0) return;
  auto* ctx = static_cast<RunContext*>(context);
  ModelSpec* m = ctx->model_spec;
  ThreadWork* w = m->thread_work[t];
  // The record may be left from an earlier call, so its results are cleared before anything can
  // fail.
  w->failed = 0;
  w->missing_count = 0;
  w->response_sum = 0;
  ParallelPassControl* control = pdata_thread_control(block);
  DataPartition* part = pdata_partition(*control->data, t);
  auto give_up = [&] {
    if (part) part_close(part, 0);
    pdata_thread_exit(block);
    w->failed = 1;
  };
  if (!part) return give_up();
  const DataRowLayout layout = mdl_row_layout(ctx);
  const bool blocks = ctx->subjects_differ != 0;
  const int32_t missing = m->missing_responses;
  RepeatedSpec* rep = m->repeated_spec;
  const int32_t d = rep ? rep->column_count : 0;
  const bool r_lists = rep && d > 1;
  SubjectThreadEntry* re = r_lists ? &rep->thread_subjects[t] : nullptr;

  // Without subject blocks the rows are read in sequence and the partition must be rewound first;
  // with blocks each row is fetched by its number.
  if (!blocks) part_rewind(part, kPdataRead);
  const int64_t n = part_row_count(part);
  double sum = 0;
  for (int64_t j = 0; j < n; ++j) {
    const double* row = blocks ? part_row(part, j) : part_next_row(part);
    if (!row) return give_up();
    if (missing > 0) {
      const double y = row[layout.response];
      if (is_missing(y)) {
        // The list has room for the count found while loading; going past it would write into
        // missing_positions, the second half of the same block.
        if (w->missing_count >= missing) return give_up();
        // j is the row's place in this partition, not the observation's position in the input.
        w->missing_rows[w->missing_count++] = static_cast<int32_t>(j);
      } else {
        sum += y;
      }
    }
    if (!blocks) {
      for (int32_t k = 0; k < m->random_count; ++k) {
        const RandomEffectSpec* r = m->random_specs[k];
        const auto s = static_cast<int32_t>(row[r->subject_position]);
        if (s < 0 || s >= r->subject_count) return give_up();
        // This works as a seen mark: the entry starts at -1 and one row lifts it to 0.
        // compact_subjects later turns these counts into a list.
        r->thread_subjects[t].subjects[s] += 1;
      }
    }
    if (re) {
      const auto s = static_cast<int32_t>(row[layout.repeated_subject]);
      const auto level = static_cast<int32_t>(row[layout.repeated_level]);
      if (s < 0 || s >= rep->subject_count) return give_up();
      re->subjects[s] += 1;
      // The row is counted even if its level no longer fits, because a count above d is how
      // repeats_level notices the repeat.
      const int32_t at = re->subject_rows[s]++;
      // A subject's list holds d levels; a row past them repeats a level, which the caller reports.
      if (at < d) re->row_levels[static_cast<int64_t>(s) * d + at] = level;
    }
    if (missing > 0) {
      const double slot = row[layout.missing_slot];
      // A slot of 0 or more means this row was just added to missing_rows, so the last entry
      // belongs to it. The two lists then pair the row in this partition with its index among all
      // missing responses.
      if (slot >= 0 && w->missing_count > 0)
        w->missing_positions[w->missing_count - 1] = static_cast<int32_t>(slot);
    }
  }
  w->response_sum = sum;
  // With blocks, mdl_index_subjects has already dealt the random effects' subjects, so there are
  // no counts to compact.
  if (!blocks) {
    part_close(part, 0);
    for (int32_t k = 0; k < m->random_count; ++k) {
      const RandomEffectSpec* r = m->random_specs[k];
      SubjectThreadEntry& e = r->thread_subjects[t];
      e.subject_listed = e.subject_seen = compact_subjects(e.subjects, r->subject_count, nullptr);
    }
  }
  if (re) {
    // subject_work receives each listed subject's place in the list; entries of subjects not seen
    // by this thread are left as they were.
    re->subject_listed = re->subject_seen =
        compact_subjects(re->subjects, rep->subject_count, re->subject_work);
    for (int32_t k = 0; k < re->subject_listed; ++k) {
      const int32_t s = re->subjects[k];
      const int64_t at = static_cast<int64_t>(s) * d;
      // Just d levels are stored even if the subject had more rows, so the count is limited to d
      // before the list is read.
      subject_levels(re->row_levels + at, std::min(re->subject_rows[s], d), d, false, re->absent_levels + at);
    }
  }
}

}  // namespace zyl
