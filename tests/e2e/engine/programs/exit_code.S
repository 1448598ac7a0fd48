// Exits with code 3.
    .code16
    .text
    .globl _start
_start:
    movw $0x4C03, %ax
    int $0x21
