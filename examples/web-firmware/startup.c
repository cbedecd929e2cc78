/* Start-up for the Cortex-M3: the vector table, .data copied from flash,
   .bss cleared, then main. Semihosting carries the console and the exit
   status to the debugger or emulator. */
#include <stdint.h>
#include <string.h>

extern uint32_t _estack, _sidata, _sdata, _edata, _sbss, _ebss;
int main(void);
void semihost_exit(int status);

void Reset_Handler(void) {
  memcpy(&_sdata, &_sidata, (size_t)((char *)&_edata - (char *)&_sdata));
  memset(&_sbss, 0, (size_t)((char *)&_ebss - (char *)&_sbss));
  semihost_exit(main());
}

static void Fault_Handler(void) { semihost_exit(99); }

__attribute__((section(".isr_vector"), used)) static void (*const vectors[])(void) = {
    (void (*)(void)) & _estack,
    Reset_Handler,
    Fault_Handler,
    Fault_Handler,
    Fault_Handler,
    Fault_Handler,
    Fault_Handler,
};

/* Semihosting: operation in r0, its parameter in r1, then BKPT 0xAB. */
static int semihost_call(int op, const void *arg) {
  register int r0 __asm__("r0") = op;
  register const void *r1 __asm__("r1") = arg;
  __asm__ volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
  return r0;
}

void semihost_puts(const char *text) { semihost_call(0x04 /* SYS_WRITE0 */, text); }

void semihost_exit(int status) {
  const uint32_t block[2] = {0x20026 /* application exit */, (uint32_t)status};
  semihost_call(0x20 /* SYS_EXIT_EXTENDED */, block);
  for (;;) {
  }
}
