// Lets the board see IF (a port read), changes it as CHANGE_<name> says,
// and halts. The code lies in the image's first page, not its last, whose
// blocks the runner watches one by one.
    .code16
    .text
    .globl _start
_start:
#if defined(CHANGE_sti)
    cli
    inb $0x61, %al
    sti
#elif defined(CHANGE_cli)
    sti
    inb $0x61, %al
    cli
#elif defined(CHANGE_popf)
    cli
    inb $0x61, %al
    pushw $0x0202
    popfw
#elif defined(CHANGE_popfd)
    cli
    inb $0x61, %al
    pushl $0x0202                // the prefix opens the instruction
    popfl
#elif defined(CHANGE_iret)
    cli
    inb $0x61, %al
    pushw $0x0202
    pushw %cs
    pushw $1f
    iret
#elif defined(CHANGE_dos_calls_the_handler)
    // With IF on: INT 23h := the handler, open X.BIN, exit. Ctrl-C in the
    // open calls the handler with IF off, as DOS does.
    inb $0x61, %al
    xorw %ax, %ax
    movw %ax, %es
    movw $handler, %es:0x23 * 4
    movw %cs, %es:0x23 * 4 + 2
    movw $0x3D00, %ax
    movw $name, %dx
    int $0x21
    movw $0x4C00, %ax
    int $0x21
handler:
    inb $0x61, %al
#else
#error "CHANGE_<name> picks the change"
#endif
1:  hlt
#if defined(CHANGE_dos_calls_the_handler)
name:
    .asciz "X.BIN"
#endif
    .org 0x1100, 0x90
