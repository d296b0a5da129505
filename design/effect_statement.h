// The option slots and flags of an EFFECT statement as the grammar leaves them,
// and small readers.
#pragma once
#include <cstdint>

#include "host/abi/grammar.h"
#include "host/effect_parser.h"

namespace zyl {

// Gives the effect table builder one vocabulary for reading a parsed EFFECT statement: slot
// numbers select its options, flag numbers its switches, and the inline readers turn a slot into a
// count, an int32, a double or a text. The readers only look at the statement record. A slot that
// was not given yields the caller's default, a count of 0 or false, so callers need no test of
// their own before reading.
inline constexpr int kEffSlotName = 0;
inline constexpr int kEffSlotType = 1;
inline constexpr int kEffSlotVariables = 2;
inline constexpr int kEffSlotWeights = 3;
inline constexpr int kEffSlotSeparator = 4;
inline constexpr int kEffSlotDegree = 5;
inline constexpr int kEffSlotBasis = 6;
inline constexpr int kEffSlotKnotMethod = 7;
inline constexpr int kEffSlotLower = 8;
inline constexpr int kEffSlotUpper = 9;
inline constexpr int kEffSlotCountRequest = 10;
inline constexpr int kEffSlotPercents = 11;
inline constexpr int kEffSlotKnots = 12;
inline constexpr int kEffSlotFirstScale = 13;
inline constexpr int kEffSlotLastScale = 14;
inline constexpr int kEffSlotMaxPower = 16;
inline constexpr int kEffSlotScaling = 17;
inline constexpr int kEffSlotScalingSource = 18;
inline constexpr int kEffSlotPrefix = 19;
inline constexpr int kEffSlotPowerText = 20;
inline constexpr int kEffSlotProductText = 21;
inline constexpr int kEffSlotCount = 22;
inline constexpr int kEffSlotKeys = 23;
inline constexpr int kEffSlotOrder = 24;
inline constexpr int kEffSlotExtra = 25;

// These numbers belong to flag(), not slot(): the separator's switch is flag 1, while its text is
// in slot 4.
inline constexpr int kEffFlagSeparator = 1;
inline constexpr int kEffFlagStdWeights = 2;
inline constexpr int kEffFlagNoEmptyMembers = 3;
inline constexpr int kEffFlagNatural = 4;
inline constexpr int kEffFlagSplit = 5;
inline constexpr int kEffFlagSplitColumns = 6;
inline constexpr int kEffFlagNoPolynomial = 7;
inline constexpr int kEffFlagNoConstant = 8;
inline constexpr int kEffFlagDataBoundary = 9;
inline constexpr int kEffFlagOneRecord = 10;
inline constexpr int kEffFlagStandardize = 11;
inline constexpr int kEffFlagNoPrefix = 12;
inline constexpr int kEffFlagNoProductText = 13;
inline constexpr int kEffFlagNamePrefix = 14;
inline constexpr int kEffFlagRepeatedForm = 15;
inline constexpr int kEffFlagPowerForm = 16;
inline constexpr int kEffFlagSortedKeys = 17;

// Bounds that keep the builder's work lists on the stack and its counts in 32
// bits.
inline constexpr int32_t kEffMostVariables = 64;
inline constexpr int32_t kEffMostStatements = 256;
// That is 1048576 records, which keeps the record positions well inside an int32_t.
inline constexpr int32_t kEffMostRecords = 1 << 20;

[[nodiscard]] inline bool efs_given(const StatementRecord* s, int slot) { return s->slot(slot).given != 0; }
// A slot that is absent, has type 0 or has no positive count gives 0, so a loop over the result
// never touches its elements.
[[nodiscard]] inline int32_t efs_count(const StatementRecord* s, int slot) {
  const OptionSlot& o = s->slot(slot);
  return o.given && o.type != 0 && o.count > 0 ? o.count : 0;
}
// A number option as an int32 (truncated toward zero, kept in range), or the
// default.
[[nodiscard]] inline int32_t efs_int(const StatementRecord* s, int slot, int32_t otherwise) {
  if (!efs_given(s, slot)) return otherwise;
  double v = s->slot(slot).value();
  // NaN is the only value unequal to itself. It takes the default, since converting it to an
  // integer is undefined.
  if (!(v == v)) return otherwise;
  // The range tests come before the cast because an out-of-range double has no defined conversion:
  // 3e9 gives 2147483647, while 2.9 passes both tests and truncates to 2.
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}
inline double efs_value(const StatementRecord* s, int slot, double otherwise) {
  return efs_given(s, slot) ? s->slot(slot).value() : otherwise;
}
[[nodiscard]] inline int32_t efs_type(const StatementRecord* s) { return efs_int(s, kEffSlotType, 0); }
// The first text of a text slot; false when the slot holds none.
[[nodiscard]] inline bool efs_text(const StatementRecord* s, int slot, char** text, int32_t* length) {
  *text = nullptr;
  *length = 0;
  const OptionSlot& o = s->slot(slot);
  if (!o.given || o.type != kListTexts || o.count <= 0) return false;
  return efp_list_item(static_cast<const ParserNameBlock*>(o.elements), 0, text, length) == 0;
}

}  // namespace zyl
