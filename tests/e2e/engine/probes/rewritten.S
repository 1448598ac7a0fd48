// An instruction that reads through DS, run, then rewritten to read
// through SS and run again: the strict processor must judge the bytes as
// they are now, not as it decoded them the first time.
#include "probe.inc"
    .code16
    .text
    .globl _start
_start:
    flat_switch 0x08, 0x08
    movl $0x10000, %ebx
    movl $0x10000, %ebp
    call reader                  // DS has 4 GB: allowed
    movb $0x45, reader + 2       // ModRM [EBX+0] becomes [EBP+0]
    call reader                  // SS has 64 KB: #SS
    movb $0, %al
    exit_al
    descriptor_table
    .org 0x100, 0x90             // IP 0200h
reader:
    .byte 0x67, 0x8A, 0x43, 0x00 // mov al, [ebx+0]
    ret
