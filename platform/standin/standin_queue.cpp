// The scripted transport of the stand-in: datagrams a test offers wait in one
// queue, oldest first, and each sendto is kept for the test to read back.
// Like a UDP receive, recvfrom copies at most the limit it is given and the
// rest of the datagram is lost.

#include <string.h>

#include "standin.h"

namespace {

struct Waiting {
  uint8 s;
  const uint8 *data;
  uint16 len;
  uint8 addr[4];
  uint16 port;
};

Waiting g_queue[STANDIN_QUEUE_MAX];
size_t g_queued;

StandinSent g_sent[STANDIN_SENT_MAX];
size_t g_sent_count;

StandinReceiveLimits g_limits;

// The oldest datagram waiting for socket s, or -1.
int first_for(uint8 s) {
  for (size_t i = 0; i < g_queued; i++)
    if (g_queue[i].s == s) return (int)i;
  return -1;
}

}  // namespace

uint8 socket(uint8 s, uint8 protocol, uint16 port, uint8 flag) {
  return standin_open_socket(s, protocol, port, flag) == SOCK_CLOSED ? 0 : 1;
}

uint16 getSn_RX_RSR(uint8 s) {
  uint16 stream;
  if (standin_tcp_rx_rsr(s, &stream)) return stream;
  const int i = first_for(s & 7);
  return i < 0 ? 0 : g_queue[i].len;
}

uint16 recvfrom(uint8 s, uint8 *buf, uint16 len, uint8 *addr, uint16 *port) {
  g_limits.last = len;
  if (len > g_limits.largest) g_limits.largest = len;
  const int i = first_for(s & 7);
  if (i < 0) return 0;
  const Waiting w = g_queue[i];
  memmove(&g_queue[i], &g_queue[i + 1], (g_queued - (size_t)i - 1) * sizeof g_queue[0]);
  g_queued--;
  const uint16 n = w.len < len ? w.len : len;
  memcpy(buf, w.data, n);
  memcpy(addr, w.addr, 4);
  *port = w.port;
  return n;
}

uint16 sendto(uint8 s, const uint8 *buf, uint16 len, uint8 *addr, uint16 port) {
  if (g_sent_count < STANDIN_SENT_MAX) {
    StandinSent &sent = g_sent[g_sent_count];
    sent.s = s;
    sent.len = len;
    memcpy(sent.data, buf, len < (uint16)STANDIN_SENT_BYTES ? len : (uint16)STANDIN_SENT_BYTES);
    memcpy(sent.addr, addr, 4);
    sent.port = port;
  }
  g_sent_count++;
  return len;
}

// TCP: the test plays the client through the model's transport calls; its
// hooks see the board's events and polls.
StandinQueueTcpEvent g_tcp_event;
StandinQueueTcpPoll g_tcp_poll;

void standin_transport_tcp(uint8 s, uint8 event) {
  if (g_tcp_event) g_tcp_event(s, event);
}

void standin_transport_poll(uint8 s) {
  if (g_tcp_poll) g_tcp_poll(s);
}

void standin_queue_set_tcp_hooks(StandinQueueTcpEvent event, StandinQueueTcpPoll poll) {
  g_tcp_event = event;
  g_tcp_poll = poll;
}

// A chip reset loses nothing scripted: the test's datagrams and the record of
// what was sent stay until standin_queue_clear.
void standin_transport_reset(void) {}

bool standin_offer(uint8 s, const uint8 *data, uint16 len, const uint8 addr[4], uint16 port) {
  if (g_queued == STANDIN_QUEUE_MAX) return false;
  Waiting &w = g_queue[g_queued++];
  w.s = s & 7;
  w.data = data;
  w.len = len;
  memcpy(w.addr, addr, 4);
  w.port = port;
  return true;
}

size_t standin_pending(uint8 s) {
  size_t n = 0;
  for (size_t i = 0; i < g_queued; i++)
    if (g_queue[i].s == (s & 7)) n++;
  return n;
}

size_t standin_sent_count(void) { return g_sent_count; }
const StandinSent *standin_sent_at(size_t i) { return i < g_sent_count && i < STANDIN_SENT_MAX ? &g_sent[i] : nullptr; }
const StandinSent *standin_last_sent(void) { return g_sent_count ? standin_sent_at(g_sent_count - 1) : nullptr; }
void standin_sent_clear(void) { g_sent_count = 0; }

StandinReceiveLimits standin_receive_limits(void) { return g_limits; }

void standin_queue_clear(void) {
  g_queued = 0;
  g_sent_count = 0;
  g_limits = StandinReceiveLimits{};
}
