// The board's tick on the emulated part. The board's TIM2 handler calls
// Timer2_ISR once per update and acknowledges the interrupt; the emulated
// part's TIM2 does not reload at its period, so the core's SysTick stands in
// for it here: an exception every period, whose handler calls Timer2_ISR.

#include "board.h"
#include "target_standin.h"

namespace {

struct SysTickRegs {
  volatile uint32 CSR, RVR, CVR, CALIB;
};
SysTickRegs *const SYST = (SysTickRegs *)0xE000E010u;
const uint32 CSR_ENABLE = 1, CSR_TICKINT = 2, CSR_CLKSOURCE = 4;
volatile uint32 *const SCB_ICSR = (volatile uint32 *)0xE000ED04u;
const uint32 ICSR_PENDSTCLR = 1u << 25;

volatile uint32 g_interrupts;

}  // namespace

extern "C" void SysTick_Handler(void) {
  g_interrupts = g_interrupts + 1;
  Timer2_ISR();
}

void tgt_tick_start(uint32 period_cycles) {
  g_interrupts = 0;
  SYST->CSR = 0;
  SYST->RVR = period_cycles - 1;
  SYST->CVR = 0;
  SYST->CSR = CSR_ENABLE | CSR_TICKINT | CSR_CLKSOURCE;  // processor clock
}

void tgt_tick_stop(void) {
  SYST->CSR = 0;
  *SCB_ICSR = ICSR_PENDSTCLR;
}

uint32 tgt_tick_interrupts(void) { return g_interrupts; }
