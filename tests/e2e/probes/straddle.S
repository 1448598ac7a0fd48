// A word that straddles the end of its segment: its first byte is the
// segment's last.
#include "probe.inc"
    .code16
    .text
    .globl _start
_start:
    movb 0xFFFF, %al             // the last byte: allowed
    .org 0x100, 0x90             // IP 0200h, NOPs before
    movw 0xFFFF, %ax             // #GP
    movb $0, %al
    exit_al
