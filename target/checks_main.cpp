// The main module of the SNMP build on the target. Timer2_ISR: the counter
// runs 0 .. 1001, so one cycle is 1002 calls, and each wrap raises my_time by
// one; then the same from a periodic tick exception while the foreground
// waits. QOR_Config: the network parameters reach the chip and the banner
// comes out of newlib's printf as the board prints it.

#include <string.h>

#include "check.h"
#include "k6300.h"
#include "main.h"
#include "target_console.h"
#include "target_standin.h"

namespace {

void check_calls(void) {
  Timer2_Counter = 0;
  my_time = 0;
  for (int i = 0; i < 1001; i++) Timer2_ISR();
  CHECK_EQ(Timer2_Counter, 1001u);
  CHECK_EQ(my_time, 0u);
  Timer2_ISR();
  CHECK_EQ(Timer2_Counter, 0u);
  CHECK_EQ(my_time, 1u);
  for (int i = 0; i < 2 * 1002; i++) Timer2_ISR();
  CHECK_EQ(Timer2_Counter, 0u);
  CHECK_EQ(my_time, 3u);
}

// The foreground sees the interrupt's writes (both counters are volatile):
// it waits for my_time to move, with a bounded spin.
void check_interrupt(void) {
  Timer2_Counter = 0;
  my_time = 0;
  tgt_tick_start(6000);
  uint32 spins = 0;
  while (my_time == 0 && spins < 400000000u) spins++;
  tgt_tick_stop();
  const uint32 interrupts = tgt_tick_interrupts();
  CHECK(my_time >= 1u);
  // The interrupts counted since the start, against the ISR's own counters:
  // 1002 to each second, the rest in Timer2_Counter. (A host that is busy
  // elsewhere may let more than one second pass before the stop.)
  CHECK_EQ(interrupts, 1002u * my_time + Timer2_Counter);
}

// Appends text, a byte in hexadecimal or decimal, without printf.
struct Text {
  char s[512];
  size_t n = 0;
  void add(const char *t) {
    while (*t && n < sizeof s - 1) s[n++] = *t++;
    s[n] = '\0';
  }
  void hex(uint8 b, bool zero_fill, bool upper) {
    const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char t[3] = {b < 0x10 ? (zero_fill ? '0' : ' ') : digits[b >> 4], digits[b & 15], '\0'};
    add(t);
  }
  void dec(uint8 b) {
    char t[4], *p = t + 3;
    *p = '\0';
    do {
      *--p = (char)('0' + b % 10);
      b /= 10;
    } while (b);
    add(p);
  }
  void quad(const char *label, const uint8 *a) {
    add(label);
    for (int i = 0; i < 4; i++) {
      if (i) add(".");
      dec(a[i]);
    }
  }
};

void check_config(void) {
  standin_reset_registers();
  standin_queue_clear();
  tgt_console_clear();
  tgt_console_capture(true);
  QOR_Config();
  tgt_console_capture(false);

  qor_NetInfo chip;
  GetNetInfo(&chip);
  CHECK_BYTES(chip.Mac, 6, Mac, 6);
  const uint8 ip[4] = {192, 168, 0, 100}, sn[4] = {255, 255, 255, 0}, gw[4] = {192, 168, 0, 1};
  CHECK_BYTES(chip.IP, 4, ip, 4);
  CHECK_BYTES(chip.Subnet, 4, sn, 4);
  CHECK_BYTES(chip.Gateway, 4, gw, 4);
  CHECK_BYTES(chip.DNSServerIP, 4, DNSServerIP, 4);
  CHECK_EQ(chip.DHCPEnable, 0);

  Text want;
  for (int i = 0; i < 6; i++) {
    const char line[] = {'M', 'A', 'C', '[', (char)('0' + i), ']', ':', ' ', '0', 'x', '\0'};
    want.add(line);
    want.hex(Mac[i], false, false);
    want.add("\r\n");
  }
  want.add("\r\n--------------------------------------- \r\n");
  want.add("K6300-EVB                         \r\n");
  want.add("Network Configuration Information \r\n");
  want.add("--------------------------------------- ");
  want.add("\r\nMAC : ");
  for (int i = 0; i < 6; i++) {
    if (i) want.add(".");
    want.hex(Mac[i], true, true);
  }
  want.quad("\r\nIP : ", ip);
  want.quad("\r\nSN : ", sn);
  want.quad("\r\nGW : ", gw);
  want.quad("\r\nDNS server : ", DNSServerIP);
  CHECK_TEXT(tgt_console_text(), want.s);
}

}  // namespace

void checks_main(void) {
  check_calls();
  check_interrupt();
  check_config();
}
