// Main_Menu, the wake-on-LAN build's application, as a host stand-in: it
// keeps the program alive, asleep between signals (the tick), without using
// the processor.

#include <stdio.h>
#include <unistd.h>

#include "board.h"
#include "host_board.h"

void Main_Menu(void) {
  hostboard_handover("Main_Menu");
  fflush(stdout);
  for (;;) pause();
}
