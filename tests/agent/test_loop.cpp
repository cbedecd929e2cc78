// The agent loop's poll step over a scripted chip, the console dumps and the
// start-up.

#include <string>

#include "agent_fixture.h"
#include "fake_chip.h"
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
    fakeChipReset();
    freezeUptime(SNMP_VECTOR_UPTIME);
  }
  // One poll step with stdout captured.
  int32 poll(std::string &console) {
    testing::internal::CaptureStdout();
    int32 r = snmpPoll();
    console = testing::internal::GetCapturedStdout();
    return r;
  }
  const uint8_t peer[4] = {127, 0, 0, 9};
};

TEST_F(Poll, NothingPending) {
  request_msg.len = 99;
  std::string console;
  EXPECT_EQ(poll(console), 0);
  EXPECT_EQ(request_msg.len, 0);
  EXPECT_EQ(console, "");
  EXPECT_TRUE(fakeChip.sent.empty());
}

TEST_F(Poll, AnswersTheSenderAndDumpsBoth) {
  const snmpVectorType &v = vector("get_sysDescr");
  fakeChipQueue(req(v), peer, 40123);
  std::string console;
  EXPECT_EQ(poll(console), 1);
  ASSERT_EQ(fakeChip.sent.size(), 1u);
  EXPECT_EQ(fakeChip.sent[0].data, resp(v));
  EXPECT_EQ(Bytes(fakeChip.sent[0].addr, fakeChip.sent[0].addr + 4), Bytes(peer, peer + 4));
  EXPECT_EQ(fakeChip.sent[0].port, 40123);
  EXPECT_EQ(fakeChip.lastRecvLimit, v.reqLen);
  EXPECT_EQ(console, referenceDump("\r\nRequest: ", req(v)) + referenceDump("\r\nResponse: ", resp(v)));
}

TEST_F(Poll, RejectedMessageSendsNothingButDumpsWhatWasBuilt) {
  const snmpVectorType &v = vector("reject_version_2c");
  fakeChipQueue(req(v), peer, 1);
  std::string console;
  EXPECT_EQ(poll(console), 1);
  EXPECT_TRUE(fakeChip.sent.empty());
  // The message header was copied before the version was refused.
  EXPECT_EQ(console, referenceDump("\r\nRequest: ", req(v)) +
                         referenceDump("\r\nResponse: ", Bytes(v.req, v.req + 2)));

  fakeChipQueue({0x04, 0x00}, peer, 1);  // refused at its first octet
  EXPECT_EQ(poll(console), 1);
  EXPECT_EQ(console, referenceDump("\r\nRequest: ", {0x04, 0x00}) + "\r\nResponse: \r\n");
}

TEST_F(Poll, ErrorsDoNotCarryOver) {
  fakeChipQueue(req(vector("get_two_missing")), peer, 1);
  fakeChipQueue(req(vector("get_sysDescr")), peer, 2);
  std::string console;
  poll(console);
  poll(console);
  ASSERT_EQ(fakeChip.sent.size(), 2u);
  EXPECT_EQ(fakeChip.sent[0].data, resp(vector("get_two_missing")));
  EXPECT_EQ(fakeChip.sent[1].data, resp(vector("get_sysDescr")));
  EXPECT_EQ(errorStatus, 0);
}

TEST_F(Poll, DatagramLargerThanTheBufferIsDropped) {
  // A valid request followed by further octets up to 2000 in all: the part
  // that fits the buffer would parse, but the datagram was cut.
  const snmpVectorType &v = vector("get_sysDescr");
  Bytes r(v.req, v.req + v.reqLen);
  r.resize(2000, 0x00);
  fakeChipQueue(r, peer, 1);
  r.resize(SNMP_MSG_SIZE);  // exactly the buffer: not cut, parsed and refused
  fakeChipQueue(r, peer, 1);
  std::string console;
  EXPECT_EQ(poll(console), 1);
  EXPECT_EQ(fakeChip.lastRecvLimit, SNMP_MSG_SIZE);
  EXPECT_EQ(request_msg.len, 0);
  EXPECT_EQ(console, "");
  EXPECT_EQ(poll(console), 1);
  EXPECT_EQ(request_msg.len, SNMP_MSG_SIZE);
  EXPECT_NE(console.find("\r\n  0400 : 00 \r\n\r\nResponse: "), std::string::npos);
  EXPECT_TRUE(fakeChip.sent.empty());
}

TEST_F(Poll, StartupOpensTheSocketAndPrintsTheBanner) {
  snmpData[8].u.intval = 7;
  testing::internal::CaptureStdout();
  snmpStartup();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\r\nStarted Qorvane SNMP Agent Demo Program... ");
  EXPECT_EQ(fakeChip.socketCalls, 1);
  EXPECT_EQ(fakeChip.socketArgs[0], 3);
  EXPECT_EQ(fakeChip.socketArgs[1], 2);
  EXPECT_EQ(fakeChip.socketArgs[2], 0);
  EXPECT_EQ(fakeChip.socketPort, 161);
  EXPECT_EQ(snmpData[8].u.intval, 0u);  // initTable ran
}

TEST_F(Poll, CommunityCanBeReplacedAtRunTime) {
  const snmpVectorType &v = vector("get_sysDescr");
  std::memcpy(snmpCommunity, "public", 6);
  snmpCommunityLen = 6;
  fakeChipQueue(req(v), peer, 1);
  std::string console;
  poll(console);
  EXPECT_TRUE(fakeChip.sent.empty());  // "gantry" no longer answers
  Bytes pub = req(v);
  std::memcpy(&pub[7], "public", 6);
  fakeChipQueue(pub, peer, 1);
  poll(console);
  ASSERT_EQ(fakeChip.sent.size(), 1u);
  EXPECT_EQ(Bytes(fakeChip.sent[0].data.begin() + 7, fakeChip.sent[0].data.begin() + 13),
            Bytes({'p', 'u', 'b', 'l', 'i', 'c'}));
}

}  // namespace
