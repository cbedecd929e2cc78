#include "stack_probe.h"

extern "C" char _stack_limit;  // linker script: lowest address of the stack

namespace {
const uint32_t PAINT = 0xA5C3A5C3u;
// Left unpainted right below the stack pointer: this function's own calls
// and the interrupt frame of a fault stay clear of the pattern.
const uint32_t GAP = 32;
}  // namespace

__attribute__((noinline)) uint32_t stack_used(void (*fn)(void)) {
  uint32_t sp;
  asm volatile("mov %0, sp" : "=r"(sp));
  volatile uint32_t *const low = (volatile uint32_t *)(((uintptr_t)&_stack_limit + 3u) & ~3u);
  volatile uint32_t *const high = (volatile uint32_t *)((sp - GAP) & ~3u);
  for (volatile uint32_t *p = low; p < high; p++) *p = PAINT;
  fn();
  volatile uint32_t *p = low;
  while (p < high && *p == PAINT) p++;
  return sp - (uint32_t)(uintptr_t)p;
}
