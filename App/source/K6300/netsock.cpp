// BSD-style socket layer over the K6300's hardware sockets. The layer keeps no
// state: qor_socket sets a socket's protocol mode, qor_bind its source port,
// qor_close disconnects and closes it, all through the socket registers. The
// other calls are placeholders that report success.

#include <stdio.h>
#include <string.h>

#include "board.h"
#include "k6300.h"
#include "netsock.h"

static_assert(sizeof(struct sockaddr) == 16, "sockaddr is 16 bytes");
static_assert(sizeof(struct sockaddr_in) == 16, "sockaddr_in is 16 bytes");
static_assert(offsetof(struct sockaddr_in, sin_port) == 2, "sin_port follows the family byte");
static_assert(offsetof(struct sockaddr_in, sin_addr) == 4, "sin_addr follows the port");
static_assert(offsetof(struct sockaddr_in, sin_zero) == 8, "sin_zero fills the record");
static_assert(sizeof(struct in_addr) == 4 && sizeof(struct ip_addr) == 4, "addresses are 4 bytes");

// qor_socket always hands out this hardware socket.
#define NETSOCK_SOCKET 1

// Socket registers wrap modulo 0x10000, so any s gives an address.
static uint16 sockReg(int s, unsigned offset) { return Sn_REG(s, offset); }

// Gives socket s a command and waits until the chip has taken it.
static void sockCommand(int s, uint8 command) {
  KCORE_WRITE(sockReg(s, Sn_CR), command);
  while (KCORE_READ(sockReg(s, Sn_CR)) != 0) {
  }
}

void qor_socket_init(void) {}

uint16 qor_htons(uint16 n) { return (uint16)((n << 8) | (n >> 8)); }

uint16 qor_ntohs(uint16 n) { return qor_htons(n); }

uint32 qor_htonl(uint32 n) { return (n << 24) | ((n << 8) & 0x00FF0000u) | ((n >> 8) & 0x0000FF00u) | (n >> 24); }

uint32 qor_ntohl(uint32 n) { return qor_htonl(n); }

int qor_socket(int domain, int type, int protocol) {
  const int s = NETSOCK_SOCKET;
  (void)protocol;

  if (domain != QOR_AF_INET) {
    printf("qor_socket : invalid domain (%d)", domain);
    printf("\r\n");
    return -1;
  }

  qor_close(s);

  switch (type) {
    case QOR_SOCK_STREAM: KCORE_WRITE(sockReg(s, Sn_MR), Sn_MR_TCP); break;
    case QOR_SOCK_DGRAM: KCORE_WRITE(sockReg(s, Sn_MR), Sn_MR_UDP); break;
    default:
      printf("qor_socket : invalid type (%d)", type);
      printf("\r\n");
      return -1;
  }
  return s;
}

int qor_bind(int s, const struct sockaddr *name, uint32 namelen) {
  // The record may be a sockaddr_in seen as a sockaddr: read it as bytes.
  const uint8 *raw = (const uint8 *)name;
  uint16 netPort;
  uint16 port;

  if (namelen != sizeof(struct sockaddr_in)) return -1;
  if (raw[offsetof(struct sockaddr, sa_family)] != QOR_AF_INET) return -1;

  // sin_addr is not used: a socket always has the chip's own address.
  memcpy(&netPort, raw + offsetof(struct sockaddr_in, sin_port), sizeof netPort);
  port = qor_ntohs(netPort);

  KCORE_WRITE(sockReg(s, Sn_PORT0), (uint8)(port >> 8));
  KCORE_WRITE(sockReg(s, Sn_PORT1), (uint8)(port & 0xFF));
  return 0;
}

int qor_close(int s) {
  if ((KCORE_READ(sockReg(s, Sn_MR)) & 0x0F) == Sn_MR_TCP) {
    sockCommand(s, Sn_CR_DISCON);
    // The peer keeps the connection: leave the socket as it is.
    if (getSn_SR((uint8)s) == SOCK_ESTABLISHED) return 1;
    // Give the disconnect up to 300 ms, then close regardless.
    for (int wait = 0; wait < 3; wait++) {
      if (getSn_SR((uint8)s) == SOCK_CLOSED) break;
      Delay_ms(100);
    }
  }
  sockCommand(s, Sn_CR_CLOSE);
  KCORE_WRITE(sockReg(s, Sn_IR), 0xFF);
  return 0;
}

int qor_accept(int, struct sockaddr *, uint32 *) { return 0; }

int qor_connect(int, const struct sockaddr *, uint32) { return 0; }

int qor_listen(int, int) { return 0; }

int qor_recvfrom(int, void *, size_t, int, struct sockaddr *, uint32 *) { return 0; }

int qor_recv(int, void *, size_t, int) { return 0; }

int qor_send(int, const void *, size_t, int) { return 0; }

int qor_sendto(int, const void *, size_t, int, const struct sockaddr *, uint32) { return 0; }

int qor_select(int, struct fd_set *, struct fd_set *, struct fd_set *, struct timeval *) { return 0; }

int qor_shutdown(int, int) { return 0; }

int qor_getpeername(int, struct sockaddr *, uint32 *) { return 0; }

int qor_getsockname(int, struct sockaddr *, uint32 *) { return 0; }

int qor_getsockopt(int, int, int, void *, uint32 *) { return 0; }

int qor_setsockopt(int, int, int, const void *, uint32) { return 0; }

int qor_ioctl(int, long, void *) { return 0; }

// Each trace line is one print, followed by a second one for the line end.
static void traceLine(const char *text) {
  printf("%s", text);
  printf("\r\n");
}

int PelkaTCPServer(void) {
  struct sockaddr_in stSockAddr;
  int SocketFD;
  int ConnectFD;

  SocketFD = qor_socket(QOR_AF_INET, QOR_SOCK_STREAM, QOR_IPPROTO_TCP);
  traceLine("XXX : 100");
  if (SocketFD == -1) {
    traceLine("XXX : 101");
    return -1;
  }

  memset(&stSockAddr, 0, sizeof stSockAddr);
  stSockAddr.sin_family = QOR_AF_INET;
  stSockAddr.sin_port = qor_htons(1100);
  stSockAddr.sin_addr.s_addr = 0;  // any address
  traceLine("XXX : 102");

  if (qor_bind(SocketFD, (const struct sockaddr *)&stSockAddr, sizeof stSockAddr) == -1) {
    traceLine("XXX : 103");
    qor_close(SocketFD);
    return -1;
  }
  traceLine("XXX : 104");

  if (qor_listen(SocketFD, 10) == -1) {
    traceLine("XXX : 105");
    qor_close(SocketFD);
    return -1;
  }

  for (;;) {
    ConnectFD = qor_accept(SocketFD, NULL, NULL);
    if (ConnectFD < 0) {
      traceLine("XXX : 106");
      qor_close(SocketFD);
      return -1;
    }
    qor_shutdown(ConnectFD, QOR_SHUT_RDWR);
    qor_close(ConnectFD);
  }
}
