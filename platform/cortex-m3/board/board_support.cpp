// Board support of the emulated board: the console on USART1, LEDs reported
// to the stand-in's counters and, as board events, over the link to the
// host bridge; Delay_ms waits on the tick.

#include "board.h"
#include "serial_link.h"
#include "standin.h"

#include "board_internal.h"
#include "usart.h"

namespace {

void set_led(int n, int on) {
  standin_board_led(n, on);
  const uint8_t none[4] = {0, 0, 0, 0};
  const uint8_t event[2] = {(uint8_t)n, (uint8_t)(on ? 1 : 0)};
  board_link_send(LINK_KIND_LED, none, 0, event, sizeof event);
}

}  // namespace

void USART1_Init(void) { usart_init(USART1_BASE_ADDR); }

void LED3_onoff(int on) { set_led(3, on); }
void LED4_onoff(int on) { set_led(4, on); }

// One tick is 1.001 ms, close enough for a busy wait. Before the tick runs
// there is nothing to wait on, and the wait is skipped.
void Delay_ms(int ms) {
  standin_board_delay(ms);
  if (ms <= 0 || !board_tick_running()) return;
  const uint32_t start = board_ticks();
  while (board_ticks() - start < (uint32_t)ms) {
  }
}

void EXTI_IMR_EMR_enable(void) {}
