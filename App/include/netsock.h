#ifndef NETSOCK_H
#define NETSOCK_H

// BSD-style socket layer over the K6300's hardware sockets. A descriptor is
// the hardware socket number (0 to 7), -1 means failure. The functions carry
// the BSD names behind the prefix qor_, so they never meet the names of a
// host's own socket library.
//
// This header declares its own sockaddr, in_addr, fd_set and timeval: a unit
// that includes it must not also include the system headers that define
// those names (<sys/socket.h>, <netinet/in.h>, <sys/select.h>, <sys/time.h>,
// and on a hosted C library <stdlib.h>, which pulls in <sys/select.h>).

#include <stddef.h>

#include "Types.h"

// Address family and socket types understood by the layer.
#define QOR_AF_INET 2
#define QOR_SOCK_STREAM 1
#define QOR_SOCK_DGRAM 2
#define QOR_IPPROTO_TCP 6
#define QOR_SHUT_RDWR 2

// Generic socket address, 16 bytes.
struct sockaddr {
  uint8 sa_len;
  uint8 sa_family;
  char sa_data[14];
};

struct in_addr {
  uint32 s_addr;
};

// Internet socket address, 16 bytes; sin_port and sin_addr in network order.
struct sockaddr_in {
  uint8 sin_len;
  uint8 sin_family;
  uint16 sin_port;
  struct in_addr sin_addr;
  char sin_zero[8];
};

struct ip_addr {
  uint32 addr;
};

// Only ever passed by pointer to qor_select.
struct fd_set {};
struct timeval {};

void qor_socket_init(void);

uint16 qor_htons(uint16 n);
uint16 qor_ntohs(uint16 n);
uint32 qor_htonl(uint32 n);
uint32 qor_ntohl(uint32 n);

// Sets hardware socket 1 to stream (type 1, TCP) or datagram (type 2, UDP)
// mode after closing it; the protocol is ignored. Returns 1, or -1.
int qor_socket(int domain, int type, int protocol);
// Writes the port of an Internet address record (namelen 16, family 2) to
// socket s's source-port registers. Returns 0, or -1.
int qor_bind(int s, const struct sockaddr *name, uint32 namelen);
// Disconnects a TCP socket, then closes socket s and clears its interrupt
// flags. Returns 0 once closed, 1 when the peer keeps the connection.
int qor_close(int s);

// Placeholders: each returns 0 at once and touches nothing.
int qor_accept(int s, struct sockaddr *addr, uint32 *addrlen);
int qor_connect(int s, const struct sockaddr *name, uint32 namelen);
int qor_listen(int s, int backlog);
int qor_recvfrom(int s, void *mem, size_t len, int flags, struct sockaddr *from, uint32 *fromlen);
int qor_recv(int s, void *mem, size_t len, int flags);
int qor_send(int s, const void *data, size_t size, int flags);
int qor_sendto(int s, const void *data, size_t size, int flags, const struct sockaddr *to, uint32 tolen);
int qor_select(int maxfdp1, struct fd_set *readset, struct fd_set *writeset, struct fd_set *exceptset,
               struct timeval *timeout);
int qor_shutdown(int s, int how);
int qor_getpeername(int s, struct sockaddr *name, uint32 *namelen);
int qor_getsockname(int s, struct sockaddr *name, uint32 *namelen);
int qor_getsockopt(int s, int level, int optname, void *optval, uint32 *optlen);
int qor_setsockopt(int s, int level, int optname, const void *optval, uint32 optlen);
int qor_ioctl(int s, long cmd, void *argp);

// Sample TCP server on port 1100: socket, bind, listen, then accept, shut
// down and close for ever, tracing each step on the console. Returns -1 when
// a step fails.
int PelkaTCPServer(void);

#endif
