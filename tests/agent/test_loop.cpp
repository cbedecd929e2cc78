// The agent loop's poll step over a scripted chip, the console dumps and the
// start-up.

#include <list>
#include <string>

#include "agent_fixture.h"
#include "standin.h"
#include "snmp_vectors.h"

namespace {

const snmpVectorType &vector(const char *name) {
  for (size_t i = 0; i < SNMP_VECTOR_COUNT; i++)
    if (std::string(snmpVectors[i].name) == name) return snmpVectors[i];
  ADD_FAILURE() << "no vector " << name;
  return snmpVectors[0];
}

Bytes req(const snmpVectorType &v) { return Bytes(v.req, v.req + v.reqLen); }
Bytes resp(const snmpVectorType &v) { return Bytes(v.resp, v.resp + v.respLen); }

std::string dumpOf(const char *heading, const Bytes &b) {
  testing::internal::CaptureStdout();
  dumpMessage(heading, b.data(), (int32)b.size());
  return testing::internal::GetCapturedStdout();
}

// The dump as one formatted print per octet would write it.
std::string referenceDump(const char *heading, const Bytes &b) {
  std::string s = heading;
  char piece[16];
  for (size_t i = 0; i < b.size(); i++) {
    if (i % 16 == 0) {
      snprintf(piece, sizeof piece, "\r\n  %04x : ", (unsigned)i);
      s += piece;
    }
    snprintf(piece, sizeof piece, "%02x ", b[i]);
    s += piece;
  }
  return s + "\r\n";
}

TEST(Dump, Format) {
  EXPECT_EQ(dumpOf("\r\nRequest: ", {0x30, 0x00}), "\r\nRequest: \r\n  0000 : 30 00 \r\n");
  EXPECT_EQ(dumpOf("\r\nResponse: ", {}), "\r\nResponse: \r\n");
  Bytes b(1025);
  for (size_t i = 0; i < b.size(); i++) b[i] = (uint8_t)(i * 7 + 0xA0);
  for (size_t n : {1, 15, 16, 17, 161, 1024, 1025}) {
    Bytes part(b.begin(), b.begin() + n);
    EXPECT_EQ(dumpOf("\r\nRequest: ", part), referenceDump("\r\nRequest: ", part)) << n;
  }
  std::string big = dumpOf("H", Bytes(b.begin(), b.begin() + 161));
  EXPECT_NE(big.find("\r\n  00a0 : "), std::string::npos);
  EXPECT_NE(big.find("\r\n  0010 : "), std::string::npos);
}

class Poll : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    standin_reset_registers();
    standin_queue_clear();
    held.clear();
    freezeUptime(SNMP_VECTOR_UPTIME);
  }
  // One poll step with stdout captured.
  int32 poll(std::string &console) {
    testing::internal::CaptureStdout();
    int32 r = snmpPoll();
    console = testing::internal::GetCapturedStdout();
    return r;
  }
  // Queues a datagram from peer for the agent's socket; held keeps its octets
  // until the agent has read them.
  void offer(const Bytes &b, uint16_t port) {
    held.push_back(b);
    ASSERT_TRUE(standin_offer(3, held.back().data(), (uint16_t)held.back().size(), peer, port));
  }
  // The i-th datagram sent, which must have gone out on the agent's socket.
  Bytes sentBytes(size_t i) {
    const StandinSent *s = standin_sent_at(i);
    if (!s) return Bytes();
    EXPECT_EQ(s->s, 3);
    return Bytes(s->data, s->data + std::min<size_t>(s->len, STANDIN_SENT_BYTES));
  }
  const uint8_t peer[4] = {127, 0, 0, 9};
  std::list<Bytes> held;
};

TEST_F(Poll, NothingPending) {
  request_msg.len = 99;
  std::string console;
  EXPECT_EQ(poll(console), 0);
  EXPECT_EQ(request_msg.len, 0);
  EXPECT_EQ(console, "");
  EXPECT_TRUE(standin_sent_count() == 0u);
}

TEST_F(Poll, AnswersTheSenderAndDumpsBoth) {
  const snmpVectorType &v = vector("get_sysDescr");
  offer(req(v), 40123);
  std::string console;
  EXPECT_EQ(poll(console), 1);
  ASSERT_EQ(standin_sent_count(), 1u);
  EXPECT_EQ(sentBytes(0), resp(v));
  EXPECT_EQ(Bytes(standin_sent_at(0)->addr, standin_sent_at(0)->addr + 4), Bytes(peer, peer + 4));
  EXPECT_EQ(standin_sent_at(0)->port, 40123);
  EXPECT_EQ(standin_receive_limits().last, v.reqLen);
  EXPECT_EQ(console, referenceDump("\r\nRequest: ", req(v)) + referenceDump("\r\nResponse: ", resp(v)));
}

TEST_F(Poll, RejectedMessageSendsNothingButDumpsWhatWasBuilt) {
  const snmpVectorType &v = vector("reject_version_2c");
  offer(req(v), 1);
  std::string console;
  EXPECT_EQ(poll(console), 1);
  EXPECT_TRUE(standin_sent_count() == 0u);
  // The message header was copied before the version was refused.
  EXPECT_EQ(console, referenceDump("\r\nRequest: ", req(v)) +
                         referenceDump("\r\nResponse: ", Bytes(v.req, v.req + 2)));

  offer({0x04, 0x00}, 1);  // refused at its first octet
  EXPECT_EQ(poll(console), 1);
  EXPECT_EQ(console, referenceDump("\r\nRequest: ", {0x04, 0x00}) + "\r\nResponse: \r\n");
}

TEST_F(Poll, ErrorsDoNotCarryOver) {
  offer(req(vector("get_two_missing")), 1);
  offer(req(vector("get_sysDescr")), 2);
  std::string console;
  poll(console);
  poll(console);
  ASSERT_EQ(standin_sent_count(), 2u);
  EXPECT_EQ(sentBytes(0), resp(vector("get_two_missing")));
  EXPECT_EQ(sentBytes(1), resp(vector("get_sysDescr")));
  EXPECT_EQ(errorStatus, 0);
}

TEST_F(Poll, DatagramLargerThanTheBufferIsDropped) {
  // A valid request followed by further octets up to 2000 in all: the part
  // that fits the buffer would parse, but the datagram was cut.
  const snmpVectorType &v = vector("get_sysDescr");
  Bytes r(v.req, v.req + v.reqLen);
  r.resize(2000, 0x00);
  offer(r, 1);
  r.resize(SNMP_MSG_SIZE);  // exactly the buffer: not cut, parsed and refused
  offer(r, 1);
  std::string console;
  EXPECT_EQ(poll(console), 1);
  EXPECT_EQ(standin_receive_limits().last, SNMP_MSG_SIZE);
  EXPECT_EQ(request_msg.len, 0);
  EXPECT_EQ(console, "");
  EXPECT_EQ(poll(console), 1);
  EXPECT_EQ(request_msg.len, SNMP_MSG_SIZE);
  EXPECT_NE(console.find("\r\n  0400 : 00 \r\n\r\nResponse: "), std::string::npos);
  EXPECT_TRUE(standin_sent_count() == 0u);
}

TEST_F(Poll, StartupOpensTheSocketAndPrintsTheBanner) {
  snmpData[8].u.intval = 7;
  testing::internal::CaptureStdout();
  snmpStartup();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\r\nStarted Qorvane SNMP Agent Demo Program... ");
  EXPECT_EQ(standin_socket_calls(), 1u);
  EXPECT_EQ(standin_last_socket_call().s, 3);
  EXPECT_EQ(standin_last_socket_call().protocol, 2);
  EXPECT_EQ(standin_last_socket_call().flag, 0);
  EXPECT_EQ(standin_last_socket_call().port, 161);
  EXPECT_EQ(snmpData[8].u.intval, 0u);  // initTable ran
}

TEST_F(Poll, CommunityCanBeReplacedAtRunTime) {
  const snmpVectorType &v = vector("get_sysDescr");
  std::memcpy(snmpCommunity, "public", 6);
  snmpCommunityLen = 6;
  offer(req(v), 1);
  std::string console;
  poll(console);
  EXPECT_TRUE(standin_sent_count() == 0u);  // "gantry" no longer answers
  Bytes pub = req(v);
  std::memcpy(&pub[7], "public", 6);
  offer(pub, 1);
  poll(console);
  ASSERT_EQ(standin_sent_count(), 1u);
  const Bytes answer = sentBytes(0);
  EXPECT_EQ(Bytes(answer.begin() + 7, answer.begin() + 13),
            Bytes({'p', 'u', 'b', 'l', 'i', 'c'}));
}

}  // namespace
