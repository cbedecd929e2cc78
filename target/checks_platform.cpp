// The image's own ground: start-up set .data and cleared .bss, the console
// capture that other checks read, and time() driven by the check clock.

#include <stdio.h>
#include <time.h>

#include "check.h"
#include "target_console.h"

namespace {
int g_initialised = 0x5A5A1234;
int g_zeroed;
}  // namespace

void checks_platform(void) {
  CHECK_EQ(g_initialised, 0x5A5A1234);
  CHECK_EQ(g_zeroed, 0);

  tgt_console_clear();
  tgt_console_capture(true);
  printf("\r\n  %04x : %02x ", 0xa0, 0x30);
  tgt_console_capture(false);
  CHECK_TEXT(tgt_console_text(), "\r\n  00a0 : 30 ");

  tgt_set_seconds(1234567);
  CHECK_EQ(time(nullptr), 1234567);
  tgt_set_seconds(0);
}
