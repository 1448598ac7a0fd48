// The boot floppy on which Bochs runs T29FLASH.COM with no DOS: its first
// sector is the boot sector, which brings in the rest of this loader; the
// loader then plays the part of DOS for the program (PSP, INT 20h/21h,
// INT 23h/24h) and of the person at the keyboard (key_player.inc), and
// reports through Bochs' port 0E9h, as lines of text:
//   t29 record HEX      the record of key_player.inc, when the program ended
//   t29 screens HEX     the screens kept, one per key handed over
//   t29 fault NN CS:IP  the processor raised exception NN (06h invalid
//                       opcode, 0Ch stack limit, 0Dh general protection)
//   t29 unserved AX     an INT 21h function this DOS does not offer
//   t29 floppy          a sector could not be read
// and ends Bochs through its shutdown port.
//
// Floppy layout, in 512-byte sectors: this loader, whose last sector holds
// the parameters (the floppy image tool fills them in), then the program.
// The parameters: the program's size in bytes, the count of keys and the
// keys.
    .code16
    .text
    .globl _start

    .set loader_segment, 0x07C0      // where the BIOS puts the boot sector
    .set program_segment, 0x2000     // the PSP; clear of the loader and its screens
    .set sectors_per_track, 18       // a 1.44 MB floppy
    .set heads, 2
    .set reads_tried, 3
    .set ran_out_code, 0xEE
    .set shutdown_port, 0x8900
    .set report_port, 0xE9

_start:
    cli
    ljmp $loader_segment, $1f        // offsets count from the start of this image
1:  movw %cs, %ax
    movw %ax, %ds
    xorw %ax, %ax
    movw %ax, %ss
    movw $0x7C00, %sp                // below the boot sector
    sti
    cld
    movb %dl, boot_drive
    movw $1, %si                     // the loader's other sectors
    movw $loader_sectors - 1, %cx
    movw $loader_segment + 0x20, %ax
    xorw %di, %di
    call read_sectors
    jmp loader

// Sectors SI onwards, CX of them, to AX:DI. The BIOS fails a read into a
// buffer that crosses a 64 KB boundary, so each sector goes through the
// bounce buffer, which is aligned to its size.
read_sectors:
    movw %ax, %es
2:  pushw %cx
    movb $reads_tried, %bl
3:  pushw %bx
    pushw %es
    pushw %ds
    popw %es
    movw %si, %ax                    // LBA to cylinder, head and sector
    xorw %dx, %dx
    movw $sectors_per_track, %cx
    divw %cx
    movb %dl, %cl
    incb %cl
    xorw %dx, %dx
    movw $heads, %bx
    divw %bx
    movb %al, %ch
    movb %dl, %dh
    movb boot_drive, %dl
    movw $bounce, %bx
    movw $0x0201, %ax
    int $0x13
    popw %es
    popw %bx
    jnc 4f
    xorb %ah, %ah                    // reset the drive and try again
    movb boot_drive, %dl
    int $0x13
    decb %bl
    jnz 3b
    movw $floppy_failed, %si
    jmp report_and_end
4:  pushw %si
    movw $bounce, %si
    movw $256, %cx
    pushw %di
    rep movsw
    popw %di
    popw %si
    movw %es, %ax
    addw $0x20, %ax
    movw %ax, %es
    incw %si
    popw %cx
    loop 2b
    ret

// SI: a NUL-terminated text to the report port.
report:
    lodsb %cs:(%si), %al
    testb %al, %al
    jz 5f
    outb %al, $report_port
    jmp report
5:  ret

report_and_end:
    call report
shut_down:
    movw $shutdown_text, %si
    movw $shutdown_port, %dx
6:  lodsb %cs:(%si), %al
    testb %al, %al
    jz 7f
    outb %al, %dx
    jmp 6b
7:  cli
    hlt
    jmp 7b

floppy_failed: .asciz "t29 floppy\n"
shutdown_text: .asciz "Shutdown"
boot_drive: .byte 0

    .org 510
    .word 0xAA55

// The rest runs from the loader's later sectors.
loader:
    movw com_bytes, %cx              // the program, after the loader
    addw $511, %cx
    shrw $9, %cx
    movw $loader_sectors, %si
    movw $program_segment + 0x10, %ax
    xorw %di, %di
    call read_sectors

    movw $0x0002, %ax                // a mode the program does not set, so
    int $0x10                        // that putting it back shows
    xorw %ax, %ax
    movw %ax, %es
    cli
    movw $our_vectors, %si
    movw $our_vector_count, %cx
12: lodsw
    movw %ax, %di
    lodsw
    movw %ax, %es:(%di)
    movw %cs, %es:2(%di)
    loop 12b
    sti
    call start_playing

    call make_psp
    movw %sp, loader_sp
    cli
    movw $program_segment, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %ss
    movw $0xFFFE, %sp                // on the zero word: a RET reaches PSP:0 (INT 20h)
    sti
    pushw %ax
    pushw $0x0100
    xorw %ax, %ax                    // both FCB drives valid
    lret

// What DOS puts in front of a .COM.
make_psp:
    movw $program_segment, %ax
    movw %ax, %es
    xorw %di, %di
    xorw %ax, %ax
    movw $128, %cx
    rep stosw
    movw $0x20CD, %es:0x00           // INT 20h
    int $0x12                        // memory size in KB
    shlw $6, %ax
    movw %ax, %es:0x02               // the first paragraph past the program's block
    movw $program_ended, %es:0x0A    // INT 22h, 23h and 24h as they were
    movw %cs, %es:0x0C
    pushw %ds
    xorw %ax, %ax
    movw %ax, %ds
    movl 0x8C, %eax
    movl %eax, %es:0x0E
    movl 0x90, %eax
    movl %eax, %es:0x12
    popw %ds
    movw $0x21CD, %es:0x50           // INT 21h, RETF
    movb $0xCB, %es:0x52
    movw $0x5C + 1, %di              // two blank FCBs
    movb $' ', %al
    movw $11, %cx
    rep stosb
    movw $0x6C + 1, %di
    movw $11, %cx
    rep stosb
    movb $0x0D, %es:0x81             // an empty command tail
    movw $0, %es:0xFFFE              // the word a RET at the top of the stack takes
    ret

// DOS, as far as the program needs it to start, refuse the board and end.
dos_20:
    xorw %ax, %ax
    jmp terminate
dos_21:
    cmpb $0x4C, %ah
    je 8f
    cmpb $0x00, %ah
    jne unserved
    xorb %al, %al
    jmp terminate
8:  call keep_exit_state
terminate:
    cli
    xorb %ah, %ah                    // 4Dh's kind: a normal end
    movw %ax, %cs:child_exit
    xorw %ax, %ax
    movw %ax, %ss
    movw %cs:loader_sp, %sp
    movw %ax, %es
    movw $program_segment, %ax       // 22h, 23h and 24h back from the PSP
    movw %ax, %ds
    movl 0x0A, %eax
    movl %eax, %es:0x88
    movl 0x0E, %eax
    movl %eax, %es:0x8C
    movl 0x12, %eax
    movl %eax, %es:0x90
    movw %cs, %ax
    movw %ax, %ds
    sti
    ljmp *%es:0x88

unserved:
    movw %ax, %cs:unserved_ax
    movw %cs, %bx
    movw %bx, %ds
    movw $unserved_text, %si
    call report
    movw $unserved_ax + 1, %si
    movw $2, %cx
    call report_hex_backwards
    movw $newline, %si
    jmp report_and_end

ctrl_c:                              // carry on, as DOS does when no one asks
    iret
critical_error:
    movb $3, %al                     // fail the call
    iret

// The exceptions a stricter processor raises where a lax one goes on.
fault_06:
    pushw $0x06
    jmp fault
fault_0c:
    pushw $0x0C
    jmp fault
fault_0d:
    pushw $0x0D
fault:
    movw %sp, %bp
    movw %cs, %ax
    movw %ax, %ds
    movw $fault_text, %si
    call report
    movw %bp, %si                    // the vector
    movw %ss, %ax
    movw %ax, %es
    movw $1, %cx
    call report_stack_hex
    movb $' ', %al
    outb %al, $report_port
    leaw 5(%bp), %si                 // CS
    movw $2, %cx
    call report_stack_hex
    movb $':', %al
    outb %al, $report_port
    leaw 3(%bp), %si                 // IP
    movw $2, %cx
    call report_stack_hex
    movw $newline, %si
    jmp report_and_end

// After the program's end: the record and the screens, then Bochs ends.
program_ended:
    movw key_index, %ax
    movb %al, keys_used
    movw $record_text, %si
    call report
    movw $before_23, %si
    movw $record_bytes, %cx
    call report_hex
    movw $newline, %si
    call report
    movw $screens_text, %si
    call report
    movw key_index, %ax
    movw $4002, %cx
    mulw %cx
    movw %ax, %cx
    movw $screens, %si
    call report_hex
    movw $newline, %si
    call report
    jmp shut_down

// CX bytes from DS:SI, in hex.
report_hex:
    jcxz 9f
10: lodsb
    call report_hex_byte
    loop 10b
9:  ret

// CX bytes from ES:SI downwards, in hex: a little-endian number.
report_stack_hex:
    movb %es:(%si), %al
    call report_hex_byte
    decw %si
    loop report_stack_hex
    ret

// CX bytes from DS:SI downwards.
report_hex_backwards:
    pushw %ds
    popw %es
    jmp report_stack_hex

report_hex_byte:
    pushw %ax
    shrb $4, %al
    call report_hex_digit
    popw %ax
report_hex_digit:
    andb $0x0F, %al
    addb $'0', %al
    cmpb $'9', %al
    jbe 11f
    addb $'A' - '9' - 1, %al
11: outb %al, $report_port
    ret

#include "key_player.inc"

// The vectors the loader takes over: vector table address, handler.
our_vectors:
    .word 0x06 * 4, fault_06
    .word 0x0C * 4, fault_0c
    .word 0x0D * 4, fault_0d
    .word 0x20 * 4, dos_20
    .word 0x21 * 4, dos_21
    .word 0x23 * 4, ctrl_c
    .word 0x24 * 4, critical_error
    .set our_vector_count, (. - our_vectors) / 4
record_text: .asciz "t29 record "
screens_text: .asciz "t29 screens "
fault_text: .asciz "t29 fault "
unserved_text: .asciz "t29 unserved "
newline: .asciz "\n"
    .balign 4
old_16: .long 0
loader_sp: .word 0
unserved_ax: .word 0

    .balign 512
params:                              // the last sector, filled in by the image tool
com_bytes: .word 0
key_count: .word 0
keys: .fill max_keys, 2, 0
    .balign 512
loader_end:
    .set loader_sectors, (loader_end - _start) / 512
    .set bounce, loader_end          // one sector, aligned to its size
    .set screens, bounce + 512       // max_keys screens

    .section .note.GNU-stack, "", @progbits
