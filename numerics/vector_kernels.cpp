#include "numerics/vector_kernels.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <xmmintrin.h>

#include "host/abi/types.h"
#include "host/binding.h"
#include "host/fpx.h"
#include "numerics/cpu_dispatch.h"

extern "C" {
void daxpy_(const int* n, const double* a, const double* x, const int* incx, double* y,
            const int* incy);
double ddot_(const int* n, const double* x, const int* incx, const double* y, const int* incy);
int idamax_(const int* n, const double* x, const int* incx);
void openblas_set_num_threads(int threads);
}

namespace zyl {

namespace {

constexpr uint32_t kStatusBits = 0x3F;
constexpr uint32_t kFlagInvalid = 0x01;
constexpr uint32_t kFlagDivideByZero = 0x04;
constexpr uint32_t kFlagOverflow = 0x08;

// BLAS runs on the calling thread only: flags raised on BLAS's own threads would never reach
// this thread's status register, and the callers are host worker threads already.
void blas_single_threaded() {
  static std::once_flag once;
  std::call_once(once, [] { openblas_set_num_threads(1); });
}

// The x87 status word: its flags share the MXCSR layout in bits 0-5.
uint32_t x87_status_flags() {
#if defined(__x86_64__) || defined(__i386__)
  uint16_t word = 0;
  __asm__ volatile("fnstsw %0" : "=m"(word));
  return word & kStatusBits;
#else
  return static_cast<uint32_t>(std::fetestexcept(FE_ALL_EXCEPT)) & kStatusBits;
#endif
}

uint32_t processor_status_flags() { return (_mm_getcsr() & kStatusBits) | x87_status_flags(); }

// Each write only when a flag is up: clearing the x87 environment through fenv costs more than the
// short BLAS calls it brackets.
void clear_processor_status_flags() {
  if (x87_status_flags() != 0) std::feclearexcept(FE_ALL_EXCEPT);
  const uint32_t csr = _mm_getcsr();
  if (csr & kStatusBits) _mm_setcsr(csr & ~kStatusBits);  // also the denormal flag, which fenv leaves alone
}

}  // namespace

uint32_t blas_trap_code(uint32_t status_flags) {
  if (status_flags & kFlagOverflow) return kExcFltOverflow;
  if (status_flags & kFlagDivideByZero) return kExcFltDivideByZero;
  if (status_flags & kFlagInvalid) return kExcFltInvalid;
  return 0;
}

void blas_trap_enter() {
  blas_single_threaded();
  fpx_set_control_word(kFpxAllMasked);
  clear_processor_status_flags();
}

void blas_trap_leave() {
  const uint32_t flags = processor_status_flags();
  fpx_set_control_word(fpx_control_word() | flags);
  if (uint32_t code = blas_trap_code(flags)) fpx_raise(code);
  // The host's handler may have changed the word while the exception was out, so read it again.
  const uint32_t word = fpx_control_word();
  fpx_set_control_word((word & ~kFpxMaskBits) | kFpxBlasAfter);
}

double vec_dot(const double* x, const double* y, int64_t n) { return kernels().dot(x, y, n); }

double vec_dot_strided(const double* x, int64_t stride, const double* y, int64_t n) {
  return kernels().dot_strided(x, stride, y, n);
}

double vec_dot_blas(const double* x, const double* y, int32_t n) {
  if (n <= 0) return 0.0;
  // One product is the same in any order (the sum starts at +0, hence the + 0.0 for a -0 product);
  // only one that overflows or is not a number needs the trap.
  if (n == 1) {
    const double r = x[0] * y[0] + 0.0;
    if (std::isfinite(r)) return r;
  }
  const int len = n;
  const int one = 1;
  blas_trap_enter();
  const double r = ddot_(&len, x, &one, y, &one);
  blas_trap_leave();
  return r;
}

void vec_add(double* out, const double* a_vec, const double* b_vec, int64_t n) {
  kernels().add(out, a_vec, b_vec, n, wide_vectors_allowed());
}

void vec_sub(double* out, const double* a_vec, const double* b_vec, int32_t n) {
  kernels().sub(out, a_vec, b_vec, n);
}

void vec_scaled_copy(const double* src, double* dst, double a, int32_t n) {
  kernels().scale(dst, src, n, a);
}

void vec_scale(double* dst, const double* src, int32_t n, double a) {
  kernels().scale(dst, src, n, a);
}

void vec_strided_scaled_copy(double* dst, int32_t step, const double* src, int32_t n, double a) {
  kernels().scale_strided(dst, step, src, n, a);
}

void vec_add_scalar(double* out, const double* in, int32_t n, double s) {
  kernels().add_scalar(out, in, n, s);
}

void vec_axpy(double* y, const double* x, int32_t n, double a) {
  if (n <= 0 || a == 0.0) return;
  if (n <= 2) {
    y[0] = x[0] * a + y[0];
    if (n == 2) y[1] = x[1] * a + y[1];
    return;
  }
  const int len = n;
  const int one = 1;
  blas_trap_enter();
  daxpy_(&len, &a, x, &one, y, &one);
  blas_trap_leave();
}

void vec_add_scaled(double* out, const double* p, const double* q, int32_t n, double a) {
  if (n <= 0) return;
  if (out == p) {
    if (a == 0.0) return;
    if (n <= 2) {
      out[0] = a * q[0] + out[0];
      if (n == 2) out[1] = a * q[1] + out[1];
      return;
    }
    const int len = n;
    const int one = 1;
    blas_trap_enter();
    daxpy_(&len, &a, q, &one, out, &one);
    blas_trap_leave();
    return;
  }
  if (a == 0.0) {
    std::memcpy(out, p, static_cast<size_t>(n) * sizeof(double));
    return;
  }
  kernels().add_scaled(out, p, q, n, a);
}

void vec_packed_rank1(double* S, const double* v, int32_t n, double a) {
  // One bracket over the rows BLAS takes. A call that leaves a failure closes the bracket as its
  // own would, so the raises are those of one bracket per call; the harmless flags (inexact,
  // underflow, denormal) may pile up between calls and are cleared before the last call, whose
  // flags alone the control word keeps. A factor that overflows would be blamed on BLAS inside a
  // bracket, so such a vector takes one bracket per row; rows past the last call add nothing.
  int32_t last = -1;
  bool finite = true;
  for (int32_t i = 2; i < n; ++i) {
    if (v[i] == 0.0) continue;
    const double s = a * v[i];
    if (!std::isfinite(s)) finite = false;
    if (s != 0.0) last = i;
  }
  if (!finite) {
    for (int32_t i = 0; i < n; ++i) {
      if (v[i] == 0.0) continue;
      double* row = S + static_cast<int64_t>(i) * (i + 1) / 2;
      vec_add_scaled(row, row, v, i + 1, a * v[i]);
    }
    return;
  }
  bool inside = false;
  const int one = 1;
  const int32_t end = std::min(n, std::max(last, int32_t{1}) + 1);
  for (int32_t i = 0; i < end; ++i) {
    if (v[i] == 0.0) continue;
    double* row = S + static_cast<int64_t>(i) * (i + 1) / 2;
    const double s = a * v[i];
    if (i + 1 <= 2 || s == 0.0) {
      vec_add_scaled(row, row, v, i + 1, s);
      continue;
    }
    if (inside) {
      if (i == last) clear_processor_status_flags();
    } else {
      blas_trap_enter();
      inside = true;
    }
    const int len = i + 1;
    daxpy_(&len, &s, v, &one, row, &one);
    if (blas_trap_code(processor_status_flags()) != 0) {
      blas_trap_leave();
      inside = false;
    }
  }
  if (inside) blas_trap_leave();
}

void vec_add_scaled_simd(double* out, const double* p, const double* q, int32_t n, double a) {
  if (n <= 0) return;
  if (a == 0.0) {
    std::memmove(out, p, static_cast<size_t>(n) * sizeof(double));
    return;
  }
  kernels().add_scaled(out, p, q, n, a);
}

double vec_max_abs(const double* x, int32_t n) {
  if (n <= 0) return 0.0;
  blas_single_threaded();
  const int len = n;
  const int one = 1;
  int k = idamax_(&len, x, &one);
  if (k < 1 || k > n) k = 1;  // never index outside the vector, whatever BLAS answers
  return std::fabs(x[k - 1]);
}

}  // namespace zyl
