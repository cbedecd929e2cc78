// The simulated chip's TCP sockets over real loopback connections: where
// they listen, how clients are handed to listening sockets, and the bytes
// both ways through the model's buffers.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "k6300_host_net.h"
#include "standin.h"

namespace {

uint16 free_tcp_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, (sockaddr *)&a, sizeof a), 0);
  socklen_t l = sizeof a;
  getsockname(fd, (sockaddr *)&a, &l);
  close(fd);
  return ntohs(a.sin_port);
}

// A client connection; connect() completes against the host's backlog even
// before a hardware socket takes it.
struct Client {
  int fd = -1;
  explicit Client(uint16 port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    EXPECT_EQ(::connect(fd, (sockaddr *)&a, sizeof a), 0);
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Client() { close(fd); }
  void put(const std::string &s) { ASSERT_EQ(::send(fd, s.data(), s.size(), 0), (ssize_t)s.size()); }
  uint16 local_port() const {
    sockaddr_in a{};
    socklen_t l = sizeof a;
    getsockname(fd, (sockaddr *)&a, &l);
    return ntohs(a.sin_port);
  }
  // Everything until the board closes (or 2 s pass).
  std::string all() {
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, (size_t)n);
    return got;
  }
};

// Polls the way a server does, bounded: until socket s reads the status.
bool wait_status(uint8 s, uint8 status) {
  for (int i = 0; i < 20000; ++i)
    if (getSn_SR(s) == status) return true;
  return false;
}

uint16 wait_received(uint8 s, uint16 at_least) {
  uint16 n = 0;
  for (int i = 0; i < 20000 && n < at_least; ++i) n = getSn_RX_RSR(s);
  return n;
}

class ChipTcp : public ::testing::Test {
 protected:
  static constexpr uint16 kPort = 80;
  uint16 host_port = 0;
  void SetUp() override {
    Reset_K6300();
    host_port = free_tcp_port();
    k6300host_set_bind_address("127.0.0.1");
    k6300host_set_port_offset((uint16)(host_port - kPort));
  }
  void TearDown() override { Reset_K6300(); }
  void listen_on(uint8 s) {
    ASSERT_EQ(socket(s, Sn_MR_TCP, kPort, 0), 1);
    ASSERT_EQ(listen(s), 1);
  }
};

TEST_F(ChipTcp, ExchangesBytesBothWaysAndClosesInOrder) {
  listen_on(0);
  Client c(host_port);
  ASSERT_TRUE(wait_status(0, SOCK_ESTABLISHED));
  uint8 addr[4];
  uint16 port;
  ASSERT_TRUE(standin_tcp_peer(0, addr, &port));
  EXPECT_EQ(addr[0], 127);
  EXPECT_EQ(port, c.local_port());

  c.put("GET / HTTP/1.0\r\n\r\n");
  ASSERT_EQ(wait_received(0, 18), 18);
  uint8 buf[64];
  ASSERT_EQ(recv(0, buf, sizeof buf), 18);
  EXPECT_EQ(std::string((char *)buf, 18), "GET / HTTP/1.0\r\n\r\n");

  // An answer larger than the send buffer, sent as room frees.
  std::string body;
  for (int i = 0; body.size() < 3 * STANDIN_TCP_BUF_SIZE + 17; i++) body += std::to_string(i) + ",";
  size_t at = 0;
  while (at < body.size()) {
    uint16 n = getSn_TX_FSR(0);
    if (n > body.size() - at) n = (uint16)(body.size() - at);
    if (n) at += send(0, (const uint8 *)body.data() + at, n);
  }
  disconnect(0);
  EXPECT_EQ(getSn_SR(0), SOCK_CLOSED);
  EXPECT_EQ(c.all(), body);  // every octet, then the end
}

// A client that does not read: once the host's buffers are full the send
// buffer stays full and the board waits; closing then loses nothing, the
// client reads every octet in order, then the end.
TEST_F(ChipTcp, ClientNotReadingStallsTheBoardThenGetsEverything) {
  listen_on(0);
  Client c(host_port);
  ASSERT_TRUE(wait_status(0, SOCK_ESTABLISHED));
  std::string sent;
  int full = 0;  // polls in a row with no room
  while (full < 2000 && sent.size() < (64u << 20)) {
    const uint16 room = getSn_TX_FSR(0);
    if (room == 0) {
      full++;
      continue;
    }
    full = 0;
    std::string piece;
    while (piece.size() < room) piece += std::to_string(sent.size() + piece.size()) + ",";
    piece.resize(room);
    ASSERT_EQ(send(0, (const uint8 *)piece.data(), room), room);
    sent += piece;
  }
  ASSERT_EQ(full, 2000) << "the board never had to wait";
  disconnect(0);
  EXPECT_EQ(getSn_SR(0), SOCK_CLOSED);
  const std::string got = c.all();  // the host sends the rest without the board
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent);
}

// With clients waiting, the end of an answer is sent beside the board; a
// program that ends at once after its last close still sends it.
TEST_F(ChipTcp, AnswerClosedJustBeforeTheProgramEndsStillArrives) {
  listen_on(0);
  listen_on(1);
  Client a(host_port), b(host_port);
  std::string body;
  for (int i = 0; body.size() < STANDIN_TCP_BUF_SIZE - 100; i++) body += std::to_string(i) + ",";
  EXPECT_EXIT(
      {
        // Two clients taken in a row: the board is busy.
        if (!wait_status(0, SOCK_ESTABLISHED) || !wait_status(1, SOCK_ESTABLISHED)) _exit(3);
        send(0, (const uint8 *)body.data(), (uint16)body.size());
        disconnect(0);
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(a.all(), body);
}

TEST_F(ChipTcp, ClientClosingItsSideLeavesWhatItSentReadable) {
  listen_on(0);
  {
    Client c(host_port);
    ASSERT_TRUE(wait_status(0, SOCK_ESTABLISHED));
    c.put("last words");
    shutdown(c.fd, SHUT_WR);
    ASSERT_TRUE(wait_status(0, SOCK_CLOSE_WAIT));
    EXPECT_EQ(getSn_RX_RSR(0), 10);
  }
  // The client has gone entirely now; the board can still close.
  disconnect(0);
  EXPECT_EQ(getSn_SR(0), SOCK_CLOSED);
}

TEST_F(ChipTcp, EachListeningSocketTakesOneClientOthersWait) {
  listen_on(4);
  listen_on(5);
  Client a(host_port), b(host_port), c(host_port);
  ASSERT_TRUE(wait_status(4, SOCK_ESTABLISHED));
  ASSERT_TRUE(wait_status(5, SOCK_ESTABLISHED));
  for (int i = 0; i < 100; i++) getSn_SR(4), getSn_SR(5);
  // The third waits for a socket: none listens until 4 is free again.
  send(4, (const uint8 *)"A", 1);
  disconnect(4);
  EXPECT_EQ(a.all(), "A");
  ASSERT_EQ(socket(4, Sn_MR_TCP, kPort, 0), 1);
  ASSERT_EQ(listen(4), 1);
  ASSERT_TRUE(wait_status(4, SOCK_ESTABLISHED));
  uint8 addr[4];
  uint16 port;
  ASSERT_TRUE(standin_tcp_peer(4, addr, &port));
  EXPECT_EQ(port, c.local_port());
}

TEST_F(ChipTcp, ClosingAtOnceResetsTheClient) {
  listen_on(1);
  Client c(host_port);
  ASSERT_TRUE(wait_status(1, SOCK_ESTABLISHED));
  KCORE_WRITE(Sn_REG(1, Sn_CR), Sn_CR_CLOSE);
  char buf[8];
  errno = 0;
  EXPECT_EQ(::recv(c.fd, buf, sizeof buf, 0), -1);
  EXPECT_EQ(errno, ECONNRESET);
}

TEST_F(ChipTcp, ListeningLineAndPortTakenExit) {
  static uint16 told_port;
  k6300host_set_stream_listen_hook([](uint8, uint16, uint32, uint16 p) { told_port = p; });
  listen_on(0);
  listen_on(1);  // the same port: one host socket, told once
  EXPECT_EQ(told_port, host_port);
  k6300host_set_stream_listen_hook(nullptr);
  // A port another program holds ends the program, naming the address.
  k6300host_tcp_reset();
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(host_port);
  ASSERT_EQ(::bind(holder, (sockaddr *)&a, sizeof a), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  EXPECT_EXIT(
      {
        socket(2, Sn_MR_TCP, kPort, 0);
        listen(2);
        _exit(0);
      },
      ::testing::ExitedWithCode(1), "cannot listen on TCP 127.0.0.1");
  close(holder);
}

}  // namespace
