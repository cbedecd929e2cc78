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

// Status of a TCP socket whose disconnect is under way (neither connected nor
// closed yet), for scripting a peer that is slow to let go.
#define K6300_SOCK_FIN_WAIT 0x18

// One register access as the firmware made it.
struct K6300RegAccess {
  bool write;
  uint16 addr;
  uint8 value;
};

// Clears every register and the access trace, removes every disconnect script
// and the command hook, zeroes the status-read counts; sockets read closed.
void k6300host_reset_registers(void);
// The register accesses made through KCORE_READ / KCORE_WRITE since the last
// reset, oldest first. The first K6300_TRACE_MAX accesses are kept, so a
// long-running program does not grow without end.
#define K6300_TRACE_MAX 65536
size_t k6300host_trace_count(void);
K6300RegAccess k6300host_trace_at(size_t i);
void k6300host_clear_trace(void);

// Direct access for tests and the rest of the host layer; not traced.
uint8 k6300host_peek(uint16 addr);
void k6300host_poke(uint16 addr, uint8 value);
void k6300host_set_status(uint8 s, uint8 status);

// How the chip answers a disconnect command on socket s. By default the
// socket reads closed (0x00) at once. With a script, after each disconnect
// getSn_SR reads statuses[0], then statuses[1], and so on, one per call; the
// last one stays. {SOCK_ESTABLISHED} holds the connection open,
// {K6300_SOCK_FIN_WAIT} keeps the socket from ever reaching closed. A close
// or open command, k6300host_set_status or a reset ends the current run; the
// script itself stays for later disconnects until n is 0 or a reset. At most
// K6300_SCRIPT_MAX statuses are taken.
#define K6300_SCRIPT_MAX 16
void k6300host_script_disconnect(uint8 s, const uint8 *statuses, size_t n);
// getSn_SR calls for socket s since the last reset.
size_t k6300host_status_reads(uint8 s);

// Called after the chip has taken each command written to a socket's command
// register (the register already reads 0 again). nullptr removes it.
typedef void (*K6300CommandHook)(uint8 s, uint8 command);
void k6300host_set_command_hook(K6300CommandHook hook);

#endif
