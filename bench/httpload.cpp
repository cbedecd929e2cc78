// HTTP load generator for bench/run: N clients, each fetching one page over
// and over on a new connection (GET, read until the server closes), for a
// fixed time, after an optional warm-up whose pages are not counted. Prints
// one line:
//   pages=P seconds=S rate=R bad=B
// where bad counts answers that did not end in the expected number of body
// octets (or connections that failed). Loopback only.
//
//   k6300-httpload --port P --path /page.htm --bytes N [--clients C] [--seconds S] [--warmup W]
//                  [--max-pages M]

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "options.h"

namespace {

int g_port = 0;
std::string g_request;
long g_bytes = -1;
std::atomic<long> g_pages{0}, g_bad{0};
std::atomic<bool> g_stop{false};
std::atomic<bool> g_counting{false};  // the warm-up is over
long g_max_pages = 10000000;

[[noreturn]] void usage(const char *why) {
  fprintf(stderr, "k6300-httpload: %s (see --help)\n", why);
  exit(2);
}

// One page: true when its body had the expected length.
bool fetch() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons((uint16_t)g_port);
  bool ok = false;
  if (connect(fd, (sockaddr *)&a, sizeof a) == 0 &&
      send(fd, g_request.data(), g_request.size(), MSG_NOSIGNAL) == (ssize_t)g_request.size()) {
    std::string got;
    char buf[65536];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, (size_t)n);
    const size_t end = got.find("\r\n\r\n");
    const bool status = got.compare(0, 12, "HTTP/1.1 200") == 0 || got.compare(0, 12, "HTTP/1.0 200") == 0;
    ok = n == 0 && end != std::string::npos && status;
    if (ok && g_bytes >= 0) ok = (long)(got.size() - end - 4) == g_bytes;
  }
  close(fd);
  return ok;
}

void client() {
  while (!g_stop.load(std::memory_order_relaxed)) {
    if (g_pages.load(std::memory_order_relaxed) + g_bad.load(std::memory_order_relaxed) >= g_max_pages) break;
    const bool ok = fetch();
    if (!g_counting.load(std::memory_order_relaxed)) continue;
    if (ok) g_pages++;
    else g_bad++;
  }
}

}  // namespace

int main(int argc, char **argv) {
  int clients = 1;
  double seconds = 2, warmup = 0;
  std::string path;
  const bench::Command command = {
      "k6300-httpload",
      "--port P --path PATH --bytes N [--clients C] [--seconds S] [--warmup W] [--max-pages M]",
      "Fetches PATH from a web server on 127.0.0.1 over and over, one connection per page, and counts\n"
      "the pages whose body has N bytes.",
      {{"--port", "P", "the server's TCP port on 127.0.0.1"},
       {"--path", "PATH", "the page to fetch"},
       {"--bytes", "N", "the body's expected length"},
       {"--clients", "C", "connections at once, 1..256 (default 1)"},
       {"--seconds", "S", "length of the run, up to 600 (default 2)"},
       {"--warmup", "W", "seconds of fetching before the run, not counted, up to 60 (default 0)"},
       {"--max-pages", "M", "stop after M pages"}},
  };
  bench::parse(command, argc, argv, [&](const std::string &a, const char *v) {
    if (a == "--port") g_port = atoi(v);
    else if (a == "--path") path = v;
    else if (a == "--bytes") g_bytes = atol(v);
    else if (a == "--clients") clients = atoi(v);
    else if (a == "--seconds") seconds = atof(v);
    else if (a == "--warmup") warmup = atof(v);
    else if (a == "--max-pages") g_max_pages = atol(v);
  });
  if (g_port <= 0 || g_port > 65535 || path.empty() || clients < 1 || clients > 256 || seconds <= 0 || seconds > 600 ||
      !(warmup >= 0 && warmup <= 60))
    usage("--port, --path and sensible --clients (1-256), --seconds (up to 600) and --warmup (up to 60) are needed");
  g_request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: k6300-httpload\r\n\r\n";
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; c++) threads.emplace_back(client);
  // The clients are all busy before the counting starts.
  std::this_thread::sleep_for(std::chrono::duration<double>(warmup));
  g_counting = true;
  const auto start = std::chrono::steady_clock::now();
  while (!g_stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (s >= seconds || g_pages + g_bad >= g_max_pages) g_stop = true;
  }
  for (std::thread &t : threads) t.join();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("pages=%ld seconds=%.3f rate=%.1f bad=%ld\n", g_pages.load(), s, g_pages.load() / s, g_bad.load());
  return 0;
}
