// Host name-value settings: text, double and countdown getters, keyword lookup and their debug trace.
#pragma once
#include <cstdint>

namespace zyl {

// Names are UTF-16 with a length in units; a length of 0 or less means NUL-terminated.

// Reads a text setting into buffer (capacity in units, terminator included); returns its length,
// 0 when absent or unreadable. A capacity below 2 reads nothing and returns the capacity.
int64_t vxnrtget(const char16_t* name, int32_t length, char16_t* buffer, int64_t capacity);
// A double setting, or the default when absent or unreadable.
double vxnrdget(const char16_t* name, int32_t length, double fallback);
// Counts a countdown setting down by one (created as the default when absent); -1 is its floor.
[[nodiscard]] int32_t vxnrlimit(const char16_t* name, int32_t length, int32_t fallback);
// The number paired with the keyword the setting's text equals (upper-cased, trailing blanks dropped);
// the arguments after the default are pairs (const char16_t* keyword, int number) ended by a null keyword.
[[nodiscard]] int32_t vxnrlook(const char16_t* name, int32_t length, int32_t fallback, ...);

// A 64-bit integer setting with a text fallback; kNvUnread when nothing could be read.
inline constexpr int64_t kNvUnread = -666;
int64_t vxnrlget(const char16_t* name, int32_t length);
// Writes a 64-bit integer setting, as text when the host keeps the name as text; returns the host status.
[[nodiscard]] int32_t vxnrlset(const char16_t* name, int32_t length, int64_t value);
// Writes a text setting; returns the host status.
[[nodiscard]] int32_t vxnrtset(const char16_t* name, int32_t length, const char16_t* text, int32_t text_length);

// Report codes of the getters.
inline constexpr uint32_t kRngMsgSettingNotInteger = 0x8C7FE8C8;
inline constexpr uint32_t kRngMsgSettingBadKeyword = 0x8C7FE8C9;
inline constexpr uint32_t kRngMsgLimitReached = 0x8C7FE8CA;



}  // namespace zyl
