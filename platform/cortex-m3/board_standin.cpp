// Stand-in for the board support on the target image: LED states and delays
// are counted, not acted on, so checks run at full speed.

#include "board.h"
#include "target_standin.h"

namespace {
int g_led[2];
uint32 g_led_writes[2];
uint32 g_delay_calls;
uint32 g_delay_total_ms;

void set_led(int n, int on) {
  g_led[n - 3] = on ? 1 : 0;
  g_led_writes[n - 3]++;
}
}  // namespace

void USART1_Init(void) {}
void LED3_onoff(int on) { set_led(3, on); }
void LED4_onoff(int on) { set_led(4, on); }
void Delay_ms(int ms) {
  g_delay_calls++;
  if (ms > 0) g_delay_total_ms += (uint32)ms;
}
void EXTI_IMR_EMR_enable(void) {}

int tgt_led(int n) { return (n == 3 || n == 4) ? g_led[n - 3] : 0; }
uint32 tgt_led_writes(int n) { return (n == 3 || n == 4) ? g_led_writes[n - 3] : 0; }
uint32 tgt_delay_calls(void) { return g_delay_calls; }
uint32 tgt_delay_total_ms(void) { return g_delay_total_ms; }
void tgt_board_reset(void) {
  g_led[0] = g_led[1] = 0;
  g_led_writes[0] = g_led_writes[1] = 0;
  g_delay_calls = 0;
  g_delay_total_ms = 0;
}
