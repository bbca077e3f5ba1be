// __cxa_throw of the capture library: records the throw through
// kintral_capture_before_throw, then jumps to the C++ runtime's own
// __cxa_throw, which that function returns. A jump, not a call: no frame of
// ours stays below the runtime's, so the runtime's two unwinding passes have
// no extra frame to step over, with capture on or off.
#if defined(__x86_64__)
    .text
    .p2align 4
    .globl __cxa_throw
    .type __cxa_throw, @function
__cxa_throw:
    .cfi_startproc
    push %rdi
    .cfi_adjust_cfa_offset 8
    push %rsi
    .cfi_adjust_cfa_offset 8
    push %rdx
    .cfi_adjust_cfa_offset 8
    call kintral_capture_before_throw
    pop %rdx
    .cfi_adjust_cfa_offset -8
    pop %rsi
    .cfi_adjust_cfa_offset -8
    pop %rdi
    .cfi_adjust_cfa_offset -8
    jmp *%rax
    .cfi_endproc
    .size __cxa_throw, .-__cxa_throw
#endif
    .section .note.GNU-stack, "", @progbits
