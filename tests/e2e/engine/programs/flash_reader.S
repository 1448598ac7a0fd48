// With FLAT_SWITCH 1, the flat-mode switch (LGDT, PE on, ES := selector 8,
// PE off) with a data segment whose byte 6 (granularity and limit 19:16)
// is GRANULARITY; then ES := 0 and a read of 0xFFFF0000.
    .code16
    .text
    .globl _start
_start:
#if FLAT_SWITCH
    movw %cs, %ax
    movzwl %ax, %eax
    shll $4, %eax
    addl $gdt, %eax
    movl %eax, gdt_pointer + 2
    lgdtl gdt_pointer
    movl %cr0, %eax
    orb $1, %al
    movl %eax, %cr0
    jmp 1f
1:  movw $0x08, %bx
    movw %bx, %es
    andb $0xFE, %al
    movl %eax, %cr0
    jmp 2f
2:
#endif
    xorw %bx, %bx
    movw %bx, %es
    movl $0xFFFF0000, %edi
    movb %es:(%edi), %al
    movw $0x4C00, %ax
    int $0x21
#if FLAT_SWITCH
    .balign 8
gdt:
    .long 0, 0                   // the null descriptor
    .word 0xFFFF, 0x0000         // limit 15:0, base 15:0
    .byte 0x00, 0x92, GRANULARITY, 0x00
gdt_pointer:
    .word 0x0F
    .long 0                      // the table's linear address, set at run time
#endif
