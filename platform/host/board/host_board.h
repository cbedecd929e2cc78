#ifndef HOST_BOARD_H
#define HOST_BOARD_H

// Host-only view of the simulated board support, for host programs and tests.

#include <stdint.h>

// Last state given to LED 3 / LED 4 (0 off, 1 on) and how often each was set.
int hostboard_led(int n);
uint32_t hostboard_led_writes(int n);
// Delay_ms calls since the last reset, and the milliseconds asked for in all.
uint32_t hostboard_delay_calls(void);
uint64_t hostboard_delay_total_ms(void);
// Tests set this to skip the real wait in Delay_ms (calls are still counted).
void hostboard_set_delay_real(bool real);
void hostboard_reset(void);

#endif
