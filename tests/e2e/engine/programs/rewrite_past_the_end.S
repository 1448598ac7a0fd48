// An image that ends at a page boundary (offset 1000h) with eight NOPs
// and, written past its end, "mov al,1 / ret": one block runs from the
// image into the next page. Called, changed to "mov al,9", called again;
// exits with AL of both added.
    .code16
    .text
    .globl _start
_start:
    movb $0xB0, past_end         // mov al,1
    movb $0x01, past_end + 1
    movb $0xC3, past_end + 2     // ret
    call nops
    movb %al, %bl
    movb $0x09, past_end + 1
    call nops
    addb %bl, %al
    movb $0x4C, %ah
    int $0x21
    .org 0x1000 - 0x100 - 8, 0x90
nops:
    .fill 8, 1, 0x90
past_end:
