// LAUNCH.COM: starts T29FLASH.COM under a DOS emulator and plays the part
// of the person at the keyboard. Keys come from KEYS.BIN (16-bit BIOS key
// codes); each is handed over only when the program asks INT 16h for a key
// and the BIOS buffer is empty, so its drain of typed-ahead keys still sees
// the real, empty buffer. At each key the text screen and the CRTC cursor
// are kept; at INT 21h 4Ch the vectors 23h/24h and the video mode. After
// the program ends, OUT.BIN and SCREENS.BIN hold what was kept.
//
// OUT.BIN: the record of key_player.inc; the launcher ends a program that
// asks for more keys than KEYS.BIN has with code 0EEh. SCREENS.BIN: the
// screens kept, one per key handed over.
    .code16
    .text
    .globl _start
_start:
    movb $0x4A, %ah              // keep 64 KB, give the rest to the program
    movw $0x1000, %bx
    int $0x21

    movw $0x3D00, %ax            // read the key script
    movw $keys_name, %dx
    int $0x21
    jc 1f
    movw %ax, %bx
    movb $0x3F, %ah
    movw $2 * max_keys, %cx
    movw $keys, %dx
    int $0x21
    jc 2f
    shrw $1, %ax
    movw %ax, key_count
2:  movb $0x3E, %ah
    int $0x21
1:
    xorw %ax, %ax
    movw %ax, %es
    call start_playing
    cli
    movl %es:0x84, %eax
    movl %eax, old_21
    movw $hook_21, %es:0x84
    movw %cs, %es:0x86
    sti
    pushw %cs
    popw %es

    movw %cs, exec_tail + 2      // EXEC T29FLASH.COM with an empty tail
    movw %cs, exec_fcb1 + 2
    movw %cs, exec_fcb2 + 2
    movw $0x4B00, %ax
    movw $program_name, %dx
    movw $exec_block, %bx
    int $0x21
    cli                          // DOS 2 kept no register over EXEC
    movw %cs, %bx
    movw %bx, %ss
    movw $0xFFFE, %sp
    sti
    movw %bx, %ds
    movw %bx, %es
    jnc 3f
    movb %al, exec_error
    jmp 4f
3:  movb $0x4D, %ah
    int $0x21
    movw %ax, child_exit
4:
    xorw %ax, %ax                // our hooks go before we do
    movw %ax, %es
    cli
    movl old_16, %eax
    movl %eax, %es:0x58
    movl old_21, %eax
    movl %eax, %es:0x84
    sti
    pushw %cs
    popw %es

    movb key_index, %al
    movb %al, keys_used
    movw $out_name, %dx
    movw $before_23, %si
    movw $record_bytes, %cx
    call write_file
    movw key_index, %ax
    movw $4002, %cx
    mulw %cx
    movw %ax, %cx
    movw $screens, %si
    movw $screens_name, %dx
    call write_file
    movw $0x4C00, %ax
    int $0x21

// DX: name, SI: bytes, CX: count.
write_file:
    pushw %cx
    movb $0x3C, %ah
    xorw %cx, %cx
    int $0x21
    popw %cx
    jc 5f
    movw %ax, %bx
    movb $0x40, %ah
    movw %si, %dx
    int $0x21
    movb $0x3E, %ah
    int $0x21
5:  ret

// INT 21h 4Ch: keep what the program left, then DOS ends it.
hook_21:
    cmpb $0x4C, %ah
    jne chain_21
    call keep_exit_state
chain_21:
    ljmp *%cs:old_21

#include "key_player.inc"

    .set ran_out_code, 0xEE
keys_name: .asciz "KEYS.BIN"
program_name: .asciz "T29FLASH.COM"
out_name: .asciz "OUT.BIN"
screens_name: .asciz "SCREENS.BIN"
empty_tail: .byte 0, 0x0D
    .balign 2
exec_block:
    .word 0                      // the launcher's environment
exec_tail: .word empty_tail, 0
exec_fcb1: .word empty_fcb, 0
exec_fcb2: .word empty_fcb, 0
empty_fcb: .fill 37, 1, 0
old_16: .long 0
old_21: .long 0
key_count: .word 0
keys: .fill max_keys, 2, 0
    .balign 16
image_end:
    .set screens, image_end      // max_keys screens, past the file image

    .section .note.GNU-stack, "", @progbits
