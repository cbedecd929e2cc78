// The simulated chip's UDP sockets over real loopback sockets: where they
// listen, what the registers say, and how datagrams come and go.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "k6300_host_net.h"
#include "standin.h"

namespace {

const uint8 kLoopback[4] = {127, 0, 0, 1};

// A host port that was free a moment ago.
uint16 free_udp_port() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, (sockaddr *)&a, sizeof a), 0);
  socklen_t l = sizeof a;
  getsockname(fd, (sockaddr *)&a, &l);
  close(fd);
  return ntohs(a.sin_port);
}

// A manager-side socket on an ephemeral loopback port.
struct Peer {
  int fd = -1;
  uint16 port = 0;
  Peer() {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, (sockaddr *)&a, sizeof a);
    socklen_t l = sizeof a;
    getsockname(fd, (sockaddr *)&a, &l);
    port = ntohs(a.sin_port);
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Peer() { close(fd); }
  void send(const std::vector<uint8> &data, uint16 host_port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(host_port);
    ASSERT_EQ(::sendto(fd, data.data(), data.size(), 0, (sockaddr *)&to, sizeof to), (ssize_t)data.size());
  }
};

// Polls the way the agent does, bounded: the first non-zero pending size.
uint16 wait_pending(uint8 s) {
  for (int i = 0; i < 2000; ++i) {
    const uint16 n = getSn_RX_RSR(s);
    if (n) return n;
  }
  return 0;
}

std::vector<uint8> pattern(size_t n) {
  std::vector<uint8> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = (uint8)(i * 7 + 1);
  return v;
}

class ChipUdp : public ::testing::Test {
 protected:
  static constexpr uint16 kPort = 161;
  uint16 host_port = 0;
  void SetUp() override {
    Reset_K6300();
    host_port = free_udp_port();
    k6300host_set_bind_address("127.0.0.1");
    k6300host_set_port_offset((uint16)(host_port - kPort));
    ASSERT_EQ(socket(3, Sn_MR_UDP, kPort, 0), 1);
    k6300host_set_idle_wait(false);  // an empty socket reads 0 at once
  }
  void TearDown() override {
    k6300host_set_idle_wait(true);
    Reset_K6300();
  }
};

TEST_F(ChipUdp, OpenSetsRegistersAndBindsLoopbackAtPortPlusOffset) {
  const uint16 base = Sn_REG(3, 0);
  EXPECT_EQ(standin_peek(base + Sn_MR), Sn_MR_UDP);
  EXPECT_EQ(standin_peek(base + Sn_PORT0), 0x00);
  EXPECT_EQ(standin_peek(base + Sn_PORT1), 0xA1);
  EXPECT_EQ(getSn_SR(3), SOCK_UDP);

  sockaddr_in a{};
  socklen_t l = sizeof a;
  ASSERT_EQ(getsockname(k6300host_socket_fd(3), (sockaddr *)&a, &l), 0);
  EXPECT_EQ(ntohl(a.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_EQ(ntohs(a.sin_port), host_port);
  EXPECT_EQ(k6300host_socket_fd(2), -1);
}

TEST_F(ChipUdp, OtherModesSetRegistersWithoutHostSocket) {
  EXPECT_EQ(socket(1, Sn_MR_TCP, 1100, 0), 1);
  EXPECT_EQ(getSn_SR(1), SOCK_INIT);
  EXPECT_EQ(standin_peek(Sn_REG(1, Sn_PORT0)), 0x04);
  EXPECT_EQ(standin_peek(Sn_REG(1, Sn_PORT1)), 0x4C);
  EXPECT_EQ(k6300host_socket_fd(1), -1);
  EXPECT_EQ(socket(2, 0x07, 1, 0), 0);
  EXPECT_EQ(getSn_SR(2), SOCK_CLOSED);
  // Reopening socket 3 as TCP drops its UDP socket.
  EXPECT_EQ(socket(3, Sn_MR_TCP, 80, 0), 1);
  EXPECT_EQ(k6300host_socket_fd(3), -1);
  EXPECT_EQ(getSn_SR(3), SOCK_INIT);
}

TEST_F(ChipUdp, NothingPendingReadsZero) {
  EXPECT_EQ(getSn_RX_RSR(3), 0);
  EXPECT_EQ(getSn_RX_RSR(5), 0);  // never opened
  uint8 buf[4], addr[4];
  uint16 port = 0;
  EXPECT_EQ(recvfrom(3, buf, sizeof buf, addr, &port), 0);
}

// With the idle wait (the programs' default) an empty socket sleeps until a
// datagram comes, and a signal other than the held tick ends the sleep as
// "nothing pending", its handler having run.
TEST_F(ChipUdp, IdleWaitSleepsUntilADatagramOrASignal) {
  k6300host_set_idle_wait(true);
  static volatile sig_atomic_t caught;
  struct sigaction sa {};
  sa.sa_handler = [](int) { caught = 1; };
  sigaction(SIGUSR1, &sa, nullptr);
  const pthread_t self = pthread_self();
  std::thread poke([self] {
    usleep(100 * 1000);
    pthread_kill(self, SIGUSR1);
  });
  EXPECT_EQ(getSn_RX_RSR(3), 0);
  poke.join();
  EXPECT_EQ(caught, 1);
  signal(SIGUSR1, SIG_DFL);

  Peer peer;
  std::thread later([&] {
    usleep(100 * 1000);
    peer.send({0x30, 0x00}, host_port);
  });
  EXPECT_EQ(getSn_RX_RSR(3), 2);
  later.join();
}

TEST_F(ChipUdp, ReceiveReportsSizeSenderAndCopiesPayload) {
  Peer peer;
  const std::vector<uint8> data = pattern(300);
  peer.send(data, host_port);
  ASSERT_EQ(wait_pending(3), 300);
  EXPECT_EQ(getSn_RX_RSR(3), 300);  // a query does not consume

  uint8 buf[1025], addr[6] = {0};
  uint16 port = 0;
  ASSERT_EQ(recvfrom(3, buf, sizeof buf, addr, &port), 300);
  EXPECT_EQ(memcmp(buf, data.data(), 300), 0);
  EXPECT_EQ(memcmp(addr, kLoopback, 4), 0);
  EXPECT_EQ(port, peer.port);
  EXPECT_EQ(getSn_RX_RSR(3), 0);
}

// Datagrams are taken off the host socket several at a time; they come out
// one by one, in order, each with its own size, sender and bytes, empty ones
// dropped, also across the batches and when a long one is among them.
TEST_F(ChipUdp, QueuedDatagramsComeOutInOrder) {
  Peer a, b;
  std::vector<std::vector<uint8>> sent;
  for (int i = 1; i <= 40; ++i) {
    std::vector<uint8> d = pattern(i == 20 ? 3000 : (size_t)i);
    d[0] = (uint8)i;
    (i % 2 ? a : b).send(d, host_port);
    sent.push_back(d);
    if (i == 7) a.send({}, host_port);
  }
  usleep(50 * 1000);  // all on the host socket before the first query
  for (int i = 1; i <= 40; ++i) {
    SCOPED_TRACE(i);
    const std::vector<uint8> &want = sent[(size_t)i - 1];
    ASSERT_EQ(wait_pending(3), want.size());
    std::vector<uint8> buf(4000);
    uint8 addr[4];
    uint16 port = 0;
    ASSERT_EQ(recvfrom(3, buf.data(), (uint16)buf.size(), addr, &port), want.size());
    EXPECT_EQ(std::vector<uint8>(buf.begin(), buf.begin() + (long)want.size()), want);
    EXPECT_EQ(port, (i % 2 ? a : b).port);
  }
  EXPECT_EQ(getSn_RX_RSR(3), 0);
}

// Answers given while more datagrams wait may go out together, but all of
// them, in order, by the time the queue is empty or the firmware polls again
// (here the last request gets no answer, as for a rejected message).
TEST_F(ChipUdp, AnswersToQueuedDatagramsAllGoOutInOrder) {
  for (const bool answer_last : {true, false}) {
    SCOPED_TRACE(answer_last);
    Peer peer;
    for (uint8 i = 1; i <= 6; ++i) peer.send({0x30, i}, host_port);
    usleep(50 * 1000);
    for (int i = 1; i <= 6; ++i) {
      ASSERT_EQ(wait_pending(3), 2);
      uint8 buf[2], addr[4];
      uint16 port = 0;
      ASSERT_EQ(recvfrom(3, buf, 2, addr, &port), 2);
      const uint8 answer[3] = {0xA2, buf[1], (uint8)i};
      if (i < 6 || answer_last) {
        EXPECT_EQ(sendto(3, answer, 3, addr, port), 3);
      }
    }
    EXPECT_EQ(getSn_RX_RSR(3), 0);  // nothing pending: whatever was held is out
    for (int i = 1; i <= (answer_last ? 6 : 5); ++i) {
      uint8 got[8];
      ASSERT_EQ(::recv(peer.fd, got, sizeof got, 0), 3) << i;
      EXPECT_EQ(got[1], i);
      EXPECT_EQ(got[2], i);
    }
    uint8 extra[8];
    EXPECT_EQ(::recv(peer.fd, extra, sizeof extra, MSG_DONTWAIT), -1);
  }
}

TEST_F(ChipUdp, LongDatagramIsCutAndItsRestDiscarded) {
  Peer peer;
  const std::vector<uint8> big = pattern(2000), next = {0x30, 0x00};
  peer.send(big, host_port);
  peer.send(next, host_port);
  ASSERT_EQ(wait_pending(3), 2000);
  uint8 buf[1100], addr[4];
  uint16 port;
  memset(buf, 0xEE, sizeof buf);
  ASSERT_EQ(recvfrom(3, buf, 1025, addr, &port), 1025);
  EXPECT_EQ(memcmp(buf, big.data(), 1025), 0);
  EXPECT_EQ(buf[1025], 0xEE);  // nothing written past len

  ASSERT_EQ(wait_pending(3), 2);
  ASSERT_EQ(recvfrom(3, buf, 1025, addr, &port), 2);
  EXPECT_EQ(buf[0], 0x30);
  EXPECT_EQ(buf[1], 0x00);
}

TEST_F(ChipUdp, EmptyDatagramIsDroppedAndDoesNotBlockTheQueue) {
  Peer peer;
  peer.send({}, host_port);
  peer.send({0xAB}, host_port);
  EXPECT_EQ(wait_pending(3), 1);
  uint8 buf[8], addr[4];
  uint16 port;
  ASSERT_EQ(recvfrom(3, buf, sizeof buf, addr, &port), 1);
  EXPECT_EQ(buf[0], 0xAB);
}

TEST_F(ChipUdp, SendGoesToTheGivenAddressAndRealPort) {
  Peer peer;
  const std::vector<uint8> data = pattern(1025);
  uint8 addr[6] = {127, 0, 0, 1, 0xFF, 0xFF};
  EXPECT_EQ(sendto(3, data.data(), (uint16)data.size(), addr, peer.port), data.size());

  uint8 got[2048];
  sockaddr_in from{};
  socklen_t l = sizeof from;
  ASSERT_EQ(::recvfrom(peer.fd, got, sizeof got, 0, (sockaddr *)&from, &l), (ssize_t)data.size());
  EXPECT_EQ(memcmp(got, data.data(), data.size()), 0);
  EXPECT_EQ(ntohs(from.sin_port), host_port);  // from the socket's own host port

  EXPECT_EQ(sendto(4, data.data(), 10, addr, peer.port), 0);  // not open
}

TEST_F(ChipUdp, ResetClosesSocketsAndDropsWhatTheyHeld) {
  Peer peer;
  peer.send({1, 2, 3}, host_port);
  ASSERT_EQ(wait_pending(3), 3);
  Reset_K6300();
  EXPECT_EQ(k6300host_socket_fd(3), -1);
  EXPECT_EQ(getSn_SR(3), SOCK_CLOSED);
  EXPECT_EQ(getSn_RX_RSR(3), 0);
  // The host port is free again, and the reopened socket starts empty.
  EXPECT_EQ(socket(3, Sn_MR_UDP, kPort, 0), 1);
  EXPECT_EQ(getSn_RX_RSR(3), 0);
}

// Settings from the environment are read once per process: each case runs in
// a fresh child (threadsafe death-test style re-executes the binary).
class ChipEnv : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ChipEnv, GoodValuesTakeEffect) {
  struct Case {
    const char *bind, *offset;
    uint32 addr;  // host order
    uint16 want_offset;
  } cases[] = {
      {nullptr, nullptr, 0x7F000001, 1000},
      {"127.0.0.2", "0", 0x7F000002, 0},
      {"0.0.0.0", "65535", 0, 65535},
  };
  for (const Case &c : cases) {
    EXPECT_EXIT(
        {
          c.bind ? setenv("K6300_BIND", c.bind, 1) : unsetenv("K6300_BIND");
          c.offset ? setenv("K6300_PORT_OFFSET", c.offset, 1) : unsetenv("K6300_PORT_OFFSET");
          k6300host_net_configure();
          exit(ntohl(k6300host_bind_addr()) == c.addr && k6300host_port_offset() == c.want_offset ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << (c.bind ? c.bind : "(unset)") << " / " << (c.offset ? c.offset : "(unset)");
  }
}

TEST_F(ChipEnv, BadValuesStopWithAMessage) {
  struct Case {
    const char *name, *value, *message;
  } cases[] = {
      {"K6300_PORT_OFFSET", "abc", "K6300_PORT_OFFSET must be a whole number from 0 to 65535, not \"abc\""},
      {"K6300_PORT_OFFSET", "-1", "not \"-1\""},
      {"K6300_PORT_OFFSET", "65536", "not \"65536\""},
      {"K6300_PORT_OFFSET", " 5", "not \" 5\""},
      {"K6300_BIND", "localhost", "K6300_BIND must be an IPv4 address such as 127.0.0.1, not \"localhost\""},
      {"K6300_BIND", "256.0.0.1", "not \"256.0.0.1\""},
      {"K6300_BIND", "::1", "not \"::1\""},
      // Where the board would sit deaf: refused, not bound.
      {"K6300_BIND", "255.255.255.255", "K6300_BIND must be a unicast address of this host \\(on the broadcast"},
      {"K6300_BIND", "224.0.0.1", "on a multicast group the board hears nothing\\), not \"224.0.0.1\""},
      {"K6300_BIND", "239.255.255.250", "multicast"},
      // Set but empty is malformed too, for every setting.
      {"K6300_BIND", "", "K6300_BIND must be .*, not empty \\(unset it for the default: 127.0.0.1\\)"},
      {"K6300_PORT_OFFSET", "", "K6300_PORT_OFFSET must be .*, not empty"},
  };
  for (const Case &c : cases) {
    EXPECT_EXIT(
        {
          setenv(c.name, c.value, 1);
          socket(3, Sn_MR_UDP, 161, 0);
          exit(0);
        },
        ::testing::ExitedWithCode(2), c.message)
        << c.name << "=" << c.value;
  }
}

TEST_F(ChipEnv, PortThatCannotBeOpenedStopsWithAMessage) {
  EXPECT_EXIT(
      {
        k6300host_set_port_offset(65500);
        socket(3, Sn_MR_UDP, 161, 0);
        exit(0);
      },
      ::testing::ExitedWithCode(2), "port 161 \\+ K6300_PORT_OFFSET 65500 passes 65535");

  Peer holder;  // keeps its port taken
  EXPECT_EXIT(
      {
        k6300host_set_bind_address("127.0.0.1");
        k6300host_set_port_offset((uint16)(holder.port - 161));
        socket(3, Sn_MR_UDP, 161, 0);
        exit(0);
      },
      ::testing::ExitedWithCode(1), "cannot listen on UDP 127.0.0.1:[0-9]+ \\(port 161\\): Address already in use");
}

}  // namespace
