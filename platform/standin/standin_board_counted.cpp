// Board support that only counts: LED switches and delays reach the board
// counters and nothing waits, so checks and fuzz runs go at full speed. The
// host programs use their own board support (platform/host/board), which
// reports to the same counters.

#include "board.h"
#include "standin.h"

void USART1_Init(void) {}
void LED3_onoff(int on) { standin_board_led(3, on); }
void LED4_onoff(int on) { standin_board_led(4, on); }
void Delay_ms(int ms) { standin_board_delay(ms); }
void EXTI_IMR_EMR_enable(void) {}
