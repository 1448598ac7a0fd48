// A hard reset through the reset control register.
    .code16
    .text
    .globl _start
_start:
    movw $0x0CF9, %dx
    movb $0x06, %al              // system reset, hard
    outb %al, %dx
