// The TIM2 update interrupt on the host: a POSIX interval timer sends SIGALRM
// to the thread that enabled the interrupt, and the handler plays the
// interrupt by calling Timer2_ISR once per update period that has passed.
// SA_RESTART keeps the foreground's system calls going across ticks.
// Timer2_ISR touches only volatile counters and the handler only lock-free
// atomics, so the handler is async-signal-safe.
//
// While the board idles, the host layer holds SIGALRM (HOSTSTM32_TICK_SIGNAL)
// in its wait: the kernel then stops the timer until the signal is taken, so
// an idle board costs no wake-ups, and when the wait ends the handler runs at
// once and plays every update missed (the timer's overrun count) before the
// firmware runs again. The firmware sees the tick at its 1.001 ms pace.

#include "stm32_tick.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "host_program.h"
#include "host_stm32.h"

namespace {

std::atomic<uint64_t> g_count{0};
std::atomic<uint64_t> g_interrupts{0};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "tick counter must be usable in a signal handler");

bool g_handler_installed;
bool g_timer_created;
timer_t g_timer;
bool g_running;
uint64_t g_period_ns;

void on_update(int, siginfo_t *info, void *) {
  const int saved = errno;
  // One signal stands for this update and for each one missed while the
  // signal was held (si_overrun, never negative for a timer).
  const uint64_t updates = 1 + (info->si_code == SI_TIMER && info->si_overrun > 0 ? (uint64_t)info->si_overrun : 0);
  for (uint64_t i = 0; i < updates; i++) Timer2_ISR();
  g_count.fetch_add(updates, std::memory_order_relaxed);
  g_interrupts.fetch_add(1, std::memory_order_relaxed);
  errno = saved;
}

[[noreturn]] void fail(const char *what) {
  hostprog_error("board tick: %s: %s", what, strerror(errno));
  abort();
}

void install_handler() {
  if (g_handler_installed) return;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = on_update;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART | SA_SIGINFO;
  if (sigaction(HOSTSTM32_TICK_SIGNAL, &sa, nullptr) != 0) fail("sigaction");
  g_handler_installed = true;
}

void delete_timer() {
  if (!g_timer_created) return;
  timer_delete(g_timer);
  g_timer_created = false;
}

}  // namespace

void stm32tick_set(bool run, uint64_t period_ns) {
  if (period_ns == 0) run = false;
  if (run == g_running && (!run || period_ns == g_period_ns)) return;
  if (!run) {
    delete_timer();  // a signal already sent is still delivered once
    g_running = false;
    return;
  }
  install_handler();
  delete_timer();
  struct sigevent ev;
  memset(&ev, 0, sizeof ev);
  ev.sigev_signo = HOSTSTM32_TICK_SIGNAL;
  ev.sigev_notify = SIGEV_THREAD_ID;  // to this thread, as an interrupt of this core
  ev._sigev_un._tid = gettid();
  if (timer_create(CLOCK_MONOTONIC, &ev, &g_timer) != 0) fail("timer_create");
  g_timer_created = true;
  struct itimerspec timing;
  timing.it_interval.tv_sec = (time_t)(period_ns / 1000000000ull);
  timing.it_interval.tv_nsec = (long)(period_ns % 1000000000ull);
  timing.it_value = timing.it_interval;
  if (timer_settime(g_timer, 0, &timing, nullptr) != 0) fail("timer_settime");
  g_running = true;
  g_period_ns = period_ns;
}

bool stm32tick_running(void) { return g_running; }
uint64_t stm32tick_count(void) { return g_count.load(std::memory_order_relaxed); }
uint64_t stm32tick_interrupts(void) { return g_interrupts.load(std::memory_order_relaxed); }
