// HLT with interrupts off, or with them on when INTERRUPTS_ON is 1.
    .code16
    .text
    .globl _start
_start:
#if INTERRUPTS_ON
    sti
#else
    cli
#endif
    hlt
