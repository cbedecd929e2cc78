// The transport of the emulated board: the chip's UDP and TCP traffic goes to
// the host bridge as frames (serial_link.h). Each datagram carries the
// manager's address and port; a received datagram goes to the first socket
// open in UDP mode. The TCP streams are the stand-in core's model
// (standin_tcp.cpp): this file tells the bridge what the board's sockets do
// and hands the model what the bridge's clients do, within the windows both
// ends give. The stand-in core keeps the registers and the streams' buffers;
// this file adds only the channel.
//
// Frames come over USART2 until the bridge offers its rings and the board has
// opened them; from then on they travel in the rings (host files read and
// written through semihosting), and the line carries only doorbells and a
// later bridge's offer. The line's receive interrupt moves each octet into a
// small ring in memory as it arrives; when that is full the interrupt is
// switched off and the emulator holds the rest on the line until there is
// room again.
//
// A decoder takes octets only while it holds no frame, so a datagram the
// firmware has not taken yet holds back the next one rather than being
// overwritten. While nothing waits, a poll sleeps the core until the next
// interrupt: an octet on the line or the tick.

#include <stdio.h>
#include <string.h>

#include "semihosting.h"
#include "serial_link.h"
#include "standin.h"

#include "board_internal.h"
#include "usart.h"

namespace {
bool g_udp[8];

// Octets taken off each channel per poll at most, so one poll stays short.
const int kOctetsPerPoll = 512;

// ---- the serial line ----------------------------------------------------

const int kUsart2Irq = 38;
const uint32_t kLineRingSize = 1024;  // a power of two
uint8_t g_line_ring[kLineRingSize];
volatile uint32_t g_line_in, g_line_out;  // written by the handler, by the poll
volatile bool g_line_paused;              // the handler found the ring full
LinkDecoder g_line;                       // frames on the line
bool g_rung;                              // octets came on the line since the rings were last looked at

bool line_get(uint8_t *octet) {
  const uint32_t out = g_line_out;
  if (out == g_line_in) return false;
  *octet = g_line_ring[out % kLineRingSize];
  g_line_out = out + 1;
  if (g_line_paused) {
    g_line_paused = false;
    usart_rx_interrupt(USART2_BASE_ADDR, true);
  }
  return true;
}

void line_send(const uint8_t *frame, size_t size) { usart_write(USART2_BASE_ADDR, frame, (uint32_t)size); }

// ---- the rings --------------------------------------------------------------

struct Rings {
  bool on;
  int down, up;  // semihosting handles
  uint32_t down_taken, up_written;
  uint32_t looked;  // the tick at the last look without a doorbell
  uint32_t busy;    // the tick at which a frame last came from the ring
};
Rings g_rings = {false, -1, -1, 0, 0, 0, 0};
LinkDecoder g_ring_rx;  // frames from the down ring
uint8_t g_chunk[512];   // octets read from the down ring, not yet decoded
uint32_t g_chunk_len, g_chunk_pos;
uint8_t g_tx[LINK_FRAME_MAX];

// A ring is looked at after a doorbell, and now and then without one. For a
// while after a frame came, it is looked at on every poll and the core does
// not sleep: the next frame of a busy manager is then taken as soon as it is
// in the ring, without waiting for its doorbell, which the emulator hands
// over much later.
const uint32_t kLookTicks = 64;
const uint32_t kBusyTicks = 3;
// How long a frame waits for room in the up ring before the rings are given
// up (the bridge has gone), in ticks, or in tries before the tick runs.
const uint32_t kRoomWaitTicks = 250;
const uint32_t kRoomWaitTries = 100000;

bool read_counter(int fd, uint32_t at, uint32_t *value) {
  uint8_t b[4];
  if (!semihost_seek(fd, at) || semihost_read(fd, b, 4) != 4) return false;
  *value = link_get32(b);
  return true;
}

bool write_counter(int fd, uint32_t at, uint32_t value) {
  uint8_t b[4];
  link_put32(b, value);
  return semihost_seek(fd, at) && semihost_write_file(fd, b, 4) == 4;
}

void rings_off() {
  if (g_rings.down >= 0) semihost_close(g_rings.down);
  if (g_rings.up >= 0) semihost_close(g_rings.up);
  g_rings = Rings{false, -1, -1, 0, 0, 0, 0};
  g_chunk_len = g_chunk_pos = 0;
  link_decoder_init(&g_ring_rx);
}

// Says on the line that the board wants the rings offered.
void ask_for_rings() {
  const uint8_t none[4] = {0, 0, 0, 0};
  line_send(g_tx, link_encode(LINK_KIND_HELLO, none, 0, nullptr, 0, g_tx));
}

// The bridge's offer: open both rings, zero this end's counters and say so
// on the line with the offer's generation.
void rings_on(const LinkFrame &offer) {
  rings_off();
  if (offer.len == 0 || offer.len > LINK_RING_PATH_MAX) return;
  char name[LINK_RING_PATH_MAX + 6];
  memcpy(name, offer.payload, offer.len);
  memcpy(name + offer.len, ".down", 6);
  const int down = semihost_open_rw(name, offer.len + 5u);
  memcpy(name + offer.len, ".up", 4);
  const int up = down >= 0 ? semihost_open_rw(name, offer.len + 3u) : -1;
  if (up < 0 || !write_counter(down, LINK_RING_TAKEN, 0) || !write_counter(up, LINK_RING_WRITTEN, 0)) {
    if (down >= 0) semihost_close(down);
    if (up >= 0) semihost_close(up);
    return;
  }
  g_rings = Rings{true, down, up, 0, 0, board_ticks(), board_ticks()};
  const uint8_t none[4] = {0, 0, 0, 0};
  line_send(g_tx, link_encode(LINK_KIND_RINGS, none, offer.port, nullptr, 0, g_tx));
}

// Reads what the bridge has put in the down ring into g_chunk.
bool ring_refill() {
  const uint32_t now = board_ticks();
  if (!g_rung && now - g_rings.busy > kBusyTicks && now - g_rings.looked < kLookTicks) return false;
  g_rung = false;
  g_rings.looked = now;
  uint32_t written;
  if (!read_counter(g_rings.down, LINK_RING_WRITTEN, &written)) {
    rings_off();
    ask_for_rings();
    return false;
  }
  uint32_t n = written - g_rings.down_taken;
  if (n == 0) return false;
  g_rings.busy = now;
  // Not a count this ring can hold: a new offer has emptied it, and is on
  // its way on the line.
  if (n > LINK_RING_SIZE) {
    rings_off();
    return false;
  }
  if (n > sizeof g_chunk) n = sizeof g_chunk;
  LinkRingRun runs[2];
  const int count = link_ring_runs(g_rings.down_taken, n, runs);
  uint32_t got = 0;
  for (int i = 0; i < count; i++) {
    if (!semihost_seek(g_rings.down, runs[i].offset) ||
        semihost_read(g_rings.down, g_chunk + got, runs[i].len) != (int)runs[i].len) {
      rings_off();
      return false;
    }
    got += runs[i].len;
  }
  g_rings.down_taken += n;
  write_counter(g_rings.down, LINK_RING_TAKEN, g_rings.down_taken);
  g_chunk_len = n;
  g_chunk_pos = 0;
  // More may wait than one chunk holds: look again at once.
  g_rung = true;
  return true;
}

bool ring_get(uint8_t *octet) {
  if (g_chunk_pos == g_chunk_len && !ring_refill()) return false;
  *octet = g_chunk[g_chunk_pos++];
  return true;
}

// Puts one frame in the up ring, waiting while the bridge makes room.
bool ring_put(const uint8_t *data, uint32_t size) {
  const uint32_t start = board_ticks();
  for (uint32_t tries = 0;; tries++) {
    uint32_t taken;
    if (!read_counter(g_rings.up, LINK_RING_TAKEN, &taken)) return false;
    if (LINK_RING_SIZE - (g_rings.up_written - taken) >= size) break;
    if (board_tick_running() ? board_ticks() - start > kRoomWaitTicks : tries > kRoomWaitTries) return false;
    if (board_tick_running()) asm volatile("wfi");
  }
  LinkRingRun runs[2];
  const int count = link_ring_runs(g_rings.up_written, size, runs);
  uint32_t done = 0;
  for (int i = 0; i < count; i++) {
    if (!semihost_seek(g_rings.up, runs[i].offset) ||
        semihost_write_file(g_rings.up, data + done, runs[i].len) != (int)runs[i].len)
      return false;
    done += runs[i].len;
  }
  g_rings.up_written += size;
  if (!write_counter(g_rings.up, LINK_RING_WRITTEN, g_rings.up_written)) return false;
  usart_put(USART2_BASE_ADDR, LINK_DOORBELL);
  return true;
}

int first_udp_socket() {
  for (int s = 0; s < 8; s++)
    if (g_udp[s]) return s;
  return -1;
}

// ---- TCP streams ------------------------------------------------------------

struct TcpLink {
  bool open;           // the bridge gave s a client and neither end has let it go
  uint8_t listen_seq;  // of s's last TCP_LISTEN, which its TCP_CONNECT must carry
  uint16_t credit;     // octets the bridge's window still takes
  uint16_t told;       // the receive room the bridge knows of
};
TcpLink g_tcp[8];
uint8_t g_tcp_payload[LINK_PAYLOAD_MAX];
const uint8_t kNoAddr[4] = {0, 0, 0, 0};
uint32_t g_tcp_seen;   // the model's activity count at the last poll
uint32_t g_tcp_quiet;  // polls in a row in which nothing moved
// Polls without anything moving before a poll sleeps until an interrupt.
const uint32_t kQuietPolls = 64;

uint16_t get16(const uint8_t *p) { return (uint16_t)((p[0] << 8) | p[1]); }

void tcp_send(uint8_t kind, uint8 s, uint16_t port, const uint8_t *extra, uint16_t extra_len) {
  g_tcp_payload[0] = s;
  if (extra_len) memcpy(g_tcp_payload + 1, extra, extra_len);
  board_link_send(kind, kNoAddr, port, g_tcp_payload, (uint16_t)(1 + extra_len));
}

// Sends what the board has put in s's send buffer, as far as the window goes
// (or all of it, when the connection is closing).
void tcp_flush(uint8 s, bool all) {
  TcpLink &t = g_tcp[s];
  const uint8 *data;
  uint16_t n = standin_tcp_outgoing(s, &data);
  while (n > 0 && (all || t.credit > 0)) {
    uint16_t m = n < LINK_TCP_DATA_MAX ? n : (uint16_t)LINK_TCP_DATA_MAX;
    if (!all && m > t.credit) m = t.credit;
    tcp_send(LINK_KIND_TCP_DATA, s, 0, data, m);
    standin_tcp_take(s, m);
    t.credit = m < t.credit ? (uint16_t)(t.credit - m) : 0;
    n = standin_tcp_outgoing(s, &data);
  }
}

// Gives the bridge back the room the board's reads have freed.
void tcp_credit(uint8 s) {
  TcpLink &t = g_tcp[s];
  const uint16_t room = standin_tcp_room(s);
  if (!t.open || room <= t.told) return;
  const uint8_t n[2] = {(uint8_t)((room - t.told) >> 8), (uint8_t)(room - t.told)};
  tcp_send(LINK_KIND_TCP_CREDIT, s, 0, n, 2);
  t.told = room;
}

uint16_t source_port(uint8 s) {
  return (uint16_t)(standin_peek(Sn_REG(s, Sn_PORT0)) << 8 | standin_peek(Sn_REG(s, Sn_PORT1)));
}

// A TCP frame from the bridge.
void tcp_take(const LinkFrame &f) {
  if (f.len < 1 || f.payload[0] > 7) return;
  const uint8 s = f.payload[0];
  TcpLink &t = g_tcp[s];
  switch (f.kind) {
    case LINK_KIND_TCP_CONNECT:
      // A client for an earlier wait of s, which the board has since let go,
      // is the bridge's to drop: the board's TCP_RESET for that wait is on
      // its way.
      if (f.len < 4 || f.payload[3] != t.listen_seq) return;
      if (!standin_tcp_connect(s, f.addr, f.port)) {
        tcp_send(LINK_KIND_TCP_RESET, s, 0, nullptr, 0);
        return;
      }
      t.open = true;
      t.credit = get16(f.payload + 1);
      t.told = standin_tcp_room(s);
      return;
    case LINK_KIND_TCP_DATA: {
      if (!t.open) return;
      const uint16_t n = standin_tcp_deliver(s, f.payload + 1, (uint16_t)(f.len - 1));
      t.told = n < t.told ? (uint16_t)(t.told - n) : 0;
      return;
    }
    case LINK_KIND_TCP_CREDIT: {
      if (!t.open || f.len < 3) return;
      const uint32_t credit = (uint32_t)t.credit + get16(f.payload + 1);
      t.credit = credit > 0xFFFF ? 0xFFFF : (uint16_t)credit;
      tcp_flush(s, false);
      return;
    }
    case LINK_KIND_TCP_CLOSE:
      if (t.open) standin_tcp_client_closed(s);
      return;
    case LINK_KIND_TCP_RESET:
      if (t.open) standin_tcp_client_reset(s);
      t.open = false;
      return;
    default: return;
  }
}

// Tells the bridge that socket s waits for a client, under its current
// sequence number.
void tcp_announce(uint8 s) {
  const uint8_t w[3] = {(uint8_t)(STANDIN_TCP_BUF_SIZE >> 8), (uint8_t)STANDIN_TCP_BUF_SIZE, g_tcp[s].listen_seq};
  tcp_send(LINK_KIND_TCP_LISTEN, s, source_port(s), w, 3);
}

// After an offer the waiting sockets say again that they listen (what they
// said in the rings of an earlier offer is lost), under the same numbers, so
// a client the bridge has already given one of them stays. An offer of a new
// session (another bridge, which knows none of the board's connections) also
// ends the connections, as reset by their clients.
uint8_t g_session[4];
bool g_has_session;

void tcp_after_offer(const LinkFrame &offer) {
  const bool new_session = !g_has_session || memcmp(g_session, offer.addr, 4) != 0;
  memcpy(g_session, offer.addr, 4);
  g_has_session = true;
  for (uint8 s = 0; s < 8; s++) {
    if (new_session && g_tcp[s].open) standin_tcp_client_reset(s);
    if (new_session) g_tcp[s].open = false;
    if (standin_peek(Sn_REG(s, Sn_SR)) == SOCK_LISTEN) tcp_announce(s);
  }
}

// ---- frames in ------------------------------------------------------------------

// The line is set up at its first use.
void link_up() {
  static bool up;
  if (up) return;
  link_decoder_init(&g_line);
  link_decoder_init(&g_ring_rx);
  usart_init(USART2_BASE_ADDR);
  usart_rx_interrupt(USART2_BASE_ADDR, true);
  usart_enable_irq(kUsart2Irq);
  up = true;
  ask_for_rings();
}

// A datagram for a socket stays in its decoder until the firmware takes it;
// every other frame is acted on and consumed. Returns true when the decoder
// holds a datagram.
bool settle(LinkDecoder *d) {
  LinkFrame f;
  while (link_frame(d, &f)) {
    if (f.kind == LINK_KIND_DATAGRAM && f.len > 0 && first_udp_socket() >= 0) return true;
    if (f.kind == LINK_KIND_HELLO && d == &g_line) {
      rings_on(f);
      tcp_after_offer(f);
    }
    if (f.kind >= LINK_KIND_TCP_LISTEN && f.kind <= LINK_KIND_TCP_RESET) tcp_take(f);
    link_consume(d);  // acted on; or a datagram no socket could ever take
  }
  return false;
}

// Takes what has arrived on both channels into their decoders.
bool g_in_pump;
void pump() {
  if (g_in_pump) return;
  g_in_pump = true;
  link_up();
  uint8_t octet;
  for (int i = 0; i < kOctetsPerPoll && !settle(&g_line) && line_get(&octet); i++) {
    g_rung = true;
    link_feed(&g_line, octet);
  }
  settle(&g_line);
  if (!g_rings.on) {
    g_in_pump = false;
    return;
  }
  for (int i = 0; i < kOctetsPerPoll && !settle(&g_ring_rx) && ring_get(&octet); i++) link_feed(&g_ring_rx, octet);
  settle(&g_ring_rx);
  g_in_pump = false;
}

// The decoder holding the next datagram for socket s, reading the channels
// for one if none is held; the line's frames are older than the rings'.
LinkDecoder *held_datagram(uint8 s, LinkFrame *frame) {
  if (first_udp_socket() != (int)s) return nullptr;
  pump();
  if (settle(&g_line) && link_frame(&g_line, frame)) return &g_line;
  if (g_rings.on && settle(&g_ring_rx) && link_frame(&g_ring_rx, frame)) return &g_ring_rx;
  return nullptr;
}

}  // namespace

extern "C" void USART2_IRQHandler(void) {
  uint32_t in = g_line_in;
  uint8_t octet;
  while (in - g_line_out < kLineRingSize && usart_get(USART2_BASE_ADDR, &octet))
    g_line_ring[in++ % kLineRingSize] = octet;
  g_line_in = in;
  if (in - g_line_out >= kLineRingSize) {
    g_line_paused = true;
    usart_rx_interrupt(USART2_BASE_ADDR, false);
  }
}

// Sleeps the core until the next interrupt when nothing waits on the link.
// An octet that arrives between the look and the sleep wakes the core at the
// next tick at the latest.
void board_link_idle(void) {
  link_up();
  if (g_line_in != g_line_out || g_line.frame_size != 0 || g_rung) return;
  if (g_rings.on && (g_ring_rx.frame_size != 0 || g_chunk_pos != g_chunk_len)) return;
  if (g_rings.on && board_ticks() - g_rings.busy <= kBusyTicks) return;
  board_tick_rest(true);
  asm volatile("wfi");
  board_tick_rest(false);
}

void board_link_send(uint8_t kind, const uint8_t addr[4], uint16_t port, const uint8_t *payload, uint16_t len) {
  if (len > LINK_PAYLOAD_MAX) return;
  link_up();
  const size_t size = link_encode(kind, addr, port, payload, len, g_tx);
  if (g_rings.on) {
    if (ring_put(g_tx, (uint32_t)size)) return;
    rings_off();  // the bridge has gone: back to the line until it offers the rings again
    ask_for_rings();
  }
  line_send(g_tx, size);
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
  // Idle: show what the console holds, as a board's UART would have by now,
  // and rest until something happens.
  fflush(stdout);
  board_link_idle();
  return 0;
}

// Copies at most len octets; the rest of a longer datagram is lost, as in a
// UDP receive.
uint16 recvfrom(uint8 s, uint8 *buf, uint16 len, uint8 *addr, uint16 *port) {
  LinkFrame frame;
  LinkDecoder *d = s < 8 ? held_datagram(s, &frame) : nullptr;
  if (!d) return 0;
  const uint16 n = frame.len < len ? frame.len : len;
  memcpy(buf, frame.payload, n);
  memcpy(addr, frame.addr, 4);
  *port = frame.port;
  link_consume(d);
  return n;
}

uint16 sendto(uint8 s, const uint8 *buf, uint16 len, uint8 *addr, uint16 port) {
  if (s >= 8 || !g_udp[s] || len > LINK_PAYLOAD_MAX) return 0;
  board_link_send(LINK_KIND_DATAGRAM, addr, port, buf, len);
  return len;
}

// A chip reset closes the sockets, drops a datagram not yet read and every
// connection and wait of the bridge's.
void standin_transport_reset(void) {
  memset(g_udp, 0, sizeof g_udp);
  for (uint8 s = 0; s < 8; s++) {
    const uint8 status = standin_peek(Sn_REG(s, Sn_SR));
    if (g_tcp[s].open || status == SOCK_LISTEN) tcp_send(LINK_KIND_TCP_RESET, s, 0, nullptr, 0);
    g_tcp[s].open = false;
  }
  LinkFrame frame;
  if (link_frame(&g_line, &frame) && frame.kind == LINK_KIND_DATAGRAM) link_consume(&g_line);
  if (link_frame(&g_ring_rx, &frame) && frame.kind == LINK_KIND_DATAGRAM) link_consume(&g_ring_rx);
}

void standin_transport_tcp(uint8 s, uint8 event) {
  s &= 7;
  TcpLink &t = g_tcp[s];
  switch (event) {
    case STANDIN_TCP_LISTEN: {
      // Offers that came while the firmware was starting are taken first:
      // each begins a new session, which would drop a client given to this
      // wait under the session before.
      if (!g_in_pump) pump();
      t.open = false;
      t.listen_seq++;
      tcp_announce(s);
      return;
    }
    case STANDIN_TCP_SEND:
      if (t.open) tcp_flush(s, false);
      return;
    case STANDIN_TCP_DISCONNECT:
      if (t.open) {
        tcp_flush(s, true);
        tcp_send(LINK_KIND_TCP_CLOSE, s, 0, nullptr, 0);
      }
      t.open = false;
      return;
    case STANDIN_TCP_ABORT:
      tcp_send(LINK_KIND_TCP_RESET, s, 0, nullptr, 0);
      t.open = false;
      return;
    case STANDIN_TCP_READ: tcp_credit(s); return;
    default: return;
  }
}

// Takes what the bridge sent, sends what the window now lets through, and
// after many polls in which nothing moved, sleeps until an interrupt (an
// octet on the line, or the tick, so the firmware's timeouts still run).
void standin_transport_poll(uint8 s) {
  s &= 7;
  pump();
  if (g_tcp[s].open) {
    tcp_flush(s, false);
    tcp_credit(s);
  }
  const uint32_t activity = standin_tcp_activity();
  if (activity != g_tcp_seen) {
    g_tcp_seen = activity;
    g_tcp_quiet = 0;
  } else if (++g_tcp_quiet >= kQuietPolls) {
    g_tcp_quiet = 0;
    fflush(stdout);
    board_link_idle();
  }
}
