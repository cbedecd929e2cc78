// The system calls newlib needs on the bare target: console output through
// semihosting (or into the capture buffer), a small heap for the C library's
// own stream buffers, and time() from a counter the checks set.

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>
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

extern char _heap_start, _heap_end;  // linker script

int _write(int fd, const char *buf, int len) {
  if (fd != 1 && fd != 2) {
    errno = EBADF;
    return -1;
  }
  if (len <= 0) return 0;
  if (g_capture && fd == 1) {
    for (int i = 0; i < len; i++) {
      if (g_captured_len < TGT_CONSOLE_CAPACITY)
        g_captured[g_captured_len++] = buf[i];
      else
        g_dropped++;
    }
    g_captured[g_captured_len] = '\0';
  } else {
    semihost_write(buf, (size_t)len);
  }
  return len;
}

int _read(int, char *, int) { return 0; }
int _close(int) { return -1; }
int _lseek(int, int, int) { return 0; }
int _isatty(int fd) { return fd <= 2; }
int _fstat(int, struct stat *st) {
  st->st_mode = S_IFCHR;
  return 0;
}
int _getpid(void) { return 1; }
int _kill(int, int) {
  errno = EINVAL;
  return -1;
}
void _exit(int status) { semihost_exit(status); }

void *_sbrk(ptrdiff_t increment) {
  static char *brk = &_heap_start;
  if (increment > &_heap_end - brk || increment < &_heap_start - brk) {
    errno = ENOMEM;
    return (void *)-1;
  }
  char *old = brk;
  brk += increment;
  return old;
}

int _gettimeofday(struct timeval *tv, void *) {
  if (tv) {
    tv->tv_sec = (time_t)g_seconds;
    tv->tv_usec = 0;
  }
  return 0;
}

}  // extern "C"
