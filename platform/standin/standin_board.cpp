// The board counters of the stand-in: LED states and delays as the firmware
// asked for them. Each platform's board support reports its calls here.

#include "standin.h"

namespace {
int g_led[2];
uint32 g_led_writes[2];
uint32 g_delay_calls;
uint64_t g_delay_total_ms;

bool known(int n) { return n == 3 || n == 4; }
}  // namespace

void standin_board_led(int n, int on) {
  if (!known(n)) return;
  g_led[n - 3] = on ? 1 : 0;
  g_led_writes[n - 3]++;
}

void standin_board_delay(int ms) {
  g_delay_calls++;
  if (ms > 0) g_delay_total_ms += (uint64_t)ms;
}

int standin_led(int n) { return known(n) ? g_led[n - 3] : 0; }
uint32 standin_led_writes(int n) { return known(n) ? g_led_writes[n - 3] : 0; }
uint32 standin_delay_calls(void) { return g_delay_calls; }
uint64_t standin_delay_total_ms(void) { return g_delay_total_ms; }

void standin_board_reset(void) {
  g_led[0] = g_led[1] = 0;
  g_led_writes[0] = g_led_writes[1] = 0;
  g_delay_calls = 0;
  g_delay_total_ms = 0;
}
