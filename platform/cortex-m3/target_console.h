#ifndef K6300_TARGET_CONSOLE_H
#define K6300_TARGET_CONSOLE_H

// The serial console of the target image. What the firmware prints through
// the standard library goes to the semihosting console, or, while capture is
// on, into a buffer that checks read back. The checks' own report always goes
// to the semihosting console.

#include <stddef.h>

void tgt_console_capture(bool on);
void tgt_console_clear(void);
// Captured text, NUL-terminated; at most TGT_CONSOLE_CAPACITY bytes are kept.
const char *tgt_console_text(void);
size_t tgt_console_len(void);
// Bytes offered while capturing that did not fit the buffer.
size_t tgt_console_dropped(void);

enum { TGT_CONSOLE_CAPACITY = 8192 };

// The report of the checks: formatted, straight to the semihosting console.
void tgt_say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Seconds that time() reports, and one-shot advancing of it.
void tgt_set_seconds(long long seconds);
long long tgt_seconds(void);

#endif
