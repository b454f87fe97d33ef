/* The user images on this chip: flash at 0 (1 MiB), RAM at 0x20000000 (256 KiB).
 * .data is loaded in flash and copied by the start-up, .bss is zeroed by it,
 * .noinit is left alone (it keeps its contents across a reset), and the main
 * stack runs down from the top of RAM. */
ENTRY(Reset_Handler)

MEMORY
{
    FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 1M
    RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 256K
}

__stack_top = ORIGIN(RAM) + LENGTH(RAM);

SECTIONS
{
    .vectors : { KEEP(*(.vectors)) } > FLASH
    __vector_table = ADDR(.vectors);
    .text : { *(.text .text.*) } > FLASH
    .rodata : { *(.rodata .rodata.*) } > FLASH

    /* First in RAM, where its load address is its own: it loads nothing. */
    .noinit (NOLOAD) : ALIGN(4) { *(.noinit .noinit.*) } > RAM

    .data : ALIGN(4)
    {
        __data_start = .;
        *(.data .data.*)
        . = ALIGN(4);
        __data_end = .;
    } > RAM AT > FLASH
    __data_load = LOADADDR(.data);

    .bss (NOLOAD) : ALIGN(4)
    {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > RAM


    /DISCARD/ : { *(.ARM.exidx .ARM.exidx.* .ARM.extab .ARM.extab.* .init_array* .fini_array*) }
}

ASSERT(__vector_table == 0, "the vector table must sit at address 0")
