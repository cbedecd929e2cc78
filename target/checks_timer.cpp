// Timer2_ISR of the SNMP build on the target: the counter runs 0 .. 1001, so
// one cycle is 1002 calls, and each wrap raises my_time by one; then the same
// from the periodic tick exception while the foreground waits.

#include "check.h"
#include "main.h"
#include "target_standin.h"

namespace {

void check_calls(void) {
  Timer2_Counter = 0;
  my_time = 0;
  for (int i = 0; i < 1001; i++) Timer2_ISR();
  CHECK_EQ(Timer2_Counter, 1001u);
  CHECK_EQ(my_time, 0u);
  Timer2_ISR();
  CHECK_EQ(Timer2_Counter, 0u);
  CHECK_EQ(my_time, 1u);
  for (int i = 0; i < 2 * 1002; i++) Timer2_ISR();
  CHECK_EQ(Timer2_Counter, 0u);
  CHECK_EQ(my_time, 3u);
}

// The foreground sees the interrupt's writes (both counters are volatile):
// it waits for my_time to move, with a bounded spin.
void check_interrupt(void) {
  Timer2_Counter = 0;
  my_time = 0;
  tgt_tick_start(6000);
  uint32 spins = 0;
  while (my_time == 0 && spins < 400000000u) spins++;
  tgt_tick_stop();
  const uint32 interrupts = tgt_tick_interrupts();
  CHECK_EQ(my_time, 1u);
  // The interrupts counted since the start, against the ISR's own counter.
  CHECK_EQ(interrupts, 1002u + Timer2_Counter);
}

}  // namespace

void checks_timer(void) {
  check_calls();
  check_interrupt();
}
