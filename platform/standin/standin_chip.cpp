// The chip side of the stand-in: the register file with the socket command
// model, the disconnect scripts, the access trace, and the chip-level driver
// calls with the network parameters they hold.

#include <string.h>

#include "standin.h"
#include "standin_internal.h"

namespace {

// Register addresses are uint16, so 0x10000 entries cover each possible address and the accessors
// index without a bounds check.
uint8 g_regs[0x10000];
StandinRegAccess g_trace[STANDIN_TRACE_MAX];
size_t g_trace_count;

// After a disconnect, getSn_SR walks through statuses[0..n-1], one per read.
struct DisconnectScript {
  uint8 statuses[STANDIN_SCRIPT_MAX];
  size_t n;
  size_t next;   // index of the status the next read after this one shows
  bool running;  // a disconnect started the walk and nothing ended it
};

DisconnectScript g_script[8];
size_t g_status_reads[8];
StandinCommandHook g_hook;

StandinSocketCall g_socket_call;
size_t g_socket_calls;

qor_NetInfo g_held;  // what SetNetInfo gave the chip
bool g_override_all;
qor_NetInfo g_override;
bool g_override_ip;
uint8 g_override_ip4[4];
StandinChipCalls g_calls;

uint16 status_addr(uint8 s) { return Sn_REG(s & 7, Sn_SR); }

// Socket registers are the eight blocks from Sn_BASE on.
bool socket_register(uint16 addr, uint8 *sock, uint8 *offset) {
  // Sn_REG(8, 0) is the first address past socket 7's block and already counts as outside. On
  // false, sock and offset stay unset, so the caller must test the result first.
  if (addr < Sn_BASE || addr >= Sn_REG(8, 0)) return false;
  *sock = (uint8)((addr - Sn_BASE) / Sn_SIZE);
  *offset = (uint8)((addr - Sn_BASE) % Sn_SIZE);
  return true;
}

void disconnect(uint8 s) {
  DisconnectScript &script = g_script[s];
  if (script.n == 0) {
    g_regs[status_addr(s)] = SOCK_CLOSED;
    return;
  }
  // The first status is in place before any read. With {SOCK_FIN_WAIT, SOCK_CLOSED}, the first
  // getSn_SR returns SOCK_FIN_WAIT and then stores SOCK_CLOSED, which the second returns; next is
  // then 2, equal to n, and the status stays.
  g_regs[status_addr(s)] = script.statuses[0];
  script.next = 1;
  script.running = true;
}

void run_command(uint8 s, uint8 command) {
  const uint8 mode = g_regs[Sn_REG(s, Sn_MR)] & 0x0F;
  // This has to run before the switch: a close on a listening socket reaches the transport as an
  // abort only because SOCK_LISTEN is still in the register.
  standin_tcp_command(s, command);
  switch (command) {
    case Sn_CR_OPEN:
      // If the walk kept running, the next getSn_SR would overwrite the freshly opened status with
      // one from the script.
      g_script[s].running = false;
      g_regs[status_addr(s)] = mode == Sn_MR_TCP ? SOCK_INIT : mode == Sn_MR_UDP ? SOCK_UDP : SOCK_CLOSED;
      break;
    case Sn_CR_LISTEN:
      // In any other mode or state the command is taken without effect: the status stays and the
      // transport hears nothing.
      if (mode == Sn_MR_TCP && g_regs[status_addr(s)] == SOCK_INIT) {
        g_regs[status_addr(s)] = SOCK_LISTEN;
        standin_tcp_listening(s);
      }
      break;
    case Sn_CR_DISCON: disconnect(s); break;
    case Sn_CR_CLOSE:
      g_script[s].running = false;
      g_regs[status_addr(s)] = SOCK_CLOSED;
      break;
    default: break;
  }
  g_regs[Sn_REG(s, Sn_CR)] = 0;  // command taken
}

void trace(bool write, uint16 addr, uint8 value) {
  // The count runs on past the array, so it can't serve as an index without a check;
  // standin_trace_at tests both limits for this reason.
  if (g_trace_count < STANDIN_TRACE_MAX) g_trace[g_trace_count] = StandinRegAccess{write, addr, value};
  g_trace_count++;
}

}  // namespace

// ---- driver operations ----------------------------------------------------

void Reset_K6300(void) {
  g_calls.resets++;
  // The transport goes first, while registers and streams are still intact, because the reset that
  // follows tells it nothing. Overrides and call counts survive both.
  standin_transport_reset();
  standin_reset_registers();
  memset(&g_held, 0, sizeof g_held);
}

void QOR_SPI_Init(void) { g_calls.spi_inits++; }

void qorInit(void) { g_calls.inits++; }

void SetNetInfo(qor_NetInfo *pNetInfo) {
  g_calls.sets++;
  g_calls.last_set = *pNetInfo;
  g_held = *pNetInfo;
}

void GetNetInfo(qor_NetInfo *pNetInfo) {
  g_calls.gets++;
  *pNetInfo = g_override_all ? g_override : g_held;
  // Applied last, so the address override wins over both the held record and a full override.
  if (g_override_ip) memcpy(pNetInfo->IP, g_override_ip4, 4);
}

uint8 KCORE_READ(uint16 addr) {
  const uint8 value = g_regs[addr];
  trace(false, addr, value);
  return value;
}

void KCORE_WRITE(uint16 addr, uint8 data) {
  // Tracing comes before the effect, so ignored writes to Sn_SR are recorded too, and accesses
  // made by the command hook follow the write that caused them.
  trace(true, addr, data);
  uint8 s, offset;
  if (socket_register(addr, &s, &offset)) {
    switch (offset) {
      case Sn_SR: return;  // read-only
      case Sn_CR: {
        run_command(s, data);
        const StandinCommandHook hook = g_hook;
        if (hook) hook(s, data);
        return;
      }
      case Sn_IR:
        // With flags 0x05 set, writing 0x04 leaves 0x01.
        g_regs[addr] &= (uint8)~data;  // writing a one clears that flag
        return;
      default: break;
    }
  }
  g_regs[addr] = data;
}

uint8 getSn_SR(uint8 s) {
  s &= 7;
  // Polling before the status is read lets a connect or close that the transport reports now show
  // in this same call.
  if ((g_regs[Sn_REG(s, Sn_MR)] & 0x0F) == Sn_MR_TCP) standin_transport_poll(s);
  g_status_reads[s]++;
  // The value is taken before the script advances, so each scripted status is returned by at least
  // one read.
  const uint8 value = g_regs[status_addr(s)];
  DisconnectScript &script = g_script[s];
  if (script.running && script.next < script.n) g_regs[status_addr(s)] = script.statuses[script.next++];
  return value;
}

// ---- controls ---------------------------------------------------------------

void standin_reset_registers(void) {
  // Streams are dropped along with the registers; otherwise one could stay connected while its
  // socket reads closed.
  standin_tcp_reset();
  memset(g_regs, 0, sizeof g_regs);
  g_trace_count = 0;
  memset(g_script, 0, sizeof g_script);
  memset(g_status_reads, 0, sizeof g_status_reads);
  g_hook = nullptr;
  g_socket_call = StandinSocketCall{};
  g_socket_calls = 0;
}

size_t standin_trace_count(void) { return g_trace_count; }
StandinRegAccess standin_trace_at(size_t i) {
  return i < g_trace_count && i < STANDIN_TRACE_MAX ? g_trace[i] : StandinRegAccess{};
}
void standin_trace_clear(void) { g_trace_count = 0; }
uint8 standin_peek(uint16 addr) { return g_regs[addr]; }
void standin_poke(uint16 addr, uint8 value) { g_regs[addr] = value; }

void standin_set_status(uint8 s, uint8 status) {
  s &= 7;
  g_script[s].running = false;
  g_regs[status_addr(s)] = status;
}

void standin_script_disconnect(uint8 s, const uint8 *statuses, size_t n) {
  DisconnectScript &script = g_script[s & 7];
  // Replacing the script also stops a running walk but leaves the status register as it is until
  // the next disconnect. With n of 0, statuses is never read.
  script = DisconnectScript{};
  if (n > STANDIN_SCRIPT_MAX) n = STANDIN_SCRIPT_MAX;
  for (size_t i = 0; i < n; i++) script.statuses[i] = statuses[i];
  script.n = n;
}

size_t standin_status_reads(uint8 s) { return g_status_reads[s & 7]; }
void standin_set_command_hook(StandinCommandHook hook) { g_hook = hook; }

uint8 standin_open_socket(uint8 s, uint8 protocol, uint16 port, uint8 flag) {
  // The record keeps s as passed, before it is masked: a call with s = 9 is recorded as 9 and
  // opens socket 1.
  g_socket_call = StandinSocketCall{s, protocol, flag, port};
  g_socket_calls++;
  s &= 7;
  // Mode and port must be written before the open command, since run_command derives the new
  // status from the mode. If the open aborts an earlier connection, the transport already sees the
  // new mode and port during that event. Protocol 0x02 with flag 0x25 gives mode 0x22.
  g_regs[Sn_REG(s, Sn_MR)] = (uint8)((protocol & 0x0F) | (flag & 0xF0));
  g_regs[Sn_REG(s, Sn_PORT0)] = (uint8)(port >> 8);
  g_regs[Sn_REG(s, Sn_PORT1)] = (uint8)port;
  g_regs[Sn_REG(s, Sn_IR)] = 0;
  run_command(s, Sn_CR_OPEN);
  return g_regs[status_addr(s)];
}

void standin_command(uint8 s, uint8 command) { run_command(s & 7, command); }

size_t standin_socket_calls(void) { return g_socket_calls; }
StandinSocketCall standin_last_socket_call(void) { return g_socket_call; }

void standin_override_netinfo(const qor_NetInfo *info) {
  g_override_all = info != nullptr;
  if (info) g_override = *info;
}

void standin_override_ip(const uint8 *ip4) {
  g_override_ip = ip4 != nullptr;
  if (ip4) memcpy(g_override_ip4, ip4, 4);
}

StandinChipCalls standin_chip_calls(void) { return g_calls; }
void standin_reset_chip_calls(void) { memset(&g_calls, 0, sizeof g_calls); }
