/* Memory map of the K6300 target image on an emulated Cortex-M3 whose flash
 * lies at 0x08000000.
 *
 *   0x08000000 .. ROM_BASE    the firmware: vectors, start-up, the firmware
 *                             modules' code and constants, .data's initial values
 *   ROM_BASE .. + ROM_SIZE    the ROM image region, holding the image the
 *                             build placed there
 *   after the region          the checks, their vectors and the C library;
 *                             this flash exists on the emulated part only,
 *                             the board's 128 KB end where the region does
 *
 * ROM_BASE and ROM_SIZE are the board contract's (contract/k6300.json), given to the linker
 * as symbols (--defsym) by target/CMakeLists.txt.
 */
ENTRY(Reset_Handler)

MEMORY
{
  FW_FLASH   (rx)  : ORIGIN = 0x08000000, LENGTH = ROM_BASE - 0x08000000
  ROM_REGION (r)   : ORIGIN = ROM_BASE, LENGTH = ROM_SIZE
  TEST_FLASH (rx)  : ORIGIN = ROM_BASE + ROM_SIZE, LENGTH = 0x08100000 - (ROM_BASE + ROM_SIZE)
  RAM        (rwx) : ORIGIN = 0x20000000, LENGTH = 128K
}

_estack = ORIGIN(RAM) + LENGTH(RAM);
_stack_size = 16K;

SECTIONS
{
  .isr_vector : { KEEP(*(.isr_vector)) } > FW_FLASH

  /* Firmware modules (their libraries are named libfw_*.a) and start-up. */
  .fw_text :
  {
    *libfw_*.a:*(.text .text.* .rodata .rodata.*)
    *startup.cpp.obj(.text .text.* .rodata .rodata.*)
    . = ALIGN(4);
  } > FW_FLASH

  /* Initialised data of the firmware: initial values in the firmware's flash. */
  .fw_data : ALIGN(4)
  {
    _sfwdata = .;
    *libfw_*.a:*(.data .data.*)
    . = ALIGN(4);
    _efwdata = .;
  } > RAM AT > FW_FLASH
  _sifwdata = LOADADDR(.fw_data);

  .rom_image :
  {
    _rom_image_start = .;
    KEEP(*(.rom_image))
    _rom_image_end = .;
  } > ROM_REGION

  .text :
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
  } > TEST_FLASH

  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > TEST_FLASH
  .ARM.exidx : { *(.ARM.exidx* .gnu.linkonce.armexidx.*) } > TEST_FLASH

  /* Initialised data of the checks and the C library. */
  .data : ALIGN(4)
  {
    _sdata = .;
    *(.data .data.*)
    . = ALIGN(4);
    _edata = .;
  } > RAM AT > TEST_FLASH
  _sidata = LOADADDR(.data);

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

  ASSERT(ADDR(.rom_image) == ROM_BASE, "the ROM image must start at ROM_BASE")
  ASSERT(ROM_BASE + ROM_SIZE == ORIGIN(FW_FLASH) + 128K, "the ROM region must end with the board's 128 KB of flash")
  ASSERT(_heap_end - _heap_start >= 4K, "no room left for the C library's heap")
}
