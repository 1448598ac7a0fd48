// LAUNCH.COM: starts T29FLASH.COM under a DOS emulator and plays the part
// of the person at the keyboard. Keys come from KEYS.BIN (16-bit BIOS key
// codes); each is handed over only when the program asks INT 16h for a key
// and the BIOS buffer is empty, so its drain of typed-ahead keys still sees
// the real, empty buffer. At each key the text screen and the CRTC cursor
// are kept; at INT 21h 4Ch the vectors 23h/24h and the video mode. After
// the program ends, OUT.BIN and SCREENS.BIN hold what was kept.
//
// OUT.BIN, 25 bytes:
//   0  INT 23h and 24h vectors before the program ran (2 x 4)
//   8  the same vectors when the program called 4Ch (2 x 4)
//  16  video mode at 4Ch, exit code given to 4Ch, 1 when 4Ch was seen,
//      exit code and kind from 4Dh, EXEC error (0: none), keys handed
//      over, video mode before the program ran
//  24  1 when the program asked for more keys than KEYS.BIN has; the
//      launcher then ended it with code 0EEh
// SCREENS.BIN: per key handed over, 4000 bytes of text memory and the
// cursor location registers 0Eh and 0Fh.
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
    movb %es:0x449, %al
    movb %al, start_mode
    cli
    movl %es:0x8C, %eax
    movl %eax, before_23
    movl %es:0x90, %eax
    movl %eax, before_24
    movl %es:0x58, %eax
    movl %eax, old_16
    movl %es:0x84, %eax
    movl %eax, old_21
    movw $hook_16, %es:0x58
    movw %cs, %es:0x5A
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
    movw $25, %cx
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

// INT 16h: functions 00h and 10h asked by the program (not by code of the
// BIOS or DOS at F000 and above) with an empty buffer get the next key.
hook_16:
    cmpb $0x00, %ah
    je 6f
    cmpb $0x10, %ah
    je 6f
chain_16:
    ljmp *%cs:old_16
6:  pushw %bp
    movw %sp, %bp
    cmpw $0xF000, 4(%bp)         // the caller's CS
    popw %bp
    jae chain_16
    pushw %ds
    pushw %bx
    xorw %bx, %bx
    movw %bx, %ds
    movw 0x41A, %bx              // head and tail of the BIOS buffer
    cmpw 0x41C, %bx
    popw %bx
    popw %ds
    jne chain_16
    pushw %bx
    movw %cs:key_index, %bx
    cmpw %cs:key_count, %bx
    popw %bx
    jb 8f
    movb $1, %cs:keys_ran_out    // one key more than the script has: end it
    movw $0x4C00 + ran_out_code, %ax
    int $0x21
8:

    pushw %ds
    pushw %es
    pushw %si
    pushw %di
    pushw %cx
    pushw %dx
    pushw %cs
    popw %es
    movw %cs:key_index, %ax
    movw $4002, %cx
    mulw %cx
    addw $screens, %ax
    movw %ax, %di
    xorw %si, %si
    movw %si, %ds
    movw $0xB800, %ax
    cmpb $7, 0x449
    jne 7f
    movw $0xB000, %ax
7:  movw %ax, %ds
    movw $2000, %cx
    cld
    rep movsw
    xorw %ax, %ax
    movw %ax, %ds
    movw 0x463, %dx              // the CRTC index port the BIOS uses
    movb $0x0E, %al
    outb %al, %dx
    incw %dx
    inb %dx, %al
    stosb
    decw %dx
    movb $0x0F, %al
    outb %al, %dx
    incw %dx
    inb %dx, %al
    stosb
    movw %cs:key_index, %si
    shlw $1, %si
    movw %cs:keys(%si), %ax
    incw %cs:key_index
    popw %dx
    popw %cx
    popw %di
    popw %si
    popw %es
    popw %ds
    iret

// INT 21h 4Ch: what the program left in the vector table and the mode.
hook_21:
    cmpb $0x4C, %ah
    jne chain_21
    pushw %ds
    pushl %ebx
    xorw %bx, %bx
    movw %bx, %ds
    movl 0x8C, %ebx
    movl %ebx, %cs:at_exit_23
    movl 0x90, %ebx
    movl %ebx, %cs:at_exit_24
    movb 0x449, %bl
    movb %bl, %cs:at_exit_mode
    movb %al, %cs:at_exit_code
    movb $1, %cs:exit_seen
    popl %ebx
    popw %ds
chain_21:
    ljmp *%cs:old_21

    .set max_keys, 8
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
key_index: .word 0
keys: .fill max_keys, 2, 0
before_23: .long 0
before_24: .long 0
at_exit_23: .long 0
at_exit_24: .long 0
at_exit_mode: .byte 0xFF
at_exit_code: .byte 0xFF
exit_seen: .byte 0
child_exit: .word 0xFFFF
exec_error: .byte 0
keys_used: .byte 0
start_mode: .byte 0
keys_ran_out: .byte 0
    .balign 16
image_end:
    .set screens, image_end      // max_keys screens, past the file image

    .section .note.GNU-stack, "", @progbits
