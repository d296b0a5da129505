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

// (NLS object, unit, 1) -> the unit upper-cased.
using NlsUpcaseFn = char16_t (*)(void* nls, uint32_t unit, int32_t one);
inline constexpr size_t kNlsUpcaseSlot = 0xF8;
// (NLS object, locale name, length) -> the host's locale object of that name, or NULL.
using NlsMakeLocaleFn = void* (*)(void* nls, const char* name, int32_t length);
inline constexpr size_t kNlsMakeLocaleSlot = 0x88;
inline constexpr size_t kNlsObjectSize = 0x280;

// Typed views of the three objects: what a module calls, at the offsets above. Every slot takes the
// object itself first.
struct NlsObject {
  uint8_t head[0x68];
  NlsEncodingInfoFn encoding_info;   // 0x068
  void* slot70;                      // 0x070
  NlsMakeEncodingFn make_encoding;   // 0x078
  NlsMakeEncodingFn make_transcoder; // 0x080
  NlsMakeLocaleFn make_locale;       // 0x088
  void* slot90[(0xF8 - 0x90) / 8];   // 0x090
  NlsUpcaseFn upcase;                // 0x0F8
  void* slot100[(0x200 - 0x100) / 8];  // 0x100
  NlsOpenTextFn open_text;           // 0x200
  void* slot208[(0x270 - 0x208) / 8];  // 0x208
  int32_t default_encoding;          // 0x270
  int32_t pad274;
  void* slot278;                     // 0x278
};
static_assert(offsetof(NlsObject, encoding_info) == kNlsEncodingInfoSlot);
static_assert(offsetof(NlsObject, make_encoding) == kNlsMakeEncodingSlot);
static_assert(offsetof(NlsObject, make_transcoder) == kNlsMakeTranscoderSlot);
static_assert(offsetof(NlsObject, make_locale) == kNlsMakeLocaleSlot);
static_assert(offsetof(NlsObject, upcase) == kNlsUpcaseSlot);
static_assert(offsetof(NlsObject, open_text) == kNlsOpenTextSlot);
static_assert(offsetof(NlsObject, default_encoding) == kNlsDefaultEncodingField);
static_assert(sizeof(NlsObject) == kNlsObjectSize);

struct EncodingObject {
  uint8_t head[0x10];
  EncodingReleaseFn release;         // 0x10
  void* slot18;                      // 0x18
  EncodingConvertFn convert;         // 0x20
};
static_assert(offsetof(EncodingObject, release) == kEncodingReleaseSlot);
static_assert(offsetof(EncodingObject, convert) == kEncodingConvertSlot);

struct TextObject {
  uint8_t head[0x10];
  TextReleaseFn release;             // 0x010
  void* slot18[(0x98 - 0x18) / 8];   // 0x018
  TextPrepareFn prepare;             // 0x098
  void* slotA0[(0x140 - 0xA0) / 8];  // 0x0A0
  TextCutFn cut;                     // 0x140
  void* slot148[(0x330 - 0x148) / 8];  // 0x148
  TextWidthFn width;                 // 0x330
};
static_assert(offsetof(TextObject, release) == kTextReleaseSlot);
static_assert(offsetof(TextObject, prepare) == kTextPrepareSlot);
static_assert(offsetof(TextObject, cut) == kTextCutSlot);
static_assert(offsetof(TextObject, width) == kTextWidthSlot);
static_assert(sizeof(TextObject) == kTextObjectSize);

// The slot at `offset` of an NLS or text object, by copy (tests that build such objects slot by slot).
template <typename Fn>
Fn text_service_slot(const void* object, size_t offset) {
  Fn fn;
  std::memcpy(&fn, static_cast<const char*>(object) + offset, sizeof fn);
  return fn;
}

// The views of objects the host hands over as untyped handles.
inline const NlsObject* nls_view(const void* nls) { return static_cast<const NlsObject*>(nls); }
inline const EncodingObject* encoding_view(const void* encoding) { return static_cast<const EncodingObject*>(encoding); }
inline const TextObject* text_view(const void* text_object) { return static_cast<const TextObject*>(text_object); }

}  // namespace zyl
