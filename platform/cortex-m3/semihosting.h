#ifndef K6300_SEMIHOSTING_H
#define K6300_SEMIHOSTING_H

// ARM semihosting on the Cortex-M3 (BKPT 0xAB): console output, files of the
// host and the exit status of a program run under a debugger or emulator
// that serves it.

#include <stddef.h>

// Writes len bytes to the host console (NUL bytes are dropped).
void semihost_write(const char *text, size_t len);
void semihost_puts(const char *text);
// Host files: open for reading and writing an existing file (-1 when it
// cannot be opened), close, move to an absolute position, and read or write
// len octets at the position. Reading and writing return the octets done,
// or -1 on an error.
int semihost_open_rw(const char *path, size_t path_len);
void semihost_close(int fd);
bool semihost_seek(int fd, unsigned position);
int semihost_read(int fd, void *buf, unsigned len);
int semihost_write_file(int fd, const void *buf, unsigned len);
// Ends the program; the host reports status as the program's exit status.
[[noreturn]] void semihost_exit(int status);

#endif
