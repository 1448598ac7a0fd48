// FFFF:0510h is 1 MB + 500h. With the gate closed, as DOS leaves it here,
// a byte stored there lands at 0:0500h; with the gate open it does not.
// Exits with the byte at 0:0500h: 5Ah when both went as on a real board.
#include "probe.inc"
    .code16
    .text
    .globl _start
_start:
    pushw $0xFFFF
    popw %es
    movb $0x5A, %es:0x510
    open_a20
    movb $0xA5, %es:0x510
    pushw $0
    popw %es
    movb %es:0x500, %al
    exit_al
    kbc_wait_routine
