// walk_swappable without a frame pointer, its call at the same offset as in
// walk_swap_first.S.
    .text
    .p2align 4
    .globl walk_swappable
    .type walk_swappable, @function
walk_swappable:
    .cfi_startproc
    sub $24, %rsp
    .cfi_def_cfa_offset 32
    nop
    nop
    nop
    nop
    add $1, %esi
    call *16(%rdi)
    add $1, %eax
    add $24, %rsp
    .cfi_def_cfa_offset 8
    ret
    .cfi_endproc
    .size walk_swappable, .-walk_swappable

    .section .rodata
    .globl walk_padding
walk_padding:
    .fill 65536, 1, 1

    .section .note.GNU-stack, "", @progbits
