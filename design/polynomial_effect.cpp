// Polynomial effects: every product of the effect's variables up to the degree,
// each product a term and a design column, in the lexicographic order of
// non-decreasing variable sequences; the terms above the maximum power of one
// variable are dropped; then the records and term names.
#include <algorithm>
#include <cstring>

#include "design/effect_statement.h"
#include "design/effect_table.h"
#include "host/abi/types.h"
#include "host/abi/variables.h"
#include "host/host_api.h"

namespace zyl {

namespace {

// Status keeps the highest severity raised so far, so a later, milder code never lowers it.
void raise(ConstructedTable* d, int32_t severity) { d->status = std::max(d->status, severity); }

// Records the code and gives -1, so that a caller can raise and leave in one return statement.
int32_t fail(ConstructedTable* d, int32_t code) {
  raise(d, code);
  return -1;
}

// Positions index cont_vars and are not variable numbers. One outside the list yields an empty
// name of length 0, which the term builder then copies as nothing.
VariableName continuous_name(const ConstructedTable* d, int32_t position) {
  if (position < 0 || position >= d->cont_count) return {"", 0};
  return dsg_variable_name(d, d->cont_vars[position].number);
}

// A text option as a heap copy; `otherwise` when the option is absent.
bool text_option(const StatementRecord* s, int slot, const char* otherwise, char** text, int32_t* length) {
  char* given = nullptr;
  int32_t n = 0;
  const char* from = efs_text(s, slot, &given, &n) ? given : otherwise;
  // The default's length comes from strlen, replacing whatever efs_text left in n. The pointer
  // comparison also covers an option that is absent.
  if (from == otherwise) n = static_cast<int32_t>(std::strlen(otherwise));
  *text = static_cast<char*>(dsg_heap_block(static_cast<size_t>(n) + 1));
  if (!*text) return false;
  std::memcpy(*text, from, static_cast<size_t>(n));
  *length = n;
  return true;
}

// Decimal digits of p: 12 is divided once, giving 2, and 0 to 9 give 1. The power writer needs the
// count first because it fills its digits from the right.
int32_t digits(int32_t p) {
  int32_t n = 1;
  for (; p >= 10; p /= 10) ++n;
  return n;
}

}  // namespace

// Binomial coefficient that saturates at INT32_MAX and is 0 for k outside 0..n. C(5, 2) runs 1,
// then 1 * 4 / 1 = 4, then 4 * 5 / 2 = 10.
int64_t dsg_choose(int64_t n, int64_t k) {
  if (k < 0 || n < k) return 0;
  k = std::min(k, n - k);
  int64_t c = 1;
  for (int64_t i = 1; i <= k; ++i) {
    // c * (n - k + i) / i stays exact: c is C(n - k + i - 1, i - 1).
    __int128 next = static_cast<__int128>(c) * (n - k + i) / i;
    // No later factor (n - k + i) / i is below 1, so a partial value over the limit means the
    // result is over it too, and stopping here loses nothing.
    if (next > INT32_MAX) return INT32_MAX;
    c = static_cast<int64_t>(next);
  }
  return c;
}

// Builds one term's name from its sorted positions and returns the length without writing a
// terminator. A null buffer measures without copying, so callers run it twice: once to size the
// block, once to fill it. With prefix "s_", power text "^" and product text "*", the positions of
// x, x, z give s_x^2*s_z in form 0 and s_x*s_x*s_z otherwise.
int32_t dsg_polynomial_term_name(const ConstructedTable* d, const PolynomialSpec* spec, int32_t factors,
                                 const int32_t* positions, char* buffer) {
  int32_t n = 0;
  auto put = [&](const char* text, int32_t length) {
    if (buffer && length > 0) std::memcpy(buffer + n, text, static_cast<size_t>(length));
    n += length;
  };
  // Each pass takes a whole run of equal positions, with p its length and thus the power. This
  // finds the full power because equal factors stand next to each other in a term.
  for (int32_t i = 0; i < factors;) {
    int32_t p = 1;
    while (i + p < factors && positions[i + p] == positions[i]) ++p;
    if (i > 0) put(spec->product_text, spec->product_len);
    VariableName v = continuous_name(d, positions[i]);
    put(spec->prefix, spec->prefix_len);
    put(v.text, v.length);
    if (p >= 2 && spec->form == 0) {
      put(spec->power_text, spec->power_len);
      char number[16];
      int32_t k = digits(p);
      // Digits go in from the last place backwards: for 12, number[1] gets '2' and then number[0]
      // gets '1'.
      for (int32_t j = k, q = p; j-- > 0; q /= 10) number[j] = static_cast<char>('0' + q % 10);
      put(number, k);
    } else if (p >= 2) {
      for (int32_t j = 1; j < p; ++j) {
        put(spec->product_text, spec->product_len);
        put(spec->prefix, spec->prefix_len);
        put(v.text, v.length);
      }
    }
    i += p;
  }
  return n;
}

// Names a polynomial record and returns 0, or -1 when memory runs out. A record that already has a
// name or term names is left alone, so a repeated call neither leaks nor renames. A split record
// gets its single term's name; a one-record effect keeps the given name and gets one name per
// term.
int32_t dsg_polynomial_names(ConstructedTable* d, ConstructedEffect* r, const char* name, int32_t name_len) {
  if (r->type != kConstructedPolynomial || r->name || r->term_names || !r->polynomial) return 0;
  const PolynomialSpec* p = r->polynomial;
  if (r->split_member) {
    // The extra 1 is the underscore that joins the effect name to the term name.
    int32_t prefix = p->name_prefix ? name_len + 1 : 0;
    int32_t length = prefix + dsg_polynomial_term_name(d, p, r->cont_count, r->cont_list, nullptr);
    r->name = static_cast<char*>(dsg_heap_block(static_cast<size_t>(length) + 1));
    if (!r->name) return fail(d, STEP_NO_MEMORY);
    if (prefix) {
      std::memcpy(r->name, name, static_cast<size_t>(name_len));
      r->name[name_len] = '_';
    }
    dsg_polynomial_term_name(d, p, r->cont_count, r->cont_list, r->name + prefix);
    r->name_len = length;
    return 0;
  }
  r->name = static_cast<char*>(dsg_heap_block(static_cast<size_t>(name_len) + 1));
  r->term_names = static_cast<char**>(dsg_heap_block(sizeof(char*) * static_cast<size_t>(p->term_count)));
  r->term_name_lengths = static_cast<int32_t*>(dsg_heap_block(sizeof(int32_t) * static_cast<size_t>(p->term_count)));
  if (!r->name || !r->term_names || !r->term_name_lengths) return fail(d, STEP_NO_MEMORY);
  std::memcpy(r->name, name, static_cast<size_t>(name_len));
  r->name_len = name_len;
  const int32_t* term = p->terms;
  // The packed terms carry no lengths, so the degree is recovered from the cumulative counts while
  // t advances. It may have to step over several degrees at once, since the power filter can leave
  // a degree with no terms.
  int32_t degree = 1;
  for (int32_t t = 0; t < p->term_count; ++t) {
    while (degree < p->degree && t >= p->cumulative[degree]) ++degree;
    int32_t length = dsg_polynomial_term_name(d, p, degree, term, nullptr);
    r->term_names[t] = static_cast<char*>(dsg_heap_block(static_cast<size_t>(length) + 1));
    if (!r->term_names[t]) return fail(d, STEP_NO_MEMORY);
    dsg_polynomial_term_name(d, p, degree, term, r->term_names[t]);
    r->term_name_lengths[t] = length;
    r->term_name_max = std::max(r->term_name_max, length);
    term += degree;
  }
  return 0;
}

// Builds the specification shared by the effect's terms and fills the records from r onwards. The
// result is the number of records used: 1 for a single record, otherwise one per kept term, so the
// table needs that much room after r. A failure recorded here gives -1. At most kEffMostVariables
// variables fit the local arrays.
int32_t dsg_polynomial_records(ConstructedTable* d, ConstructedEffect* r, const StatementRecord* s, const char* name,
                               int32_t name_len, const int32_t* vars, int32_t u) {
  if (dsg_any_class_variable(d, u, vars)) {
    host_issue_message(kGroupDesign, 69, name_len, name);
    return fail(d, STEP_SETUP_FAILED);
  }
  int32_t positions[kEffMostVariables];
  int32_t numbers[kEffMostVariables];
  std::memcpy(numbers, vars, sizeof(int32_t) * static_cast<size_t>(u));
  int32_t rc = dsg_add_continuous_variables(d, u, numbers, positions);
  if (rc < 0) return fail(d, STEP_NO_MEMORY);
  // A character variable cannot be multiplied.
  if (rc > 0) return dsg_not_numeric(d, numbers, u, name, name_len);
  auto* p = static_cast<PolynomialSpec*>(dsg_heap_block(sizeof(PolynomialSpec)));
  if (!p) return fail(d, STEP_NO_MEMORY);
  const int32_t D = std::max(efs_int(s, kEffSlotDegree, 1), 1);
  p->var_count = u;
  p->degree = D;
  // Without the option the maximum equals the degree, and the filter below then drops nothing.
  p->max_power = efs_given(s, kEffSlotMaxPower) ? std::max(efs_int(s, kEffSlotMaxPower, D), 1) : D;
  // Terms before the filter; more than the table can hold is an error of the
  // statement.
  int64_t all = dsg_choose(u + D, D) - 1;
  // The 1 taken off is the constant term. Two variables at degree 2 give C(4, 2) - 1 = 5 terms: a,
  // b, aa, ab, bb.
  if (all > kEffMostRecords) {
    host_issue_message(kGroupDesign, 98, name_len, name, kEffMostRecords);
    return fail(d, STEP_SETUP_FAILED);
  }
  p->per_degree = static_cast<int32_t*>(dsg_heap_block(sizeof(int32_t) * static_cast<size_t>(D)));
  p->cumulative = static_cast<int32_t*>(dsg_heap_block(sizeof(int32_t) * static_cast<size_t>(D + 1)));
  // D rows of u entries. During the filter, row k - 1 describes degree k; the final shift
  // overwrites the row of degree D, so afterwards degrees 1 to D - 1 have one.
  p->first_index = static_cast<int32_t*>(dsg_heap_block(sizeof(int32_t) * static_cast<size_t>(u) * D));
  // Terms as variable indices, degree by degree; a degree-d term takes d slots.
  int64_t slots = 0;
  // Two variables at degree 2 need 2 * 1 + 3 * 2 = 8 slots. The loop stops as soon as the sum
  // passes the bound, which keeps the allocation size in check.
  for (int32_t k = 1; k <= D && slots <= kEffMostRecords * int64_t{16}; ++k) slots += dsg_choose(u + k - 1, k) * k;
  if (slots > kEffMostRecords * int64_t{16}) {
    host_issue_message(kGroupDesign, 98, name_len, name, kEffMostRecords);
    return fail(d, STEP_SETUP_FAILED);
  }
  auto* index_terms = static_cast<int32_t*>(dsg_heap_block(sizeof(int32_t) * static_cast<size_t>(slots)));
  auto* starts = static_cast<int32_t*>(dsg_heap_block(sizeof(int32_t) * static_cast<size_t>(all + 1)));
  if (!p->per_degree || !p->cumulative || !p->first_index || !index_terms || !starts) return fail(d, STEP_NO_MEMORY);

  // Degree 1, then degree k + 1 from degree k: variable j before every term
  // whose first variable is j or later.
  int32_t count = 0, at = 0;
  int32_t prev_first = 0, prev_count = 0;
  for (int32_t j = 0; j < u; ++j) {
    starts[count++] = at;
    index_terms[at++] = j;
  }
  prev_count = u;
  for (int32_t k = 2; k <= D; ++k) {
    const int32_t begin = count;
    for (int32_t j = 0; j < u; ++j) {
      for (int32_t t = prev_first; t < prev_first + prev_count; ++t) {
        // Putting j before a term that starts with a smaller variable would repeat a product
        // already made, ab again as ba, and overrun the arrays sized for distinct terms. From a, b
        // this leaves aa, ab, bb.
        if (index_terms[starts[t]] < j) continue;
        starts[count++] = at;
        index_terms[at++] = j;
        for (int32_t f = 0; f < k - 1; ++f) index_terms[at++] = index_terms[starts[t] + f];
      }
    }
    // The window moves to the terms just made, which are the source for the next degree.
    prev_first = begin;
    prev_count = count - begin;
  }

  // The maximum-power filter, then the kept terms as continuous positions.
  p->terms = static_cast<int32_t*>(dsg_heap_block(sizeof(int32_t) * static_cast<size_t>(slots)));
  if (!p->terms) return fail(d, STEP_NO_MEMORY);
  int32_t kept = 0, out = 0;
  int32_t t = 0;
  for (int32_t k = 1; k <= D; ++k) {
    const int32_t in_degree = static_cast<int32_t>(dsg_choose(u + k - 1, k));
    for (int32_t j = 0; j < u; ++j) p->first_index[(k - 1) * u + j] = -1;
    for (int32_t i = 0; i < in_degree; ++i, ++t) {
      const int32_t* f = index_terms + starts[t];
      bool drop = false;
      if (k > p->max_power) {
        // Counts the current run of equal factors. With a maximum power of 2, aab runs 1, 2, 1 and
        // stays, while aaa reaches 3 and is dropped.
        for (int32_t a = 0, run = 1; a < k && !drop; ++a) {
          run = a > 0 && f[a] == f[a - 1] ? run + 1 : 1;
          drop = run > p->max_power;
        }
      }
      if (drop) continue;
      if (p->first_index[(k - 1) * u + f[0]] < 0) p->first_index[(k - 1) * u + f[0]] = kept;
      // Variable indices become continuous positions here, so the stored terms can be named and
      // evaluated without the index list.
      for (int32_t a = 0; a < k; ++a) p->terms[out++] = positions[f[a]];
      ++kept;
      // Counting starts from the block as allocated, so per_degree has to arrive zeroed.
      p->per_degree[k - 1] += 1;
    }
    p->cumulative[k] = kept;
    // A variable without a term of this degree points at the end of the degree.
    for (int32_t j = u; j-- > 0;) {
      // Going from the last variable down means the entry to the right is already final. With a, b
      // and a maximum power of 1, degree 2 keeps just ab as term 2, so a gets 2 and b, starting no
      // term, gets 3, an empty range.
      int32_t& e = p->first_index[(k - 1) * u + j];
      if (e < 0) e = j + 1 < u ? p->first_index[(k - 1) * u + j + 1] : kept;
    }
  }
  // Row d of first_index describes degree d: shift the rows by one so that row
  // 0 is unused.
  for (int32_t k = D; k-- > 1;)
    std::memcpy(p->first_index + k * u, p->first_index + (k - 1) * u, sizeof(int32_t) * static_cast<size_t>(u));
  p->term_count = kept;

  p->one_record = s->flag(kEffFlagOneRecord);
  if (s->flag(kEffFlagStandardize)) {
    // A nonzero kind doubles as the mark that scaling is on; the prefix and the scale arrays below
    // depend on it.
    p->scaling_kind = static_cast<uint8_t>(std::clamp(efs_int(s, kEffSlotScaling, 3), 1, 3));
    p->scaling_source = static_cast<uint8_t>(std::clamp(efs_int(s, kEffSlotScalingSource, 3), 1, 3));
  }
  if (s->flag(kEffFlagPowerForm) && s->flag(kEffFlagRepeatedForm)) host_issue_message(kGroupDesign, 72);
  // When both forms are requested the message is issued and the power form wins.
  p->form = s->flag(kEffFlagRepeatedForm) && !s->flag(kEffFlagPowerForm) ? 1 : 0;
  p->name_prefix = p->one_record ? 0 : s->flag(kEffFlagNamePrefix);
  if (!text_option(s, kEffSlotPrefix, "s_", &p->prefix, &p->prefix_len) ||
      !text_option(s, kEffSlotPowerText, "^", &p->power_text, &p->power_len) ||
      !text_option(s, kEffSlotProductText, "*", &p->product_text, &p->product_len))
    return fail(d, STEP_NO_MEMORY);
  // Suppressing a text sets its length to 0 and leaves the block allocated. Unscaled variables get
  // no prefix even when one was given.
  if (s->flag(kEffFlagNoPrefix) || !p->scaling_kind) p->prefix_len = 0;
  if (s->flag(kEffFlagNoProductText)) p->product_len = 0;
  if (p->scaling_kind) {
    p->scale_a = static_cast<double*>(dsg_heap_block(sizeof(double) * static_cast<size_t>(u)));
    p->scale_b = static_cast<double*>(dsg_heap_block(sizeof(double) * static_cast<size_t>(u)));
    p->scale_c = static_cast<double*>(dsg_heap_block(sizeof(double) * static_cast<size_t>(u)));
    if (!p->scale_a || !p->scale_b || !p->scale_c) return fail(d, STEP_NO_MEMORY);
    for (int32_t i = 0; i < u; ++i) p->scale_b[i] = 1.0;
  }

  r->var_count = u;
  r->basis_values = static_cast<double*>(dsg_heap_block(sizeof(double) * static_cast<size_t>(std::max(kept, 1))));
  if (!r->basis_values) return fail(d, STEP_NO_MEMORY);
  if (p->one_record) {
    r->type = kConstructedPolynomial;
    r->polynomial = p;
    r->cont_count = u;
    r->cont_list = static_cast<int32_t*>(dsg_heap_block(sizeof(int32_t) * static_cast<size_t>(u)));
    if (!r->cont_list) return fail(d, STEP_NO_MEMORY);
    std::memcpy(r->cont_list, positions, sizeof(int32_t) * static_cast<size_t>(u));
    r->columns = r->columns_again = kept;
    // The naming call returns 0 on success, which is turned into the count of one record.
    return dsg_polynomial_names(d, r, name, name_len) < 0 ? -1 : 1;
  }
  const int32_t* term = p->terms;
  int32_t degree = 1;
  // The group is identified by the index of its first record, so r must point into d->constructed.
  const int32_t first = static_cast<int32_t>(r - d->constructed);
  for (int32_t i = 0; i < kept; ++i) {
    while (degree < D && i >= p->cumulative[degree]) ++degree;
    ConstructedEffect* x = r + i;
    x->type = kConstructedPolynomial;
    x->cont_count = degree;
    x->cont_list = static_cast<int32_t*>(dsg_heap_block(sizeof(int32_t) * static_cast<size_t>(degree)));
    if (!x->cont_list) return fail(d, STEP_NO_MEMORY);
    std::memcpy(x->cont_list, term, sizeof(int32_t) * static_cast<size_t>(degree));
    term += degree;
    x->columns = x->columns_again = 1;
    x->split_member = 1;
    x->split_count = kept;
    x->group_first = first;
    x->var_count = u;
    // The split records share one specification, and their value slots point into the block held
    // by the first record, so neither can be released record by record.
    x->polynomial = p;
    x->basis_values = r->basis_values + i;
    x->continuation = i > 0 ? 1 : 0;
    x->first_record = i == 0 ? 1 : 0;
    // Naming comes last because it reads the type, split mark, factor list and specification set
    // above.
    if (dsg_polynomial_names(d, x, name, name_len) < 0) return -1;
  }
  return kept;
}

}  // namespace zyl
