// A 32-bit offset past 0FFFFh through a register that never got the 4 GB
// limit: after the flat-mode switch DS and ES have it, SS does not, and an
// EBP-based operand, as g++ -m16 makes them, goes through SS.
#include "probe.inc"
    .code16
    .text
    .globl _start
_start:
    flat_switch 0x08, 0x08
    movl $0x10000, %ebx
    movb (%ebx), %al             // DS: allowed
    movl $0x10000, %ebp
    .org 0x100, 0x90             // IP 0200h, NOPs before
    movb (%ebp), %al             // SS: #SS
    movb $0, %al
    exit_al
    descriptor_table
