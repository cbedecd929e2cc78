// k6300-udpecho: the smallest UDP server there is, for the loopback limit.
//
// Binds 127.0.0.1:PORT (--host: another loopback address; 0 picks a free port), prints "port=N" once bound, then
// sends every datagram straight back to its sender, one at a time, the way the
// agent answers. With --spin it busy-polls a non-blocking socket, as the agent
// polls its chip, instead of sleeping in the kernel between datagrams. Stops
// by itself after --seconds (a safety net for scripts).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "options.h"

int main(int argc, char **argv) {
  int port = -1;
  double seconds = 600;
  bool spin = false;
  in_addr host{htonl(INADDR_LOOPBACK)};
  bool host_ok = true;
  const bench::Command command = {
      "k6300-udpecho",
      "--port P [--host LOOPBACK-ADDR] [--seconds S] [--spin]",
      "Sends every datagram back to its sender: the loopback limit the agent is measured against.",
      {{"--port", "P", "UDP port to listen on (0: any free one)"},
       {"--host", "LOOPBACK-ADDR", "address in 127.0.0.0/8 to listen on (default 127.0.0.1)"},
       {"--seconds", "S", "stop after S seconds (default 600)"},
       {"--spin", nullptr, "poll without sleeping"}},
  };
  bench::parse(command, argc, argv, [&](const std::string &a, const char *v) {
    if (a == "--port") port = std::atoi(v);
    else if (a == "--seconds") seconds = std::atof(v);
    else if (a == "--spin") spin = true;
    else if (a == "--host") host_ok = inet_pton(AF_INET, v, &host) == 1 && (ntohl(host.s_addr) >> 24) == 127;
  });
  if (port < 0 || port > 65535 || seconds <= 0 || !host_ok) {
    std::fprintf(stderr, "k6300-udpecho: --port 0..65535, --seconds above 0 and a loopback --host (see --help)\n");
    return 2;
  }

  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in me{};
  me.sin_family = AF_INET;
  me.sin_port = htons(static_cast<uint16_t>(port));
  me.sin_addr = host;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&me), sizeof me) != 0) {
    std::perror("k6300-udpecho: bind");
    return 1;
  }
  socklen_t ml = sizeof me;
  getsockname(fd, reinterpret_cast<sockaddr *>(&me), &ml);
  std::printf("port=%d\n", ntohs(me.sin_port));
  std::fflush(stdout);

  // Wake up once a second to honour the time limit.
  timeval tv{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  timespec t0;
  clock_gettime(CLOCK_MONOTONIC, &t0);

  static unsigned char buf[65536];
  for (unsigned long k = 1;; ++k) {
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    ssize_t n = recvfrom(fd, buf, sizeof buf, spin ? MSG_DONTWAIT : 0, reinterpret_cast<sockaddr *>(&from), &fl);
    if (n >= 0) {
      sendto(fd, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr *>(&from), fl);
      if (k % 4096) continue;
    } else if (spin && (errno == EAGAIN || errno == EWOULDBLOCK) && k % 4096) {
      continue;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      std::perror("k6300-udpecho: recvfrom");
      return 1;
    }
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    if (static_cast<double>(t.tv_sec - t0.tv_sec) > seconds) return 0;
  }
}
