// The stand-in's TCP model on its own, through the scripted transport: the
// test is the client, speaking through the transport calls of standin.h, and
// the firmware's side uses the driver calls of k6300.h.

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "standin.h"

// From netsock.h, whose fd_set and timeval clash with the C library's.
int qor_close(int s);

namespace {

const uint8 kClient[4] = {127, 0, 0, 9};
const uint8 S = 2;

std::vector<std::pair<uint8, uint8>> g_events;
std::string g_flushed;  // what the transport took at a disconnect
bool g_drain_on_poll;   // the client reads whatever is outgoing when polled
bool g_reset_on_poll;   // the client resets the connection when polled
unsigned g_polls;

std::string outgoing(uint8 s) {
  const uint8 *data;
  const uint16 n = standin_tcp_outgoing(s, &data);
  return std::string((const char *)data, n);
}

void on_event(uint8 s, uint8 event) {
  g_events.push_back({s, event});
  if (event == STANDIN_TCP_DISCONNECT) g_flushed = outgoing(s);
}

void on_poll(uint8 s) {
  g_polls++;
  if (g_drain_on_poll) standin_tcp_take(s, (uint16)outgoing(s).size());
  if (g_reset_on_poll) standin_tcp_client_reset(s);
}

class TcpModel : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_reset_registers();
    standin_queue_clear();
    g_events.clear();
    g_flushed.clear();
    g_drain_on_poll = g_reset_on_poll = false;
    g_polls = 0;
    standin_queue_set_tcp_hooks(on_event, on_poll);
  }
  void TearDown() override { standin_queue_set_tcp_hooks(nullptr, nullptr); }

  // Socket S listening on port 80 with a client connected.
  void connected() {
    ASSERT_EQ(socket(S, Sn_MR_TCP, 80, 0), 1);
    ASSERT_EQ(listen(S), 1);
    ASSERT_TRUE(standin_tcp_connect(S, kClient, 40000));
    g_events.clear();
  }
  uint16 deliver(const std::string &text) {
    return standin_tcp_deliver(S, (const uint8 *)text.data(), (uint16)text.size());
  }
  bool saw(uint8 event) const {
    for (const auto &e : g_events)
      if (e.first == S && e.second == event) return true;
    return false;
  }
};

TEST_F(TcpModel, ConnectionGoesThroughItsStates) {
  ASSERT_EQ(socket(S, Sn_MR_TCP, 80, 0), 1);
  EXPECT_EQ(getSn_SR(S), SOCK_INIT);
  EXPECT_FALSE(standin_tcp_connect(S, kClient, 40000));  // not listening yet
  EXPECT_EQ(listen(S), 1);
  EXPECT_EQ(getSn_SR(S), SOCK_LISTEN);
  EXPECT_TRUE(saw(STANDIN_TCP_LISTEN));
  EXPECT_EQ(listen(S), 0);  // only from SOCK_INIT
  EXPECT_EQ(standin_peek(Sn_REG(S, Sn_PORT0)) << 8 | standin_peek(Sn_REG(S, Sn_PORT1)), 80);

  ASSERT_TRUE(standin_tcp_connect(S, kClient, 40000));
  EXPECT_EQ(getSn_SR(S), SOCK_ESTABLISHED);
  EXPECT_EQ(standin_peek(Sn_REG(S, Sn_IR)) & Sn_IR_CON, Sn_IR_CON);
  uint8 addr[4];
  uint16 port;
  ASSERT_TRUE(standin_tcp_peer(S, addr, &port));
  EXPECT_EQ(memcmp(addr, kClient, 4), 0);
  EXPECT_EQ(port, 40000);
  EXPECT_FALSE(standin_tcp_connect(S, kClient, 40001));  // one client per socket

  EXPECT_EQ(deliver("GET / HTTP/1.0\r\n\r\n"), 18);
  standin_tcp_client_closed(S);
  EXPECT_EQ(getSn_SR(S), SOCK_CLOSE_WAIT);
  EXPECT_EQ(standin_tcp_room(S), 0);  // nothing more comes after the client's close
  EXPECT_EQ(getSn_RX_RSR(S), 18);     // but what it sent is still there
  uint8 buf[64];
  EXPECT_EQ(recv(S, buf, sizeof buf), 18);
  EXPECT_EQ(send(S, (const uint8 *)"ok", 2), 2);  // the board's side is still open
  disconnect(S);
  EXPECT_EQ(g_flushed, "ok");
  EXPECT_EQ(getSn_SR(S), SOCK_CLOSED);
  EXPECT_FALSE(standin_tcp_peer(S, addr, &port));
}

TEST_F(TcpModel, ReceiveBufferHoldsBackWhatDoesNotFit) {
  connected();
  const std::string big(STANDIN_TCP_BUF_SIZE + 100, 'x');
  EXPECT_EQ(deliver(big), STANDIN_TCP_BUF_SIZE);
  EXPECT_EQ(standin_tcp_room(S), 0);
  EXPECT_EQ(deliver("y"), 0);
  EXPECT_EQ(getSn_RX_RSR(S), STANDIN_TCP_BUF_SIZE);
  EXPECT_EQ(standin_peek(Sn_REG(S, Sn_IR)) & Sn_IR_RECV, Sn_IR_RECV);

  uint8 buf[100];
  EXPECT_EQ(recv(S, buf, sizeof buf), 100);
  EXPECT_TRUE(saw(STANDIN_TCP_READ));
  EXPECT_EQ(standin_tcp_room(S), 100);
  EXPECT_EQ(deliver("abc"), 3);
  // Read in order: the rest of the x's, then abc.
  std::vector<uint8> all(STANDIN_TCP_BUF_SIZE);
  const uint16 left = STANDIN_TCP_BUF_SIZE - 100 + 3;
  ASSERT_EQ(recv(S, all.data(), (uint16)all.size()), left);
  EXPECT_EQ(std::string((const char *)all.data(), left), std::string(left - 3, 'x') + "abc");
  EXPECT_EQ(recv(S, buf, sizeof buf), 0);
}

TEST_F(TcpModel, SendBufferFillsAndFreesAsTheTransportTakes) {
  connected();
  EXPECT_EQ(getSn_TX_FSR(S), STANDIN_TCP_BUF_SIZE);
  EXPECT_EQ(send(S, (const uint8 *)"hello ", 6), 6);
  EXPECT_EQ(send(S, (const uint8 *)"world", 5), 5);
  EXPECT_TRUE(saw(STANDIN_TCP_SEND));
  EXPECT_EQ(getSn_TX_FSR(S), STANDIN_TCP_BUF_SIZE - 11);
  EXPECT_EQ(outgoing(S), "hello world");
  standin_tcp_take(S, 6);
  EXPECT_EQ(outgoing(S), "world");
  EXPECT_EQ(getSn_TX_FSR(S), STANDIN_TCP_BUF_SIZE - 5);

  // More than is free: send waits, polling the transport, until it has room.
  const std::vector<uint8> block(STANDIN_TCP_BUF_SIZE, 'z');
  g_drain_on_poll = true;
  EXPECT_EQ(send(S, block.data(), (uint16)block.size()), STANDIN_TCP_BUF_SIZE);
  EXPECT_GT(g_polls, 0u);
  EXPECT_EQ(outgoing(S), std::string(STANDIN_TCP_BUF_SIZE, 'z'));

  // A client that goes away while send waits ends the wait.
  g_drain_on_poll = false;
  g_reset_on_poll = true;
  EXPECT_EQ(send(S, block.data(), 1), 0);
  EXPECT_EQ(getSn_SR(S), SOCK_CLOSED);
  EXPECT_EQ(send(S, block.data(), 1), 0);  // not connected
}

TEST_F(TcpModel, ClosingAtOnceAndResetsDropEverything) {
  struct Case {
    const char *what;
    void (*end)();
    uint8 event;  // told to the transport; 0 when the client ended it
  };
  const Case cases[] = {
      {"close command", [] { KCORE_WRITE(Sn_REG(S, Sn_CR), Sn_CR_CLOSE); }, STANDIN_TCP_ABORT},
      {"opened again", [] { socket(S, Sn_MR_TCP, 80, 0); }, STANDIN_TCP_ABORT},
      {"client reset", [] { standin_tcp_client_reset(S); }, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    connected();
    deliver("abc");
    send(S, (const uint8 *)"xyz", 3);
    c.end();
    EXPECT_EQ(c.event != 0, saw(STANDIN_TCP_ABORT));
    EXPECT_FALSE(saw(STANDIN_TCP_DISCONNECT));
    EXPECT_EQ(getSn_RX_RSR(S), 0);
    EXPECT_EQ(outgoing(S), "");
    EXPECT_EQ(getSn_TX_FSR(S), STANDIN_TCP_BUF_SIZE);
    EXPECT_NE(getSn_SR(S), SOCK_ESTABLISHED);
  }
}

TEST_F(TcpModel, SocketLayerCloseEndsAConnectionInOrderWithoutWaiting) {
  connected();
  send(S, (const uint8 *)"bye", 3);
  const uint32 delays = standin_delay_calls();
  EXPECT_EQ(qor_close(S), 0);
  EXPECT_EQ(g_flushed, "bye");
  EXPECT_EQ(standin_delay_calls(), delays);
  EXPECT_EQ(getSn_SR(S), SOCK_CLOSED);

  // A listening socket stops listening.
  ASSERT_EQ(socket(S, Sn_MR_TCP, 80, 0), 1);
  ASSERT_EQ(listen(S), 1);
  g_events.clear();
  EXPECT_EQ(qor_close(S), 0);
  EXPECT_TRUE(saw(STANDIN_TCP_ABORT));
  EXPECT_FALSE(standin_tcp_connect(S, kClient, 40000));
}

}  // namespace
