/* The board's 128 KB flash: the firmware below ROM_BASE, the ROM image
 * region from ROM_BASE to the end of flash, programmed separately from the
 * firmware. ROM_BASE and ROM_SIZE come from the Fyrnpack package
 * (FYRNPACK_ROM_BASE, FYRNPACK_ROM_SIZE), given to the linker by
 * CMakeLists.txt as --defsym symbols. */
ENTRY(Reset_Handler)

MEMORY
{
  FLASH      (rx)  : ORIGIN = 0x08000000, LENGTH = ROM_BASE - 0x08000000
  ROM_REGION (r)   : ORIGIN = ROM_BASE, LENGTH = ROM_SIZE
  RAM        (rwx) : ORIGIN = 0x20000000, LENGTH = 20K
}

_estack = ORIGIN(RAM) + LENGTH(RAM);

SECTIONS
{
  .isr_vector : { KEEP(*(.isr_vector)) } > FLASH

  .text :
  {
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > FLASH

  .ARM.exidx : { *(.ARM.exidx* .gnu.linkonce.armexidx.*) } > FLASH

  .data : ALIGN(4)
  {
    _sdata = .;
    *(.data .data.*)
    . = ALIGN(4);
    _edata = .;
  } > RAM AT > FLASH
  _sidata = LOADADDR(.data);

  .bss (NOLOAD) : ALIGN(4)
  {
    _sbss = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    _ebss = .;
  } > RAM

  /* To link the image in instead of programming it apart, put
   * `.incbin "site.rom"` in a section .rom_image and place it here:
   *   .rom_image : { KEEP(*(.rom_image)) } > ROM_REGION */

  ASSERT(ROM_BASE + ROM_SIZE == ORIGIN(FLASH) + 128K, "the ROM region must end with the board's 128 KB of flash")
}
