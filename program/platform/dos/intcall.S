// The one entry for BIOS and DOS calls: load every register from a Regs
// record, INT, store every register and FLAGS back. DS and ES are put back
// and the direction flag cleared before compiled code runs again.
    .code16gcc
    .text

.macro INTCALL vec
    .globl platform_intcall_\vec
    .type platform_intcall_\vec, @function
platform_intcall_\vec:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushw %ds
    pushw %es
    movl 24(%esp), %ebp          // Regs*; SS = DS in the tiny model
    movl 0(%ebp), %eax
    movl 4(%ebp), %ebx
    movl 8(%ebp), %ecx
    movl 12(%ebp), %edx
    movl 16(%ebp), %esi
    movl 20(%ebp), %edi
    movw 26(%ebp), %es
    movw 24(%ebp), %ds
    int $0x\vec
    pushfl
    pushl %ebp                   // some BIOSes do not keep BP
    movl 32(%esp), %ebp
    movl %eax, 0(%ebp)
    movl %ebx, 4(%ebp)
    movl %ecx, 8(%ebp)
    movl %edx, 12(%ebp)
    movl %esi, 16(%ebp)
    movl %edi, 20(%ebp)
    movw %ds, 24(%ebp)
    movw %es, 26(%ebp)
    popl %eax
    popl %eax
    movw %ax, 28(%ebp)
    popw %es
    popw %ds
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    cld
    retl
    .size platform_intcall_\vec, . - platform_intcall_\vec
.endm

INTCALL 10
INTCALL 16
INTCALL 21

    .section .note.GNU-stack, "", @progbits
