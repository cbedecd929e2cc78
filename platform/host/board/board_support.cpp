// Board support on the host: the serial console is standard output, LEDs and
// delays are counted by the stand-in for tests to read (LEDs are traced to
// standard error when K6300_TRACE_LEDS is set, so the console stays exactly
// the firmware's), Delay_ms really waits.

#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "board.h"
#include "host_board.h"
#include "host_settings.h"
#include "host_stm32.h"

namespace {

bool g_delay_real = true;
HostBoardObserver g_observer;
HostBoardHandoverHook g_handover;

// The console: fully buffered, also on a terminal, so a stream of requests
// costs no write per line. It is shown whenever the board waits or idles
// (Delay_ms, Main_Menu, the chip stand-in's idle poll).
char g_console[1 << 16];

void set_led(int n, int on) {
  standin_board_led(n, on);
  static const bool trace = hostsettings_trace_leds();
  if (trace) fprintf(stderr, "[board] LED%d %s\n", n, on ? "on" : "off");
  if (g_observer) {
    char line[32];
    snprintf(line, sizeof line, "LED%d_onoff(%d)", n, on);
    g_observer(line);
  }
}

}  // namespace

void hostboard_notify(const char *line) {
  if (g_observer) g_observer(line);
}

void hostboard_handover(const char *routine) {
  if (g_observer) {
    char line[48];
    snprintf(line, sizeof line, "%s()", routine);
    g_observer(line);
  }
  if (g_handover) g_handover(routine);
}

void USART1_Init(void) {
  hostboard_notify("USART1_Init()");
  static bool done;
  if (done) return;
  done = true;
  fflush(stdout);
  setvbuf(stdout, g_console, _IOFBF, sizeof g_console);
}

void EXTI_IMR_EMR_enable(void) { hostboard_notify("EXTI_IMR_EMR_enable()"); }

void LED3_onoff(int on) { set_led(3, on); }
void LED4_onoff(int on) { set_led(4, on); }

void Delay_ms(int ms) {
  standin_board_delay(ms);
  if (g_observer) {
    char line[32];
    snprintf(line, sizeof line, "Delay_ms(%d)", ms);
    g_observer(line);
  }
  if (ms <= 0) return;
  if (!g_delay_real) return;
  fflush(stdout);
  // The firmware cannot look at the tick while it waits here: the tick is
  // held for the wait and catches up as it ends, so the wait wakes once.
  sigset_t tick, before;
  sigemptyset(&tick);
  sigaddset(&tick, HOSTSTM32_TICK_SIGNAL);
  pthread_sigmask(SIG_BLOCK, &tick, &before);
  struct timespec left = {ms / 1000, (long)(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0) {
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void hostboard_set_delay_real(bool real) { g_delay_real = real; }
void hostboard_set_observer(HostBoardObserver observer) { g_observer = observer; }
void hostboard_set_handover_hook(HostBoardHandoverHook hook) { g_handover = hook; }
