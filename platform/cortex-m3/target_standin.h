#ifndef K6300_TARGET_STANDIN_H
#define K6300_TARGET_STANDIN_H

// Target stand-ins for the K6300 chip driver and the board support, for the
// checks of the target image: a register file with the socket commands acted
// on, datagrams fed to a socket and answers captured, LEDs and delays counted.

#include <stddef.h>

#include "k6300.h"

// ---- registers ----
// Socket register block: socket n lies at 0x4000 + 0x100 * n.
#define TGT_SOCK_BASE(n) ((uint16)(0x4000 + 0x100 * (n)))
#define TGT_Sn_MR 0
#define TGT_Sn_CR 1
#define TGT_Sn_IR 2
#define TGT_Sn_SR 3
#define TGT_Sn_PORT0 4
#define TGT_Sn_PORT1 5
#define TGT_CMD_OPEN 0x01
#define TGT_CMD_DISCON 0x08
#define TGT_CMD_CLOSE 0x10

struct TgtRegAccess {
  bool write;
  uint16 addr;
  uint8 value;
};

enum { TGT_TRACE_MAX = 512 };

// Clears the registers, the trace, the datagrams, the captured answers and
// every count; sockets read closed and a disconnect closes at once.
void tgt_chip_reset(void);
// KCORE_READ / KCORE_WRITE accesses since the last reset or clear, oldest
// first; the first TGT_TRACE_MAX are kept, tgt_trace_count counts them all.
size_t tgt_trace_count(void);
TgtRegAccess tgt_trace_at(size_t i);
void tgt_trace_clear(void);
uint8 tgt_peek(uint16 addr);
void tgt_poke(uint16 addr, uint8 value);
void tgt_set_status(uint8 s, uint8 status);
// The status socket s reads after each disconnect command: SOCK_CLOSED by
// default; SOCK_ESTABLISHED for a peer that keeps the connection, any other
// value for one that never lets go.
void tgt_after_disconnect(uint8 s, uint8 status);
size_t tgt_status_reads(uint8 s);

// ---- driver calls ----
struct TgtSocketCall {
  uint8 s, protocol, flag;
  uint16 port;
};
size_t tgt_socket_calls(void);
TgtSocketCall tgt_last_socket_call(void);

// ---- datagrams ----
// Makes one datagram pending on socket s (replacing any pending one); the
// octets must stay in place until it has been received.
void tgt_offer(uint8 s, const uint8 *data, uint16 len, const uint8 addr[4], uint16 port);
bool tgt_pending(uint8 s);
// The largest limit a recvfrom call was given since the last reset.
uint16 tgt_largest_receive_limit(void);

enum { TGT_SENT_MAX = 1536 };
struct TgtSent {
  uint8 s;
  uint8 data[TGT_SENT_MAX];
  uint16 len;  // as passed to sendto; at most TGT_SENT_MAX octets are kept
  uint8 addr[4];
  uint16 port;
};
// sendto calls since the last reset or clear, and the last one.
size_t tgt_sent_count(void);
const TgtSent *tgt_last_sent(void);
void tgt_sent_clear(void);

// ---- board ----
int tgt_led(int n);  // last state of LED 3 / LED 4
uint32 tgt_led_writes(int n);
uint32 tgt_delay_calls(void);
uint32 tgt_delay_total_ms(void);
void tgt_board_reset(void);

// ---- tick ----
// Runs a periodic exception (the core's SysTick, every period_cycles
// processor cycles) whose handler calls Timer2_ISR once per tick, as the
// board's TIM2 handler does. tgt_tick_stop stops it.
void tgt_tick_start(uint32 period_cycles);
void tgt_tick_stop(void);
uint32 tgt_tick_interrupts(void);

#endif
