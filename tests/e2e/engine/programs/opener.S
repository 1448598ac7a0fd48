// With TAKE_OVER 1, takes over INT 23h (CLC, or STC with CTRL_C_CARRY 1,
// then RETF 2) and INT 24h (AL := ANSWER, IRET); with 0 leaves DOS's. Then
// opens X.BIN and exits with AL as the code.
    .code16
    .text
    .globl _start
_start:
    xorw %ax, %ax
    movw %ax, %es
    cli
#if TAKE_OVER
    movw $ctrl_c, %es:0x23 * 4
    movw %cs, %es:0x23 * 4 + 2
    movw $critical_error, %es:0x24 * 4
    movw %cs, %es:0x24 * 4 + 2
#endif
    sti
    pushw %cs
    popw %es
    movw $0x3D00, %ax            // open, read only
    movw $name, %dx
    int $0x21
    movb $0x4C, %ah
    int $0x21
ctrl_c:
#if CTRL_C_CARRY
    stc                          // end the program
#else
    clc                          // carry on with the call
#endif
    lret $2
critical_error:
    movb $ANSWER, %al
    iret
name:
    .asciz "X.BIN"
