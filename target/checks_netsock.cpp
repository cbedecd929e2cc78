// The socket layer's register traffic: every KCORE access of qor_socket,
// qor_bind and qor_close, in order, against the expected sequence; what they
// print; how qor_close waits for a TCP socket to let go; and the byte-order
// functions.

#include <stdio.h>
#include <string.h>

#include "board.h"
#include "check.h"
#include "netsock.h"
#include "standin.h"
#include "target_console.h"

namespace {

// The register trace as text, one access a line: "W 4101=10".
const char *trace_text(void) {
  static char text[1024];
  size_t n = 0;
  text[0] = '\0';
  for (size_t i = 0; i < standin_trace_count() && n < sizeof text; i++) {
    const StandinRegAccess a = standin_trace_at(i);
    n += (size_t)snprintf(text + n, sizeof text - n, "%c %04X=%02X\n", a.write ? 'W' : 'R', a.addr, a.value);
  }
  return text;
}

// The text of the expected trace, put together with printf's formats.
struct Want {
  char s[256];
  size_t n = 0;
  Want &add(const char *fmt, unsigned a = 0, unsigned b = 0) {
    n += (size_t)snprintf(s + n, sizeof s - n, fmt, a, b);
    return *this;
  }
  // The close command on socket s and the clearing of its flags.
  Want &close(int s) {
    const unsigned cr = Sn_REG(s, Sn_CR), ir = Sn_REG(s, Sn_IR);
    add("W %04X=10\n", cr).add("R %04X=00\n", cr);
    return add("W %04X=FF\n", ir);
  }
};

void fresh(void) {
  standin_reset_registers();
  standin_queue_clear();
  standin_board_reset();
}

// Socket s as a connected TCP socket with some interrupt flags raised.
void connected_tcp(int s, uint8 mode) {
  standin_poke(Sn_REG(s, Sn_MR), mode);
  standin_poke(Sn_REG(s, Sn_IR), 0x1F);
  standin_set_status((uint8)s, SOCK_ESTABLISHED);
}

struct sockaddr_in inet_address(uint8 family, uint16 port) {
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = family;
  a.sin_port = qor_htons(port);
  a.sin_addr.s_addr = qor_htonl(0x7F000001);  // not used by bind
  return a;
}

// Runs qor_socket with its console captured.
int socket_captured(int domain, int type, int protocol) {
  tgt_console_clear();
  tgt_console_capture(true);
  const int s = qor_socket(domain, type, protocol);
  tgt_console_capture(false);
  return s;
}

void check_byte_order(void) {
  const struct {
    uint16 host, net;
  } shorts[] = {{0x044C, 0x4C04}, {0x0000, 0x0000}, {0xFF00, 0x00FF}, {0x1234, 0x3412}, {0x0101, 0x0101}};
  for (const auto &c : shorts) {
    CHECK_EQ(qor_htons(c.host), c.net);
    CHECK_EQ(qor_ntohs(c.net), c.host);
  }
  const struct {
    uint32 host, net;
  } longs[] = {{0x12345678, 0x78563412}, {0x000000FF, 0xFF000000}, {0x80000001, 0x01000080}, {0x00FF0000, 0x0000FF00}};
  for (const auto &c : longs) {
    CHECK_EQ(qor_htonl(c.host), c.net);
    CHECK_EQ(qor_ntohl(c.net), c.host);
  }
  static const uint16 round16[] = {0, 1, 0x8000, 0xABCD, 0xFFFF, 0xBEEF};
  for (uint16 x : round16) CHECK_EQ(qor_ntohs(qor_htons(x)), x);
  static const uint32 round32[] = {0, 1, 0xDEADBEEFu, 0xFFFFFFFFu};
  for (uint32 x : round32) CHECK_EQ(qor_ntohl(qor_htonl(x)), x);

  // Network order in memory on the little-endian core.
  struct sockaddr_in addr = inet_address(QOR_AF_INET, 1100);
  const uint8 port_octets[2] = {0x04, 0x4C};
  CHECK_BYTES(&addr.sin_port, 2, port_octets, 2);
}

void check_socket(void) {
  // A wrong domain is refused with its message, touching nothing.
  fresh();
  connected_tcp(1, Sn_MR_TCP);
  static const int domains[] = {3, 0, 1, -1};
  for (int domain : domains) {
    CHECK_EQ(socket_captured(domain, 1, 0), -1);
    char want[48];
    snprintf(want, sizeof want, "qor_socket : invalid domain (%d)\r\n", domain);
    CHECK_TEXT(tgt_console_text(), want);
  }
  CHECK_EQ(standin_trace_count(), 0u);
  CHECK_EQ(getSn_SR(1), SOCK_ESTABLISHED);

  // A wrong type: socket 1 is disconnected and closed, then refused; its
  // mode register is not written.
  fresh();
  connected_tcp(1, Sn_MR_TCP);
  CHECK_EQ(socket_captured(2, 5, 0), -1);
  CHECK_TEXT(tgt_console_text(), "qor_socket : invalid type (5)\r\n");
  Want bad;
  bad.add("R 4100=01\nW 4101=08\nR 4101=00\n").close(1);
  CHECK_TEXT(trace_text(), bad.s);
  CHECK_EQ(getSn_SR(1), SOCK_CLOSED);
  CHECK_EQ(standin_peek(Sn_REG(1, Sn_IR)), 0);
  CHECK_EQ(standin_peek(Sn_REG(1, Sn_MR)), Sn_MR_TCP);

  // Stream and datagram set the mode of socket 1, closed first, and give no
  // command after it: the socket stays closed.
  const struct {
    int type;
    uint8 mode;
  } types[] = {{2, 0x02}, {1, 0x01}};
  for (const auto &c : types) {
    fresh();
    standin_poke(Sn_REG(1, Sn_MR), 0x02);  // an open UDP socket
    standin_set_status(1, SOCK_UDP);
    CHECK_EQ(socket_captured(2, c.type, 17), 1);
    CHECK_EQ(tgt_console_len(), 0u);
    Want w;
    w.add("R 4100=02\n").close(1).add("W 4100=%02X\n", c.mode);
    CHECK_TEXT(trace_text(), w.s);
    CHECK_EQ(standin_peek(Sn_REG(1, Sn_MR)), c.mode);
    CHECK_EQ(getSn_SR(1), SOCK_CLOSED);
  }
}

void check_bind(void) {
  fresh();
  const struct {
    int s;
    uint16 port;
    const char *trace;
  } cases[] = {
      {1, 1100, "W 4104=04\nW 4105=4C\n"},
      {7, 161, "W 4704=00\nW 4705=A1\n"},
      {0, 0xFF01, "W 4004=FF\nW 4005=01\n"},
      {0xC0, 80, "W 0004=00\nW 0005=50\n"},  // addresses wrap modulo 0x10000
  };
  for (const auto &c : cases) {
    standin_trace_clear();
    const struct sockaddr_in a = inet_address(QOR_AF_INET, c.port);
    CHECK_EQ(qor_bind(c.s, (const struct sockaddr *)&a, 16), 0);
    CHECK_TEXT(trace_text(), c.trace);
  }
  CHECK_EQ(standin_peek(0x4104), 0x04);
  CHECK_EQ(standin_peek(0x4105), 0x4C);

  // A wrong length or family is refused without a write.
  fresh();
  const struct {
    uint32 namelen;
    uint8 family;
  } refused[] = {{15, 2}, {17, 2}, {0, 2}, {16, 1}, {16, 0}, {16, 0x82}};
  for (const auto &c : refused) {
    const struct sockaddr_in a = inet_address(c.family, 1100);
    CHECK_EQ(qor_bind(1, (const struct sockaddr *)&a, c.namelen), -1);
  }
  CHECK_EQ(standin_trace_count(), 0u);
}

void check_close(void) {
  // A socket in UDP mode or in none gets only the close command.
  const struct {
    int s;
    uint8 mode;
  } plain[] = {{1, 0x02}, {3, 0x02}, {0, 0x00}, {7, 0x42}, {5, 0x10}};
  for (const auto &c : plain) {
    fresh();
    standin_poke(Sn_REG(c.s, Sn_MR), c.mode);
    standin_poke(Sn_REG(c.s, Sn_IR), 0x1F);
    standin_set_status((uint8)c.s, SOCK_UDP);
    CHECK_EQ(qor_close(c.s), 0);
    Want w;
    w.add("R %04X=%02X\n", Sn_REG(c.s, Sn_MR), c.mode).close(c.s);
    CHECK_TEXT(trace_text(), w.s);
    CHECK_EQ(standin_peek(Sn_REG(c.s, Sn_IR)), 0);
    CHECK_EQ(getSn_SR((uint8)c.s), SOCK_CLOSED);
    CHECK_EQ(standin_delay_calls(), 0u);
  }

  // TCP disconnects first; the mode's upper bits are flags, only the low
  // four give the protocol.
  static const uint8 tcp_modes[] = {0x01, 0x21};
  for (uint8 mode : tcp_modes) {
    fresh();
    connected_tcp(2, mode);
    CHECK_EQ(qor_close(2), 0);
    Want w;
    w.add("R 4200=%02X\n", mode).add("W 4201=08\nR 4201=00\n").close(2);
    CHECK_TEXT(trace_text(), w.s);
    CHECK_EQ(standin_peek(Sn_REG(2, Sn_IR)), 0);
    CHECK_EQ(getSn_SR(2), SOCK_CLOSED);
    CHECK_EQ(standin_delay_calls(), 0u);
  }

  // A peer that keeps the connection: 1, no close command, the flags stay.
  static const int held_sockets[] = {1, 0};
  for (int s : held_sockets) {
    fresh();
    connected_tcp(s, Sn_MR_TCP);
    const uint8 held[] = {SOCK_ESTABLISHED};
    standin_script_disconnect((uint8)s, held, 1);
    CHECK_EQ(qor_close(s), 1);
    Want w;
    w.add("R %04X=01\n", Sn_REG(s, Sn_MR)).add("W %04X=08\n", Sn_REG(s, Sn_CR)).add("R %04X=00\n", Sn_REG(s, Sn_CR));
    CHECK_TEXT(trace_text(), w.s);
    CHECK_EQ(standin_peek(Sn_REG(s, Sn_IR)), 0x1F);
    CHECK_EQ(getSn_SR((uint8)s), SOCK_ESTABLISHED);
    CHECK_EQ(standin_delay_calls(), 0u);
  }

  // A peer slow to let go: at most three waits of 100 ms, no status read
  // after the last, then the close regardless.
  const uint8 F = SOCK_FIN_WAIT;
  const struct {
    uint8 after_disconnect[5];  // getSn_SR reads, in turn
    uint8 n;
    uint32 waits;
    size_t status_reads;
  } slow[] = {
      {{F}, 1, 3, 4},
      {{F, F, F, F, SOCK_CLOSED}, 5, 3, 4},
      {{F, F, F, SOCK_CLOSED}, 4, 2, 4},
      {{F, F, SOCK_CLOSED}, 3, 1, 3},
      {{F, SOCK_CLOSED}, 2, 0, 2},
      {{SOCK_CLOSED}, 1, 0, 2},
  };
  for (const auto &c : slow) {
    fresh();
    connected_tcp(4, Sn_MR_TCP);
    standin_script_disconnect(4, c.after_disconnect, c.n);
    CHECK_EQ(qor_close(4), 0);
    CHECK_EQ(standin_delay_calls(), c.waits);
    CHECK_EQ(standin_delay_total_ms(), 100u * c.waits);
    CHECK_EQ(standin_status_reads(4), c.status_reads);
    Want w;
    w.add("R 4400=01\nW 4401=08\nR 4401=00\n").close(4);
    CHECK_TEXT(trace_text(), w.s);
    CHECK_EQ(standin_peek(Sn_REG(4, Sn_IR)), 0);
    CHECK_EQ(standin_peek(Sn_REG(4, Sn_SR)), SOCK_CLOSED);
  }
}

}  // namespace

void checks_netsock(void) {
  check_byte_order();
  check_socket();
  check_bind();
  check_close();
}
