// The board's part of the system calls newlib needs (the rest are in
// newlib_stubs.cpp): console output on USART1, and time() as the seconds the
// board's tick counts (my_time).

#include <errno.h>
#include <sys/time.h>

#include "main.h"
#include "usart.h"

extern "C" {

int _write(int fd, const char *buf, int len) {
  if (fd != 1 && fd != 2) {
    errno = EBADF;
    return -1;
  }
  if (len <= 0) return 0;
  usart_write(USART1_BASE_ADDR, (const uint8_t *)buf, (uint32_t)len);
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
