#ifndef STANDIN_H
#define STANDIN_H

// The stand-in for the K6300 chip and the board support, shared by every
// build that runs the firmware without the real board: the host programs,
// the host tests, the fuzz targets and the Cortex-M3 test image. This header
// is its one control interface; the firmware never includes it.
//
// What it holds:
//  - the chip's register file (64 KB of one-byte registers) with the socket
//    command model: a command written to Sn_CR is taken at once (Sn_CR reads
//    0 again), Sn_SR is read-only and follows the commands, a one written to
//    Sn_IR clears that flag; every KCORE_READ / KCORE_WRITE is traced;
//  - the chip-level driver calls (Reset_K6300, QOR_SPI_Init, qorInit,
//    SetNetInfo, GetNetInfo), counted, with the network parameters held;
//  - the board counters: LED states and delays.
// Everything lives in fixed arrays; nothing is allocated.
//
// The TCP side of the chip (states, buffers, the driver's stream calls) is
// in the core too (standin_tcp.cpp, below); transports carry its bytes.
//
// The datagram seam. The four datagram operations of the driver (socket,
// getSn_RX_RSR, recvfrom, sendto) come from a transport, one per build,
// linked beside this core; a program picks its transport by linking it:
//  - standin_queue.cpp here: a scripted queue. Tests offer datagrams with
//    standin_offer and read what was sent back with standin_sent_at (agent
//    tests, fuzz targets, the Cortex-M3 checks);
//  - platform/host/chip/k6300_udp.cpp: real UDP sockets on the host;
//  - a serial-line bridge on the emulated board, carrying datagrams to a
//    host program.
// A transport's socket() calls standin_open_socket, which records the call
// and sets the socket's registers as the chip would; it returns the status
// the socket now reads, so the transport only adds its own channel. Each
// transport defines standin_transport_reset, which Reset_K6300 calls to drop
// whatever the transport holds (open channels, datagrams not yet read), and
// the two calls of the TCP seam (standin_transport_tcp, standin_transport_poll,
// below); its getSn_RX_RSR hands a TCP socket to standin_tcp_rx_rsr.

#include <stddef.h>
#include <stdint.h>

#include "k6300.h"

// ---- registers ----------------------------------------------------------

// Accesses kept in the trace; a build may set its own (the Cortex-M3 image
// keeps fewer).
#ifndef STANDIN_TRACE_MAX
#define STANDIN_TRACE_MAX 65536
#endif

// One register access as the firmware made it.
struct StandinRegAccess {
  bool write;
  uint16 addr;
  uint8 value;
};

// Clears every register, the trace, every disconnect script, the status-read
// counts, the socket-call record and the command hook; sockets read closed.
void standin_reset_registers(void);
// KCORE_READ / KCORE_WRITE accesses since the last reset or clear, oldest
// first. All are counted; the first STANDIN_TRACE_MAX are kept, later ones
// read as a zero access.
size_t standin_trace_count(void);
StandinRegAccess standin_trace_at(size_t i);
void standin_trace_clear(void);

// Direct access for tests and transports; not traced, no command model.
uint8 standin_peek(uint16 addr);
void standin_poke(uint16 addr, uint8 value);
// Sets the status socket s reads and ends a disconnect script's current run.
void standin_set_status(uint8 s, uint8 status);

// How the chip answers a disconnect command on socket s. By default the
// socket reads closed (0x00) at once. With a script, after each disconnect
// getSn_SR reads statuses[0], then statuses[1], and so on, one per call; the
// last one stays. {SOCK_ESTABLISHED} holds the connection open,
// {SOCK_FIN_WAIT} keeps the socket from ever reaching closed. A close or open
// command, standin_set_status or a reset ends the current run; the script
// itself stays for later disconnects until n is 0 or a reset. At most
// STANDIN_SCRIPT_MAX statuses are taken.
#define STANDIN_SCRIPT_MAX 16
void standin_script_disconnect(uint8 s, const uint8 *statuses, size_t n);
// getSn_SR calls for socket s since the last reset.
size_t standin_status_reads(uint8 s);

// Called after the chip has taken each command written to a socket's command
// register through KCORE_WRITE (the register already reads 0 again); the
// open of standin_open_socket is not written there. nullptr removes it.
typedef void (*StandinCommandHook)(uint8 s, uint8 command);
void standin_set_command_hook(StandinCommandHook hook);

// ---- socket opening (called by a transport's socket()) -------------------

// Records the call, writes the mode (protocol in the low 4 bits, flag's high
// bits above) and the source port, clears the interrupt flags and gives the
// open command. Returns the status the socket reads now: SOCK_UDP, SOCK_INIT
// (TCP) or SOCK_CLOSED (no known protocol). s is taken modulo 8.
uint8 standin_open_socket(uint8 s, uint8 protocol, uint16 port, uint8 flag);

struct StandinSocketCall {
  uint8 s, protocol, flag;
  uint16 port;
};
// socket() calls since the last register reset, and the last one's arguments.
size_t standin_socket_calls(void);
StandinSocketCall standin_last_socket_call(void);

// Defined by the transport; Reset_K6300 calls it.
void standin_transport_reset(void);

// Gives socket s the command as a write to its Sn_CR would (the register
// model, the TCP model, the transport's events), untraced and without the
// command hook: the driver's own calls (listen, send, recv, disconnect).
void standin_command(uint8 s, uint8 command);

// ---- TCP stream sockets (standin_tcp.cpp) ----------------------------------
//
// The chip's TCP side, once for every transport: the socket states
// (SOCK_INIT -> SOCK_LISTEN -> SOCK_ESTABLISHED -> SOCK_CLOSE_WAIT or
// SOCK_CLOSED), a receive and a send buffer of STANDIN_TCP_BUF_SIZE octets
// per socket, and the driver's stream calls of k6300.h (listen, send, recv,
// disconnect, getSn_TX_FSR, and getSn_RX_RSR through the transport). A
// transport carries the bytes between these buffers and its clients; it
// speaks to the model only through the calls below and the two it defines.
//
// Flow control: a transport delivers no more than standin_tcp_room; the
// board's send waits for (or, with getSn_TX_FSR, is told of) the room the
// transport frees with standin_tcp_take.

#ifndef STANDIN_TCP_BUF_SIZE
#define STANDIN_TCP_BUF_SIZE 2048
#endif

// What the board did, told to the transport (standin_transport_tcp). The
// model has already changed the socket's state, except where said.
#define STANDIN_TCP_LISTEN 1  // s now waits for a client on its source port (Sn_PORT0/1)
#define STANDIN_TCP_SEND 2    // new octets wait in s's send buffer: standin_tcp_outgoing
// The board closes the connection in order. Told before the model empties
// the buffers: take every outgoing octet during the call (standin_tcp_outgoing),
// send it, then end the client's connection after it. The socket reads
// SOCK_CLOSED (or its disconnect script) once the call returns.
#define STANDIN_TCP_DISCONNECT 3
// The board closed the socket at once, opened it again, or stopped listening
// on it: reset the client's connection (or stop waiting for one on s). The
// buffers are already empty.
#define STANDIN_TCP_ABORT 4
#define STANDIN_TCP_READ 5  // the board read: standin_tcp_room grew

// Defined by the transport. standin_transport_tcp is told each event above;
// standin_transport_poll(s) is called whenever the board asks about a TCP
// socket (getSn_SR, getSn_RX_RSR, getSn_TX_FSR, a send waiting for room), so
// a transport without a thread of its own moves its bytes then. Neither may
// call the board-side driver operations.
void standin_transport_tcp(uint8 s, uint8 event);
void standin_transport_poll(uint8 s);

// Transport side: a client connected to socket s with its address and port:
// SOCK_LISTEN -> SOCK_ESTABLISHED, Sn_IR_CON set. false (nothing changes)
// when s is not listening.
bool standin_tcp_connect(uint8 s, const uint8 addr[4], uint16 port);
// The client's address and port while s has one (ESTABLISHED, CLOSE_WAIT).
bool standin_tcp_peer(uint8 s, uint8 addr[4], uint16 *port);
// Room left in s's receive buffer; 0 when s has no connection or the client
// has closed its side.
uint16 standin_tcp_room(uint8 s);
// The client sent len octets: at most standin_tcp_room of them are taken
// into the receive buffer (Sn_IR_RECV set); returns how many.
uint16 standin_tcp_deliver(uint8 s, const uint8 *data, uint16 len);
// The client closed its side (SOCK_ESTABLISHED -> SOCK_CLOSE_WAIT; what it
// sent stays readable) or reset the connection (-> SOCK_CLOSED, both buffers
// emptied). Sn_IR_DISCON set either way. Ignored without a connection.
void standin_tcp_client_closed(uint8 s);
void standin_tcp_client_reset(uint8 s);
// The octets the board sent on s that the transport has not taken, oldest
// first: *data points at them (valid until the next call into the model).
uint16 standin_tcp_outgoing(uint8 s, const uint8 **data);
// The transport took the first n outgoing octets: their room is free again.
void standin_tcp_take(uint8 s, uint16 n);
// Used by a transport's getSn_RX_RSR: true when s is in TCP mode, with the
// octets waiting to be read in *size (after standin_transport_poll(s)).
bool standin_tcp_rx_rsr(uint8 s, uint16 *size);
// Counts every change the model has seen (a command, a client's connect,
// data either way, a close); a transport that sleeps while nothing moves
// compares two readings.
uint32 standin_tcp_activity(void);

// ---- chip-level calls ----------------------------------------------------

// Network parameters. Without an override the chip reads back exactly what
// SetNetInfo last gave it (all zero after Reset_K6300). An override makes
// GetNetInfo answer something else, as a chip would whose write did not take
// effect; it survives Reset_K6300 and SetNetInfo. Pass null to clear.
void standin_override_netinfo(const qor_NetInfo *info);
void standin_override_ip(const uint8 *ip4);

// What the firmware did with the chip since the program started (or since
// standin_reset_chip_calls): call counts and the record last passed to
// SetNetInfo.
struct StandinChipCalls {
  uint32 resets;     // Reset_K6300
  uint32 spi_inits;  // QOR_SPI_Init
  uint32 inits;      // qorInit
  uint32 sets;       // SetNetInfo
  uint32 gets;       // GetNetInfo
  qor_NetInfo last_set;
};
StandinChipCalls standin_chip_calls(void);
void standin_reset_chip_calls(void);

// ---- the scripted queue transport (standin_queue.cpp) ---------------------

// Datagrams waiting, over all sockets, and sends kept.
#ifndef STANDIN_QUEUE_MAX
#define STANDIN_QUEUE_MAX 8
#endif
#ifndef STANDIN_SENT_MAX
#define STANDIN_SENT_MAX 4
#endif
// Octets of one sent datagram kept; an answer of the agent is at most 1025.
#define STANDIN_SENT_BYTES 1536

// Queues one datagram for socket s behind those already waiting; the octets
// are not copied and must stay in place until it has been received. Returns
// false (nothing queued) when STANDIN_QUEUE_MAX are waiting.
bool standin_offer(uint8 s, const uint8 *data, uint16 len, const uint8 addr[4], uint16 port);
// Datagrams waiting for socket s.
size_t standin_pending(uint8 s);

struct StandinSent {
  uint8 s;
  uint16 len;  // as passed to sendto; at most STANDIN_SENT_BYTES octets kept
  uint8 data[STANDIN_SENT_BYTES];
  uint8 addr[4];
  uint16 port;
};
// sendto calls since the last clear; the first STANDIN_SENT_MAX are kept
// (standin_sent_at gives null beyond them).
size_t standin_sent_count(void);
const StandinSent *standin_sent_at(size_t i);
const StandinSent *standin_last_sent(void);  // null when none is kept
void standin_sent_clear(void);

struct StandinReceiveLimits {
  uint16 last;     // the limit the last recvfrom call was given
  uint16 largest;  // the largest one since the last clear
};
StandinReceiveLimits standin_receive_limits(void);
// Empties the queue and the sent record and zeroes the receive limits.
void standin_queue_clear(void);
// TCP over the scripted transport: the test is the client. event is told
// each standin_transport_tcp, poll each standin_transport_poll (a blocked
// send spins on it: the hook must make room or drop the connection).
// nullptr removes a hook; standin_queue_clear leaves them.
typedef void (*StandinQueueTcpEvent)(uint8 s, uint8 event);
typedef void (*StandinQueueTcpPoll)(uint8 s);
void standin_queue_set_tcp_hooks(StandinQueueTcpEvent event, StandinQueueTcpPoll poll);

// ---- board counters --------------------------------------------------------

// Called by the board-support stand-ins of each platform.
void standin_board_led(int n, int on);
void standin_board_delay(int ms);

// Last state given to LED 3 / LED 4 (0 off, 1 on) and how often each was set.
int standin_led(int n);
uint32 standin_led_writes(int n);
// Delay_ms calls since the last reset, and the milliseconds asked for in all.
uint32 standin_delay_calls(void);
uint64_t standin_delay_total_ms(void);
void standin_board_reset(void);

#endif
