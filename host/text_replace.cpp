// Byte replacement with a 256-bit build for processors that have AVX2.
#include <immintrin.h>

#include "binding.h"
#include "text.h"

namespace zyl {
namespace {

void replace_generic(char* buffer, int32_t length, char new_byte, char old_byte) {
  for (int32_t i = 0; i < length; ++i)
    if (buffer[i] == old_byte) buffer[i] = new_byte;
}

// The attribute lets this one function use AVX2 whatever the build's flags. It may run only after
// txt_replace_byte_is_wide has said yes, or the processor can fault on an unknown instruction.
__attribute__((target("avx2"))) void replace_wide(char* buffer, int32_t length, char new_byte,
                                                   char old_byte) {
  const __m256i from = _mm256_set1_epi8(old_byte);
  const __m256i to = _mm256_set1_epi8(new_byte);
  int32_t i = 0;
  // Only whole blocks are handled here: 70 bytes take two rounds, and replace_generic does the
  // last 6.
  for (; i + 32 <= length; i += 32) {
    auto* p = reinterpret_cast<__m256i*>(buffer + i);
    __m256i v = _mm256_loadu_si256(p);
    __m256i hit = _mm256_cmpeq_epi8(v, from);
    // The comparison sets every bit of a matching byte, and the blend takes `to` there and the old
    // byte elsewhere.
    _mm256_storeu_si256(p, _mm256_blendv_epi8(v, to, hit));
  }
  replace_generic(buffer + i, length - i, new_byte, old_byte);
}

}  // namespace

bool txt_replace_byte_is_wide() { return wide_vectors_allowed() && __builtin_cpu_supports("avx2"); }

void txt_replace_byte(char* buffer, int32_t length, char new_byte, char old_byte) {
  if (!buffer || length < 1) return;
  if (txt_replace_byte_is_wide())
    replace_wide(buffer, length, new_byte, old_byte);
  else
    replace_generic(buffer, length, new_byte, old_byte);
}

}  // namespace zyl
