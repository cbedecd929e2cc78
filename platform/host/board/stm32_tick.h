#ifndef STM32_TICK_H
#define STM32_TICK_H

// The host's TIM2 update interrupt, driven by the peripheral library model.

#include <stdint.h>

// Runs Timer2_ISR every period_ns on the calling thread (run true, period
// above 0) or stops it. A call that changes nothing leaves the timer alone.
void stm32tick_set(bool run, uint64_t period_ns);
bool stm32tick_running(void);
// Timer2_ISR calls made by the host tick since the program started, and how
// many signals carried them (fewer when updates were caught up after a wait).
uint64_t stm32tick_count(void);
uint64_t stm32tick_interrupts(void);

#endif
