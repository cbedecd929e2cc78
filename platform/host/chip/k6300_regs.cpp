// Register file of the simulated K6300: 64 KB of one-byte registers, with the
// socket command register acted on at once (it reads 0 again as soon as a
// command is written) and the socket status following the commands. Tests
// script how a TCP socket answers a disconnect and watch the commands.

#include <vector>

#include "k6300_host.h"

namespace {

uint8 g_regs[0x10000];
std::vector<K6300RegAccess> g_trace;

// After a disconnect, getSn_SR walks through statuses[0..n-1], one per read.
struct DisconnectScript {
  uint8 statuses[K6300_SCRIPT_MAX];
  size_t n;
  size_t next;     // index of the status the next read after this one shows
  bool running;    // a disconnect started the walk and nothing ended it
};

DisconnectScript g_script[8];
size_t g_status_reads[8];
K6300CommandHook g_hook;

uint16 status_addr(uint8 s) { return (uint16)(K6300_SOCK_BASE(s & 7) + K6300_Sn_SR); }

bool socket_register(uint16 addr, uint8 *sock, uint8 *offset) {
  if (addr < 0x4000 || addr >= 0x4800) return false;
  *sock = (uint8)((addr - 0x4000) >> 8);
  *offset = (uint8)(addr & 0xFF);
  return true;
}

void disconnect(uint8 s) {
  DisconnectScript &script = g_script[s];
  if (script.n == 0) {
    g_regs[status_addr(s)] = SOCK_CLOSED;
    return;
  }
  g_regs[status_addr(s)] = script.statuses[0];
  script.next = 1;
  script.running = true;
}

void run_command(uint8 s, uint8 command) {
  const uint16 base = K6300_SOCK_BASE(s);
  const uint8 mode = g_regs[base + K6300_Sn_MR] & 0x0F;
  switch (command) {
    case K6300_CMD_OPEN:
      g_script[s].running = false;
      g_regs[base + K6300_Sn_SR] = mode == Sn_MR_TCP ? SOCK_INIT : mode == Sn_MR_UDP ? SOCK_UDP : SOCK_CLOSED;
      break;
    case K6300_CMD_DISCON:
      disconnect(s);
      break;
    case K6300_CMD_CLOSE:
      g_script[s].running = false;
      g_regs[base + K6300_Sn_SR] = SOCK_CLOSED;
      break;
    default:
      break;
  }
  g_regs[base + K6300_Sn_CR] = 0;  // command taken
  const K6300CommandHook hook = g_hook;
  if (hook) hook(s, command);
}

void record(bool write, uint16 addr, uint8 value) {
  if (g_trace.size() < K6300_TRACE_MAX) g_trace.push_back({write, addr, value});
}

}  // namespace

uint8 KCORE_READ(uint16 addr) {
  const uint8 value = g_regs[addr];
  record(false, addr, value);
  return value;
}

void KCORE_WRITE(uint16 addr, uint8 data) {
  record(true, addr, data);
  uint8 s, offset;
  if (socket_register(addr, &s, &offset)) {
    if (offset == K6300_Sn_SR) return;  // status is read-only
    if (offset == K6300_Sn_CR) {
      run_command(s, data);
      return;
    }
    if (offset == K6300_Sn_IR) {
      g_regs[addr] &= (uint8)~data;  // writing a one clears that flag
      return;
    }
  }
  g_regs[addr] = data;
}

uint8 getSn_SR(uint8 s) {
  s &= 7;
  g_status_reads[s]++;
  const uint8 value = g_regs[status_addr(s)];
  DisconnectScript &script = g_script[s];
  if (script.running && script.next < script.n) g_regs[status_addr(s)] = script.statuses[script.next++];
  return value;
}

void k6300host_reset_registers(void) {
  for (uint8 &r : g_regs) r = 0;
  g_trace.clear();
  for (DisconnectScript &script : g_script) script = DisconnectScript{};
  for (size_t &n : g_status_reads) n = 0;
  g_hook = nullptr;
}

size_t k6300host_trace_count(void) { return g_trace.size(); }
K6300RegAccess k6300host_trace_at(size_t i) { return g_trace.at(i); }
void k6300host_clear_trace(void) { g_trace.clear(); }
uint8 k6300host_peek(uint16 addr) { return g_regs[addr]; }
void k6300host_poke(uint16 addr, uint8 value) { g_regs[addr] = value; }

void k6300host_set_status(uint8 s, uint8 status) {
  s &= 7;
  g_script[s].running = false;
  g_regs[status_addr(s)] = status;
}

void k6300host_script_disconnect(uint8 s, const uint8 *statuses, size_t n) {
  DisconnectScript &script = g_script[s & 7];
  script = DisconnectScript{};
  if (n > K6300_SCRIPT_MAX) n = K6300_SCRIPT_MAX;
  for (size_t i = 0; i < n; i++) script.statuses[i] = statuses[i];
  script.n = n;
}

size_t k6300host_status_reads(uint8 s) { return g_status_reads[s & 7]; }
void k6300host_set_command_hook(K6300CommandHook hook) { g_hook = hook; }
