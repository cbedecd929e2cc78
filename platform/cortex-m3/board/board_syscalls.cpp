// The system calls newlib needs on the emulated board: console output on
// USART1, a small heap for the C library's stream buffers, and time() as the
// seconds the board's tick counts (my_time).

#include <errno.h>
#include <stddef.h>
#include <sys/stat.h>
#include <sys/time.h>

#include "main.h"
#include "usart.h"

extern "C" {

extern char _heap_start, _heap_end;  // linker script

int _write(int fd, const char *buf, int len) {
  if (fd != 1 && fd != 2) {
    errno = EBADF;
    return -1;
  }
  if (len <= 0) return 0;
  usart_write(USART1_BASE_ADDR, (const uint8_t *)buf, (uint32_t)len);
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
void _exit(int) {
  for (;;) asm volatile("wfi");
}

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
    tv->tv_sec = (time_t)my_time;
    tv->tv_usec = 0;
  }
  return 0;
}

}  // extern "C"
