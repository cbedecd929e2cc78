// Main_Menu, the wake-on-LAN build's application, as a host stand-in: it
// keeps the program alive, asleep, without using the processor.

#include <pthread.h>
#include <signal.h>
#include <stdio.h>

#include "board.h"
#include "host_board.h"
#include "host_stm32.h"

void Main_Menu(void) {
  hostboard_handover("Main_Menu");
  fflush(stdout);
  // Asleep until a signal ends the program; the tick is held meanwhile (the
  // firmware never runs again to see it), so the wait costs no wake-ups.
  sigset_t hold;
  pthread_sigmask(SIG_BLOCK, nullptr, &hold);
  sigaddset(&hold, HOSTSTM32_TICK_SIGNAL);
  for (;;) sigsuspend(&hold);
}
