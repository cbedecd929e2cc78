#ifndef K6300_SEMIHOSTING_H
#define K6300_SEMIHOSTING_H

// ARM semihosting on the Cortex-M3 (BKPT 0xAB): console output and the exit
// status of a program run under a debugger or emulator that serves it.

#include <stddef.h>

// Writes len bytes to the host console (NUL bytes are dropped).
void semihost_write(const char *text, size_t len);
void semihost_puts(const char *text);
// Ends the program; the host reports status as the program's exit status.
[[noreturn]] void semihost_exit(int status);

#endif
