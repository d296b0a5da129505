// Continuable floating-point exceptions and the logical floating-point control word.
//
// The numerical library reports floating-point failures by raising a continuable exception through
// the host; when the host lets execution go on, fpx_raise returns and the caller uses its fallback.
// Hardware exception masks are never changed: the control word the kernels manage is a per-thread
// logical word in the MXCSR layout (masks in bits 7-12, status flags in bits 0-5).
#pragma once
#include <cstdint>

namespace zyl {

// Raises a continuable exception with the given code (0xC0000091 overflow, 0xC000008E divide by
// zero, 0xC0000090 invalid operation, 0xE0000001 negative base to a non-integer power).
// Without a bound host it returns at once, as a host that continues would.
void fpx_raise(uint32_t code);

// What the calling thread raised last and how often, for tests (0 and 0 before the first raise).
[[nodiscard]] uint32_t fpx_last_code();
uint64_t fpx_raise_count();

inline constexpr uint32_t kFpxAllMasked = 0x1F80;
inline constexpr uint32_t kFpxBlasAfter = 0x1900;
inline constexpr uint32_t kFpxMaskBits = 0x1F80;

// The calling thread's logical control word (initially all exceptions masked).
[[nodiscard]] uint32_t fpx_control_word();
void fpx_set_control_word(uint32_t word);

}  // namespace zyl
