/* Memory map of the board's firmware (the SNMP and wake-on-LAN builds) on
 * the emulated Cortex-M3 part, flash at 0x08000000.
 *
 * Everything the program needs lies in one run of flash from 0x08000000:
 * vectors, code, constants, the initial values of .data. On the board the
 * firmware must end below ROM_BASE, where the ROM image region begins; the
 * footprint report says whether this image does. The emulated part has flash
 * and RAM to spare, so an image that does not fit still runs; one that is
 * to run beside a ROM image in flash (the web build) is linked with
 * K6300_CODE_ABOVE_ROM defined and keeps only its vectors below ROM_BASE,
 * everything else above the ROM region, in flash the board itself lacks.
 *
 * ROM_BASE and ROM_SIZE are the board contract's (contract/k6300.json), given to the linker
 * as symbols (--defsym) by target/board-firmware.cmake.
 */
ENTRY(Reset_Handler)

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 1M
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 128K
}

_estack = ORIGIN(RAM) + LENGTH(RAM);
_stack_size = 8K;

SECTIONS
{
  .isr_vector : { KEEP(*(.isr_vector)) } > FLASH

  .text (DEFINED(K6300_CODE_ABOVE_ROM) ? ROM_BASE + ROM_SIZE : ADDR(.isr_vector) + SIZEOF(.isr_vector)) :
  {
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
    __preinit_array_start = .;
    KEEP(*(.preinit_array))
    __preinit_array_end = .;
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
    __fini_array_start = .;
    KEEP(*(SORT(.fini_array.*)))
    KEEP(*(.fini_array))
    __fini_array_end = .;
  } > FLASH

  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > FLASH
  .ARM.exidx : { *(.ARM.exidx* .gnu.linkonce.armexidx.*) } > FLASH

  .data : ALIGN(4)
  {
    _sdata = .;
    *(.data .data.*)
    . = ALIGN(4);
    _edata = .;
  } > RAM AT > FLASH
  _sidata = LOADADDR(.data);
  /* The firmware's end in flash: what must lie below ROM_BASE on the board. */
  _firmware_flash_end = LOADADDR(.data) + SIZEOF(.data);

  /* The start-up code copies a separate firmware data block for the test
   * image; here all initialised data is in .data. */
  _sifwdata = _sidata;
  _sfwdata = _sdata;
  _efwdata = _sdata;

  .bss (NOLOAD) : ALIGN(4)
  {
    _sbss = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    _ebss = .;
  } > RAM

  .heap (NOLOAD) : ALIGN(8)
  {
    _heap_start = .;
    . = ORIGIN(RAM) + LENGTH(RAM) - _stack_size;
    _heap_end = .;
  } > RAM

  _stack_limit = _estack - _stack_size;
  ASSERT(ROM_BASE > ORIGIN(FLASH) && ROM_BASE + ROM_SIZE == ORIGIN(FLASH) + 128K,
         "the ROM region must lie in the board's 128 KB of flash, up to its end")
  ASSERT(_heap_end - _heap_start >= 4K, "no room left for the C library's heap")
}
