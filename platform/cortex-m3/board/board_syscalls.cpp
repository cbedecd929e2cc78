// The board's part of the system calls newlib needs (the rest are in
// newlib_stubs.cpp): console output, and time() as the seconds the board's
// tick counts (my_time).
//
// The console's text leaves in blocks through the semihosting console, which
// QEMU connects (-semihosting-config chardev=) where USART1 would go: the
// emulated USART1 costs the emulator a few microseconds per octet, and the
// agent's dumps of every request and answer then held it to some 800
// answers a second. USART1 is still set up as the board sets it up. The
// channel takes NUL-ended strings, so a NUL octet in the text is dropped.

#include <errno.h>
#include <sys/time.h>

#include "board.h"
#include "semihosting.h"

extern "C" {

int _write(int fd, const char *buf, int len) {
  if (fd != 1 && fd != 2) {
    errno = EBADF;
    return -1;
  }
  if (len <= 0) return 0;
  semihost_write(buf, (size_t)len);
  return len;
}

void _exit(int) {
  for (;;) asm volatile("wfi");
}

int _gettimeofday(struct timeval *tv, void *) {
  if (tv) {
    tv->tv_sec = (time_t)my_time;
    tv->tv_usec = 0;
  }
  return 0;
}

}  // extern "C"
