// "mov al,1 / ret" in the image, called, changed to "mov al,5", called
// again; exits with AL of both added. The image goes on past the routine's
// page, so that page is one of the image's own and not its last.
    .code16
    .text
    .globl _start
_start:
    call routine
    movb %al, %bl
    movb $5, routine + 1
    call routine
    addb %bl, %al
    movb $0x4C, %ah
    int $0x21
routine:
    movb $1, %al
    ret
    .org 0x1100, 0x90
