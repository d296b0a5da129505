// Elementary kernels on dense vectors of doubles, and the BLAS level-1 wrappers.
//
// Plain functions over caller-owned arrays: no allocation, no state, no status; safe from any
// thread. The BLAS wrappers (vec_dot_blas, vec_axpy for n >= 3 and the in-place branch of
// vec_add_scaled for n >= 3) run BLAS with all floating-point exceptions masked and afterwards
// raise one continuable exception for the worst failure BLAS left; see blas_trap_* below.
#pragma once
#include <cstdint>

namespace zyl {

// Sum of x_i y_i: adjacent products are summed in pairs, the pair sums join the running total
// in index order, and a last odd product is added at the end.
double vec_dot(const double* x, const double* y, int64_t n);
// Sum of x[i stride] y_i in index order.
double vec_dot_strided(const double* x, int64_t stride, const double* y, int64_t n);
// ddot(n, x, 1, y, 1) under the trap policy; 0 without BLAS for n <= 0.
double vec_dot_blas(const double* x, const double* y, int32_t n);

// out = a + b; out may be either input.
void vec_add(double* out, const double* a_vec, const double* b_vec, int64_t n);
void vec_sub(double* out, const double* a_vec, const double* b_vec, int32_t n);
// dst = a src (source first); dst may equal src.
void vec_scaled_copy(const double* src, double* dst, double a, int32_t n);
// dst = a src (destination first).
void vec_scale(double* dst, const double* src, int32_t n, double a);
// dst[i step] = a src_i.
void vec_strided_scaled_copy(double* dst, int32_t step, const double* src, int32_t n, double a);
// out_i = s + in_i.
void vec_add_scalar(double* out, const double* in, int32_t n, double s);
// out = p + a q; in place through BLAS daxpy when out is p and n >= 3.
void vec_add_scaled(double* out, const double* p, const double* q, int32_t n, double a);
// Packed lower S += a v v', row i through vec_add_scaled(S_i, S_i, v, i + 1, a v_i) with the
// same results, raises and control word, but one trap bracket for the rows BLAS takes.
void vec_packed_rank1(double* S, const double* v, int32_t n, double a);
// out = p + a q without BLAS; a = 0 copies p into out.
void vec_add_scaled_simd(double* out, const double* p, const double* q, int32_t n, double a);
// y += a x; BLAS daxpy for n >= 3.
void vec_axpy(double* y, const double* x, int32_t n, double a);
// abs of the first largest absolute element (as idamax picks it); 0 for n <= 0.
double vec_max_abs(const double* x, int32_t n);

// The trap policy around one BLAS call, exposed for the few callers that make their own.
// blas_trap_enter loads the logical control word with 0x1F80 and clears the processor's status
// flags; blas_trap_leave copies the flags the call left into the logical word, raises one
// continuable exception for overflow, else divide-by-zero, else invalid operation, and then sets
// the word's masks to 0x1900, keeping its other bits.
void blas_trap_enter();
void blas_trap_leave();

// The exception code for a set of MXCSR status flags (bits 0-5), or 0 when none is raised.
[[nodiscard]] uint32_t blas_trap_code(uint32_t status_flags);

}  // namespace zyl
