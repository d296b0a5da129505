// Statuses and messages of the random number library, and the gate every message passes.
#pragma once
#include <cstdint>

namespace zyl {

// Statuses returned by stream set-up (never logged).
inline constexpr uint32_t kRngStatusBadMethod = 0x8C7FE80B;
inline constexpr uint32_t kRngStatusMethodUnavailable = 0x8C7FE80C;
inline constexpr uint32_t kRngStatusNotSeedable = 0x8C7FE80D;
inline constexpr uint32_t kRngStatusNoStreams = 0x8C7FE80F;
inline constexpr uint32_t kRngStatusBadStream = 0x8C7FE810;

// Messages, with the arguments their catalogue texts take (u64 = unsigned long long,
// i64 = long long, wide = const char16_t*, text = const char*).
inline constexpr uint32_t kRngMsgSeedIgnored = 0x8C7FE817;     // double seed, wide method name
inline constexpr uint32_t kRngMsgSeedChanged = 0x8C7FE818;     // double requested, u64 largest, wide, u64 seed, u64 seed
inline constexpr uint32_t kRngMsgSeedOutOfRange = 0x8C7FE819;  // double requested, u64 limit, double mapped
inline constexpr uint32_t kRngMsgStreamIgnored = 0x8C7FE81A;   // double stream, wide method name
inline constexpr uint32_t kRngMsgStreamInvalid = 0x8C7FE81B;   // double requested, u64 largest, wide
inline constexpr uint32_t kRngMsgStreamTooLarge = 0x8C7FE81C;  // u64 stream, u64 limit, wide
inline constexpr uint32_t kRngMsgUsing = 0x8C7FE828;           // text name
inline constexpr uint32_t kRngMsgUsingSeed = 0x8C7FE829;       // text name, u64 seed, u64 seed
inline constexpr uint32_t kRngMsgUsingSeedStream = 0x8C7FE82A; // text, u64 seed x2, u64 stream x2
inline constexpr uint32_t kRngMsgMethodDescription = 0x8C7FE851;  // text description
inline constexpr uint32_t kRngMsgStateSize = 0x8C7FE852;       // text method name, i64 bytes

// Message levels.
inline constexpr int32_t kRngInfo = 1, kRngNote = 2, kRngWarning = 3, kRngError = 4;

// Issues one message if the settings let it through; returns 0 or the failing host status (which
// callers may ignore: a message the log refuses changes nothing the generator does).
int32_t rng_msg_issue(int32_t level, uint32_t code, ...);

}  // namespace zyl
