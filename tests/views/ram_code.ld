/* The vector table and some code in flash, code loaded into RAM where it
   runs, and an executable reservation (NOLOAD) above it. */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 1024K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 256K
}
ENTRY(Reset_Handler)
SECTIONS
{
  .text : { KEEP(*(.vectors)) *(.text*) } > FLASH
  .ramcode : { *(.ramcode) } > RAM
  .reserve 0x20020000 (NOLOAD) : { *(.reserve) } > RAM
}
