/* Memory layout of the calculator image.
 *
 * Flash: the vector table at 0, then code and constants.
 * RAM:   4 KiB heap reservation, then the 4 KiB main stack, nothing else.
 *        No start-up code copies or clears RAM, so the image must not carry
 *        initialised or zero-initialised data: the asserts below stop the
 *        link when some does appear.
 */

ENTRY(Reset_Handler)

/* The console library offers every routine of its own, also those that
 * nothing in this image calls or that the compiler inlined into their
 * callers; as roots they survive section garbage collection. */
EXTERN(Terminal_setup WriteChar ReadChar NewLine WriteString)
EXTERN(WriteDec WriteInt ReadInt WriteHex ReadHex ReadString)

MEMORY
{
    FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 1M
    RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 256K
}

SECTIONS
{
    RESET 0x00000000 :
    {
        KEEP(*(RESET))
    } > FLASH

    __Vectors_End  = ADDR(RESET) + SIZEOF(RESET);
    __Vectors_Size = ABSOLUTE(SIZEOF(RESET));

    .text :
    {
        /* Routines with a literal pool need 4-byte alignment; putting them
         * first leaves no padding between routines. */
        *(SORT_BY_ALIGNMENT(.text.*))
        *(.text)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    } > FLASH

    .rodata :
    {
        *(.rodata .rodata.*)
    } > FLASH

    /* Sections that may only ever be empty in this image. */
    .data :
    {
        *(.data .data.*)
    } > RAM AT > FLASH

    .bss (NOLOAD) :
    {
        *(.bss .bss.* COMMON .noinit .noinit.*)
    } > RAM

    /* Static constructors would need start-up code to run them. */
    .init_array :
    {
        KEEP(*(.preinit_array .init_array .init_array.* .ctors .ctors.* .fini_array .fini_array.* .dtors .dtors.*))
    } > FLASH

    .iplt   : { *(.iplt) }   > FLASH
    .igot   : { *(.igot.plt) } > RAM
    .rel.iplt : { *(.rel.iplt) } > FLASH

    HEAP 0x20000000 (NOLOAD) :
    {
        __heap_base = .;
        . = . + 4096;
        __heap_limit = .;
    } > RAM

    STACK 0x20001000 (NOLOAD) :
    {
        . = . + 4096;
        __initial_sp = .;
    } > RAM

    .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }

    /* DWARF, kept for debuggers; not loaded. */
    .debug_info     0 : { *(.debug_info) }
    .debug_abbrev   0 : { *(.debug_abbrev) }
    .debug_aranges  0 : { *(.debug_aranges) }
    .debug_line     0 : { *(.debug_line) }
    .debug_line_str 0 : { *(.debug_line_str) }
    .debug_str      0 : { *(.debug_str) }
    .debug_frame    0 : { *(.debug_frame) }
    .debug_loc      0 : { *(.debug_loc) }
    .debug_loclists 0 : { *(.debug_loclists) }
    .debug_ranges   0 : { *(.debug_ranges) }
    .debug_rnglists 0 : { *(.debug_rnglists) }

    /DISCARD/ :
    {
        *(.ARM.exidx .ARM.exidx.* .ARM.extab .ARM.extab.*)
        *(.comment .note .note.*)
    }
}

ASSERT(__Vectors == 0, "__Vectors must sit at address 0")
ASSERT(__Vectors_Size == 268, "the vector table must be 67 words (268 bytes)")
ASSERT(SIZEOF(.data) == 0, "writable initialised data in RAM: start-up copies nothing")
ASSERT(SIZEOF(.bss) == 0, "zero-initialised data in RAM: start-up clears nothing")
ASSERT(SIZEOF(.init_array) == 0, "static constructors or destructors: start-up runs none")
ASSERT(SIZEOF(.igot) == 0 && SIZEOF(.iplt) == 0 && SIZEOF(.rel.iplt) == 0, "unexpected linker-generated tables")
ASSERT(__heap_base == 0x20000000 && __heap_limit == 0x20001000, "HEAP must be 0x20000000..0x20001000")
ASSERT(__initial_sp == 0x20002000, "STACK must end at 0x20002000")
