// The bridge's side of the emulated board's TCP streams (tcp_relay.h).

#include "tcp_relay.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

const uint8_t kNoAddr[4] = {0, 0, 0, 0};

uint64_t now_ms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000u + (uint64_t)t.tv_nsec / 1000000u;
}

// Must be asked right after the failed call, while errno is still its own. An interrupted call
// counts as well: it is simply tried again on a later pass of work().
bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

uint16_t get16(const uint8_t *p) { return (uint16_t)((p[0] << 8) | p[1]); }

}  // namespace

TcpRelay::TcpRelay(uint32_t bind_addr, unsigned port_offset, std::function<void(const uint8_t *, size_t)> send_frame,
                   std::function<void(const std::string &)> note, std::function<void(const std::string &)> warn)
    : bind_addr_(bind_addr),
      port_offset_(port_offset),
      send_frame_(std::move(send_frame)),
      note_(std::move(note)),
      warn_(std::move(warn)) {}

TcpRelay::~TcpRelay() {
  reset();
  for (Lingering &l : lingering_) close(l.fd);
}

// Puts the socket number in front of extra, so n may be at most LINK_PAYLOAD_MAX - 1. extra may be
// null when n is 0, which is why the copy is skipped then.
void TcpRelay::send(uint8_t kind, uint8_t s, const uint8_t addr[4], uint16_t port, const uint8_t *extra, size_t n) {
  uint8_t payload[LINK_PAYLOAD_MAX];
  uint8_t frame[LINK_FRAME_MAX];
  payload[0] = s;
  if (n) memcpy(payload + 1, extra, n);
  send_frame_(frame, link_encode(kind, addr, port, payload, (uint16_t)(1 + n), frame));
}

unsigned TcpRelay::host_port(uint16_t hw_port) const {
  for (const Listener &l : listeners_)
    if (l.hw_port == hw_port) return l.host_port;
  return 0;
}

// Safe to repeat for the same port: an open listener is kept, and a port that failed is neither
// retried nor warned about again until reset() clears the list.
void TcpRelay::listen_on(uint16_t hw_port) {
  if (host_port(hw_port)) return;
  for (uint16_t p : refused_ports_)
    if (p == hw_port) return;
  // Kept wider than 16 bits so that the sum cannot wrap: port 65000 with an offset of 1000 gives
  // 66000, which is refused below rather than opened as 464.
  const unsigned port = (unsigned)hw_port + port_offset_;
  struct sockaddr_in local;
  memset(&local, 0, sizeof local);
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = bind_addr_;
  local.sin_port = htons((uint16_t)port);
  char where[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &local.sin_addr, where, sizeof where);
  const int fd = port > 65535 ? -1 : ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int one = 1;
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (fd < 0 || ::bind(fd, (const struct sockaddr *)&local, sizeof local) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    // Taken before close(), which could overwrite errno.
    const std::string why = port > 65535 ? "it passes 65535" : strerror(errno);
    if (fd >= 0) close(fd);
    refused_ports_.push_back(hw_port);
    warn_("cannot listen on tcp " + std::string(where) + ":" + std::to_string(port) + " (the board's port " +
          std::to_string(hw_port) + "): " + why);
    return;
  }
  listeners_.push_back(Listener{hw_port, fd, port});
  note_("listening on tcp " + std::string(where) + ":" + std::to_string(port) + " (the board's port " +
        std::to_string(hw_port) + ")");
}

// Zero linger time makes close() drop unsent data and send a reset instead of an orderly end.
// wait_[s] is not touched, so a caller that wants the wait ended must clear it itself.
void TcpRelay::abort(uint8_t s) {
  Conn &c = conn_[s];
  if (c.fd >= 0) {
    const struct linger now = {1, 0};
    setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    close(c.fd);
  }
  c = Conn{};
}

// Frees the board's socket at once while the connection lives on in lingering_ with its unsent
// octets. The end of the stream is signalled now only if nothing is left to send; otherwise
// serve_lingering() does it after the last octet.
void TcpRelay::close_in_order(uint8_t s) {
  Conn &c = conn_[s];
  if (c.fd < 0) return;
  if (c.to_client.empty()) shutdown(c.fd, SHUT_WR);
  lingering_.push_back(Lingering{c.fd, std::move(c.to_client), now_ms() + kLingerMs});
  c = Conn{};
}

void TcpRelay::take(const LinkFrame &f) {
  if (f.len < 1 || f.payload[0] > 7) return;
  const uint8_t s = f.payload[0];
  Conn &c = conn_[s];
  switch (f.kind) {
    case LINK_KIND_TCP_LISTEN:
      if (f.len < 4) return;
      // The same wait said again (after an offer of the rings): it goes on,
      // with the client it may already have.
      if (f.payload[3] == wait_[s].seq && f.port == wait_[s].hw_port && (wait_[s].waiting || c.fd >= 0)) return;
      abort(s);  // listening again: whatever s had is over
      wait_[s].waiting = true;
      wait_[s].hw_port = f.port;
      wait_[s].window = get16(f.payload + 1);
      wait_[s].seq = f.payload[3];
      listen_on(f.port);
      return;
    case LINK_KIND_TCP_DATA:
      // Only queued here; serve() writes it out and later returns the credit for it.
      if (c.fd >= 0) c.to_client.insert(c.to_client.end(), f.payload + 1, f.payload + f.len);
      return;
    case LINK_KIND_TCP_CREDIT:
      if (c.fd >= 0 && f.len >= 3) c.board_room += get16(f.payload + 1);
      return;
    case LINK_KIND_TCP_CLOSE: close_in_order(s); return;
    case LINK_KIND_TCP_RESET:
      wait_[s].waiting = false;
      abort(s);
      return;
    default: return;
  }
}

// Lingering connections are left to finish, so the destructor closes those itself.
void TcpRelay::reset() {
  for (uint8_t s = 0; s < 8; s++) {
    abort(s);
    wait_[s] = Wait{};
  }
  for (Listener &l : listeners_) close(l.fd);
  listeners_.clear();
  refused_ports_.clear();
}

void TcpRelay::accept_clients(Listener &l) {
  for (uint8_t s = 0; s < 8; s++) {
    // Several sockets may wait on one port, and each takes one client per pass. A failed accept
    // ends the loop, since the others would ask the same listener.
    if (!wait_[s].waiting || wait_[s].hw_port != l.hw_port) continue;
    struct sockaddr_in from;
    socklen_t len = sizeof from;
    const int fd = ::accept4(l.fd, (struct sockaddr *)&from, &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    abort(s);
    conn_[s].fd = fd;
    conn_[s].board_room = wait_[s].window;
    wait_[s].waiting = false;
    // The window goes high octet first, followed by the sequence number of the wait this client
    // answers.
    const uint8_t extra[3] = {(uint8_t)(kBoardWindow >> 8), (uint8_t)kBoardWindow, wait_[s].seq};
    uint8_t addr[4];
    memcpy(addr, &from.sin_addr.s_addr, 4);
    send(LINK_KIND_TCP_CONNECT, s, addr, ntohs(from.sin_port), extra, sizeof extra);
  }
}

void TcpRelay::serve(uint8_t s) {
  Conn &c = conn_[s];
  if (c.fd < 0) return;
  while (!c.to_client.empty()) {
    const ssize_t n = ::send(c.fd, c.to_client.data(), c.to_client.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (would_block()) break;
      send(LINK_KIND_TCP_RESET, s, kNoAddr, 0, nullptr, 0);
      abort(s);
      return;
    }
    c.to_client.erase(c.to_client.begin(), c.to_client.begin() + n);
    // Credit is owed only for octets the kernel has accepted, so a slow client holds back the
    // credit the board gets.
    c.taken += (uint32_t)n;
  }
  while (c.taken > 0) {
    // The credit field has 16 bits, so a larger sum goes out in pieces: 70000 becomes 65535 and
    // 4465.
    const uint16_t n = c.taken > 0xFFFF ? 0xFFFF : (uint16_t)c.taken;
    const uint8_t extra[2] = {(uint8_t)(n >> 8), (uint8_t)n};
    send(LINK_KIND_TCP_CREDIT, s, kNoAddr, 0, extra, 2);
    c.taken -= n;
  }
  // With the board's window used up nothing is read, but a client that has
  // closed or reset is still told at once.
  if (!c.client_done && c.board_room == 0) {
    // Peeking leaves the octet in the kernel, so it can still be read and forwarded when the board
    // grants room.
    uint8_t octet;
    const ssize_t n = ::recv(c.fd, &octet, 1, MSG_PEEK | MSG_DONTWAIT);
    c.unread = n > 0;  // octets wait behind the window: nothing to learn until the board's credit
    if (n == 0) {
      c.client_done = true;
      send(LINK_KIND_TCP_CLOSE, s, kNoAddr, 0, nullptr, 0);
    } else if (n < 0 && !would_block()) {
      send(LINK_KIND_TCP_RESET, s, kNoAddr, 0, nullptr, 0);
      abort(s);
      return;
    }
  }
  while (!c.client_done && c.board_room > 0) {
    uint8_t data[LINK_TCP_DATA_MAX];
    // Never reads more than the board has room for, so the subtraction below cannot go under zero.
    const size_t want = c.board_room < sizeof data ? c.board_room : sizeof data;
    const ssize_t n = ::recv(c.fd, data, want, MSG_DONTWAIT);
    if (n > 0) {
      send(LINK_KIND_TCP_DATA, s, kNoAddr, 0, data, (size_t)n);
      c.board_room -= (uint32_t)n;
    } else if (n == 0) {
      c.client_done = true;  // half closed: the board may still send
      send(LINK_KIND_TCP_CLOSE, s, kNoAddr, 0, nullptr, 0);
    } else {
      if (would_block()) break;
      send(LINK_KIND_TCP_RESET, s, kNoAddr, 0, nullptr, 0);
      abort(s);
      return;
    }
  }
}

void TcpRelay::serve_lingering() {
  const uint64_t now = now_ms();
  for (size_t i = 0; i < lingering_.size();) {
    Lingering &l = lingering_[i];
    bool done = now >= l.deadline_ms;
    if (!done && !l.rest.empty()) {
      const ssize_t n = ::send(l.fd, l.rest.data(), l.rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        l.rest.erase(l.rest.begin(), l.rest.begin() + n);
        if (l.rest.empty()) shutdown(l.fd, SHUT_WR);
      } else if (n < 0 && !would_block()) {
        done = true;
      }
    }
    if (!done) {
      // What the client still sends is read and thrown away, because closing a socket with unread
      // input makes the kernel send a reset, which can cost the client data it has not read yet.
      uint8_t drain[4096];
      const ssize_t n = ::recv(l.fd, drain, sizeof drain, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && !would_block())) done = true;
    }
    if (done) {
      close(l.fd);
      // The last entry fills the gap and i stays put, so the moved entry is served in this same
      // pass.
      lingering_[i] = std::move(lingering_.back());
      lingering_.pop_back();
    } else {
      i++;
    }
  }
}

// Asks only for events that work() can act on. A listener nobody waits on, or a client with octets
// stuck behind a used-up window, is left out, as poll() would otherwise return at once again and
// again.
void TcpRelay::poll_fds(std::vector<struct pollfd> *fds) const {
  for (const Listener &l : listeners_)
    for (uint8_t s = 0; s < 8; s++)
      if (wait_[s].waiting && wait_[s].hw_port == l.hw_port) {
        fds->push_back({l.fd, POLLIN, 0});
        break;
      }
  for (const Conn &c : conn_) {
    if (c.fd < 0) continue;
    short events = 0;
    if (!c.client_done && c.board_room > 0) events |= POLLIN;
    if (!c.client_done && c.board_room == 0 && !c.unread) events |= POLLRDHUP;
    if (!c.to_client.empty()) events |= POLLOUT;
    if (events) fds->push_back({c.fd, events, 0});
  }
  for (const Lingering &l : lingering_) fds->push_back({l.fd, (short)(POLLIN | (l.rest.empty() ? 0 : POLLOUT)), 0});
}

void TcpRelay::work() {
  // Accepting comes first, so a new client is already served in the same pass.
  for (Listener &l : listeners_) accept_clients(l);
  for (uint8_t s = 0; s < 8; s++) serve(s);
  serve_lingering();
}
