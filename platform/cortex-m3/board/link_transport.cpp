// The datagram transport of the emulated board: the chip's UDP traffic goes
// over USART2 to the host bridge, one frame per datagram (serial_link.h),
// each carrying the manager's address and port. The link serves the board's
// UDP sockets; a received datagram goes to the first socket open in UDP mode.
// The stand-in core keeps the registers; this file adds only the channel.
//
// The receive side reads the line only while no datagram is held, so a
// datagram the firmware has not taken yet holds back the next one on the
// line rather than being overwritten.

#include <stdio.h>
#include <string.h>

#include "serial_link.h"
#include "standin.h"

#include "board_internal.h"
#include "usart.h"

namespace {

LinkDecoder g_rx;
bool g_udp[8];

// Octets taken off the line per poll at most, so one poll stays short.
const int kOctetsPerPoll = 64;

// The line is set up at its first use.
void link_up() {
  static bool up;
  if (up) return;
  usart_init(USART2_BASE_ADDR);
  link_decoder_init(&g_rx);
  up = true;
}

int first_udp_socket() {
  for (int s = 0; s < 8; s++)
    if (g_udp[s]) return s;
  return -1;
}

// The datagram held for socket s, reading the line for one if none is held.
bool held_datagram(uint8 s, LinkFrame *frame) {
  if (first_udp_socket() != (int)s) return false;
  link_up();
  for (int i = 0; i < kOctetsPerPoll; i++) {
    if (link_frame(&g_rx, frame)) {
      if (frame->kind == LINK_KIND_DATAGRAM && frame->len > 0) return true;
      link_consume(&g_rx);  // not for a socket, or empty: the agent could never take it
      continue;
    }
    uint8_t octet;
    if (!usart_get(USART2_BASE_ADDR, &octet)) break;
    link_feed(&g_rx, octet);
  }
  if (link_frame(&g_rx, frame) && frame->kind == LINK_KIND_DATAGRAM && frame->len > 0) return true;
  return false;
}

}  // namespace

// The frame goes out as it is made: header, payload, then the check over
// both, so no second copy of the payload is kept.
void board_link_send(uint8_t kind, const uint8_t addr[4], uint16_t port, const uint8_t *payload, uint16_t len) {
  if (len > LINK_PAYLOAD_MAX) return;
  link_up();
  uint8_t header[LINK_HEADER_SIZE];
  link_encode_header(kind, addr, port, len, header);
  const uint16_t check = link_check(header, payload, len);
  const uint8_t tail[LINK_CHECK_SIZE] = {(uint8_t)(check >> 8), (uint8_t)check};
  usart_write(USART2_BASE_ADDR, header, sizeof header);
  usart_write(USART2_BASE_ADDR, payload, len);
  usart_write(USART2_BASE_ADDR, tail, sizeof tail);
}

uint8 socket(uint8 s, uint8 protocol, uint16 port, uint8 flag) {
  const uint8 status = standin_open_socket(s, protocol, port, flag);
  s &= 7;
  g_udp[s] = status == SOCK_UDP;
  return status == SOCK_CLOSED ? 0 : 1;
}

uint16 getSn_RX_RSR(uint8 s) {
  uint16 stream;
  if (standin_tcp_rx_rsr(s, &stream)) return stream;
  LinkFrame frame;
  if (s < 8 && held_datagram(s, &frame)) return frame.len;
  // Idle: show what the console holds, as a board's UART would have by now.
  fflush(stdout);
  return 0;
}

// Copies at most len octets; the rest of a longer datagram is lost, as in a
// UDP receive.
uint16 recvfrom(uint8 s, uint8 *buf, uint16 len, uint8 *addr, uint16 *port) {
  LinkFrame frame;
  if (s >= 8 || !held_datagram(s, &frame)) return 0;
  const uint16 n = frame.len < len ? frame.len : len;
  memcpy(buf, frame.payload, n);
  memcpy(addr, frame.addr, 4);
  *port = frame.port;
  link_consume(&g_rx);
  return n;
}

uint16 sendto(uint8 s, const uint8 *buf, uint16 len, uint8 *addr, uint16 port) {
  if (s >= 8 || !g_udp[s] || len > LINK_PAYLOAD_MAX) return 0;
  board_link_send(LINK_KIND_DATAGRAM, addr, port, buf, len);
  return len;
}

// A chip reset closes the sockets and drops a datagram not yet read.
void standin_transport_reset(void) {
  memset(g_udp, 0, sizeof g_udp);
  LinkFrame frame;
  if (link_frame(&g_rx, &frame)) link_consume(&g_rx);
}

// TCP is not carried over the link yet: a listening socket waits for ever.
void standin_transport_tcp(uint8, uint8) {}
void standin_transport_poll(uint8) {}
