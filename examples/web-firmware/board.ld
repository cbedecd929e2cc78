/* The board's 128 KB flash: the firmware below ROM_BASE, the ROM image
 * region from ROM_BASE (0x08004DE4) to the end of flash, programmed
 * separately from the firmware. */
ENTRY(Reset_Handler)

MEMORY
{
  FLASH      (rx)  : ORIGIN = 0x08000000, LENGTH = 0x4DE4
  ROM_REGION (r)   : ORIGIN = 0x08004DE4, LENGTH = 0x1B21C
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
}
