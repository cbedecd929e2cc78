// The host's stream transport for the chip stand-in's TCP model
// (platform/standin/standin_tcp.cpp): real, nonblocking TCP sockets on the
// host carry the bytes between the model's socket buffers and the clients.
//
// Hardware TCP port P listens on host port P + K6300_PORT_OFFSET at
// K6300_BIND, as a UDP port does. One host listening socket serves every
// hardware socket listening on that port; it is opened at the first listen
// and kept until the chip is reset, so a client that comes while every
// hardware socket is busy waits in the host's backlog until one listens
// again (the chip itself would refuse it).
//
// The model calls standin_transport_poll whenever the firmware asks about a
// TCP socket, and the bytes move then, as many as the buffers and the host
// take, in the board's own thread. After many polls in a row in which nothing
// moved, one ppoll sleeps until a client does something (at most kSleepMs),
// with the board's tick held, so a waiting server leaves the processor alone.
//
// What the board sends is taken out of the chip's send buffer at every poll
// into a host-side buffer of the connection (up to kHeldBytes), as the chip
// hands octets to the wire, and goes to the host's socket in one system call
// once the board stops adding to it, that buffer is full, or the board
// closes: a page leaves in one or two sends, not one per chip buffer, and
// the client is woken once for it. The chip's buffer still fills, and the
// board waits, when the client does not read: the host buffer and the
// host's socket are full then.
//
// A connection the board closes in order is handed, with the outgoing
// octets not sent yet (for most answers all of them), to a thread of its
// own, the closer, as the chip finishes a connection while the processor
// goes on: the closer sends them, shuts the connection down for writing and
// keeps it, reading and dropping whatever the client still sends, until the
// client closes it or kLingerMs pass: closing at once while the client's
// octets are unread would reset the connection and could lose the end of
// the answer on the client's side. The closer touches no part of the model
// and holds every signal, so the board's thread alone runs the firmware and
// its tick.

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "host_program.h"
#include "k6300_host_net.h"
#include "standin.h"

namespace {

struct Listener {
  uint16 hw_port;
  int fd;
  uint8 skip;  // polls of its listening sockets before it is asked for a client again
};

struct Lingering {
  int fd;
  std::vector<uint8> rest;  // outgoing octets the host has not taken yet
  uint64_t deadline_ms;
  bool shut;  // all sent, and shut down for writing
};

// Polls without progress before a sleep: few while the board waits with
// nothing going on, many once something moved, since then the next client
// is likely to act within microseconds and a sleep would make it wait for
// the board to be woken and scheduled again.
const unsigned kQuietPolls = 64;
const unsigned kBusyPolls = 4096;
const int kSleepMs = 20;
const uint64_t kLingerMs = 2000;

// Octets taken from a socket's send buffer that the host's socket has not
// taken yet: data[head, data.size()).
struct Held {
  std::vector<uint8> data;
  size_t head;
  size_t size() const { return data.size() - head; }
};

// Octets held per connection: the largest send loopback takes as one
// packet. Sending waits while the board adds to them and less than one
// more chip buffer fits.
const size_t kHeldBytes = 65536 - STANDIN_TCP_BUF_SIZE;

std::vector<Listener> g_listeners;
// Clients taken since a listening host socket last had none: from 2 on,
// clients are waiting for the board, which is then busy.
uint8 g_taken_in_row;
int g_conn[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
Held g_held[8];
// Polls of each socket to pass before the host is asked again for data,
// after it last had none: a firmware polls far more often than clients act,
// and each ask is a system call. A sleep clears them. The same after the
// host's socket did not take all of the held octets, and for a listening
// host socket that had no client (Listener::skip).
const uint8 kSkipPolls = 64;
uint8 g_skip[8];
uint8 g_send_skip[8];
K6300ListenHook g_stream_hook;

uint32 g_seen_activity;
unsigned g_quiet;
unsigned g_quiet_limit = kQuietPolls;
bool g_moved;  // the host's side moved octets the model does not count

uint64_t now_ms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000u + (uint64_t)t.tv_nsec / 1000000u;
}

uint16 source_port(uint8 s) {
  return (uint16)(standin_peek(Sn_REG(s, Sn_PORT0)) << 8 | standin_peek(Sn_REG(s, Sn_PORT1)));
}

Listener *listener_for(uint16 hw_port) {
  for (Listener &l : g_listeners)
    if (l.hw_port == hw_port) return &l;
  return nullptr;
}

// A host socket listening for hardware port hw_port; a port that is taken, or
// any other failure, ends the program like a UDP socket that cannot bind.
void open_listener(uint8 s, uint16 hw_port) {
  if (listener_for(hw_port)) return;
  const unsigned host_port = (unsigned)hw_port + k6300host_port_offset();
  struct sockaddr_in local;
  memset(&local, 0, sizeof local);
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = k6300host_bind_addr();
  char where[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &local.sin_addr, where, sizeof where);
  if (host_port > 65535)
    hostprog_fail(HOSTPROG_EXIT_USAGE, "socket %u: port %u + K6300_PORT_OFFSET %u passes 65535", s, hw_port,
                  k6300host_port_offset());
  local.sin_port = htons((uint16)host_port);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int one = 1;
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Octets go out as the board hands them over; the clients' sockets take
  // this from the listening one.
  if (fd >= 0) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (fd < 0 || ::bind(fd, (const struct sockaddr *)&local, sizeof local) != 0 || ::listen(fd, SOMAXCONN) != 0)
    hostprog_fail(HOSTPROG_EXIT_FAILURE, "socket %u: cannot listen on TCP %s:%u (port %u): %s", s, where, host_port,
                  hw_port, strerror(errno));
  g_listeners.push_back(Listener{hw_port, fd, 0});
  if (g_stream_hook) g_stream_hook(s, hw_port, local.sin_addr.s_addr, (uint16)host_port);
}

void set_conn(uint8 s, int fd) {
  if (g_conn[s] >= 0) close(g_conn[s]);
  g_conn[s] = fd;
  g_held[s].data.clear();
  g_held[s].head = 0;
  g_skip[s] = 0;
  g_send_skip[s] = 0;
}

// Ends the client's connection at once with a reset.
void abort_conn(uint8 s) {
  if (g_conn[s] < 0) return;
  const struct linger now = {1, 0};
  setsockopt(g_conn[s], SOL_SOCKET, SO_LINGER, &now, sizeof now);
  set_conn(s, -1);
}

// Takes the board's outgoing octets into the held ones, as far as they fit;
// true when there were new ones.
bool take_out(uint8 s) {
  Held &h = g_held[s];
  const uint8 *data;
  const uint16 n = standin_tcp_outgoing(s, &data);
  if (n == 0) return false;
  if (h.head > 0 && h.data.size() + n > kHeldBytes) {  // move the rest to the front
    h.data.erase(h.data.begin(), h.data.begin() + (ptrdiff_t)h.head);
    h.head = 0;
  }
  const size_t fit = kHeldBytes > h.data.size() ? kHeldBytes - h.data.size() : 0;
  const uint16 take = (uint16)(n < fit ? n : fit);
  if (take == 0) return false;
  if (h.data.capacity() == 0) h.data.reserve(kHeldBytes);
  h.data.insert(h.data.end(), data, data + take);
  standin_tcp_take(s, take);
  return true;
}

// Hands the held octets to the host's socket once the board has stopped
// adding to them or they are nearly full, so that a board sending a chip
// buffer at a time costs one system call per answer (or per kHeldBytes),
// not one per buffer.
void flush(uint8 s) {
  Held &h = g_held[s];
  const bool more = take_out(s);
  if (h.size() == 0) return;
  if ((more && h.data.size() + STANDIN_TCP_BUF_SIZE <= kHeldBytes) || g_send_skip[s] > 0) {
    if (!more && g_send_skip[s] > 0) g_send_skip[s]--;
    return;
  }
  const ssize_t sent = ::send(g_conn[s], h.data.data() + h.head, h.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent > 0) {
    h.head += (size_t)sent;
    if (h.size() == 0) {
      h.data.clear();
      h.head = 0;
    }
    g_moved = true;
    if (h.size() > 0) g_send_skip[s] = kSkipPolls;  // the host's socket is full for now
  } else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    standin_tcp_client_reset(s);
    set_conn(s, -1);
  } else {
    g_send_skip[s] = kSkipPolls;
  }
  take_out(s);  // room freed above takes more of the board's octets
}

// Reads what the client sent, as far as the receive buffer has room; false
// when the host had nothing more (or there is no room to take it): it had
// none, or fewer octets than there was room for.
bool take_in(uint8 s) {
  const uint16 room = standin_tcp_room(s);
  if (room == 0 || g_conn[s] < 0) return false;
  uint8 buf[STANDIN_TCP_BUF_SIZE];
  const ssize_t got = ::recv(g_conn[s], buf, room, MSG_DONTWAIT);
  if (got > 0) {
    standin_tcp_deliver(s, buf, (uint16)got);
    return got == room;
  } else if (got == 0) {
    standin_tcp_client_closed(s);
  } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    standin_tcp_client_reset(s);
    set_conn(s, -1);
  } else {
    return false;
  }
  return true;
}

// Hands a waiting client, if the host has one, to s, listening on l's port;
// true when one was taken. Every socket listening on the port asks the
// same host socket, so one that had none waits kSkipPolls of their polls.
bool accept_client(uint8 s, Listener *l) {
  if (l->skip > 0) {
    l->skip--;
    return false;
  }
  struct sockaddr_in from;
  socklen_t len = sizeof from;
  const int fd = ::accept4(l->fd, (struct sockaddr *)&from, &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    l->skip = kSkipPolls;
    g_taken_in_row = 0;
    return false;
  }
  if (g_taken_in_row < 255) g_taken_in_row++;
  uint8 addr[4];
  memcpy(addr, &from.sin_addr.s_addr, 4);
  set_conn(s, fd);
  if (!standin_tcp_connect(s, addr, ntohs(from.sin_port))) set_conn(s, -1);
  return true;
}

// ---- the closer ------------------------------------------------------------

// What the board's thread and the closer share. Made once and never freed,
// so that a program ending while the closer waits destroys nothing under it.
struct Closer {
  std::mutex lock;
  std::vector<Lingering> handed;  // handed over, not yet taken by the closer
  bool stop = false;              // under lock: close everything and end
  int wake = -1;                  // eventfd: the closer waits on it
  std::atomic<bool> waiting{false};
  bool running = false;  // the board's thread's: the closer has been started
  pid_t owner = 0;       // by this process (a forked child has no closer)
  unsigned unwoken = 0;  // the board's thread's: finished ones handed over since the last wake
  pthread_t thread;
};

// Connections handed over all sent and shut down only wait for their
// clients' end: the closer is woken for them once per this many, so that
// the board's thread does not pay a wake-up for each.
const unsigned kFinishedPerWake = 32;

Closer &closer() {
  static Closer *c = new Closer;
  return *c;
}

// Sends what is left of l's octets and then the end, which leaves in their
// last segment; true when the connection is finished with (an error).
bool send_rest(Lingering &l) {
  if (l.shut) return false;
  if (!l.rest.empty()) {
    const ssize_t sent = ::send(l.fd, l.rest.data(), l.rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT | MSG_MORE);
    if (sent < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
    l.rest.erase(l.rest.begin(), l.rest.begin() + sent);
  }
  if (l.rest.empty()) {
    shutdown(l.fd, SHUT_WR);
    l.shut = true;
  }
  return false;
}

void *closer_main(void *) {
  Closer &c = closer();
  std::vector<Lingering> mine;
  std::vector<struct pollfd> fds;
  for (;;) {
    size_t first_new = mine.size();
    bool stop;
    {
      std::lock_guard<std::mutex> hold(c.lock);
      for (Lingering &l : c.handed) mine.push_back(std::move(l));
      c.handed.clear();
      stop = c.stop;
    }
    if (stop) break;
    uint64_t now = now_ms();
    for (size_t i = first_new; i < mine.size(); i++)
      if (send_rest(mine[i])) mine[i].deadline_ms = now;
    fds.clear();
    fds.push_back({c.wake, POLLIN, 0});
    uint64_t next = UINT64_MAX;
    for (const Lingering &l : mine) {
      fds.push_back({l.fd, (short)(POLLIN | (l.shut ? 0 : POLLOUT)), 0});
      if (l.deadline_ms < next) next = l.deadline_ms;
    }
    int timeout = -1;
    if (next != UINT64_MAX) timeout = next <= now ? 0 : (int)(next - now);
    // The board writes the eventfd only while the closer says it waits; one
    // handed over before that was said is seen here.
    c.waiting.store(true);
    bool more;
    {
      std::lock_guard<std::mutex> hold(c.lock);
      more = !c.handed.empty() || c.stop;
    }
    if (more) timeout = 0;
    const int ready = ::poll(fds.data(), fds.size(), timeout);
    c.waiting.store(false);
    if (ready < 0) continue;
    if (fds[0].revents & POLLIN) {
      eventfd_t ignored;
      eventfd_read(c.wake, &ignored);
    }
    now = now_ms();
    // From the last, so that one moved into a closed one's place was served.
    for (size_t i = mine.size(); i-- > 0;) {
      Lingering &l = mine[i];
      const short got = fds[i + 1].revents;
      bool done = now >= l.deadline_ms || (got & POLLNVAL);
      if (!done && (got & (POLLOUT | POLLERR | POLLHUP))) done = send_rest(l);
      if (!done && (got & (POLLIN | POLLERR | POLLHUP))) {
        uint8 drain[512];
        const ssize_t n = ::recv(l.fd, drain, sizeof drain, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) done = true;
      }
      if (done) {
        close(l.fd);
        mine[i] = std::move(mine.back());
        mine.pop_back();
      }
    }
  }
  // What the host takes now still goes out after the close.
  for (Lingering &l : mine) {
    send_rest(l);
    close(l.fd);
  }
  return nullptr;
}

void stop_closer();

// Hands a connection the board closed to the closer, starting it first if
// need be; without a closer (no thread to be had) the connection closes at
// once.
void hand_over(Lingering &&l) {
  Closer &c = closer();
  if (!c.running) {
    if (c.wake < 0) c.wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);  // the closer takes no signal
    c.stop = false;
    c.running = c.wake >= 0 && pthread_create(&c.thread, nullptr, closer_main, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    static bool at_exit;  // a program that ends sends what the closer holds first
    if (c.running && !at_exit) at_exit = atexit(stop_closer) == 0;
    c.owner = getpid();
    if (!c.running) {  // what the host takes now goes out, then the end
      send_rest(l);
      close(l.fd);
      return;
    }
  }
  const bool urgent = !l.shut;
  {
    std::lock_guard<std::mutex> hold(c.lock);
    c.handed.push_back(std::move(l));
  }
  if (!urgent && ++c.unwoken < kFinishedPerWake) return;
  c.unwoken = 0;
  if (c.waiting.exchange(false)) eventfd_write(c.wake, 1);
}

// Wakes the closer for the finished connections handed over without a
// wake, so that they do not wait for the next one while the board sleeps.
void nudge_closer() {
  Closer &c = closer();
  if (c.unwoken == 0) return;
  c.unwoken = 0;
  if (c.waiting.exchange(false)) eventfd_write(c.wake, 1);
}

// Closes every connection the closer holds, after one more try to send
// what is left of each, and ends it.
void stop_closer() {
  Closer &c = closer();
  if (!c.running) return;
  if (c.owner != getpid()) {  // a forked child: the closer stayed in the parent
    c.running = false;
    return;
  }
  {
    std::lock_guard<std::mutex> hold(c.lock);
    c.stop = true;
  }
  eventfd_write(c.wake, 1);
  pthread_join(c.thread, nullptr);
  for (Lingering &l : c.handed) {
    send_rest(l);
    close(l.fd);
  }
  c.handed.clear();
  c.running = false;
}

// The board closes in order: what it sent goes out before the end. While
// clients wait for the board, the closer sends it, beside the board's
// thread; otherwise that thread has nothing else to do, and sends it at
// once rather than make the client wait for the closer to be woken.
void close_in_order(uint8 s) {
  if (g_conn[s] < 0) return;
  Held &h = g_held[s];
  Lingering l{g_conn[s], {}, now_ms() + kLingerMs, false};
  l.rest.swap(h.data);  // the held octets move, not copied
  l.rest.erase(l.rest.begin(), l.rest.begin() + (ptrdiff_t)h.head);
  h.head = 0;
  const uint8 *data;
  const uint16 n = standin_tcp_outgoing(s, &data);
  l.rest.insert(l.rest.end(), data, data + n);
  g_conn[s] = -1;  // now the closer's
  if (g_taken_in_row < 2) {
    if (send_rest(l)) {
      close(l.fd);
      return;
    }
    if (l.shut) h.data.swap(l.rest);  // emptied: the next answer reuses its room
  }
  hand_over(std::move(l));
}

// Nothing has moved for a while: wait until a client does something.
void sleep_until_busy() {
  std::vector<struct pollfd> fds;
  for (const Listener &l : g_listeners) {
    bool wanted = false;  // a client waiting with no socket to take it would wake us at once
    for (uint8 s = 0; s < 8; s++)
      if (standin_peek(Sn_REG(s, Sn_SR)) == SOCK_LISTEN && source_port(s) == l.hw_port) wanted = true;
    if (wanted) fds.push_back({l.fd, POLLIN, 0});
  }
  for (uint8 s = 0; s < 8; s++) {
    if (g_conn[s] < 0) continue;
    const uint8 *data;
    short events = 0;
    if (standin_tcp_room(s)) events |= POLLIN;
    if (g_held[s].size() || standin_tcp_outgoing(s, &data)) events |= POLLOUT;
    if (events) fds.push_back({g_conn[s], events, 0});
  }
  nudge_closer();
  fflush(stdout);  // the console shows while the board waits
  static sigset_t hold;
  static bool hold_known;
  if (!hold_known) {
    pthread_sigmask(SIG_BLOCK, nullptr, &hold);
    sigaddset(&hold, SIGALRM);
    hold_known = true;
  }
  const struct timespec wait = {0, kSleepMs * 1000000L};
  if (ppoll(fds.data(), fds.size(), &wait, &hold) == 0) g_quiet_limit = kQuietPolls;  // slept it out
}

}  // namespace

void standin_transport_poll(uint8 s) {
  s &= 7;
  const uint8 status = standin_peek(Sn_REG(s, Sn_SR));
  const bool ask = g_skip[s] == 0;
  if (!ask) g_skip[s]--;
  if (status == SOCK_LISTEN) {
    // A client's request has mostly come by the time it is taken.
    Listener *l = listener_for(source_port(s));
    if (l && accept_client(s, l) && !take_in(s)) g_skip[s] = kSkipPolls;
  } else if (g_conn[s] >= 0) {
    if (status == SOCK_ESTABLISHED || status == SOCK_CLOSE_WAIT) {
      flush(s);
      if (ask && !take_in(s)) g_skip[s] = kSkipPolls;
    } else {
      set_conn(s, -1);  // the model has let the connection go
    }
  }
  const uint32 activity = standin_tcp_activity();
  if (activity != g_seen_activity || g_moved) {
    g_seen_activity = activity;
    g_moved = false;
    g_quiet = 0;
    g_quiet_limit = kBusyPolls;
  } else if (++g_quiet >= g_quiet_limit) {
    g_quiet = 0;
    sleep_until_busy();
    memset(g_skip, 0, sizeof g_skip);
    memset(g_send_skip, 0, sizeof g_send_skip);
    for (Listener &l : g_listeners) l.skip = 0;
  }
}

void standin_transport_tcp(uint8 s, uint8 event) {
  s &= 7;
  switch (event) {
    case STANDIN_TCP_LISTEN: open_listener(s, source_port(s)); break;
    case STANDIN_TCP_DISCONNECT: close_in_order(s); break;
    case STANDIN_TCP_ABORT: abort_conn(s); break;
    default: break;  // sends and reads move at the next poll, several at once
  }
}

void k6300host_tcp_reset(void) {
  for (uint8 s = 0; s < 8; s++) abort_conn(s);
  stop_closer();
  for (Listener &l : g_listeners) close(l.fd);
  g_listeners.clear();
}

void k6300host_set_stream_listen_hook(K6300ListenHook hook) { g_stream_hook = hook; }
