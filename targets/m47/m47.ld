/* The updater runs from SRAM: vector table, code, data and bss from 0x20000000; the heap
 * from the end of the static image to 1 KiB below the top of SRAM; the top 1 KiB is the
 * start-up stack. The initial values of the data are kept a second time behind the code,
 * so the image can start again (a jump to its own vector table) with fresh data. */

ENTRY(Reset_Handler)

SRAM_START = 0x20000000;
SRAM_END = 0x20270000;
STARTUP_STACK_SIZE = 1024;
/* What the heap must keep: the static image may use the rest. */
HEAP_MIN_SIZE = 2066144;

MEMORY
{
    SRAM (rwx) : ORIGIN = 0x20000000, LENGTH = 0x270000
}

SECTIONS
{
    .isr_vector : ALIGN(512)
    {
        __vector_table = .;
        KEEP(*(.isr_vector))
    } > SRAM

    .text : ALIGN(8)
    {
        *(.text.Reset_Handler)
        *(.text .text.* .gnu.linkonce.t.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
        KEEP(*(.init))
        KEEP(*(.fini))
        . = ALIGN(4);
        *(.rodata .rodata.* .gnu.linkonce.r.*)
        . = ALIGN(8);
    } > SRAM

    .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > SRAM
    .ARM.exidx :
    {
        __exidx_start = .;
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
        __exidx_end = .;
    } > SRAM

    .init_array : ALIGN(4)
    {
        __init_array_start = .;
        KEEP(*(.preinit_array))
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
    } > SRAM

    .fini_array : ALIGN(4)
    {
        KEEP(*(SORT(.fini_array.*)))
        KEEP(*(.fini_array))
    } > SRAM

    /* The data runs where it is linked; the debugger loads its initial values right behind
     * it, and the reset code copies them in on every start. */
    .data ALIGN(8) : AT(ADDR(.data) + SIZEOF(.data))
    {
        __data_start = .;
        *(.data .data.* .gnu.linkonce.d.*)
        . = ALIGN(8);
        __data_end = .;
    } > SRAM
    __data_load = LOADADDR(.data);

    /* Room for the initial values. */
    .data_load (NOLOAD) :
    {
        . += SIZEOF(.data);
    } > SRAM

    .bss (NOLOAD) : ALIGN(8)
    {
        __bss_start = .;
        __bss_start__ = .;
        *(.bss .bss.* .gnu.linkonce.b.*)
        *(COMMON)
        . = ALIGN(8);
        __bss_end = .;
        __bss_end__ = .;
    } > SRAM

    . = ALIGN(8);
    __heap_start = .;
    end = .;
    __heap_end = SRAM_END - STARTUP_STACK_SIZE;
    __startup_stack_top = SRAM_END;

    /DISCARD/ : { *(.note.GNU-stack) *(.gnu_debuglink) *(.ARM.attributes.discard) }
}

ASSERT(__heap_end - __heap_start >= HEAP_MIN_SIZE,
       "static image larger than 488736 bytes: the heap would be smaller than 2066144 bytes")
