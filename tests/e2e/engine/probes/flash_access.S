// One flash access at 0FFFE0000h (a read, or with WRITE a write) with one
// of the three things a flash access must not have: CONDITION 1 interrupts
// enabled, 2 the A20 gate closed, 3 no 4 GB limit in ES.
#include "probe.inc"
    .code16
    .text
    .globl _start
_start:
#if CONDITION == 1
    flat_switch 0x08, 0x08
    open_a20
    sti
#elif CONDITION == 2
    flat_switch 0x08, 0x08
#else
    cli
    open_a20
    pushw $0
    popw %es
#endif
    movl $0xFFFE0000, %edi
    .org 0x100, 0x90             // IP 0200h, NOPs before
#if WRITE
    movb $0xF0, %es:(%edi)
#else
    movb %es:(%edi), %al
#endif
    movb $0, %al
    exit_al
    kbc_wait_routine
    descriptor_table
