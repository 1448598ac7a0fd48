/* T29FLASH.COM: loaded at PSP:0100, code and data in one 64 KB segment.
   The file holds code, constants and initialised data; the stack and the
   program's data area follow it in memory, the data area last, so that
   the working buffer starts at the first paragraph after it. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
    . = 0x100;
    .text : { KEEP(*(.text.start)) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    __file_end = .;

    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.*) *(COMMON)
        . = ALIGN(16);
        . += 0x1000;
        __stack_top = .;
    }
    .dataarea (NOLOAD) : ALIGN(16) {
        KEEP(*(.dataarea))
        . = ALIGN(16);
        __zero_end = .;
    }

    .init_array : { *(.init_array .init_array.*) *(.ctors .ctors.*) }
    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}

ASSERT(SIZEOF(.init_array) == 0, "static constructors need a runtime the .COM does not have")
ASSERT(__zero_end <= 0x10000, "T29FLASH.COM with its stack and data area exceeds 64 KB")
