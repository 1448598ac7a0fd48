// A word that straddles the end of its segment: its first byte is the
// segment's last. A push at SP = 0 is no such word: the 16-bit SP wraps to
// FFFEh within the segment.
#include "probe.inc"
    .code16
    .text
    .globl _start
_start:
    movw %sp, %si
    xorw %sp, %sp
    pushw %ax                    // at SS:FFFEh: allowed
    popw %ax
    movw %si, %sp
    movb 0xFFFF, %al             // the last byte: allowed
    .org 0x100, 0x90             // IP 0200h, NOPs before
    movw 0xFFFF, %ax             // #GP
    movb $0, %al
    exit_al
