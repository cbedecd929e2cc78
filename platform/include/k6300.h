#ifndef K6300_H
#define K6300_H

// Driver interface of the K6300 network chip: TCP/UDP/IP in hardware behind
// eight sockets (0 to 7), reached over SPI. The firmware reaches the chip only
// through these operations. On the board they come from the chip's driver; on
// the host and in the test images, the stand-in under platform/standin
// takes its place.
//
// socket, recvfrom and sendto carry the driver's names. They have C++ linkage
// and other parameter lists than the POSIX functions of the same names, so the
// two never clash at link time and a call picks its function by its arguments.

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
#define SOCK_INIT 0x13
#define SOCK_ESTABLISHED 0x17
#define SOCK_FIN_WAIT 0x18  // a TCP disconnect under way: neither connected nor closed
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
#define Sn_CR_DISCON 0x08
#define Sn_CR_CLOSE 0x10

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

#endif
