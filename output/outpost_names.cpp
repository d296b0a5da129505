// The names a BY group keeps for the output data set and how names are matched across groups: a
// group's parameters may differ from those of the whole input (other CLASS levels, other monitored
// subjects), so columns are found by name, never by position.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "host/abi/types.h"
#include "host/text.h"
#include "output/outpost.h"
#include "host/pool_take.h"

namespace zyl {

namespace {

// Copies count names into a new table of `width`-byte slots, each cut to width - 1 bytes.
bool copy_names(MemoryPool* pool, const ParamNameEntry* from, int64_t count, int32_t width, ParamNameTable* to) {
  if (!make_name_table(pool, count, width, to)) return false;
  for (int64_t k = 0; k < count; ++k) {
    // Lengths are pulled into 0 to width - 1, so the copy stays inside its slot with the last byte
    // left over: with width 33, a 40-byte name keeps 32 bytes. With a count of 0 the loop never
    // runs, which is why the caller may then pass a null source.
    const int64_t n = std::clamp<int64_t>(from[k].length, 0, width - 1);
    if (n > 0) std::memcpy(to->entries[k].text, from[k].text, static_cast<size_t>(n));
    to->entries[k].length = n;
  }
  return true;
}

int64_t trimmed(const char* text, int64_t length) {
  while (length > 0 && text[length - 1] == ' ') --length;
  return length;
}

// A key under which matching names meet: the trimmed text in upper case. Names that match share it
// for every case mapping that keeps ASCII letters apart; the match itself is then confirmed.
std::string key_of(const char* text, int64_t length) {
  // Trailing blanks go before the case change, so "x1  " and "X1" both end up under the key X1.
  std::string k(text, static_cast<size_t>(trimmed(text, length)));
  for (char& c : k)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return k;
}

}  // namespace

bool outpost_names_match(const char* a, int64_t a_length, const char* b, int64_t b_length) {
  // At equal lengths trimming could not change the answer: if the trimmed texts match, what
  // remains on both sides is the same number of blanks.
  if (a_length == b_length)
    return txt_compare_nocase(a, static_cast<int32_t>(a_length), b, static_cast<int32_t>(b_length), 0) == 0;
  // Lengths that differ can still match when the difference is only trailing blanks: "X1" with
  // length 2 and "X1  " with length 4 both trim to 2.
  const int64_t ta = trimmed(a, a_length), tb = trimmed(b, b_length);
  return ta == tb && txt_compare_nocase(a, static_cast<int32_t>(ta), b, static_cast<int32_t>(tb), 0) == 0;
}

// Fills the group in two stages: the sample pointer and the counts in any case, the names only
// when in.with_outpost is set. The sample is kept by pointer, while the index list and name texts
// are copied into pool blocks. On kOutpostNoMemory the group is left partly filled.
int32_t outpost_save_group(MemoryPool* pool, const OutpostSaveInput& in, OutpostGroup* g, bool* random_to_output) {
  g->sample = in.sample;
  g->total_params = in.total_params;
  g->fixed_scale_params = in.fixed_scale_params;
  g->rside_params = in.rside_params;
  g->gside_params = in.gside_params;
  g->random_coefs = in.random_coefs;
  g->imputed_count = in.imputed_count;
  *random_to_output = false;
  // Worked out ahead of the with_outpost return, so the caller gets a valid answer in both cases.
  for (int32_t j = 0; j < in.statement_count; ++j)
    if (in.statements[j].output_option) *random_to_output = true;
  if (!in.with_outpost) return kOutpostOk;

  if (in.imputed_count > 0 && in.imputed_indices) {
    g->imputed_indices = pool_take<int64_t>(pool, in.imputed_count);
    if (!g->imputed_indices) return kOutpostNoMemory;
    std::copy(in.imputed_indices, in.imputed_indices + in.imputed_count, g->imputed_indices);
  }
  // The smaller of the two counts bounds every later read of the names; without a name table it is
  // 0 and the group gets an empty one.
  const int64_t total = in.names ? std::min<int64_t>(in.total_params, in.names->count) : 0;
  // One byte more than the input's slots, since copy_names keeps at most width - 1 bytes: input
  // slots of 32 give slots of 33, and a full 32-byte name survives uncut.
  const int32_t width = in.names ? std::max(in.names->width, 1) + 1 : 1;
  if (!copy_names(pool, total > 0 ? in.names->entries : nullptr, total, width, &g->all_names)) return kOutpostNoMemory;

  // The output names point at the texts of all names.
  if (*random_to_output) {
    // This sum sizes the block that the loops below fill, so both must apply the same
    // output_option test and the same bounds; a change to one needs the other.
    int64_t count = std::min<int64_t>(in.nonrandom_count, total);
    for (int32_t j = 0; j < in.statement_count; ++j) {
      const OutpostStatement& s = in.statements[j];
      if (s.output_option) count += static_cast<int64_t>(s.monitor_count) * s.coef_per_subject;
    }
    auto* entries = pool_take<ParamNameEntry>(pool, count);
    if (!entries) return kOutpostNoMemory;
    int64_t k = 0;
    for (; k < std::min<int64_t>(in.nonrandom_count, total); ++k) entries[k] = g->all_names.entries[k];
    for (int32_t j = 0; j < in.statement_count; ++j) {
      const OutpostStatement& s = in.statements[j];
      if (!s.output_option) continue;
      for (int32_t m = 0; m < s.monitor_count; ++m)
        for (int32_t c = 0; c < s.coef_per_subject; ++c) {
          // Coefficients lie subject by subject behind the nonrandom parameters. With
          // nonrandom_count 5, coef_offset 4, subject 2 and 3 coefficients per subject,
          // coefficient 1 is at 5 + 4 + 2 * 3 + 1 = 16, counted from 0.
          const int64_t at =
              in.nonrandom_count + s.coef_offset + static_cast<int64_t>(s.monitor_subjects[m]) * s.coef_per_subject + c;
          // A subject past the group's names has no column to give.
          entries[k++] = at >= 0 && at < total ? g->all_names.entries[at] : ParamNameEntry{0, g->all_names.block};
        }
    }
    // Only the entries are new here, so the block of all_names must live as long as output_names
    // is read.
    g->output_names = ParamNameTable{entries, nullptr, count, width};
  } else {
    g->output_names = g->all_names;
  }

  if (in.imputed_count > 0 && in.imputed_names) {
    const int64_t n = std::min<int64_t>(in.imputed_count, in.imputed_names->count);
    if (!copy_names(pool, in.imputed_names->entries, n, kOutpostNameSlot, &g->imputed_names)) return kOutpostNoMemory;
  }
  if (in.estimate_count > 0) {
    if (!make_name_table(pool, in.estimate_count, kOutpostNameSlot, &g->estimate_names)) return kOutpostNoMemory;
    // outpost_find_sources reads these flags to step over the extra exponentiated column behind an
    // estimate. It also takes a non-null estimate_exp as the sign that estimate_names.count is the
    // group's own number of estimates.
    g->estimate_exp = pool_take<uint8_t>(pool, in.estimate_count);
    if (!g->estimate_exp) return kOutpostNoMemory;
    for (int32_t e = 0; e < in.estimate_count; ++e) {
      g->estimate_exp[e] = in.estimates[e].exp_mean ? 1 : 0;
      const int64_t n = std::clamp<int64_t>(in.estimates[e].length, 0, kOutpostNameSlot - 1);
      if (n > 0) std::memcpy(g->estimate_names.entries[e].text, in.estimates[e].label, static_cast<size_t>(n));
      g->estimate_names.entries[e].length = n;
    }
  }
  return kOutpostOk;
}

// Marks each description parameter that at least one group names in its output_names, and counts
// the marks in selected. Once marks is set, outpost_find_sources takes selected as the number of
// parameter columns, so the two must stay in step.
bool outpost_mark_parameters(MemoryPool* pool, OutpostDescription* d, const OutpostGroups& groups) {
  const int64_t total = d->names ? std::min<int64_t>(d->total_params, d->names->count) : 0;
  d->marks = pool_take<uint8_t>(pool, total);
  if (!d->marks) return false;
  d->selected = 0;
  // A multimap, because several description names can share a key; each keeps its own position.
  std::unordered_multimap<std::string, int64_t> unmarked;
  unmarked.reserve(static_cast<size_t>(total));
  for (int64_t k = 0; k < total; ++k) {
    const ParamNameEntry& e = d->names->entries[k];
    unmarked.emplace(key_of(e.text, e.length), k);
  }
  for (int32_t i = 0; i < groups.count; ++i) {
    const ParamNameTable& out = groups.groups[i]->output_names;
    for (int64_t o = 0; o < out.count; ++o) {
      const ParamNameEntry& name = out.entries[o];
      // A position leaves the map once marked, so it is counted once however many groups carry the
      // name: X1 in three groups adds 1 to selected. Names that share the key but fail the match
      // stay for later groups.
      auto [first, last] = unmarked.equal_range(key_of(name.text, name.length));
      for (auto it = first; it != last;) {
        const ParamNameEntry& e = d->names->entries[it->second];
        if (outpost_names_match(e.text, e.length, name.text, name.length)) {
          d->marks[it->second] = 1;
          d->selected += 1;
          // Erasing invalidates only the erased iterator, so last still ends the range.
          it = unmarked.erase(it);
        } else {
          ++it;
        }
      }
    }
  }
  return true;
}

// Position finder over one group's names: the first position whose name matches.
class NameIndex {
 public:
  // Keeps a reference to the table, not a copy, so the table must outlive the index.
  explicit NameIndex(const ParamNameTable& names) : names_(names) {
    index_.reserve(static_cast<size_t>(names.count));
    for (int64_t k = names.count - 1; k >= 0; --k)
      index_.emplace(key_of(names.entries[k].text, names.entries[k].length), k);
  }
  int64_t find(const char* text, int64_t length) const {
    auto [first, last] = index_.equal_range(key_of(text, length));
    int64_t best = -1;
    for (auto it = first; it != last; ++it) {
      const ParamNameEntry& e = names_.entries[it->second];
      // Entries under one key come in no order to rely on, so the lowest matching position is
      // tracked by hand; a higher one skips the text comparison.
      if ((best < 0 || it->second < best) && outpost_names_match(text, length, e.text, e.length)) best = it->second;
    }
    return best;
  }

 private:
  const ParamNameTable& names_;
  std::unordered_multimap<std::string, int64_t> index_;
};

// For each description parameter that goes to the combined table, its 1-based position among the
// group's names, or -1.
void outpost_map_parameters(const OutpostDescription& d, const OutpostGroup& g, int32_t* map) {
  // The search runs over all_names and not output_names, since the group's sample has a column for
  // each of its parameters, whether selected or not.
  NameIndex index(g.all_names);
  int64_t column = 0;
  const int64_t total = d.names ? std::min<int64_t>(d.total_params, d.names->count) : 0;
  for (int64_t k = 0; k < total; ++k) {
    // Skipped parameters take no slot, so map is dense: with marks 1, 0, 1 the third parameter
    // lands in map[1]. outpost_build_table skips the same ones, which keeps map and table columns
    // aligned.
    if (d.marks && !d.marks[k]) continue;
    const ParamNameEntry& e = d.names->entries[k];
    const int64_t at = index.find(e.text, e.length);
    // Counting from 1 makes the value the column number in the group's sample, where column 0 is
    // Iteration. A -1 becomes MissingValue in the group's rows.
    map[column++] = at < 0 ? -1 : static_cast<int32_t>(at + 1);
  }
}

void outpost_find_names(const OutpostGroup& g, const ParamNameTable& names, int64_t first, int64_t count,
                        int32_t* map) {
  // The same lookup for a slice of any name table, with one map entry per requested name and the
  // same 1-based result. first must not be negative, as only the upper end is checked.
  NameIndex index(g.all_names);
  for (int64_t k = 0; k < count; ++k) {
    // Requests past the end of the table give -1 instead of reading beyond its entries.
    const int64_t at = first + k < names.count ? index.find(names.entries[first + k].text,
                                                            names.entries[first + k].length)
                                               : -1;
    map[k] = at < 0 ? -1 : static_cast<int32_t>(at + 1);
  }
}

}  // namespace zyl
