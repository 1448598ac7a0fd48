// PASTLIM.COM: reads the byte at offset 10000h of its data segment through
// a 32-bit register, as the program's compiled code would if a segment
// register lacked its 4 GB limit. A processor that keeps real-mode limits
// raises a general-protection fault at the read; one that does not reads
// on and the program ends with code 1.
    .code16
    .text
    .globl _start
_start:
    movl $0x10000, %esi
    movb (%esi), %al
    movw $0x4C01, %ax
    int $0x21

    .section .note.GNU-stack, "", @progbits
