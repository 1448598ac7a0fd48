// A segment register loaded again in protected mode, with a 64 KB
// descriptor: the 4 GB limit it had is gone, in real mode too.
#include "probe.inc"
    .code16
    .text
    .globl _start
_start:
    flat_switch 0x08, 0x08
    movl $0x10000, %ebx
    movb (%ebx), %al             // DS has 4 GB: allowed
    flat_switch 0x10, 0x08
    movl $0x20000, %ebx
    movb %es:(%ebx), %al         // ES still has 4 GB: allowed
    movl $0x10000, %ebx
    .org 0x100, 0x90             // IP 0200h, NOPs before
    movb (%ebx), %al             // DS has 64 KB again: #GP
    movb $0, %al
    exit_al
    descriptor_table
