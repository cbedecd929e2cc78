// k6300-bridge: the emulated board's network. It relays between the serial
// link of the emulated board (a Unix socket that QEMU connects the board's
// second serial line to; framing in platform/link/serial_link.h) and a real
// UDP socket on K6300_BIND, port 161 + K6300_PORT_OFFSET, the address the
// host board's agent listens on.
//
// A datagram from a manager goes to the board with the manager's address and
// port. The board's answer carries them back, and the bridge sends it only
// to a manager with a request still waiting for it, sent in the last minute
// (the table of managers and its bound: platform/host/bridge/manager_table.h):
// the board can make it send nothing to any other address. LED events from
// the board are shown on standard error when K6300_TRACE_LEDS is set, as the
// host board shows them.
//
// The board's TCP sockets that listen are listened for on TCP, with the same
// address, port offset and rules as the UDP port (tcp_relay.h); their
// streams travel as frames too.
//
// Frames go over the serial line until the board takes the bridge's offer of
// the two ring files (PATH.down and PATH.up, serial_link.h), which carry them
// in blocks from then on. A new board connection, and a board that asks, get
// a new offer, with the rings emptied.

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host_program.h"
#include "host_settings.h"
#include "manager_table.h"
#include "serial_link.h"
#include "tcp_relay.h"

namespace {

const unsigned kAgentPort = 161;
// Octets waiting for the board at most.
const size_t kQueueMax = 256 * 1024;

const HostProgramInfo kProgram = {
    "k6300-bridge",
    "The network of the emulated board: relays SNMP traffic between a UDP socket\n"
    "and the board's serial link. It listens on the Unix socket PATH, where the\n"
    "emulator connects the board's second serial line, and on UDP port\n"
    K6300_TEXT(K6300_AGENT_PORT) " + K6300_PORT_OFFSET (" K6300_TEXT(K6300_HOST_DEFAULT_PORT) " by default) at K6300_BIND (127.0.0.1 by\n"
    "default), the host board's address, for managers. An answer of the board\n"
    "goes only to a manager whose request, sent in the last minute, waits for\n"
    "one; the table holds 256 managers, and while all of them wait a newcomer's\n"
    "request is not passed on. Once it listens, one line on standard error says\n"
    "where.",
    HOSTSETTING_BIT(HOSTSETTING_BIND) | HOSTSETTING_BIT(HOSTSETTING_PORT_OFFSET) |
        HOSTSETTING_BIT(HOSTSETTING_TRACE_LEDS),
    "scripts/run-board --emulated starts the bridge and the emulator together.",
    "--link PATH",
};

volatile sig_atomic_t g_stop;
void on_signal(int) { g_stop = 1; }

static_assert(MANAGER_SLOTS == 256, "the help names the bound of the table");
ManagerTable g_managers;

int64_t now_seconds() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec;
}

std::string where(uint32_t addr, uint16_t port) {
  char text[INET_ADDRSTRLEN];
  struct in_addr a;
  a.s_addr = addr;
  inet_ntop(AF_INET, &a, text, sizeof text);
  return std::string(text) + ":" + std::to_string(port);
}

int open_udp(std::string *bound) {
  const unsigned port = kAgentPort + hostsettings_port_offset();
  struct sockaddr_in local;
  memset(&local, 0, sizeof local);
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = hostsettings_bind();
  *bound = where(local.sin_addr.s_addr, (uint16_t)port);
  if (port > 65535)
    hostprog_fail(HOSTPROG_EXIT_USAGE, "port 161 + K6300_PORT_OFFSET %u passes 65535", hostsettings_port_offset());
  local.sin_port = htons((uint16_t)port);
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0 || bind(fd, (const struct sockaddr *)&local, sizeof local) != 0)
    hostprog_fail(HOSTPROG_EXIT_FAILURE, "cannot listen on udp %s: %s", bound->c_str(), strerror(errno));
  if (!hostsettings_is_loopback(local.sin_addr.s_addr)) hostsettings_warn_exposed(local.sin_addr.s_addr, port);
  return fd;
}

int open_link(const std::string &path) {
  struct sockaddr_un local;
  memset(&local, 0, sizeof local);
  local.sun_family = AF_UNIX;
  if (path.size() >= sizeof local.sun_path)
    hostprog_fail(HOSTPROG_EXIT_USAGE, "link path too long (%zu characters, at most %zu): %s", path.size(),
                  sizeof local.sun_path - 1, path.c_str());
  memcpy(local.sun_path, path.c_str(), path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0 || bind(fd, (const struct sockaddr *)&local, sizeof local) != 0 || listen(fd, 1) != 0)
    hostprog_fail(HOSTPROG_EXIT_FAILURE, "cannot listen on %s: %s", path.c_str(), strerror(errno));
  return fd;
}

// One ring file (serial_link.h), this end's counter kept here.
struct Ring {
  std::string path;
  int fd = -1;
  uint32_t mine = 0;  // the counter this end writes: "written" down, "taken" up

  bool counter(uint32_t at, uint32_t *value) const {
    uint8_t b[4];
    if (pread(fd, b, 4, at) != 4) return false;
    *value = link_get32(b);
    return true;
  }
  void set_counter(uint32_t at, uint32_t value) const {
    uint8_t b[4];
    link_put32(b, value);
    if (pwrite(fd, b, 4, at) != 4) hostprog_warning("cannot write %s: %s", path.c_str(), strerror(errno));
  }

  // A new ring file in place of any old one.
  bool create() {
    unlink(path.c_str());
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, LINK_RING_FILE_SIZE) != 0) {
      hostprog_warning("cannot make %s: %s; the link stays on the serial line", path.c_str(), strerror(errno));
      close_file();
      return false;
    }
    return true;
  }
  void close_file() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  void remove() {
    if (fd < 0) return;
    close_file();
    unlink(path.c_str());
  }

  // Writer: puts as much of data as there is room for; returns the octets put.
  size_t put(const uint8_t *data, size_t len) {
    uint32_t taken;
    if (fd < 0 || !counter(LINK_RING_TAKEN, &taken)) return 0;
    const uint32_t room = LINK_RING_SIZE - (mine - taken);
    const uint32_t n = len < room ? (uint32_t)len : room;
    if (n == 0) return 0;
    LinkRingRun runs[2];
    const int count = link_ring_runs(mine, n, runs);
    uint32_t done = 0;
    for (int i = 0; i < count; i++) {
      if (pwrite(fd, data + done, runs[i].len, runs[i].offset) != (ssize_t)runs[i].len) return 0;
      done += runs[i].len;
    }
    mine += n;
    set_counter(LINK_RING_WRITTEN, mine);
    return n;
  }

  // Reader: takes what the writer has put in; false when the ring is unusable.
  bool take(std::vector<uint8_t> *into) {
    uint32_t written;
    if (fd < 0 || !counter(LINK_RING_WRITTEN, &written)) return false;
    const uint32_t n = written - mine;
    if (n == 0) return true;
    if (n > LINK_RING_SIZE) return false;
    LinkRingRun runs[2];
    const int count = link_ring_runs(mine, n, runs);
    for (int i = 0; i < count; i++) {
      const size_t at = into->size();
      into->resize(at + runs[i].len);
      if (pread(fd, into->data() + at, runs[i].len, runs[i].offset) != (ssize_t)runs[i].len) return false;
    }
    mine += n;
    set_counter(LINK_RING_TAKEN, mine);
    return true;
  }
};

struct Bridge {
  int udp = -1;
  int listener = -1;
  int board = -1;            // the emulator's connection, or -1
  LinkDecoder rx;            // frames on the serial line
  LinkDecoder ring_rx;       // frames from the up ring
  std::vector<uint8_t> out;  // frames waiting for the board
  size_t out_sent = 0;
  std::vector<uint8_t> line;  // octets waiting for the serial line (the offer, doorbells)
  std::string link_path;
  Ring down, up;
  uint16_t generation = 0;  // of the last offer
  uint32_t session = 0, sessions = 0;
  bool rings = false;  // the board has taken the last offer
  bool trace_leds = false;
  unsigned long refused = 0;
  unsigned long crowded = 0;
  TcpRelay relay{hostsettings_bind(), hostsettings_port_offset(),
                 [this](const uint8_t *frame, size_t size) { out.insert(out.end(), frame, frame + size); },
                 [](const std::string &text) { hostprog_note("%s", text.c_str()); },
                 [](const std::string &text) { hostprog_warning("%s", text.c_str()); }};

  void drop_board() {
    relay.reset();
    if (board >= 0) close(board);
    board = -1;
    out.clear();
    out_sent = 0;
    line.clear();
    rings = false;
    link_decoder_init(&rx);
    link_decoder_init(&ring_rx);
  }

  void accept_board() {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    drop_board();  // a new emulator run replaces the old one
    board = fd;
    new_session();
    offer_rings();
  }

  // A connection of the board is a session with a number of its own, which
  // every offer carries: a board that sees a new one knows that the bridge
  // has none of its connections or waits.
  void new_session() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    session = (uint32_t)t.tv_nsec ^ (uint32_t)t.tv_sec << 20 ^ (uint32_t)getpid() << 8;
    session += ++sessions;
  }

  void make_rings() {
    if (link_path.size() > LINK_RING_PATH_MAX) {
      hostprog_warning("link path longer than %d characters: the link stays on the serial line", LINK_RING_PATH_MAX);
      return;
    }
    if (down.create() && !up.create()) down.remove();
  }

  // Empties the rings and offers them to the board on the line; until the
  // board takes them, frames go on the line.
  void offer_rings() {
    rings = false;
    if (down.fd < 0 || up.fd < 0) return;
    generation++;
    down.mine = up.mine = 0;
    down.set_counter(LINK_RING_WRITTEN, 0);
    up.set_counter(LINK_RING_TAKEN, 0);
    link_decoder_init(&ring_rx);
    uint8_t frame[LINK_FRAME_MAX];
    uint8_t id[4];
    link_put32(id, session);
    const size_t size = link_encode(LINK_KIND_HELLO, id, generation, (const uint8_t *)link_path.data(),
                                    (uint16_t)link_path.size(), frame);
    line.insert(line.end(), frame, frame + size);
  }

  void remove_rings() {
    down.remove();
    up.remove();
  }

  void from_managers() {
    uint8_t data[65536];
    for (int i = 0; i < 64; i++) {
      struct sockaddr_in from;
      socklen_t from_len = sizeof from;
      const ssize_t n = recvfrom(udp, data, sizeof data, 0, (struct sockaddr *)&from, &from_len);
      if (n < 0) return;
      // Empty datagrams and those the chip's buffer cannot hold are dropped.
      if (n == 0 || n > LINK_PAYLOAD_MAX || from.sin_family != AF_INET) continue;
      const uint16_t port = ntohs(from.sin_port);
      if (board < 0 || out.size() - out_sent + LINK_FRAME_MAX > kQueueMax) continue;
      if (!manager_request(&g_managers, from.sin_addr.s_addr, port, now_seconds())) {
        if (crowded++ < 10)
          hostprog_warning("request from %s not passed on: all %d managers in the table wait for answers",
                           where(from.sin_addr.s_addr, port).c_str(), (int)MANAGER_SLOTS);
        continue;
      }
      uint8_t frame[LINK_FRAME_MAX];
      const size_t size =
          link_encode(LINK_KIND_DATAGRAM, (const uint8_t *)&from.sin_addr.s_addr, port, data, (uint16_t)n, frame);
      out.insert(out.end(), frame, frame + size);
    }
  }

  // Octets for the board: with the rings in use the frames go there and a
  // doorbell on the line; otherwise the frames follow the line's own octets.
  void to_board() {
    if (board < 0) return;
    if (rings && out_sent < out.size()) {
      const size_t n = down.put(out.data() + out_sent, out.size() - out_sent);
      out_sent += n;
      if (n > 0) line.push_back(LINK_DOORBELL);
    } else if (!rings && out_sent < out.size() && line.empty()) {
      line.insert(line.end(), out.begin() + (long)out_sent, out.end());
      out_sent = out.size();
    }
    if (out_sent == out.size()) {
      out.clear();
      out_sent = 0;
    }
    size_t sent = 0;
    while (sent < line.size()) {
      const ssize_t n = send(board, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno != EAGAIN && errno != EINTR) {
          drop_board();
          return;
        }
        break;
      }
      sent += (size_t)n;
    }
    line.erase(line.begin(), line.begin() + (long)sent);
  }

  // Frames waiting for the board that the rings had no room for yet.
  bool waiting_for_room() const { return board >= 0 && rings && out_sent < out.size(); }

  void take(const LinkFrame &f) {
    if (f.kind == LINK_KIND_HELLO) {
      offer_rings();
      return;
    }
    if (f.kind == LINK_KIND_RINGS) {
      rings = f.port == generation && down.fd >= 0 && up.fd >= 0;  // the board has taken the last offer
      return;
    }
    if (f.kind >= LINK_KIND_TCP_LISTEN && f.kind <= LINK_KIND_TCP_RESET) {
      relay.take(f);
      return;
    }
    if (f.kind == LINK_KIND_LED) {
      if (trace_leds && f.len == 2) {
        fprintf(stderr, "[board] LED%u %s\n", f.payload[0], f.payload[1] ? "on" : "off");
        fflush(stderr);
      }
      return;
    }
    uint32_t addr;
    memcpy(&addr, f.addr, 4);
    if (!manager_answer(&g_managers, addr, f.port, now_seconds())) {
      if (refused++ < 10)
        hostprog_warning("answer to %s not sent: no request from there waits for one (in the last minute)",
                         where(addr, f.port).c_str());
      return;
    }
    struct sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = addr;
    to.sin_port = htons(f.port);
    sendto(udp, f.payload, f.len, 0, (const struct sockaddr *)&to, sizeof to);
  }

  void from_board() {
    uint8_t data[4096];
    const ssize_t n = recv(board, data, sizeof data, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      drop_board();
      return;
    }
    for (ssize_t i = 0; i < n; i++) feed(&rx, data[i]);
    from_up_ring();
  }

  void feed(LinkDecoder *d, uint8_t octet) {
    link_feed(d, octet);
    LinkFrame f;
    while (link_frame(d, &f)) {
      take(f);
      link_consume(d);
    }
  }

  void from_up_ring() {
    if (board < 0 || !rings) return;
    std::vector<uint8_t> data;
    if (!up.take(&data)) {
      hostprog_warning("the board's ring %s is damaged; offering the rings again", up.path.c_str());
      offer_rings();
      return;
    }
    for (uint8_t octet : data) feed(&ring_rx, octet);
  }
};

}  // namespace

int main(int argc, char **argv) {
  // --link PATH is the bridge's own; the rest is what every host program takes.
  std::string link;
  bool link_given = false;
  std::vector<char *> rest = {argv[0]};
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--link") == 0) {
      link_given = true;
      if (i + 1 < argc) link = argv[++i];
    } else if (strncmp(argv[i], "--link=", 7) == 0) {
      link_given = true;
      link = argv[i] + 7;
    } else {
      rest.push_back(argv[i]);
    }
  }
  hostprog_start((int)rest.size(), rest.data(), &kProgram);
  if (link.empty())
    hostprog_fail(HOSTPROG_EXIT_USAGE,
                  link_given ? "--link needs a path (see --help)" : "--link PATH is required (see --help)");
  hostsettings_check(kProgram.settings);

  Bridge b;
  b.trace_leds = hostsettings_trace_leds();
  link_decoder_init(&b.rx);
  manager_table_init(&g_managers);
  std::string bound;
  b.udp = open_udp(&bound);
  b.listener = open_link(link);
  b.link_path = link;
  b.down.path = link + ".down";
  b.up.path = link + ".up";
  b.make_rings();

  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);

  hostprog_note("listening on udp %s (the board's port 161), board link on %s", bound.c_str(), link.c_str());

  std::vector<struct pollfd> p;
  while (!g_stop) {
    p.assign({{b.udp, POLLIN, 0}, {b.listener, POLLIN, 0}, {b.board, POLLIN, 0}});
    if (b.board >= 0 && !b.line.empty()) p[2].events |= POLLOUT;
    if (b.board < 0) p.pop_back();
    b.relay.poll_fds(&p);
    // A full ring is looked at again soon; so is the up ring, whose doorbell
    // may have come with an earlier read; a lingering client now and then.
    const int wait_ms = b.waiting_for_room() ? 2 : b.rings ? 50 : b.relay.lingering() ? 100 : 1000;
    const int n = poll(p.data(), p.size(), wait_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      hostprog_error("poll: %s", strerror(errno));
      break;
    }
    if (p[1].revents & POLLIN) b.accept_board();
    if (p[0].revents & POLLIN) b.from_managers();
    if (b.board >= 0 && p.size() > 2 && p[2].fd == b.board && (p[2].revents & (POLLIN | POLLHUP | POLLERR)))
      b.from_board();
    b.from_up_ring();
    b.relay.work();
    b.to_board();
  }
  unlink(link.c_str());
  b.remove_rings();
  return 0;
}
