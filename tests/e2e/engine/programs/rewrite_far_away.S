// "mov al,1 / retf" written at 3000:0000, called, changed to "mov al,7",
// called again; exits with AL of both added.
    .code16
    .text
    .globl _start
_start:
    movw $0x3000, %ax
    movw %ax, %es
    movw $0x01B0, %es:0          // mov al,1
    movb $0xCB, %es:2            // retf
    lcall $0x3000, $0
    movb %al, %bl
    movb $7, %es:1
    lcall $0x3000, $0
    addb %bl, %al
    movb $0x4C, %ah
    int $0x21
