// Main_Menu, the wake-on-LAN build's application: the console is shown, then
// the board rests between ticks.

#include <stdio.h>

#include "board.h"

void Main_Menu(void) {
  fflush(stdout);
  for (;;) asm volatile("wfi");
}
