// walk_swappable with a frame pointer. Its stand-in (walk_swap_second.S)
// has its call at the same offset but another frame: a rule learnt here and
// used there gives a wrong walk.
// int walk_swappable(const walk_plan* plan, int level): plan->steps[1](plan, level + 1) + 1
    .text
    .p2align 4
    .globl walk_swappable
    .type walk_swappable, @function
walk_swappable:
    .cfi_startproc
    push %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    mov %rsp, %rbp
    .cfi_def_cfa_register %rbp
    sub $16, %rsp
    add $1, %esi
    call *16(%rdi)
    add $1, %eax
    leave
    .cfi_def_cfa %rsp, 8
    ret
    .cfi_endproc
    .size walk_swappable, .-walk_swappable

    // The two builds map to the same size, so the second lands where the first was.
    .section .rodata
    .globl walk_padding
walk_padding:
    .fill 65536, 1, 1

    .section .note.GNU-stack, "", @progbits
