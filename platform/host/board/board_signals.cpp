// The board's stop on SIGTERM and SIGINT (host_board.h).
//
// Both signals are blocked in every thread from start-up on and taken by one
// thread that waits for them, so the firmware's foreground loop and its tick
// are never interrupted by them, and the stop runs in a normal thread: it may
// write out the console, which a signal handler could not.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "host_board.h"

namespace {

sigset_t g_stops;

void *stop_thread(void *) {
  int sig = 0;
  while (sigwait(&g_stops, &sig) != 0) {
  }
  hostboard_flush_console(500);
  // Ended by the signal, as without a handler; PID 1 ignores that, so it
  // exits with the status a shell reports for it.
  signal(sig, SIG_DFL);
  pthread_sigmask(SIG_UNBLOCK, &g_stops, nullptr);
  raise(sig);
  _exit(128 + sig);
}

}  // namespace

void hostboard_stop_on_signals(void) {
  sigemptyset(&g_stops);
  sigaddset(&g_stops, SIGTERM);
  sigaddset(&g_stops, SIGINT);
  pthread_sigmask(SIG_BLOCK, &g_stops, nullptr);
  pthread_t thread;
  if (pthread_create(&thread, nullptr, stop_thread, nullptr) == 0) {
    pthread_detach(thread);
  } else {
    pthread_sigmask(SIG_UNBLOCK, &g_stops, nullptr);  // as before: the signals' default
  }
}
