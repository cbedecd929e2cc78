// Register file of the simulated K6300: 64 KB of one-byte registers, with the
// socket command register acted on at once (it reads 0 again as soon as a
// command is written) and the socket status following the commands.

#include <vector>

#include "k6300_host.h"

namespace {

uint8 g_regs[0x10000];
std::vector<K6300RegAccess> g_trace;

bool socket_register(uint16 addr, uint8 *sock, uint8 *offset) {
  if (addr < 0x4000 || addr >= 0x4800) return false;
  *sock = (uint8)((addr - 0x4000) >> 8);
  *offset = (uint8)(addr & 0xFF);
  return true;
}

void run_command(uint8 s, uint8 command) {
  const uint16 base = K6300_SOCK_BASE(s);
  const uint8 mode = g_regs[base + K6300_Sn_MR] & 0x0F;
  switch (command) {
    case K6300_CMD_OPEN:
      g_regs[base + K6300_Sn_SR] = mode == Sn_MR_TCP ? SOCK_INIT : mode == Sn_MR_UDP ? SOCK_UDP : SOCK_CLOSED;
      break;
    case K6300_CMD_DISCON:
    case K6300_CMD_CLOSE:
      g_regs[base + K6300_Sn_SR] = SOCK_CLOSED;
      break;
    default:
      break;
  }
  g_regs[base + K6300_Sn_CR] = 0;  // command taken
}

}  // namespace

uint8 KCORE_READ(uint16 addr) {
  const uint8 value = g_regs[addr];
  g_trace.push_back({false, addr, value});
  return value;
}

void KCORE_WRITE(uint16 addr, uint8 data) {
  g_trace.push_back({true, addr, data});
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

uint8 getSn_SR(uint8 s) { return g_regs[K6300_SOCK_BASE(s & 7) + K6300_Sn_SR]; }

void k6300host_reset_registers(void) {
  for (uint8 &r : g_regs) r = 0;
  g_trace.clear();
}

size_t k6300host_trace_count(void) { return g_trace.size(); }
K6300RegAccess k6300host_trace_at(size_t i) { return g_trace.at(i); }
void k6300host_clear_trace(void) { g_trace.clear(); }
uint8 k6300host_peek(uint16 addr) { return g_regs[addr]; }
void k6300host_poke(uint16 addr, uint8 value) { g_regs[addr] = value; }
void k6300host_set_status(uint8 s, uint8 status) { g_regs[K6300_SOCK_BASE(s & 7) + K6300_Sn_SR] = status; }
