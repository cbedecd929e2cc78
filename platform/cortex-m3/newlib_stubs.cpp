// The system calls newlib needs on a bare Cortex-M3 that every image answers
// the same way: no files to read, seek or close, one process, and a small
// heap (between the linker script's _heap_start and _heap_end) for the C
// library's own stream buffers. Each image adds its console (_write), its
// end (_exit) and its clock (_gettimeofday).

#include <errno.h>
#include <stddef.h>
#include <sys/stat.h>

extern "C" {

extern char _heap_start, _heap_end;  // linker script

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

}  // extern "C"
