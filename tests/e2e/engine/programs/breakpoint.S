// INT 3, which the board does not serve: a processor exception to it.
    .code16
    .text
    .globl _start
_start:
    int3
