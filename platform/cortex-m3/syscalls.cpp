// The test image's part of the system calls newlib needs (the rest are in
// newlib_stubs.cpp): console output through semihosting (or into the capture
// buffer), the exit status through semihosting, and time() from a counter the
// checks set.

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/time.h>

#include "semihosting.h"
#include "target_console.h"

namespace {

bool g_capture;
char g_captured[TGT_CONSOLE_CAPACITY + 1];
size_t g_captured_len;
size_t g_dropped;
long long g_seconds;

}  // namespace

void tgt_console_capture(bool on) {
  fflush(stdout);
  g_capture = on;
}
void tgt_console_clear(void) {
  fflush(stdout);
  g_captured_len = 0;
  g_dropped = 0;
  g_captured[0] = '\0';
}
const char *tgt_console_text(void) {
  fflush(stdout);
  return g_captured;
}
size_t tgt_console_len(void) {
  fflush(stdout);
  return g_captured_len;
}
size_t tgt_console_dropped(void) { return g_dropped; }

void tgt_say(const char *fmt, ...) {
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  semihost_puts(text);
}

void tgt_set_seconds(long long seconds) { g_seconds = seconds; }
long long tgt_seconds(void) { return g_seconds; }

extern "C" {

int _write(int fd, const char *buf, int len) {
  if (fd != 1 && fd != 2) {
    errno = EBADF;
    return -1;
  }
  if (len <= 0) return 0;
  if (g_capture && fd == 1) {
    for (int i = 0; i < len; i++) {
      if (g_captured_len < TGT_CONSOLE_CAPACITY) g_captured[g_captured_len++] = buf[i];
      else g_dropped++;
    }
    g_captured[g_captured_len] = '\0';
  } else {
    semihost_write(buf, (size_t)len);
  }
  return len;
}

void _exit(int status) { semihost_exit(status); }

int _gettimeofday(struct timeval *tv, void *) {
  if (tv) {
    tv->tv_sec = (time_t)g_seconds;
    tv->tv_usec = 0;
  }
  return 0;
}

}  // extern "C"
