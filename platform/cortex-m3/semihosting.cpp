// Semihosting calls: operation number in r0, parameter block address in r1,
// then BKPT 0xAB (Thumb). The host's answer comes back in r0.

#include "semihosting.h"

namespace {

const int SYS_OPEN = 0x01;
const int SYS_CLOSE = 0x02;
const int SYS_WRITE0 = 0x04;
const int SYS_WRITE = 0x05;
const int SYS_READ = 0x06;
const int SYS_SEEK = 0x0A;
const unsigned OPEN_MODE_RW_BINARY = 3;  // "r+b"
const int SYS_EXIT = 0x18;
const int SYS_EXIT_EXTENDED = 0x20;
const unsigned ADP_STOPPED_APPLICATION_EXIT = 0x20026;

int semihost_call(int op, const void *arg) {
  register int r0 asm("r0") = op;
  register const void *r1 asm("r1") = arg;
  asm volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
  return r0;
}

}  // namespace

void semihost_write(const char *text, size_t len) {
  // SYS_WRITE0 takes a NUL-terminated string: pass the text in chunks.
  char chunk[257];
  size_t n = 0;
  for (size_t i = 0; i < len; i++) {
    if (text[i] == '\0') continue;
    chunk[n++] = text[i];
    if (n == sizeof chunk - 1) {
      chunk[n] = '\0';
      semihost_call(SYS_WRITE0, chunk);
      n = 0;
    }
  }
  if (n > 0) {
    chunk[n] = '\0';
    semihost_call(SYS_WRITE0, chunk);
  }
}

void semihost_puts(const char *text) { semihost_call(SYS_WRITE0, text); }

int semihost_open_rw(const char *path, size_t path_len) {
  const unsigned block[3] = {(unsigned)path, OPEN_MODE_RW_BINARY, (unsigned)path_len};
  return semihost_call(SYS_OPEN, block);
}

void semihost_close(int fd) {
  const unsigned block[1] = {(unsigned)fd};
  semihost_call(SYS_CLOSE, block);
}

bool semihost_seek(int fd, unsigned position) {
  const unsigned block[2] = {(unsigned)fd, position};
  return semihost_call(SYS_SEEK, block) == 0;
}

// SYS_READ and SYS_WRITE answer with the octets left undone.
int semihost_read(int fd, void *buf, unsigned len) {
  const unsigned block[3] = {(unsigned)fd, (unsigned)buf, len};
  const int left = semihost_call(SYS_READ, block);
  return left < 0 || (unsigned)left > len ? -1 : (int)(len - (unsigned)left);
}

int semihost_write_file(int fd, const void *buf, unsigned len) {
  const unsigned block[3] = {(unsigned)fd, (unsigned)buf, len};
  const int left = semihost_call(SYS_WRITE, block);
  return left < 0 || (unsigned)left > len ? -1 : (int)(len - (unsigned)left);
}

void semihost_exit(int status) {
  // SYS_EXIT_EXTENDED carries the status; a host that lacks it still stops on
  // the plain SYS_EXIT (reporting success only for "application exit").
  const unsigned block[2] = {ADP_STOPPED_APPLICATION_EXIT, (unsigned)status};
  semihost_call(SYS_EXIT_EXTENDED, block);
  semihost_call(SYS_EXIT, (const void *)(status == 0 ? ADP_STOPPED_APPLICATION_EXIT : 0x20023u));
  for (;;) {
  }
}
