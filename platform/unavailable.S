/* Entry of every host routine the stand-in does not provide. The stub left (vector << 16) | routine
   in %r10; hand it to the C++ side as the first argument. */
        .text
        .globl zyl_host_unavailable_trampoline
        .type zyl_host_unavailable_trampoline, @function
        .p2align 4
zyl_host_unavailable_trampoline:
        .cfi_startproc
        movl    %r10d, %edi
        jmp     zyl_host_unavailable@PLT
        .cfi_endproc
        .size zyl_host_unavailable_trampoline, . - zyl_host_unavailable_trampoline
        .section .note.GNU-stack,"",@progbits
