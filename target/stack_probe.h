#ifndef K6300_TARGET_STACK_PROBE_H
#define K6300_TARGET_STACK_PROBE_H

// Stack depth measured by painting: fills the free stack below the caller
// with a pattern, runs fn, and returns how many bytes below the caller's
// stack pointer fn and everything it called have written.

#include <stdint.h>

uint32_t stack_used(void (*fn)(void));

#endif
