#ifndef K6300_TARGET_STANDIN_H
#define K6300_TARGET_STANDIN_H

// Controls of the target image that only the Cortex-M3 has. The chip, the
// datagram queue and the board counters are the shared stand-in's
// (platform/standin/standin.h), included here for the checks.

#include "standin.h"

// ---- tick ----
// Runs a periodic exception (the core's SysTick, every period_cycles
// processor cycles) whose handler calls Timer2_ISR once per tick, as the
// board's TIM2 handler does. tgt_tick_stop stops it.
void tgt_tick_start(uint32 period_cycles);
void tgt_tick_stop(void);
uint32 tgt_tick_interrupts(void);

#endif
