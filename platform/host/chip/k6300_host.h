#ifndef K6300_HOST_H
#define K6300_HOST_H

// Host-only controls of the simulated K6300, for host programs and tests.
// The firmware never includes this header.

#include <stddef.h>

#include "k6300.h"

// Socket register block: socket n lies at 0x4000 + 0x100 * n.
#define K6300_SOCK_BASE(n) ((uint16)(0x4000 + 0x100 * (n)))
#define K6300_Sn_MR 0     // mode
#define K6300_Sn_CR 1     // command
#define K6300_Sn_IR 2     // interrupt flags
#define K6300_Sn_SR 3     // status (read by getSn_SR)
#define K6300_Sn_PORT0 4  // source port, high byte
#define K6300_Sn_PORT1 5  // source port, low byte

#define K6300_CMD_OPEN 0x01
#define K6300_CMD_DISCON 0x08
#define K6300_CMD_CLOSE 0x10

// One register access as the firmware made it.
struct K6300RegAccess {
  bool write;
  uint16 addr;
  uint8 value;
};

// Clears every register and the access trace; sockets read closed.
void k6300host_reset_registers(void);
// The register accesses made through KCORE_READ / KCORE_WRITE since the last
// reset, oldest first.
size_t k6300host_trace_count(void);
K6300RegAccess k6300host_trace_at(size_t i);
void k6300host_clear_trace(void);

// Direct access for tests and the rest of the host layer; not traced.
uint8 k6300host_peek(uint16 addr);
void k6300host_poke(uint16 addr, uint8 value);
void k6300host_set_status(uint8 s, uint8 status);

#endif
