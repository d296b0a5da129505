// The session's text service: slots of the NLS object (HostEnvironment +0xD8) that give the bytes
// per character of an encoding and open text objects, which measure texts in display columns and cut
// them at whole characters. Both objects hold their slots at these byte offsets of themselves.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zyl {

inline constexpr size_t kNlsEncodingInfoSlot = 0x68;     // NlsEncodingInfoFn
inline constexpr size_t kNlsMakeEncodingSlot = 0x78;     // NlsMakeEncodingFn: to UTF-16
inline constexpr size_t kNlsMakeTranscoderSlot = 0x80;   // NlsMakeEncodingFn: from UTF-16
inline constexpr size_t kNlsOpenTextSlot = 0x200;        // NlsOpenTextFn
inline constexpr size_t kNlsDefaultEncodingField = 0x270;  // int32: the session's encoding number

inline constexpr size_t kEncodingInfoBytesPerChar = 0x14;  // byte of the encoding information

inline constexpr size_t kTextReleaseSlot = 0x10;   // TextReleaseFn
inline constexpr size_t kTextPrepareSlot = 0x98;   // TextPrepareFn; NULL when the object needs none
inline constexpr size_t kTextCutSlot = 0x140;      // TextCutFn
inline constexpr size_t kTextWidthSlot = 0x330;    // TextWidthFn
inline constexpr size_t kTextObjectSize = 0x338;

// (NLS object, encoding number) -> encoding information, or NULL.
using NlsEncodingInfoFn = const uint8_t* (*)(void* nls, int32_t encoding);
// (NLS object, encoding code, 0, 0) -> an encoding object, or NULL.
using NlsMakeEncodingFn = void* (*)(void* nls, int64_t code, int64_t, int64_t);
// An encoding object: its release at +0x10 and its conversion at +0x20 (lengths in bytes).
inline constexpr size_t kEncodingReleaseSlot = 0x10;
inline constexpr size_t kEncodingConvertSlot = 0x20;
using EncodingReleaseFn = void (*)(void* encoding);
using EncodingConvertFn = int32_t (*)(void* encoding, const void* src, int64_t bytes, void* dst, int64_t capacity,
                                      int64_t* out_length, int64_t);
// (NLS object, encoding number, 0, &text object) -> 0 when the object was made.
using NlsOpenTextFn = int32_t (*)(void* nls, int32_t encoding, int64_t, void** text_object);
using TextReleaseFn = void (*)(void* text_object);
// Readies the object for cutting `text`; 0 on success.
using TextPrepareFn = int32_t (*)(void* text_object, const char* text, int64_t bytes);
// The bytes of the longest run of whole characters from the start of `text` that fits in `width`
// columns, in *kept; 0 on success.
using TextCutFn = int32_t (*)(void* text_object, const char* text, int64_t bytes, int32_t width, int64_t* kept);
// Display columns of `text` in *width (wide East Asian characters take two); 0 on success.
using TextWidthFn = int32_t (*)(void* text_object, const char* text, int64_t bytes, int32_t* width, int64_t,
                                int64_t);

// The slot at `offset` of an NLS or text object.
template <typename Fn>
Fn text_service_slot(void* object, size_t offset) {
  Fn fn;
  std::memcpy(&fn, static_cast<char*>(object) + offset, sizeof fn);
  return fn;
}

}  // namespace zyl
