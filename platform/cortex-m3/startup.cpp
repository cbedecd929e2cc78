// Start-up of the Cortex-M3 image: the vector table, the copy of .data from
// flash, the clearing of .bss, static constructors, then the image's program. A fault ends
// the run through semihosting with a failure status, so an emulated run never
// hangs on one.

#include <stdint.h>

#include "semihosting.h"

// The image's program (C++ forbids calling main itself).
int target_main(void);

extern "C" {
// Symbols of the linker script.
extern uint32_t _sifwdata, _sfwdata, _efwdata, _sidata, _sdata, _edata, _sbss, _ebss, _estack;
void __libc_init_array(void);

// -nostartfiles drops crti/crtn and crtbegin: the pieces newlib and the C++
// runtime still refer to.
void _init(void) {}
void _fini(void) {}
void *__dso_handle = nullptr;

void Reset_Handler(void);
void Fault_Handler(void);
void Default_Handler(void);
}

namespace {

void write_hex(uint32_t v) {
  char text[11] = "0x00000000";
  for (int i = 0; i < 8; i++) text[9 - i] = "0123456789abcdef"[(v >> (4 * i)) & 0xF];
  semihost_puts(text);
}

}  // namespace

void Reset_Handler(void) {
  for (uint32_t *src = &_sifwdata, *dst = &_sfwdata; dst < &_efwdata;) *dst++ = *src++;
  for (uint32_t *src = &_sidata, *dst = &_sdata; dst < &_edata;) *dst++ = *src++;
  for (uint32_t *dst = &_sbss; dst < &_ebss;) *dst++ = 0;
  // Report usage, bus and memory faults as themselves, and trap a division by
  // zero instead of letting it yield 0.
  *(volatile uint32_t *)0xE000ED24 |= 7u << 16;  // SHCSR: enable the three fault handlers
  *(volatile uint32_t *)0xE000ED14 |= 1u << 4;   // CCR: DIV_0_TRP
  __libc_init_array();
  semihost_exit(target_main());
}

// Reports the faulting vector and the stacked program counter, then stops.
extern "C" void fault_report(const uint32_t *frame) {
  uint32_t ipsr;
  asm volatile("mrs %0, ipsr" : "=r"(ipsr));
  semihost_puts("\ntarget: FAULT vector ");
  write_hex(ipsr & 0x1FF);
  semihost_puts(" pc ");
  write_hex(frame[6]);
  semihost_puts(" cfsr ");
  write_hex(*(volatile uint32_t *)0xE000ED28);
  semihost_puts("\n");
  semihost_exit(3);
}

// Hands the exception frame, as the core stacked it, to fault_report.
__attribute__((naked)) void Fault_Handler(void) {
  asm volatile(
      "tst lr, #4\n"
      "ite eq\n"
      "mrseq r0, msp\n"
      "mrsne r0, psp\n"
      "b fault_report\n");
}

void Default_Handler(void) { Fault_Handler(); }

// The tick and the serial lines' interrupts: board support defines the ones
// it enables; an image without them ends on such an interrupt.
extern "C" void SysTick_Handler(void) __attribute__((weak, alias("Default_Handler")));
extern "C" void USART1_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
extern "C" void USART2_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));

// Core exception vectors, then the peripheral interrupts up to the second
// serial line's (37 and 38 on the emulated part); the test image enables none.
#define D (const void *)Default_Handler
__attribute__((section(".isr_vector"), used)) const void *const g_vectors[16 + 39] = {
    &_estack,                     // initial stack pointer
    (const void *)Reset_Handler,  // reset
    (const void *)Fault_Handler,  // NMI
    (const void *)Fault_Handler,  // hard fault
    (const void *)Fault_Handler,  // memory management fault
    (const void *)Fault_Handler,  // bus fault
    (const void *)Fault_Handler,  // usage fault
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    D,        // SVCall
    D,        // debug monitor
    nullptr,  //
    D,        // PendSV
    (const void *)SysTick_Handler,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,  // 0..19
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,                                // 20..36
    (const void *)USART1_IRQHandler,  // 37
    (const void *)USART2_IRQHandler,  // 38
};
#undef D
