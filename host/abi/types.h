// Basic values shared by the modules and the host.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zyl {

// A double whose top 16 bits are all ones marks a value that could not be computed.
inline constexpr uint64_t kMissingBits = 0xFFFFD10000000000ull;
inline double missing_value() {
  double d;
  std::memcpy(&d, &kMissingBits, sizeof d);
  return d;
}
inline bool is_missing(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return (b >> 48) == 0xFFFFu;
}

// Special missing values: "._" is 0xFFFFD2..., ".A" to ".Z" run down from 0xFFFFBE... to 0xFFFFA5...
inline double special_missing(char letter) {
  uint64_t b = kMissingBits;
  if (letter == '_' || letter == '-') b = 0xFFFFD20000000000ull;
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter >= 'A' && letter <= 'Z') b = (0xFFFFBEull - static_cast<uint64_t>(letter - 'A')) << 40;
  double d;
  std::memcpy(&d, &b, sizeof d);
  return d;
}
// The letter of a special missing value ('_', 'A'..'Z'); '.' for any other missing value.
inline char missing_letter(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  if (b == 0xFFFFD20000000000ull) return '_';
  uint64_t top = b >> 40;
  if ((b & 0xFFFFFFFFFFull) == 0 && top >= 0xFFFFA5u && top <= 0xFFFFBEu)
    return static_cast<char>('A' + (0xFFFFBEu - top));
  return '.';
}

// Objects with operation slots that a module builds for the host start with this tag.
inline constexpr uint32_t kHostObjectTag = 0x6F76656E;

// Host statuses.
inline constexpr uint32_t kStatusNullPointer = 0x803FC002;
inline constexpr uint32_t kStatusNoInstance = 0x803FC009;
inline constexpr uint32_t kStatusNoMessage = 0x803FC0DD;
inline constexpr uint32_t kStatusNoSetting = 0x803FC26A;
inline constexpr uint32_t kStatusWrongType = 0x803FC264;
inline constexpr uint32_t kStatusRdvUnknownMethod = 0x80008001;
inline constexpr uint32_t kStatusNoVariable = 0x8001F82D;

// Return codes with which a step ends.
enum StepStatus : int32_t {
  STEP_OK = 0,
  STEP_WARNING = 4,
  STEP_BAD_PRIOR_DATA = 108,
  STEP_OUTPUT_FAILED = 120,
  STEP_NO_DATA = 1008,
  STEP_SETUP_FAILED = 1012,
  STEP_NO_MEMORY = 1016,
  STEP_SYNTAX_ERROR = 2000,
  STEP_SPEC_ERROR = 3000,
};

// Message groups.
inline constexpr int kGroupZorvel = 1077;
inline constexpr int kGroupKestran = 932;
inline constexpr int kGroupEffects = 174;

// Continuable floating-point exception codes.
inline constexpr uint32_t kExcFltOverflow = 0xC0000091;
inline constexpr uint32_t kExcFltDivideByZero = 0xC000008E;
inline constexpr uint32_t kExcFltInvalid = 0xC0000090;
inline constexpr uint32_t kExcNegativePower = 0xE0000001;

}  // namespace zyl
