// The response distributions (MODEL DIST=) and links (LINK=): one row per code. The families'
// enums (numerics/family.h), the model record's constants (records/zorvel_model_spec.h), the
// dispersion mask, the default links and the listing's names are all read from these rows, so a
// distribution is added here; the switches that hold a distribution's own math (its family
// routines, its missing-response draw, its dispersion start) assert the row count and stop the
// build until they have a case for it. The statement grammar's codes are checked against these
// rows by a test that parses every keyword.
#pragma once
#include <cstdint>
#include <iterator>
#include <string_view>

#include "numerics/code_table.h"

namespace zyl {

struct LinkRow {
  uint32_t code;          // the grammar's LINK= code
  std::string_view name;  // the canonical keyword
  uint32_t text;          // TextId of its name in the model information table
};

inline constexpr LinkRow kLinkRows[] = {
    {1, "IDENTITY", 0x943FD08D}, {2, "LOG", 0x943FD08E},         {3, "LOGIT", 0x943FD08F},
    {4, "PROBIT", 0x943FD090},   {5, "LOGLOG", 0x943FD091},      {6, "CLOGLOG", 0x943FD092},
    {7, "RECIPROCAL", 0x943FD093}, {8, "POWERMINUS2", 0x943FD094},
};

struct DistributionRow {
  uint32_t code;          // the grammar's DIST= code
  std::string_view name;  // the canonical keyword
  bool dispersion;        // the design set-up gives it a dispersion parameter
  std::string_view default_link;  // of a plain numeric response; other responses take LOGIT
  uint32_t text;          // TextId of its name in the model information table
};

inline constexpr DistributionRow kDistributionRows[] = {
    {1, "NORMAL", true, "IDENTITY", 0x943FD080},
    {3, "EXPONENTIAL", false, "LOG", 0x943FD082},
    {4, "GAMMA", true, "LOG", 0x943FD083},
    {5, "IGAUSSIAN", true, "POWERMINUS2", 0x943FD084},
    {8, "BINOMIAL", false, "LOGIT", 0x943FD087},
    {9, "BINARY", false, "LOGIT", 0x943FD088},
    {10, "GEOMETRIC", false, "LOG", 0x943FD089},
    {11, "NEGBINOMIAL", true, "LOG", 0x943FD08A},
    {12, "POISSON", false, "LOG", 0x943FD08B},
};

inline constexpr int32_t kDistributionCount = static_cast<int32_t>(std::size(kDistributionRows));
inline constexpr int32_t kLinkCount = static_cast<int32_t>(std::size(kLinkRows));

// The row of a code, or null.
constexpr const DistributionRow* distribution_row(int64_t code) { return row_with_code(kDistributionRows, code); }
constexpr const LinkRow* link_row(int64_t code) { return row_with_code(kLinkRows, code); }

constexpr uint32_t distribution_code(std::string_view name) {
  return static_cast<uint32_t>(code_named<&DistributionRow::name>(kDistributionRows, name));
}
constexpr uint32_t link_code(std::string_view name) {
  return static_cast<uint32_t>(code_named<&LinkRow::name>(kLinkRows, name));
}

// Bit c set for each distribution code c with a dispersion parameter.
constexpr uint32_t dispersion_code_mask() {
  uint32_t mask = 0;
  for (const DistributionRow& r : kDistributionRows)
    if (r.dispersion) mask |= 1u << r.code;
  return mask;
}

// The link a plain numeric response of distribution `code` takes without LINK=; IDENTITY for a
// code without a row.
constexpr uint32_t default_link_code(int64_t code) {
  const DistributionRow* r = distribution_row(code);
  return r ? link_code(r->default_link) : link_code("IDENTITY");
}

namespace response_codes_detail {
constexpr bool rows_agree() {
  for (int32_t i = 0; i < kDistributionCount; ++i) {
    const DistributionRow& r = kDistributionRows[i];
    if (r.code < 1 || r.code >= 32 || !link_row(link_code(r.default_link))) return false;
    for (int32_t j = 0; j < i; ++j)
      if (kDistributionRows[j].code == r.code || kDistributionRows[j].name == r.name) return false;
  }
  for (int32_t i = 0; i < kLinkCount; ++i)
    for (int32_t j = 0; j < i; ++j)
      if (kLinkRows[j].code == kLinkRows[i].code || kLinkRows[j].name == kLinkRows[i].name) return false;
  // The link routines are a row per code from 1 on (numerics/family_configure.cpp).
  for (int32_t i = 0; i < kLinkCount; ++i)
    if (kLinkRows[i].code != static_cast<uint32_t>(i + 1)) return false;
  return true;
}
}  // namespace response_codes_detail

// Codes and names are unique, every default link has a row, a code fits the dispersion mask, and
// the links are numbered 1, 2, ... in order.
static_assert(response_codes_detail::rows_agree());

}  // namespace zyl
