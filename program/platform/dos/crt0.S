// Entry of T29FLASH.COM. DOS jumps to PSP:0100 with CS = DS = ES = SS = PSP.
// The usual .COM stack at the top of the segment would lie inside the image
// buffers, so the program brings its own, and zeroes what follows its file
// image (DOS does not).
    .code16gcc
    .section .text.start, "ax"
    .globl _start
_start:
    cli
    movw %cs, %ax
    movw %ax, %ss
    movl $__stack_top, %esp
    movw %ax, %ds
    movw %ax, %es
    cld
    movl $__bss_start, %edi
    movl $__zero_end, %ecx
    subl %edi, %ecx
    xorb %al, %al
    addr32 rep stosb
    calll start_program
1:  cli
    hlt
    jmp 1b

    .section .note.GNU-stack, "", @progbits
