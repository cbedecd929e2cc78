// Timer2_ISR of the SNMP build on the target: the counter runs 0 .. 1001, so
// one cycle is 1002 calls, and each wrap raises my_time by one.

#include "check.h"
#include "main.h"

void checks_timer(void) {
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
