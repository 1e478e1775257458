/* QEMU mps2-an505: the whole image in the 4 MiB ZBT SSRAM1 at its Secure alias, vector
   table first. Static data, then the heap, then the 1 KiB start-up stack at the top. */
ENTRY(qemu_reset_handler)

MEMORY
{
    SSRAM1 (rwx) : ORIGIN = 0x10000000, LENGTH = 4M
}

__stack_size = 1024;

SECTIONS
{
    .vectors : ALIGN(128) { KEEP(*(.vectors)) } > SSRAM1
    .text : { *(.text .text.*) *(.glue_7) *(.glue_7t) } > SSRAM1
    .rodata : ALIGN(4) { *(.rodata .rodata.*) } > SSRAM1
    .ARM.exidx : { *(.ARM.exidx .ARM.exidx.* .gnu.linkonce.armexidx.*) } > SSRAM1
    .init_array : ALIGN(4) {
        __init_array_start = .;
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
    } > SSRAM1
    .data : ALIGN(8) { *(.data .data.*) } > SSRAM1
    .bss (NOLOAD) : ALIGN(8) {
        __bss_start = .;
        *(.bss .bss.*) *(COMMON)
        . = ALIGN(8);
        __bss_end = .;
    } > SSRAM1
    __heap_start = ALIGN(32);
    __heap_end = ORIGIN(SSRAM1) + LENGTH(SSRAM1) - __stack_size;
    __stack_top = ORIGIN(SSRAM1) + LENGTH(SSRAM1);
    end = __heap_start;
}
