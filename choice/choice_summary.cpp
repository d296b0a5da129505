// The choice summary of a BY group: the choice patterns of its sets counted and delivered as the
// ChoiceSummary table, the number of alternatives J and of choice sets fixed by the patterns that
// can be used, the first partition rebuilt from the usable sets (grouped by subject with RANDOM),
// the MaxDiff recoding, the differenced partition and, for the nested logit, the nest numbers.
#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include "records/kestran_model_spec.h"
#include "choice/reader_support.h"
#include "choice/row_partitions.h"
#include "choice/stages.h"
#include "host/abi/rdv.h"
#include "host/host_api.h"
#include "host/pdata.h"
#include "host/rdv.h"

namespace zyl {

namespace {

// The kind decides what the second and third key elements mean, which patterns are usable, which
// columns the table gets and whether the MaxDiff recoding runs.
enum Kind { kStandard = 1, kMaxDiff = 2, kAllocation = 3 };

// The cells the RDV columns are bound to.
struct ChoiceSummaryRow {
  double pattern;
  double total;
  double third;  // chosen, best or percent sum
  // Filled for every row, but bound to a column only for MaxDiff; the other kinds leave it 0.
  double worst;
  double not_chosen;
  double sets;
};

// Pattern key: set size, then chosen count (best count, percent sum), then the worst count.
using PatternKey = std::array<int32_t, 3>;

struct Pattern {
  PatternKey key;
  int64_t sets;
};

// A usable set has at least two alternatives and exactly one choice: {4, 1, 0} passes for standard
// data, {4, 2, 0} does not. MaxDiff needs one best and one worst, allocation a percent sum that
// count_patterns has stored as exactly 100.
bool valid(int32_t kind, const PatternKey& k) {
  if (k[0] < 2) return false;
  if (kind == kMaxDiff) return k[1] == 1 && k[2] == 1;
  if (kind == kAllocation) return k[1] == 100;
  return k[1] == 1;
}

// Message numbers of the kind: no usable single pattern, an unusable pattern among several.
int32_t single_pattern_message(int32_t kind) { return kind == kMaxDiff ? 159 : kind == kAllocation ? 167 : 147; }
int32_t invalid_pattern_message(int32_t kind) { return kind == kMaxDiff ? 158 : kind == kAllocation ? 168 : 152; }

// Only negative statuses reach the failure handler; zero and positive ones pass.
void check(int32_t status) {
  if (status < 0) rdv_on_failure(status);
}

// Counts the patterns of the sets of the first partition, in the key order of the tree.
std::vector<Pattern> count_patterns(ChoiceRunContext* ctx, int32_t kind) {
  const ChoiceRowShape shape = ch_row_shape(ctx);
  auto* data = ctx->choice_partition;
  // The ordered map sorts by set size, then chosen count, then worst count. The position in this
  // order becomes the pattern number in the table and in message 141.
  std::map<PatternKey, int64_t> tree;
  for (int32_t p = 0; data && p < data->partition_count; ++p) {
    DataPartition* part = pdata_partition(data, p);
    const int64_t rows = part_row_count(part);
    for (int64_t begin = 0; begin < rows;) {
      const double key = part_row(part, begin)[0];
      int32_t chosen = 0, worst = 0;
      double sum = 0;
      int64_t end = begin;
      // A choice set is a run of adjacent rows of one partition with the same first column. The
      // same key returning later, or in another partition, counts as another set, so the rows must
      // arrive grouped.
      for (; end < rows && part_row(part, end)[0] == key; ++end) {
        const double y = part_row(part, end)[shape.response];
        chosen += y == 1;
        worst += y == -1;
        sum += y;
      }
      PatternKey k{static_cast<int32_t>(std::min<int64_t>(end - begin, INT32_MAX)), chosen, 0};
      // The worst count enters the key only for MaxDiff; for other kinds it stays 0, so responses
      // of -1 cannot split a pattern.
      if (kind == kMaxDiff) k[2] = worst;
      // Allocation shares are summed as fractions and truncated to whole percents, so 0.6 or a
      // little above gives 60. Sums just under 1, such as 0.3333 three times = 0.9999, would
      // truncate to 99 and make the set unusable; the range above 0.99 is therefore lifted to 100.
      if (kind == kAllocation) k[1] = sum > 0.99 && sum <= 1 ? 100 : static_cast<int32_t>(100 * sum);
      ++tree[k];
      begin = end;
    }
  }
  std::vector<Pattern> out;
  out.reserve(tree.size());
  for (const auto& [k, n] : tree) out.push_back(Pattern{k, n});
  return out;
}

// Delivers the ChoiceSummary table of the patterns.
void deliver_summary(ChoiceRunContext* ctx, int32_t kind, const std::vector<Pattern>& patterns, ChoiceSummaryRow* row) {
  auto* conn = ctx->rdv_connection;
  RdvObject* manager = conn ? conn->manager : nullptr;
  if (!manager) return;
  RdvAttribute open[6] = {
      rdv_text(143, "rdv", 3),
      rdv_text(146, "data", 4),
      rdv_handle(144, nullptr),
      rdv_int(148, -1),
      rdv_string(138, host_string("ChoiceSummary", 13)),
      rdv_string(296, host_message_string(kGroupKestran, 140)),
  };
  check(rdv_invoke(manager, nullptr, RDV_OPEN, 6, open));
  // The third attribute goes in null and is read back as the new table's handle. Without a handle
  // the table is skipped and the analysis goes on.
  auto* table = static_cast<RdvObject*>(open[2].value.ptr);
  if (!table) return;
  // Binds a column to the address of a cell in row, once. The loop below then only stores new
  // values in the cells before each RDV_WRITE_ROW.
  auto column = [&](const char* name, double* cell) {
    RdvAttribute a[3] = {rdv_int(103, 5), rdv_string(138, host_string(name, -1)), rdv_cell(285, cell)};
    check(rdv_invoke(table, nullptr, RDV_DEFINE_COLUMN, 3, a));
  };
  column("Pattern", &row->pattern);
  column("ChoiceSets", &row->sets);
  column("Total", &row->total);
  const char* templ = "Stat.Kestran.ChoiceSummary";
  if (kind == kMaxDiff) {
    column("ChosenBest", &row->third);
    column("ChosenWorst", &row->worst);
    templ = "Stat.Kestran.ChoiceSummaryMaxDiff";
  } else if (kind == kAllocation) {
    column("PercentSum", &row->third);
    templ = "Stat.Kestran.ChoiceSummaryAllocation";
  } else {
    column("ChosenAlter", &row->third);
  }
  column("NotChosen", &row->not_chosen);
  auto& objects = ctx->model_spec->rdv_objects;
  objects[0] = table;
  check(rdv_invoke(table, nullptr, RDV_BEGIN_ROWS, 0, nullptr));
  RdvAttribute bind[5] = {rdv_handle(0, nullptr), rdv_handle(0, table), rdv_string(339, host_string(templ, -1)),
                          rdv_string(311, host_string("ndec", 4)), rdv_int(287, 0)};
  check(rdv_invoke(manager, nullptr, RDV_BIND_TEMPLATE, 5, bind));
  for (size_t i = 0; i < patterns.size(); ++i) {
    const PatternKey& k = patterns[i].key;
    row->pattern = static_cast<double>(i + 1);
    row->total = k[0];
    row->third = k[1];
    row->worst = k[2];
    row->sets = static_cast<double>(patterns[i].sets);
    // The remainder of the set: a MaxDiff set of 5 with one best and one worst leaves 3, an
    // allocation summing to 60 leaves 40, and one above 100 is capped so that the result is not
    // negative.
    if (kind == kMaxDiff)
      row->not_chosen = k[0] - k[1] - k[2];
    else if (kind == kAllocation)
      row->not_chosen = 100 - std::min(k[1], 100);
    else
      row->not_chosen = k[0] - k[1];
    check(rdv_invoke(table, nullptr, RDV_WRITE_ROW, 0, nullptr));
  }
  RdvAttribute end[1] = {rdv_int(291, 1)};
  check(rdv_invoke(table, nullptr, RDV_END_ROWS, 1, end));
  RdvAttribute release[1] = {rdv_handle(0, bind[0].value.ptr)};
  check(rdv_invoke(manager, nullptr, RDV_RELEASE, 1, release));
}

// Fixes J and the number of choice sets from the patterns, dropping unusable sets; 0 or the
// raised code.
int32_t fix_sets(ChoiceRunContext* ctx, int32_t kind, const std::vector<Pattern>& patterns) {
  const auto* spec = ctx->model_spec;
  // With one pattern all sets have the same size, so the rows need a rebuild only when some were
  // skipped.
  if (patterns.size() == 1) {
    const Pattern& only = patterns[0];
    if (!valid(kind, only.key)) {
      host_issue_message(kGroupKestran, single_pattern_message(kind));
      return fail_with(ctx, STEP_SETUP_FAILED);
    }
    ctx->alternatives = only.key[0];
    ctx->choice_sets = static_cast<int32_t>(only.sets);
    if (ctx->skipped_rows) {
      host_issue_message(kGroupKestran, 148);
      if (ch_out_rebuild_choice_rows(ctx) != 0) return fail_with(ctx, STEP_NO_MEMORY);
    }
    return 0;
  }
  // This model type accepts sets of different sizes, J being the largest usable one. With {3, 1,
  // 0} in 10 sets, {4, 1, 0} in 5 and {4, 2, 0} in 2, J is 4 and 15 sets remain. The message for
  // unusable patterns is issued once, however many there are. If none is usable, J stays 0 and the
  // checks in run_summary stop the step.
  if (spec->model_type == 1) {
    int32_t J = 0;
    int64_t sets = 0;
    bool invalid = false;
    for (const Pattern& p : patterns) {
      if (valid(kind, p.key)) {
        J = std::max(J, p.key[0]);
        sets += p.sets;
      } else if (!invalid) {
        host_issue_message(kGroupKestran, invalid_pattern_message(kind));
        invalid = true;
      }
    }
    ctx->alternatives = J;
    ctx->choice_sets = static_cast<int32_t>(std::min<int64_t>(sets, INT32_MAX));
    if (invalid || ctx->skipped_rows) {
      if (ctx->skipped_rows) host_issue_message(kGroupKestran, 148);
      if (ch_out_rebuild_choice_rows(ctx) != 0) return fail_with(ctx, STEP_SETUP_FAILED);
    }
    return 0;
  }
  // Nested logit and probit need one set size: the most frequent usable pattern.
  std::vector<double> counts(patterns.size());
  std::vector<int32_t> order(patterns.size());
  for (size_t i = 0; i < patterns.size(); ++i) {
    counts[i] = static_cast<double>(patterns[i].sets);
    order[i] = static_cast<int32_t>(i);
  }
  // order carries the original indexes through the sort, so the message can name the pattern by
  // its table number. With counts 5, 40, 12 the order is 1, 2, 0; if the pattern with 40 sets is
  // unusable, the one with 12 is taken and reported as 3. No patterns at all ends in message 151.
  ch_out_sort_desc_with_index(counts.data(), static_cast<int32_t>(counts.size()), order.data());
  const Pattern* chosen = nullptr;
  for (int32_t i : order) {
    if (valid(kind, patterns[static_cast<size_t>(i)].key)) {
      chosen = &patterns[static_cast<size_t>(i)];
      host_issue_message(kGroupKestran, 141, i + 1);
      break;
    }
  }
  if (!chosen) {
    host_issue_message(kGroupKestran, 151);
    return fail_with(ctx, STEP_SETUP_FAILED);
  }
  ctx->alternatives = chosen->key[0];
  ctx->choice_sets = static_cast<int32_t>(chosen->sets);
  if (ch_out_rebuild_choice_rows(ctx) != 0) return fail_with(ctx, STEP_SETUP_FAILED);
  if (ctx->skipped_rows) host_issue_message(kGroupKestran, 148);
  return 0;
}

// The nest number of every alternative (nests numbered in label order), the nest count and the
// free lambdas. A nest may hold any number of alternatives.
int32_t number_nests(ChoiceRunContext* ctx) {
  auto* spec = ctx->model_spec;
  const int32_t J = ctx->alternatives;
  if (spec->nest_spec_count != J || !spec->nest_of_alternative) {
    host_issue_message(kGroupKestran, 42);
    return fail_with(ctx, STEP_SETUP_FAILED);
  }
  std::map<int32_t, int32_t> members;  // label -> alternatives
  // Labels 5, 2, 5, 9 give nests 2 -> 1, 5 -> 2, 9 -> 3, so the alternatives become 2, 1, 2, 3,
  // the flags 0, 1, 0 and shared 1.
  for (int32_t i = 0; i < J; ++i) ++members[spec->nest_of_alternative[i]];
  std::map<int32_t, int32_t> number;
  int32_t nests = 0, shared = 0;
  for (const auto& [label, n] : members) {
    number[label] = ++nests;
    // Only a nest with several alternatives has a lambda to estimate. With a single one, exp(u /
    // l) I^(l - 1) reduces to exp(u), and lambda drops out of the probabilities.
    shared += n > 1;
  }
  MemoryPool* pool = ctx->group_pool ? ctx->group_pool : ctx->run_pool;
  auto* flags = static_cast<uint8_t*>(pool->allocate(pool, static_cast<size_t>(nests), kPoolZeroFill));
  if (!flags) return fail_with(ctx, STEP_NO_MEMORY);
  for (const auto& [label, n] : members) flags[number[label] - 1] = n > 1;
  // Overwrites the labels in place with numbers from 1, whereas ch_nested_logit_probabilities
  // takes 0-based nests. Numbering a second time changes nothing, since 1 to nests map to
  // themselves.
  for (int32_t i = 0; i < J; ++i) spec->nest_of_alternative[i] = number[spec->nest_of_alternative[i]];
  spec->nest_count = nests;
  // A common lambda counts once, but only if some nest is shared; otherwise none is free.
  spec->free_lambda_count = spec->same_lambda && shared > 0 ? 1 : shared;
  spec->free_lambda_flags = flags;
  return 0;
}

int32_t run_summary(ChoiceRunContext* ctx, int32_t kind) {
  chr_check_bridge();
  MemoryPool* pool = ctx->group_pool ? ctx->group_pool : ctx->run_pool;
  auto* spec = ctx->model_spec;
  // The cells come from the pool because the table's columns hold their addresses, which a local
  // variable would not keep valid after the return.
  auto* row = static_cast<ChoiceSummaryRow*>(pool->allocate(pool, sizeof(ChoiceSummaryRow), kPoolZeroFill));
  if (!row) return fail_with(ctx, STEP_NO_MEMORY);

  const std::vector<Pattern> patterns = count_patterns(ctx, kind);
  // Delivered before fix_sets, so the table also shows the unusable patterns, even when the step
  // then fails because of them.
  deliver_summary(ctx, kind, patterns, row);
  if (int32_t r = fix_sets(ctx, kind, patterns)) return r;

  if (ctx->rows_used <= 0) {
    host_issue_message(kGroupKestran, 21);
    return fail_with(ctx, STEP_SETUP_FAILED);
  }
  if (ctx->alternatives < 2) {
    host_issue_message(kGroupKestran, 37);
    return fail_with(ctx, STEP_SETUP_FAILED);
  }
  // The order of the steps matters: the rows are grouped by subject and recoded for MaxDiff before
  // they are differenced, and the nests come last because number_nests compares their
  // specification with the final J.
  if (ch_out_subjects_out_of_order(ctx) && ch_out_group_rows_by_subject(ctx) != 0)
    return fail_with(ctx, STEP_SETUP_FAILED);
  if (kind == kMaxDiff && ch_out_recode_maxdiff(ctx) != 0) return fail_with(ctx, STEP_SETUP_FAILED);
  if (ch_out_difference_rows(ctx) != 0) return fail_with(ctx, STEP_SETUP_FAILED);
  if (spec->model_type == 2) return number_nests(ctx);
  return 0;
}

}  // namespace

int32_t ch_out_choice_summary(ChoiceRunContext* ctx) { return run_summary(ctx, kStandard); }
int32_t ch_out_choice_summary_maxdiff(ChoiceRunContext* ctx) { return run_summary(ctx, kMaxDiff); }
int32_t ch_out_choice_summary_allocation(ChoiceRunContext* ctx) { return run_summary(ctx, kAllocation); }

}  // namespace zyl
