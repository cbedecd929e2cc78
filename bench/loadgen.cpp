// k6300-loadgen: SNMP v1 load generator for the benchmarks.
//
// Keeps a fixed number of requests outstanding against one UDP agent on
// loopback (or, with --targets N, spread in turn over N agents on consecutive
// loopback addresses from --host, all on one port), matches answers to requests by request-id, counts timeouts, and
// stops after a time limit or a request count, whichever comes first. Prints
// one line of key=value results.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "k6300_contract.h"
#include "options.h"
#include "snmp_requests.h"

namespace {

// Ids lie between kIdBase and kIdLimit. A BER INTEGER takes exactly four octets for any value in
// that range, so one id can replace another without changing a message's length. The top value is
// also the largest positive signed 32-bit number.
const uint32_t kIdBase = 0x01000000;
const uint32_t kIdLimit = 0x7fffffff;
// Also the size of the send arrays in worker_loop, which hold one entry per slot. parse_args
// refuses a larger --outstanding, and a worker's share is never more than that total.
const int kMaxOutstanding = 256;
const size_t kLatencyBuckets = 100000;  // 1 us each, up to 100 ms; beyond goes to the last

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  int targets = 1;       // agents on consecutive addresses from host
  int first_target = 0;  // where this sender starts in the turn over the targets
  std::string community = K6300_AGENT_COMMUNITY;
  std::string kind = "get1";
  int outstanding = 1;
  int threads = 1;  // senders, each with its own socket and a share of the outstanding requests
  double seconds = 3.0;
  double warmup = 0.3;
  uint64_t count = 0;  // 0: bounded by time only
  int timeout_ms = 200;
  bool echo = false;    // answers are echoed requests: accept any PDU tag
  bool strict = false;  // exit 1 unless every request was answered correctly
  bool spin = false;    // busy-poll for answers instead of sleeping in poll()
  double probe = 0;     // >0: only wait until the target answers once, for this many seconds
};

// The monotonic clock keeps deadlines and latencies right when the wall clock is set during a run.
int64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

const bench::Command kCommand = {
    "k6300-loadgen",
    "--port P [--host A [--targets N]] [--community C] [--kind KIND] [--outstanding N] [--threads T]\n"
    "         [--seconds S] [--warmup S] [--count M] [--timeout-ms T] [--echo] [--strict] [--spin] [--probe S]",
    "Sends SNMP requests to agents on loopback (default 127.0.0.1) and prints: rate, responses, timeouts,\n"
    "bad, p50/p99 latency.",
    {{"--port", "P", "UDP port of the first agent"},
     {"--host", "A", "loopback address of the first agent (default 127.0.0.1)"},
     {"--targets", "N", "agents on consecutive addresses from --host (default 1)"},
     {"--community", "C", "community of the requests (default the board's)"},
     {"--kind", "KIND", "get1, get7, walk, getk:K or bulk10 (default get1)"},
     {"--outstanding", "N", "requests in flight at once (default 1)"},
     {"--threads", "T", "sending threads (default 1)"},
     {"--seconds", "S", "length of the measured run (default 3)"},
     {"--warmup", "S", "seconds sent before measuring"},
     {"--count", "M", "stop after M responses"},
     {"--timeout-ms", "T", "a request unanswered this long is a timeout"},
     {"--probe", "S", "only check for up to S seconds that the agents answer"},
     {"--echo", nullptr, "the peer is an echo loop: any datagram back counts"},
     {"--strict", nullptr, "check every answer's contents"},
     {"--spin", nullptr, "poll without sleeping"}},
};

// Returns false after printing the reason, and main then exits with 2. Flags arrive with a null v,
// so their branches must not read it. Text that is no number becomes 0 in atoi, which the ranges
// starting at 1 refuse. The host and the kind are checked later, in main.
bool parse_args(int argc, char **argv, Options &o) {
  bench::parse(kCommand, argc, argv, [&](const std::string &a, const char *v) {
    if (a == "--port") o.port = std::atoi(v);
    else if (a == "--host") o.host = v;
    else if (a == "--targets") o.targets = std::atoi(v);
    else if (a == "--community") o.community = v;
    else if (a == "--kind") o.kind = v;
    else if (a == "--outstanding") o.outstanding = std::atoi(v);
    else if (a == "--threads") o.threads = std::atoi(v);
    else if (a == "--seconds") o.seconds = std::atof(v);
    else if (a == "--warmup") o.warmup = std::atof(v);
    else if (a == "--count") o.count = std::strtoull(v, nullptr, 10);
    else if (a == "--timeout-ms") o.timeout_ms = std::atoi(v);
    else if (a == "--probe") o.probe = std::atof(v);
    else if (a == "--echo") o.echo = true;
    else if (a == "--strict") o.strict = true;
    else if (a == "--spin") o.spin = true;
  });
  if (o.port < 1 || o.port > 65535) {
    std::fprintf(stderr, "k6300-loadgen: --port 1..65535 required\n");
    return false;
  }
  if (o.targets < 1 || o.targets > 4096) {
    std::fprintf(stderr, "k6300-loadgen: --targets 1..4096\n");
    return false;
  }
  if (o.outstanding < 1 || o.outstanding > kMaxOutstanding) {
    std::fprintf(stderr, "k6300-loadgen: --outstanding 1..%d\n", kMaxOutstanding);
    return false;
  }
  // With no more threads than outstanding requests, each sender gets a share of at least 1.
  // worker_loop divides by that share and takes remainders by it, so it must not be 0.
  if (o.threads < 1 || o.threads > 16 || o.threads > o.outstanding) {
    std::fprintf(stderr, "k6300-loadgen: --threads 1..16 and at most --outstanding\n");
    return false;
  }
  if (o.seconds <= 0 || o.seconds > 600 || o.warmup < 0 || o.warmup > 60 || o.timeout_ms < 1 || o.timeout_ms > 10000 ||
      o.probe < 0 || o.probe > 120) {
    std::fprintf(stderr, "k6300-loadgen: --seconds (0,600], --warmup [0,60], --timeout-ms 1..10000, --probe 0..120\n");
    return false;
  }
  return true;
}

// One place for a request in flight. The slot's index can be recovered from the id, so an answer
// finds its slot without a search.
struct Slot {
  bool busy = false;
  uint32_t id = 0;
  uint32_t seq = 0;  // requests this slot has sent; the id is base + seq * N + slot
  size_t step = 0;   // position in the request cycle (the walk)
  int64_t sent_at = 0;
};

// Each worker fills its own Stats and main adds them up after the joins, so the counters need no
// locking. A slot whose answer fails the checks counts under bad, and an answer that no slot is
// waiting for counts under stale.
struct Stats {
  uint64_t sent = 0, responses = 0, timeouts = 0, bad = 0, stale = 0, refused = 0;
  std::vector<uint32_t> latency = std::vector<uint32_t>(kLatencyBuckets, 0);
  void reset() {
    sent = responses = timeouts = bad = stale = refused = 0;
    std::fill(latency.begin(), latency.end(), 0);
  }
  void add(const Stats &b) {
    sent += b.sent;
    responses += b.responses;
    timeouts += b.timeouts;
    bad += b.bad;
    stale += b.stale;
    refused += b.refused;
    for (size_t i = 0; i < latency.size(); ++i) latency[i] += b.latency[i];
  }
  // Walks the histogram to the sample of the wanted rank and returns its bucket, which is the
  // latency in whole microseconds, rounded down. With 100 samples and q = 0.99, want is int(0.99 *
  // 99) + 1 = 99, the 99th smallest. No samples give 0, and a result of 99999 means that much or
  // more.
  double percentile_us(double q) const {
    uint64_t total = 0;
    for (uint32_t c : latency) total += c;
    if (total == 0) return 0;
    uint64_t want = static_cast<uint64_t>(q * static_cast<double>(total - 1)) + 1, seen = 0;
    for (size_t b = 0; b < latency.size(); ++b) {
      seen += latency[b];
      if (seen >= want) return static_cast<double>(b);
    }
    return static_cast<double>(latency.size() - 1);
  }
};

// The address of target t: the host's address plus t, on the one port.
sockaddr_in target_address(const Options &o, int t) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(o.port));
  // The result is not checked here because main has already parsed the same string successfully.
  inet_pton(AF_INET, o.host.c_str(), &to.sin_addr);
  to.sin_addr.s_addr = htonl(ntohl(to.sin_addr.s_addr) + static_cast<uint32_t>(t));
  return to;
}

// With one target the socket is connected to it; with several each datagram
// names its target.
int open_socket(const Options &o) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int buf = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
  // On a connected UDP socket the kernel drops datagrams from other senders and reports an ICMP
  // port unreachable as ECONNREFUSED, which the callers handle. An unconnected socket takes
  // datagrams from any sender, and answers are then matched by id alone.
  if (o.targets == 1) {
    sockaddr_in to = target_address(o, 0);
    if (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
      close(fd);
      return -1;
    }
  }
  return fd;
}

// Waits until the target answers one request; 0 when it did.
int probe(const Options &all, std::vector<bench::Request> &reqs) {
  // The return value becomes the process's exit status: 0 answered, 1 no answer in time, 2 no
  // socket. Only the first request of the kind is sent, and any parsable answer with its id will
  // do, even one with an error-status.
  Options o = all;
  o.targets = 1;  // the first target stands for all of them
  int fd = open_socket(o);
  if (fd < 0) return 2;
  int64_t end = now_ns() + static_cast<int64_t>(o.probe * 1e9);
  uint32_t id = kIdBase;
  uint8_t buf[2048];
  while (now_ns() < end) {
    // A fresh id for each try, so a late answer to an earlier try does not match.
    reqs[0].set_id(++id);
    // ECONNREFUSED only means that nobody listens on the port yet, so the wait goes on. Other send
    // errors end it.
    if (send(fd, reqs[0].octets.data(), reqs[0].octets.size(), 0) < 0 && errno != ECONNREFUSED) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      bench::Answer a;
      if (n > 0 && bench::parse_response(buf, static_cast<size_t>(n), a) && a.request_id == id) {
        close(fd);
        return 0;
      }
    }
  }
  close(fd);
  std::fprintf(stderr, "k6300-loadgen: no answer from %s:%d within %.1f s\n", o.host.c_str(), o.port, o.probe);
  return 1;
}

// A closed loop: a slot sends its next request only after its last one was answered or timed out,
// so at most `share` are in flight. Each pass expires old requests, takes in a batch of answers,
// matches them to slots and refills the free ones. warm_end and end are absolute times common to
// all workers, so they all measure the same window.
void worker_loop(const Options &o, const std::vector<bench::Request> &reqs, int share, int64_t warm_end, int64_t end,
                 Stats *out) {
  int fd = open_socket(o);
  if (fd < 0) {
    std::perror("k6300-loadgen: socket");
    std::exit(2);
  }

  const int n = share;
  // How many requests each slot may send before the ids run out. With n = 256 that is 2130706431 /
  // 256 = 8323071. Because seq stays below it, the highest id is kIdBase + id_room * n - 1, which
  // is under kIdLimit, and no id repeats within a worker. Workers do share ids, but each has its
  // own socket.
  const uint64_t id_room = (kIdLimit - kIdBase) / static_cast<uint64_t>(n);
  std::vector<Slot> slots(n);
  // Each slot sends from its own copy of the cycle so ids can be patched freely.
  std::vector<std::vector<bench::Request>> slot_reqs(n, reqs);
  Stats &st = *out;

  const int64_t timeout_ns = static_cast<int64_t>(o.timeout_ms) * 1000000;
  // Filled completely before the first send, because the message headers point into it. It stays
  // empty for a single target, where the connected socket supplies the address.
  std::vector<sockaddr_in> addrs;
  if (o.targets > 1)
    for (int t = 0; t < o.targets; ++t) addrs.push_back(target_address(o, t));
  int next_target = o.first_target % o.targets;
  // Without a warm-up, warm_end is the start time. Beginning with warm set keeps the first pass of
  // the loop from resetting the counts of the requests just sent.
  bool warm = o.warmup == 0;
  uint64_t counted_sent = 0;  // against this worker's part of --count, across the warm-up too
  const uint64_t limit = o.count;

  const int kBatch = 64;
  mmsghdr out_msgs[kMaxOutstanding];
  iovec out_iov[kMaxOutstanding];
  mmsghdr in_msgs[kBatch];
  iovec in_iov[kBatch];
  // The receive headers are set up once and reused for every batch. They point into these buffers,
  // so the vector must not be resized. A datagram longer than 2048 octets is cut off.
  std::vector<std::array<uint8_t, 2048>> in_buf(kBatch);
  for (int b = 0; b < kBatch; ++b) {
    in_iov[b] = {in_buf[b].data(), in_buf[b].size()};
    std::memset(&in_msgs[b], 0, sizeof in_msgs[b]);
    in_msgs[b].msg_hdr.msg_iov = &in_iov[b];
    in_msgs[b].msg_hdr.msg_iovlen = 1;
  }

  // Sends one request from every free slot in as few system calls as possible. All requests of the
  // batch get the caller's time t as their sending time.
  auto send_free_slots = [&](int64_t t) {
    int count = 0;
    for (int s = 0; s < n; ++s) {
      Slot &sl = slots[s];
      // A slot stays idle while it waits for an answer, and for good once the time is up, the
      // worker's quota is sent or its ids are used up.
      if (sl.busy || t >= end || (limit && counted_sent >= limit) || sl.seq >= id_room) continue;
      // With n = 4, slot 2 and seq 3 the offset is 3 * 4 + 2 = 14. The receiver gets the slot back
      // as 14 % 4 = 2.
      sl.id = kIdBase + sl.seq * static_cast<uint32_t>(n) + static_cast<uint32_t>(s);
      ++sl.seq;
      bench::Request &r = slot_reqs[s][sl.step];
      // Each slot goes through the cycle on its own, from the first request, whatever the other
      // slots are doing.
      sl.step = (sl.step + 1) % reqs.size();
      r.set_id(sl.id);
      out_iov[count] = {r.octets.data(), r.octets.size()};
      std::memset(&out_msgs[count], 0, sizeof out_msgs[count]);
      out_msgs[count].msg_hdr.msg_iov = &out_iov[count];
      out_msgs[count].msg_hdr.msg_iovlen = 1;
      if (!addrs.empty()) {  // each request to the next target in turn
        out_msgs[count].msg_hdr.msg_name = &addrs[static_cast<size_t>(next_target)];
        out_msgs[count].msg_hdr.msg_namelen = sizeof(sockaddr_in);
        next_target = (next_target + 1) % o.targets;
      }
      sl.busy = true;
      sl.sent_at = t;
      ++count;
      ++counted_sent;
    }
    int done = 0;
    while (done < count) {
      // The kernel may accept only part of the batch, so the loop carries on from the first
      // message not yet sent.
      int r = sendmmsg(fd, out_msgs + done, static_cast<unsigned>(count - done), 0);
      if (r < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        // The error belongs to an earlier datagram, and reporting it clears it from the socket.
        // The same message is therefore tried again.
        if (errno == ECONNREFUSED) {
          ++st.refused;
          continue;
        }
        std::perror("k6300-loadgen: send");
        std::exit(2);
      }
      done += r;
    }
    st.sent += static_cast<uint64_t>(count);
  };

  send_free_slots(now_ns());
  for (;;) {
    int64_t t = now_ns();
    if (!warm && t >= warm_end) {
      // Slots stay busy across the reset, so answers to requests sent in the warm-up still count
      // if they arrive after it.
      st.reset();
      warm = true;
    }
    // Requests still in flight at the end count neither as responses nor as timeouts.
    if (t >= end) break;
    bool any_busy = false;
    int64_t next_deadline = end;
    for (Slot &sl : slots) {
      if (!sl.busy) continue;
      // The slot is free again from here on. If the answer still comes, the slot is idle or
      // carries a newer id, and the answer counts as stale.
      if (t - sl.sent_at >= timeout_ns) {
        sl.busy = false;
        ++st.timeouts;
        continue;
      }
      any_busy = true;
      next_deadline = std::min(next_deadline, sl.sent_at + timeout_ns);
    }
    // Once the quota is sent, the worker stays only until its last request is answered or times
    // out.
    if (!any_busy && limit && counted_sent >= limit) break;

    int got = recvmmsg(fd, in_msgs, kBatch, MSG_DONTWAIT, nullptr);
    if (got < 0) {
      // The error does not say which request it concerns, so no slot is freed and the request runs
      // into its timeout.
      if (errno == ECONNREFUSED) {
        ++st.refused;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        send_free_slots(t);  // slots freed by timeouts
        if (o.spin) continue;
        // Rounded up to whole milliseconds: 1.2 ms left gives a wait of 2. Rounding down would
        // wake the loop before the deadline, with nothing to expire yet.
        int wait_ms = static_cast<int>((next_deadline - t + 999999) / 1000000);
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, std::max(0, std::min(wait_ms, 50)));
        continue;
      } else {
        std::perror("k6300-loadgen: recv");
        std::exit(2);
      }
      continue;
    }
    // Taken again after the receive, since t dates from before it. One time serves the whole batch
    // of up to 64 answers.
    t = now_ns();
    for (int m = 0; m < got; ++m) {
      bench::Answer a;
      size_t len = in_msgs[m].msg_len;
      // The range check also protects the slot arithmetic below, where an id under kIdBase would
      // wrap around in the unsigned subtraction.
      if (!bench::parse_response(in_buf[m].data(), len, a) || a.request_id < kIdBase || a.request_id > kIdLimit) {
        ++st.bad;
        continue;
      }
      uint32_t id = static_cast<uint32_t>(a.request_id);
      Slot &sl = slots[(id - kIdBase) % static_cast<uint32_t>(n)];
      if (!sl.busy || sl.id != id) {
        ++st.stale;
        continue;
      }
      // Freed before the answer is judged, so that a bad answer does not count as a timeout as
      // well.
      sl.busy = false;
      // 0xA2 is the tag of a GetResponse. An echoed request comes back with its own tag, but its
      // error-status must still be 0.
      bool ok = a.error_status == 0 && (o.echo || a.pdu_tag == 0xA2);
      if (!ok) {
        ++st.bad;
        continue;
      }
      ++st.responses;
      uint64_t us = static_cast<uint64_t>((t - sl.sent_at) / 1000);
      // Longer times go to the last bucket: 250 ms is 250000 us and lands in 99999.
      ++st.latency[std::min<uint64_t>(us, kLatencyBuckets - 1)];
    }
    // Refills the slots just emptied at once, which keeps the number of outstanding requests
    // steady.
    send_free_slots(t);
  }
  close(fd);
}

// One sender: its own socket, `share` requests outstanding, `count` requests
// at most (0: no limit); results into *out.
void worker(const Options &o, const std::vector<bench::Request> &reqs, int share, uint64_t count_share,
            int first_target, int64_t warm_end, int64_t end, Stats *out) {
  // A private copy, because worker_loop takes its quota and its starting target from the options.
  Options mine = o;
  mine.count = count_share;
  mine.first_target = first_target;
  worker_loop(mine, reqs, share, warm_end, end, out);
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  if (!parse_args(argc, argv, o)) return 2;
  in_addr first{};
  if (inet_pton(AF_INET, o.host.c_str(), &first) != 1 || (ntohl(first.s_addr) >> 24) != 127 ||
      ntohl(first.s_addr) + static_cast<uint32_t>(o.targets - 1) > 0x7ffffffeu) {
    std::fprintf(stderr, "k6300-loadgen: --host and --targets must stay in 127.0.0.0/8 (loopback only)\n");
    return 2;
  }
  std::vector<bench::Request> reqs;
  if (!bench::build_kind(o.kind, o.community, reqs)) {
    std::fprintf(stderr, "k6300-loadgen: unknown --kind %s\n", o.kind.c_str());
    return 2;
  }
  if (o.probe > 0) return probe(o, reqs);

  const int64_t start = now_ns();
  const int64_t warm_end = start + static_cast<int64_t>(o.warmup * 1e9);
  const int64_t end = warm_end + static_cast<int64_t>(o.seconds * 1e9);
  // Sized before the threads start and not resized after, because each thread keeps a pointer to
  // its element.
  std::vector<Stats> parts(static_cast<size_t>(o.threads));
  std::vector<std::thread> pool;
  for (int t = 0; t < o.threads; ++t) {
    // The remainder goes to the first senders: 10 requests over 4 threads make 3, 3, 2 and 2.
    int share = o.outstanding / o.threads + (t < o.outstanding % o.threads ? 1 : 0);
    uint64_t count_share = o.count ? o.count / static_cast<uint64_t>(o.threads) +
                                         (static_cast<uint64_t>(t) < o.count % static_cast<uint64_t>(o.threads) ? 1 : 0)
                                   : 0;
    // A count of 0 means no limit to the worker, so a sender without a quota must not start. With
    // --count 3 and 4 threads the last one is skipped, and its part stays all zeros.
    if (o.count && count_share == 0) continue;
    // Senders start their turns spread over the targets.
    const int first_target = o.targets * t / o.threads;
    pool.emplace_back(worker, std::cref(o), std::cref(reqs), share, count_share, first_target, warm_end, end,
                      &parts[static_cast<size_t>(t)]);
  }
  for (auto &th : pool) th.join();
  int64_t stop = now_ns();
  Stats st;
  for (const Stats &p : parts) st.add(p);
  const int n = o.outstanding;

  // The window starts where the counters were reset. If --count is used up during the warm-up,
  // stop comes before warm_end, the window is 0 and the rate prints as 0.
  double window = static_cast<double>(stop - (o.warmup > 0 ? std::min(warm_end, stop) : start)) / 1e9;
  double rate = window > 0 ? static_cast<double>(st.responses) / window : 0;
  std::printf(
      "kind=%s outstanding=%d seconds=%.3f sent=%llu responses=%llu rate=%.0f timeouts=%llu "
      "bad=%llu stale=%llu refused=%llu p50_us=%.0f p99_us=%.0f\n",
      o.kind.c_str(), n, window, static_cast<unsigned long long>(st.sent),
      static_cast<unsigned long long>(st.responses), rate, static_cast<unsigned long long>(st.timeouts),
      static_cast<unsigned long long>(st.bad), static_cast<unsigned long long>(st.stale),
      static_cast<unsigned long long>(st.refused), st.percentile_us(0.5), st.percentile_us(0.99));
  // Without --strict, timeouts, stale answers and refusals alone do not fail the run as long as
  // one good answer came.
  if (st.responses == 0 || st.bad != 0) return 1;
  if (o.strict && (st.timeouts != 0 || st.responses != st.sent)) return 1;
  return 0;
}
