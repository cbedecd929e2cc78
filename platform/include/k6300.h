#ifndef K6300_H
#define K6300_H

// Driver interface of the K6300 network chip: TCP/UDP/IP in hardware behind
// eight sockets (0 to 7), reached over SPI. The firmware reaches the chip only
// through these operations. On the board they come from the chip's driver; on
// the host and in the test images, the stand-in under platform/standin
// takes its place.
//
// socket, recvfrom, sendto, listen, send and recv carry the driver's names.
// They have C++ linkage and other parameter lists than the POSIX functions of
// the same names (listen takes one argument, send and recv three), so the two
// never clash at link time and a call picks its function by its arguments.
// The driver's close is left out: close(int) of POSIX would take a call with
// a plain int; a socket is closed with the Sn_CR_CLOSE command instead.

#include "Types.h"

// Network parameters handed to the chip; addresses first octet first. 23 bytes.
typedef struct {
  uint8 Mac[6];
  uint8 IP[4];
  uint8 Subnet[4];
  uint8 Gateway[4];
  uint8 DNSServerIP[4];
  uint8 DHCPEnable;
} qor_NetInfo;

// Socket modes (low 4 bits of the mode register).
#define Sn_MR_TCP 0x01
#define Sn_MR_UDP 0x02

// Socket status values read by getSn_SR.
#define SOCK_CLOSED 0x00
#define SOCK_INIT 0x13         // TCP mode, opened, neither listening nor connected
#define SOCK_LISTEN 0x14       // TCP, waiting for a client
#define SOCK_ESTABLISHED 0x17  // TCP, connected
#define SOCK_FIN_WAIT 0x18     // a TCP disconnect under way: neither connected nor closed
#define SOCK_CLOSE_WAIT 0x1C   // TCP, the client has closed its side; what it sent can still be read
#define SOCK_UDP 0x22

// Socket registers, one byte each, reached with KCORE_READ / KCORE_WRITE.
// Socket s's block starts at Sn_BASE + Sn_SIZE * s; addresses wrap modulo
// 0x10000.
#define Sn_BASE 0x4000u
#define Sn_SIZE 0x100u
#define Sn_REG(s, offset) ((uint16)(Sn_BASE + Sn_SIZE * (unsigned)(s) + (offset)))
#define Sn_MR 0     // mode: protocol in the low 4 bits (Sn_MR_TCP, Sn_MR_UDP)
#define Sn_CR 1     // command; reads 0 again once the chip has taken it
#define Sn_IR 2     // interrupt flags; writing a one clears that flag
#define Sn_SR 3     // status, read-only (also read by getSn_SR)
#define Sn_PORT0 4  // source port, high byte
#define Sn_PORT1 5  // source port, low byte

// Commands written to Sn_CR.
#define Sn_CR_OPEN 0x01
#define Sn_CR_LISTEN 0x02  // TCP: SOCK_INIT -> SOCK_LISTEN
#define Sn_CR_DISCON 0x08  // TCP: send what is left, then close the connection
#define Sn_CR_CLOSE 0x10   // close at once; a TCP connection is reset
#define Sn_CR_SEND 0x20    // TCP: send what was written into the send buffer
#define Sn_CR_RECV 0x40    // TCP: what recv took frees its room in the receive buffer

// Interrupt flags in Sn_IR; the chip sets them, a one written clears one.
#define Sn_IR_CON 0x01      // a client connected
#define Sn_IR_DISCON 0x02   // the client closed or reset the connection
#define Sn_IR_RECV 0x04     // data arrived
#define Sn_IR_SEND_OK 0x10  // a send was taken

void Reset_K6300(void);
void QOR_SPI_Init(void);
void qorInit(void);
void SetNetInfo(qor_NetInfo *pNetInfo);
void GetNetInfo(qor_NetInfo *pNetInfo);

uint8 KCORE_READ(uint16 addr);
void KCORE_WRITE(uint16 addr, uint8 data);
uint8 getSn_SR(uint8 s);

// Opens socket s in the given mode on a local port; the result is 1 once open.
uint8 socket(uint8 s, uint8 protocol, uint16 port, uint8 flag);
// Octets of the datagram waiting on socket s; 0 when none.
uint16 getSn_RX_RSR(uint8 s);
// Copies one datagram's payload (at most len octets) into buf and fills in the
// sender's 4-octet address and port; returns the number of octets copied.
uint16 recvfrom(uint8 s, uint8 *buf, uint16 len, uint8 *addr, uint16 *port);
// Sends len octets of buf as one datagram to addr:port; returns len once sent.
uint16 sendto(uint8 s, const uint8 *buf, uint16 len, uint8 *addr, uint16 port);

// ---- TCP stream sockets ----
// A stream socket: socket(s, Sn_MR_TCP, port, 0) leaves it in SOCK_INIT;
// listen makes it wait for one client (SOCK_LISTEN); the client's connection
// makes it SOCK_ESTABLISHED. Each socket has a receive and a send buffer of
// fixed size inside the chip: a client cannot send more than the receive
// buffer has room for until the firmware reads, and send takes no more than
// the free room of the send buffer. Several sockets may listen on one port;
// each takes one client.

// SOCK_INIT -> SOCK_LISTEN. Returns 1, or 0 (nothing done) when the socket is
// not in SOCK_INIT.
uint8 listen(uint8 s);
// Octets received and not yet read on a TCP socket (the same call as for a
// datagram socket, above): getSn_RX_RSR.
// Free room in the send buffer of socket s, in octets.
uint16 getSn_TX_FSR(uint8 s);
// Copies len octets of buf into the send buffer and sends them (Sn_CR_SEND).
// At most the buffer's size is taken; when less room is free, waits for it
// while the connection is up. Returns the octets taken, 0 when the socket is
// not connected (or the connection went away while waiting). A caller that
// must never wait sends no more than getSn_TX_FSR.
uint16 send(uint8 s, const uint8 *buf, uint16 len);
// Copies at most len of the received octets into buf and frees their room
// (Sn_CR_RECV); returns the octets copied, 0 when none wait.
uint16 recv(uint8 s, uint8 *buf, uint16 len);
// Closes the connection in order (Sn_CR_DISCON): what is in the send buffer
// still goes out, then the client is told the board is done.
void disconnect(uint8 s);

#endif
