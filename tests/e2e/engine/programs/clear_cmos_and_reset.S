// CMOS 0Eh-7Fh but 32h := 0, through 70h/71h with NMI masked, then the
// hard reset.
    .code16
    .text
    .globl _start
_start:
    movb $0x0E, %cl
next:
    cmpb $0x32, %cl
    je skip
    movb %cl, %al
    orb $0x80, %al               // NMI masked
    outb %al, $0x70
    xorb %al, %al
    outb %al, $0x71
skip:
    incb %cl
    cmpb $0x80, %cl
    jne next
    movw $0x0CF9, %dx
    movb $0x06, %al
    outb %al, %dx
