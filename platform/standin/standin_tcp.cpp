// The TCP side of the chip stand-in: per-socket connection state and the
// fixed receive and send buffers, the driver's stream calls on the board's
// side, and the calls a transport makes on its clients' side (standin.h).
// The socket status itself lives in the register file (standin_chip.cpp);
// this file moves it through the states a connection takes.

#include <string.h>

#include "standin.h"
#include "standin_internal.h"

namespace {

// Both buffers keep their oldest octet at index 0; taking octets out shifts the rest down, so a
// length is also the next write position. The connected flag can differ from the status register:
// after a disconnect it is false even if a script still shows SOCK_ESTABLISHED.
struct Stream {
  bool connected;  // ESTABLISHED or CLOSE_WAIT: a client is there
  uint8 peer[4];
  uint16 peer_port;
  uint16 rx_len;  // octets received, not yet read by the board
  uint16 tx_len;  // octets sent by the board, not yet taken by the transport
  uint8 rx[STANDIN_TCP_BUF_SIZE];
  uint8 tx[STANDIN_TCP_BUF_SIZE];
};

Stream g_stream[8];
// Wraps around, so compare two readings for difference, not for order.
uint32 g_activity;

uint8 status_of(uint8 s) { return standin_peek(Sn_REG(s, Sn_SR)); }
bool tcp_mode(uint8 s) { return (standin_peek(Sn_REG(s, Sn_MR)) & 0x0F) == Sn_MR_TCP; }
void set_status(uint8 s, uint8 status) { standin_set_status(s, status); }
void raise_flags(uint8 s, uint8 flags) {
  const uint16 ir = Sn_REG(s, Sn_IR);
  // Poked directly because a KCORE_WRITE to Sn_IR would clear these flags instead of setting them,
  // and would be traced.
  standin_poke(ir, (uint8)(standin_peek(ir) | flags));
}

void drop(Stream &st) {
  st.connected = false;
  st.rx_len = st.tx_len = 0;
}

}  // namespace

// ---- from the register model ------------------------------------------------

void standin_tcp_command(uint8 s, uint8 command) {
  s &= 7;
  Stream &st = g_stream[s];
  const uint8 status = status_of(s);
  switch (command) {
    case Sn_CR_OPEN:
    case Sn_CR_CLOSE:
      if (st.connected || status == SOCK_LISTEN) {
        // Emptied before the event, so the transport finds nothing left to send, unlike in an
        // orderly disconnect.
        drop(st);
        standin_transport_tcp(s, STANDIN_TCP_ABORT);
      }
      // The status still reads SOCK_LISTEN during the abort of a listening socket, so this second
      // drop also discards a connection made inside that call.
      drop(st);
      break;
    case Sn_CR_DISCON:
      if (st.connected) {
        // The stream must still be connected here, or standin_tcp_outgoing would report 0. Octets
        // not taken during the call are lost with the drop below.
        standin_transport_tcp(s, STANDIN_TCP_DISCONNECT);  // takes what is left to send
        drop(st);
      } else if (status == SOCK_LISTEN) {
        standin_transport_tcp(s, STANDIN_TCP_ABORT);
      }
      break;
    case Sn_CR_SEND:
      if (st.connected && st.tx_len) standin_transport_tcp(s, STANDIN_TCP_SEND);
      break;
    case Sn_CR_RECV:
      if (st.connected) standin_transport_tcp(s, STANDIN_TCP_READ);
      break;
    // A listen command also leaves here uncounted; standin_tcp_listening counts it once it has
    // succeeded.
    default: return;
  }
  g_activity++;
}

void standin_tcp_listening(uint8 s) {
  g_activity++;
  standin_transport_tcp(s & 7, STANDIN_TCP_LISTEN);
}

void standin_tcp_reset(void) {
  for (Stream &st : g_stream) drop(st);
  g_activity++;
}

// ---- the board's side: the driver's stream calls ------------------------------

uint8 listen(uint8 s) {
  s &= 7;
  if (!tcp_mode(s) || status_of(s) != SOCK_INIT) return 0;
  standin_command(s, Sn_CR_LISTEN);
  return 1;
}

uint16 getSn_TX_FSR(uint8 s) {
  s &= 7;
  // Polled first, so room the transport frees now is included. With 2048-octet buffers and 500
  // octets waiting, the result is 1548.
  if (tcp_mode(s)) standin_transport_poll(s);
  return (uint16)(STANDIN_TCP_BUF_SIZE - g_stream[s].tx_len);
}

uint16 send(uint8 s, const uint8 *buf, uint16 len) {
  s &= 7;
  Stream &st = g_stream[s];
  // A longer request could never fit and the wait below would not end. With 2048-octet buffers, a
  // send of 3000 waits for an empty buffer, queues 2048 and returns 2048. The wait ends only when
  // a poll makes room or drops the connection.
  if (len > STANDIN_TCP_BUF_SIZE) len = STANDIN_TCP_BUF_SIZE;
  while (st.connected && STANDIN_TCP_BUF_SIZE - st.tx_len < len) standin_transport_poll(s);
  if (!st.connected || len == 0) return 0;
  memcpy(st.tx + st.tx_len, buf, len);
  st.tx_len = (uint16)(st.tx_len + len);
  // Set once the octets are buffered, which says nothing about the client having received them.
  raise_flags(s, Sn_IR_SEND_OK);
  standin_command(s, Sn_CR_SEND);
  return len;
}

uint16 recv(uint8 s, uint8 *buf, uint16 len) {
  s &= 7;
  Stream &st = g_stream[s];
  // Never waits: 0 means that nothing is buffered, with or without a connection. With 100 octets
  // buffered and len 60, 60 are returned and 40 move to the front.
  const uint16 n = st.rx_len < len ? st.rx_len : len;
  if (n == 0) return 0;
  memcpy(buf, st.rx, n);
  memmove(st.rx, st.rx + n, (size_t)(st.rx_len - n));
  st.rx_len = (uint16)(st.rx_len - n);
  // Given after the buffer has been shifted, so a transport told of the read can deliver into the
  // freed room at once.
  standin_command(s, Sn_CR_RECV);
  return n;
}

void disconnect(uint8 s) { standin_command(s & 7, Sn_CR_DISCON); }

bool standin_tcp_rx_rsr(uint8 s, uint16 *size) {
  s &= 7;
  if (!tcp_mode(s)) return false;
  standin_transport_poll(s);
  *size = g_stream[s].rx_len;
  return true;
}

// ---- the transport's side --------------------------------------------------

bool standin_tcp_connect(uint8 s, const uint8 addr[4], uint16 port) {
  s &= 7;
  // Once a client is connected the status is no longer SOCK_LISTEN, so a second one is refused
  // until the board opens the socket and listens again.
  if (!tcp_mode(s) || status_of(s) != SOCK_LISTEN) return false;
  Stream &st = g_stream[s];
  drop(st);
  st.connected = true;
  memcpy(st.peer, addr, 4);
  st.peer_port = port;
  set_status(s, SOCK_ESTABLISHED);
  raise_flags(s, Sn_IR_CON);
  g_activity++;
  return true;
}

bool standin_tcp_peer(uint8 s, uint8 addr[4], uint16 *port) {
  const Stream &st = g_stream[s & 7];
  if (!st.connected) return false;
  memcpy(addr, st.peer, 4);
  *port = st.peer_port;
  return true;
}

uint16 standin_tcp_room(uint8 s) {
  s &= 7;
  const Stream &st = g_stream[s];
  if (!st.connected || status_of(s) != SOCK_ESTABLISHED) return 0;
  return (uint16)(STANDIN_TCP_BUF_SIZE - st.rx_len);
}

uint16 standin_tcp_deliver(uint8 s, const uint8 *data, uint16 len) {
  s &= 7;
  const uint16 room = standin_tcp_room(s);
  // With 2048-octet buffers and 2000 octets unread, delivering 100 takes 48; the transport must
  // keep the other 52 and offer them later.
  const uint16 n = len < room ? len : room;
  if (n == 0) return 0;
  Stream &st = g_stream[s];
  memcpy(st.rx + st.rx_len, data, n);
  st.rx_len = (uint16)(st.rx_len + n);
  raise_flags(s, Sn_IR_RECV);
  g_activity++;
  return n;
}

void standin_tcp_client_closed(uint8 s) {
  s &= 7;
  if (!g_stream[s].connected || status_of(s) != SOCK_ESTABLISHED) return;
  // The stream stays connected, so the board can still read what is buffered and send. A repeated
  // call is ignored because the status has moved on.
  set_status(s, SOCK_CLOSE_WAIT);
  raise_flags(s, Sn_IR_DISCON);
  g_activity++;
}

void standin_tcp_client_reset(uint8 s) {
  s &= 7;
  if (!g_stream[s].connected) return;
  // This also releases a board send that is waiting for room, since its loop checks the connected
  // flag after each poll.
  drop(g_stream[s]);
  set_status(s, SOCK_CLOSED);
  raise_flags(s, Sn_IR_DISCON);
  g_activity++;
}

uint16 standin_tcp_outgoing(uint8 s, const uint8 **data) {
  Stream &st = g_stream[s & 7];
  *data = st.tx;
  // The pointer is set even when the count is 0. Ask again after each standin_tcp_take, which
  // moves the remaining octets to the front.
  return st.connected ? st.tx_len : 0;
}

void standin_tcp_take(uint8 s, uint16 n) {
  Stream &st = g_stream[s & 7];
  // Taking more than is waiting empties the buffer instead of wrapping the length; taking nothing
  // doesn't count as activity.
  if (n > st.tx_len) n = st.tx_len;
  if (n == 0) return;
  memmove(st.tx, st.tx + n, (size_t)(st.tx_len - n));
  st.tx_len = (uint16)(st.tx_len - n);
  g_activity++;
}

uint32 standin_tcp_activity(void) { return g_activity; }
