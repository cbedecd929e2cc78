// Stand-in for the K6300 driver on the target image: a 64 KB register file in
// RAM in which a socket command is taken at once (the command register reads
// 0 again) and the socket status follows the commands, plus one pending
// datagram per socket and a capture of what is sent.

#include <string.h>

#include "target_standin.h"

namespace {

uint8 g_regs[0x10000];
TgtRegAccess g_trace[TGT_TRACE_MAX];
size_t g_trace_count;
// The status each socket takes on a disconnect command: SOCK_CLOSED after tgt_chip_reset, unless
// tgt_after_disconnect sets another.
uint8 g_after_disconnect[8];
size_t g_status_reads[8];

TgtSocketCall g_socket_call;
size_t g_socket_calls;

struct Pending {
  // Null means nothing is pending. The bytes are not copied, so the buffer given to tgt_offer must
  // stay valid until recvfrom takes it.
  const uint8 *data;
  uint16 len;
  uint8 addr[4];
  uint16 port;
};
Pending g_pending[8];
uint16 g_largest_limit;

TgtSent g_sent;
size_t g_sent_count;

qor_NetInfo g_netinfo;

void trace(bool write, uint16 addr, uint8 value) {
  if (g_trace_count < TGT_TRACE_MAX) g_trace[g_trace_count] = TgtRegAccess{write, addr, value};
  // Counts on when the trace is full, so the count can exceed the TGT_TRACE_MAX entries kept;
  // later accesses are counted but not stored.
  g_trace_count++;
}

// Shared by KCORE_WRITE and socket(). Opening takes the protocol from the low four bits of the
// mode register, so that must be written first; any mode but TCP or UDP leaves the socket closed.
void run_command(uint8 s, uint8 command) {
  const uint16 base = TGT_SOCK_BASE(s);
  const uint8 mode = g_regs[base + TGT_Sn_MR] & 0x0F;
  switch (command) {
    case TGT_CMD_OPEN:
      g_regs[base + TGT_Sn_SR] = mode == Sn_MR_TCP ? SOCK_INIT : mode == Sn_MR_UDP ? SOCK_UDP : SOCK_CLOSED;
      break;
    case TGT_CMD_DISCON:
      g_regs[base + TGT_Sn_SR] = g_after_disconnect[s];
      break;
    case TGT_CMD_CLOSE:
      g_regs[base + TGT_Sn_SR] = SOCK_CLOSED;
      break;
    default:
      break;
  }
  // Unknown commands are cleared too, so a caller polling the command register never waits.
  g_regs[base + TGT_Sn_CR] = 0;
}

}  // namespace

// ---- driver ----

void Reset_K6300(void) {}
void QOR_SPI_Init(void) {}
void qorInit(void) {}
void SetNetInfo(qor_NetInfo *info) { g_netinfo = *info; }
void GetNetInfo(qor_NetInfo *info) { *info = g_netinfo; }

uint8 KCORE_READ(uint16 addr) {
  const uint8 value = g_regs[addr];
  trace(false, addr, value);
  return value;
}

void KCORE_WRITE(uint16 addr, uint8 data) {
  trace(true, addr, data);
  if (addr >= 0x4000 && addr < 0x4800) {
    // Each socket has a block of 0x100 addresses: 0x4312 gives socket 3, offset 0x12.
    const uint8 s = (uint8)((addr - 0x4000) >> 8);
    switch (addr & 0xFF) {
      case TGT_Sn_SR:
        return;  // read-only
      case TGT_Sn_CR:
        run_command(s, data);
        return;
      case TGT_Sn_IR:
        // Writing 0x04 over 0x05 leaves 0x01.
        g_regs[addr] &= (uint8)~data;  // a one clears its flag
        return;
      default:
        break;
    }
  }
  g_regs[addr] = data;
}

// Counted on its own and kept out of the register trace, unlike a status read through KCORE_READ.
uint8 getSn_SR(uint8 s) {
  g_status_reads[s & 7]++;
  return g_regs[TGT_SOCK_BASE(s & 7) + TGT_Sn_SR];
}

uint8 socket(uint8 s, uint8 protocol, uint16 port, uint8 flag) {
  g_socket_call = TgtSocketCall{s, protocol, flag, port};
  g_socket_calls++;
  const uint16 base = TGT_SOCK_BASE(s & 7);
  g_regs[base + TGT_Sn_MR] = protocol;
  // High byte first: port 5000 (0x1388) is stored as 0x13, then 0x88. These direct stores leave no
  // trace entries.
  g_regs[base + TGT_Sn_PORT0] = (uint8)(port >> 8);
  g_regs[base + TGT_Sn_PORT1] = (uint8)port;
  run_command(s & 7, TGT_CMD_OPEN);
  return 1;
}

uint16 getSn_RX_RSR(uint8 s) {
  const Pending &p = g_pending[s & 7];
  return p.data ? p.len : 0;
}

uint16 recvfrom(uint8 s, uint8 *buf, uint16 len, uint8 *addr, uint16 *port) {
  Pending &p = g_pending[s & 7];
  // Noted before the check for a datagram, so calls that find nothing count as well.
  if (len > g_largest_limit) g_largest_limit = len;
  if (!p.data) return 0;
  const uint16 n = p.len < len ? p.len : len;
  memcpy(buf, p.data, n);
  memcpy(addr, p.addr, 4);
  *port = p.port;
  // One call uses up the datagram, even if cut short: with 100 bytes offered and a limit of 40, it
  // returns 40 and the rest is dropped.
  p.data = nullptr;
  return n;
}

uint16 sendto(uint8 s, const uint8 *buf, uint16 len, uint8 *addr, uint16 port) {
  g_sent.s = s;
  g_sent.len = len;
  // The copy stops at TGT_SENT_MAX, while the recorded length and the return value stay the full
  // len.
  memcpy(g_sent.data, buf, len < (uint16)TGT_SENT_MAX ? len : (uint16)TGT_SENT_MAX);
  memcpy(g_sent.addr, addr, 4);
  g_sent.port = port;
  g_sent_count++;
  return len;
}

// ---- controls ----

void tgt_chip_reset(void) {
  // The network settings are kept across this reset. Trace entries stay in memory too; only their
  // count goes back to zero.
  memset(g_regs, 0, sizeof g_regs);
  memset(g_after_disconnect, SOCK_CLOSED, sizeof g_after_disconnect);
  memset(g_status_reads, 0, sizeof g_status_reads);
  memset(g_pending, 0, sizeof g_pending);
  g_trace_count = 0;
  g_socket_calls = 0;
  g_socket_call = TgtSocketCall{};
  g_largest_limit = 0;
  g_sent_count = 0;
  g_sent.len = 0;
}

size_t tgt_trace_count(void) { return g_trace_count; }
TgtRegAccess tgt_trace_at(size_t i) { return i < TGT_TRACE_MAX ? g_trace[i] : TgtRegAccess{}; }
void tgt_trace_clear(void) { g_trace_count = 0; }
uint8 tgt_peek(uint16 addr) { return g_regs[addr]; }
void tgt_poke(uint16 addr, uint8 value) { g_regs[addr] = value; }
void tgt_set_status(uint8 s, uint8 status) { g_regs[TGT_SOCK_BASE(s & 7) + TGT_Sn_SR] = status; }
void tgt_after_disconnect(uint8 s, uint8 status) { g_after_disconnect[s & 7] = status; }
size_t tgt_status_reads(uint8 s) { return g_status_reads[s & 7]; }

size_t tgt_socket_calls(void) { return g_socket_calls; }
TgtSocketCall tgt_last_socket_call(void) { return g_socket_call; }

// Replaces a datagram still waiting on the same socket, as there is one slot for each.
void tgt_offer(uint8 s, const uint8 *data, uint16 len, const uint8 addr[4], uint16 port) {
  Pending &p = g_pending[s & 7];
  p.data = data;
  p.len = len;
  memcpy(p.addr, addr, 4);
  p.port = port;
}
bool tgt_pending(uint8 s) { return g_pending[s & 7].data != nullptr; }
uint16 tgt_largest_receive_limit(void) { return g_largest_limit; }

size_t tgt_sent_count(void) { return g_sent_count; }
// Points at the single shared record, which the next sendto overwrites.
const TgtSent *tgt_last_sent(void) { return g_sent_count ? &g_sent : nullptr; }
void tgt_sent_clear(void) { g_sent_count = 0; }
