// The host's datagram transport for the chip stand-in (platform/standin): each
// hardware UDP socket is a real, nonblocking host UDP socket (settings and
// descriptors: k6300_host_net.h).
//
// This file holds exactly the chip's socket, getSn_RX_RSR, recvfrom and
// sendto (the stream side is k6300_tcp.cpp); a test links the stand-in's scripted queue in their place.
// The chip's functions share their names with POSIX ones; the POSIX calls
// here are always written ::socket / ::recvfrom / ::sendto with
// their own (longer) argument lists, which picks the POSIX function.
//
// The hot path: getSn_RX_RSR takes the datagrams waiting on the host socket,
// up to kBatch of them in one system call, into the socket's own receive
// queue (the chip's receive buffer, so to speak) and reports the size of the
// first; recvfrom copies the first out of there; sendto sends. While more
// received datagrams wait in the queue, a short datagram given to sendto is
// held (copied) and goes out with the others in one system call as soon as
// the queue is empty, kBatch are held, a longer one is sent, or
// getSn_RX_RSR finds nothing left to hand out; so the firmware never waits
// for a datagram with one of its own still held, and under load a request
// costs a fraction of a system call where a bare UDP echo loop makes two.
// The queue of a socket is allocated at its first UDP open and kept; its
// pages are only touched as datagrams fill them.

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host_program.h"
#include "k6300_host_net.h"
#include "standin.h"

namespace {

// Datagrams taken off a host socket and not yet read by the firmware, oldest
// first.
const unsigned kBatch = 16;
struct Datagram {
  uint16 size;  // a UDP payload is at most 65507 octets
  struct sockaddr_in from;
  uint8 data[65536];
};
// A datagram given to sendto and not yet sent.
const unsigned kHeldMax = 2048;  // longer ones are sent at once
struct Outgoing {
  struct sockaddr_in to;
  uint16 size;
  uint8 data[kHeldMax];
};
struct Queue {
  unsigned head, count;
  Datagram slot[kBatch];
  struct mmsghdr msgs[kBatch];
  struct iovec iov[kBatch];
  unsigned held;
  Outgoing out[kBatch];
  struct mmsghdr out_msgs[kBatch];
  struct iovec out_iov[kBatch];
};

Queue *g_queue[8];
bool g_idle_wait = true;

Queue *queue_of(uint8 s) {
  if (!g_queue[s]) {
    Queue *q = new Queue;  // left uninitialised: the data pages stay untouched
    q->head = q->count = q->held = 0;
    for (unsigned i = 0; i < kBatch; i++) {
      q->iov[i].iov_base = q->slot[i].data;
      q->iov[i].iov_len = sizeof q->slot[i].data;
      struct msghdr &h = q->msgs[i].msg_hdr;
      memset(&h, 0, sizeof h);
      h.msg_name = &q->slot[i].from;
      h.msg_iov = &q->iov[i];
      h.msg_iovlen = 1;
      struct msghdr &o = q->out_msgs[i].msg_hdr;
      memset(&o, 0, sizeof o);
      o.msg_name = &q->out[i].to;
      o.msg_namelen = sizeof q->out[i].to;
      o.msg_iov = &q->out_iov[i];
      o.msg_iovlen = 1;
      q->out_iov[i].iov_base = q->out[i].data;
    }
    g_queue[s] = q;
  }
  return g_queue[s];
}

// Sends the held datagrams, oldest first. A datagram the host refuses (no
// buffer space, say) is dropped, as the chip's result of sendto is not read.
void send_held(int fd, Queue *q) {
  unsigned done = 0;
  while (done < q->held) {
    const int n = ::sendmmsg(fd, q->out_msgs + done, q->held - done, 0);
    if (n < 0 && errno == EINTR) continue;
    done += n > 0 ? (unsigned)n : 1;  // skip the one that failed
  }
  q->held = 0;
}

// Moves the datagrams queued on the host socket into an empty queue. Returns
// false when none is queued. An empty datagram is taken and dropped: the agent
// reads a size below 1 as nothing pending and would never consume it.
bool take(int fd, Queue *q) {
  for (unsigned i = 0; i < kBatch; i++) q->msgs[i].msg_hdr.msg_namelen = sizeof q->slot[i].from;
  const int n = ::recvmmsg(fd, q->msgs, kBatch, MSG_DONTWAIT, nullptr);
  q->head = q->count = 0;
  for (int i = 0; i < n; i++) {
    if (q->msgs[i].msg_len == 0) continue;
    Datagram &d = q->slot[q->count];
    if (&d != &q->slot[i]) {  // close the gap an empty datagram left
      d.from = q->slot[i].from;
      memcpy(d.data, q->slot[i].data, q->msgs[i].msg_len);
    }
    d.size = (uint16)q->msgs[i].msg_len;
    q->count++;
  }
  return q->count > 0;
}

// A host UDP socket bound to the bind address and the given host port. A port
// that is taken, or any other failure, ends the program: a board whose socket
// cannot listen would sit deaf with no sign of why.
int open_udp(uint8 s, uint16 hw_port) {
  const unsigned host_port = (unsigned)hw_port + k6300host_port_offset();
  struct sockaddr_in local;
  memset(&local, 0, sizeof local);
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = k6300host_bind_addr();
  char where[INET_ADDRSTRLEN + 8];
  inet_ntop(AF_INET, &local.sin_addr, where, INET_ADDRSTRLEN);
  if (host_port > 65535)
    hostprog_fail(HOSTPROG_EXIT_USAGE, "socket %u: port %u + K6300_PORT_OFFSET %u passes 65535", s, hw_port,
                  k6300host_port_offset());
  local.sin_port = htons((uint16)host_port);
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, (const struct sockaddr *)&local, sizeof local) != 0)
    hostprog_fail(HOSTPROG_EXIT_FAILURE, "socket %u: cannot listen on UDP %s:%u (port %u): %s", s, where, host_port,
                  hw_port, strerror(errno));
  if (const K6300ListenHook hook = k6300host_listen_hook()) hook(s, hw_port, local.sin_addr.s_addr, (uint16)host_port);
  return fd;
}

}  // namespace

uint8 socket(uint8 s, uint8 protocol, uint16 port, uint8 flag) {
  if (s >= 8) return 0;
  k6300host_set_socket_fd(s, -1);  // opening again closes what the socket had
  if (g_queue[s]) g_queue[s]->count = g_queue[s]->held = 0;
  // The registers follow the open as the chip's would; only a UDP socket gets
  // a host socket here: TCP sockets get theirs when they listen (k6300_tcp.cpp).
  const uint8 status = standin_open_socket(s, protocol, port, flag);
  if (status == SOCK_UDP) k6300host_set_socket_fd(s, open_udp(s, port));
  return status == SOCK_CLOSED ? 0 : 1;
}

uint16 getSn_RX_RSR(uint8 s) {
  uint16 stream;
  if (standin_tcp_rx_rsr(s, &stream)) return stream;
  const int fd = k6300host_socket_fd(s);
  if (fd < 0) return 0;
  Queue *q = queue_of(s);
  if (q->count) return q->slot[q->head].size;
  if (q->held) send_held(fd, q);
  if (take(fd, q)) return q->slot[q->head].size;
  // Nothing queued. Show the console first, which stays fully buffered while
  // requests keep coming. Then, unless tests asked not to, sleep until a
  // datagram arrives: a firmware that polls again can see nothing new before
  // that. The board's tick (SIGALRM) is held during the sleep so it costs no
  // wake-ups; it is taken as the sleep ends and catches up on every tick
  // missed before the firmware runs again. Another signal ends the sleep
  // early; that reads as nothing pending.
  fflush(stdout);
  if (!g_idle_wait) return 0;
  static sigset_t hold;  // the firmware's mask (it never changes it) and the tick
  static bool hold_known;
  if (!hold_known) {
    pthread_sigmask(SIG_BLOCK, nullptr, &hold);
    sigaddset(&hold, SIGALRM);
    hold_known = true;
  }
  struct pollfd p = {fd, POLLIN, 0};
  if (ppoll(&p, 1, nullptr, &hold) <= 0) return 0;
  return take(fd, q) ? q->slot[q->head].size : 0;
}

void k6300host_set_idle_wait(bool wait) { g_idle_wait = wait; }

uint16 recvfrom(uint8 s, uint8 *buf, uint16 len, uint8 *addr, uint16 *port) {
  const int fd = k6300host_socket_fd(s);
  if (fd < 0) return 0;
  Queue *q = queue_of(s);
  if (!q->count && !take(fd, q)) return 0;
  // A datagram longer than len is cut to len octets; its rest is discarded.
  const Datagram &d = q->slot[q->head];
  const uint16 n = d.size < len ? d.size : len;
  memcpy(buf, d.data, n);
  memcpy(addr, &d.from.sin_addr.s_addr, 4);
  *port = ntohs(d.from.sin_port);
  q->head++;
  q->count--;
  return n;
}

uint16 sendto(uint8 s, const uint8 *buf, uint16 len, uint8 *addr, uint16 port) {
  const int fd = k6300host_socket_fd(s);
  if (fd < 0) return 0;
  struct sockaddr_in to;
  memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  memcpy(&to.sin_addr.s_addr, addr, 4);
  to.sin_port = htons(port);  // destinations are real ports: no offset
  Queue *q = queue_of(s);
  if (len <= kHeldMax && (q->count > 0 || q->held > 0)) {
    Outgoing &o = q->out[q->held];
    o.to = to;
    o.size = len;
    memcpy(o.data, buf, len);
    q->out_iov[q->held].iov_len = len;
    q->held++;
    if (q->count == 0 || q->held == kBatch) send_held(fd, q);
    return len;
  }
  if (q->held) send_held(fd, q);
  const ssize_t n = ::sendto(fd, buf, len, 0, (const struct sockaddr *)&to, sizeof to);
  return n == (ssize_t)len ? len : 0;
}
