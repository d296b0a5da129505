/* Host service stubs. Each one marks its vector as used in the current task and tail-jumps to
   the host routine with the caller's registers and stack untouched (variadic and floating-point
   arguments included). The vector and routine numbers travel in %r10 as (k << 16) | n, a register
   that carries no argument in the System V calling convention. */
        .text
        .macro HOST_STUB_ASM name, k, n
        .globl \name
        .hidden \name
        .type \name, @function
        .p2align 4
\name:
        .cfi_startproc
        movq    zyl_current_task(%rip), %r11
        movq    8(%r11), %r10
        movb    $1, \k(%r10)
        movq    (%r11), %r11
        movq    (\k*8)(%r11), %r11
        movq    (\n*8)(%r11), %r11
        movl    $((\k << 16) | \n), %r10d
        jmp     *%r11
        .cfi_endproc
        .size \name, . - \name
        .endm

#define HOST_STUB(name, type, k, n) HOST_STUB_ASM name, k, n
#define HOST_STUB_NORETURN(name, type, k, n) HOST_STUB_ASM name, k, n
#include "stubs.def"
#undef HOST_STUB_NORETURN
#undef HOST_STUB

        .section .note.GNU-stack,"",@progbits
