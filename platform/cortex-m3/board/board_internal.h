#ifndef K6300_BOARD_INTERNAL_H
#define K6300_BOARD_INTERNAL_H

// What the pieces of the emulated board's platform share: the tick, the
// link to the host bridge and the console.

#include <stdint.h>

// Tick interrupts since TIM2's update interrupt began (one per 1.001 ms), and
// whether it runs.
uint32_t board_ticks(void);
bool board_tick_running(void);
// While the board rests (nothing to do until an interrupt), the tick's
// interrupt comes less often; the ticks that pass are made up when it comes.
void board_tick_rest(bool rest);

// Sends one frame on the link (serial_link.h) and waits until it is out.
void board_link_send(uint8_t kind, const uint8_t addr[4], uint16_t port, const uint8_t *payload, uint16_t len);

// Sleeps the core until the next interrupt if nothing waits on the link.
void board_link_idle(void);

#endif
