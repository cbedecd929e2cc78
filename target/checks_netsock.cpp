// The socket layer's register traffic on the target: every KCORE access of
// qor_socket, qor_bind and qor_close, in order, against the expected sequence.

#include <string.h>

#include "board.h"
#include "check.h"
#include "netsock.h"
#include "target_console.h"
#include "standin.h"

namespace {

const bool R = false, W = true;

struct Case {
  const char *name;
  uint8 socket;
  uint8 mode;           // mode register before the call
  uint8 after_discon;   // status after a disconnect command
  int result;
  uint32 delays;        // Delay_ms(100) calls
  const StandinRegAccess *trace;
  size_t trace_len;
};

void check_trace(const char *name, const StandinRegAccess *want, size_t n) {
  const size_t got = standin_trace_count();
  CHECK_EQ(got, n);
  for (size_t i = 0; i < n && i < got; i++) {
    const StandinRegAccess a = standin_trace_at(i);
    if (a.write != want[i].write || a.addr != want[i].addr || a.value != want[i].value) {
      tgt_say("     %s, access %u: got %c %04x %02x, want %c %04x %02x\n", name, (unsigned)i, a.write ? 'W' : 'R',
              a.addr, a.value, want[i].write ? 'W' : 'R', want[i].addr, want[i].value);
      CHECK(!"register access as expected");
      return;
    }
  }
  CHECK(true);
}

const StandinRegAccess close_udp_1[] = {{R, 0x4100, 0x02}, {W, 0x4101, 0x10}, {R, 0x4101, 0x00}, {W, 0x4102, 0xFF}};
const StandinRegAccess close_udp_7[] = {{R, 0x4700, 0x02}, {W, 0x4701, 0x10}, {R, 0x4701, 0x00}, {W, 0x4702, 0xFF}};
const StandinRegAccess close_tcp[] = {{R, 0x4100, 0x01}, {W, 0x4101, 0x08}, {R, 0x4101, 0x00},
                                  {W, 0x4101, 0x10}, {R, 0x4101, 0x00}, {W, 0x4102, 0xFF}};
const StandinRegAccess close_tcp_held[] = {{R, 0x4000, 0x01}, {W, 0x4001, 0x08}, {R, 0x4001, 0x00}};

#define TRACE(t) t, sizeof t / sizeof t[0]
const Case g_close_cases[] = {
    {"close udp", 1, Sn_MR_UDP, SOCK_CLOSED, 0, 0, TRACE(close_udp_1)},
    {"close udp socket 7", 7, Sn_MR_UDP, SOCK_CLOSED, 0, 0, TRACE(close_udp_7)},
    {"close tcp, peer lets go", 1, Sn_MR_TCP, SOCK_CLOSED, 0, 0, TRACE(close_tcp)},
    {"close tcp, never closes", 1, Sn_MR_TCP, SOCK_FIN_WAIT, 0, 3, TRACE(close_tcp)},
    {"close tcp, stays connected", 0, Sn_MR_TCP, SOCK_ESTABLISHED, 1, 0, TRACE(close_tcp_held)},
};

void check_close(void) {
  for (const Case &c : g_close_cases) {
    standin_reset_registers();
    standin_queue_clear();
    standin_board_reset();
    const uint16 base = Sn_REG(c.socket, 0);
    standin_poke(base + Sn_MR, c.mode);
    standin_poke(base + Sn_IR, 0x1F);
    standin_set_status(c.socket, SOCK_ESTABLISHED);
    standin_script_disconnect(c.socket, &c.after_discon, 1);
    CHECK_EQ(qor_close(c.socket), c.result);
    check_trace(c.name, c.trace, c.trace_len);
    CHECK_EQ(standin_delay_calls(), c.delays);
    CHECK_EQ(standin_delay_total_ms(), c.delays * 100);
    // The flags are cleared only when the socket was closed.
    CHECK_EQ(standin_peek(base + Sn_IR), c.result == 0 ? 0x00 : 0x1F);
  }
}

void check_bind(void) {
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = QOR_AF_INET;
  addr.sin_port = qor_htons(1100);
  // Network order in memory on the little-endian core.
  const uint8 port_octets[2] = {0x04, 0x4C};
  CHECK_BYTES(&addr.sin_port, 2, port_octets, 2);

  standin_reset_registers();
  standin_queue_clear();
  CHECK_EQ(qor_bind(1, (const struct sockaddr *)&addr, 16), 0);
  const StandinRegAccess bind_1100[] = {{W, 0x4104, 0x04}, {W, 0x4105, 0x4C}};
  check_trace("bind 1100", TRACE(bind_1100));

  standin_reset_registers();
  standin_queue_clear();
  CHECK_EQ(qor_bind(1, (const struct sockaddr *)&addr, 15), -1);
  addr.sin_family = 1;
  CHECK_EQ(qor_bind(1, (const struct sockaddr *)&addr, 16), -1);
  CHECK_EQ(standin_trace_count(), 0);
}

void check_socket(void) {
  standin_reset_registers();
  standin_queue_clear();
  tgt_console_clear();
  tgt_console_capture(true);
  const int bad_domain = qor_socket(3, 1, 0);
  tgt_console_capture(false);
  CHECK_EQ(bad_domain, -1);
  CHECK_TEXT(tgt_console_text(), "qor_socket : invalid domain (3)\r\n");
  CHECK_EQ(standin_trace_count(), 0);

  standin_reset_registers();
  standin_queue_clear();
  CHECK_EQ(qor_socket(2, 2, 0), 1);
  const StandinRegAccess open_udp[] = {{R, 0x4100, 0x00}, {W, 0x4101, 0x10}, {R, 0x4101, 0x00},
                                   {W, 0x4102, 0xFF}, {W, 0x4100, 0x02}};
  check_trace("socket udp", TRACE(open_udp));

  standin_reset_registers();
  standin_queue_clear();
  tgt_console_clear();
  tgt_console_capture(true);
  const int bad_type = qor_socket(2, 5, 0);
  tgt_console_capture(false);
  CHECK_EQ(bad_type, -1);
  CHECK_TEXT(tgt_console_text(), "qor_socket : invalid type (5)\r\n");
  CHECK_EQ(standin_peek(0x4100), 0x00);
}

}  // namespace

void checks_netsock(void) {
  CHECK_EQ(qor_htons(0x044C), 0x4C04);
  CHECK_EQ(qor_ntohs(qor_htons(0xBEEF)), 0xBEEF);
  CHECK_EQ(qor_htonl(0x12345678u), 0x78563412u);
  CHECK_EQ(qor_ntohl(0x80000001u), 0x01000080u);
  check_socket();
  check_bind();
  check_close();
}
