// Runs the shared request/response vectors through the parser, byte for byte.

#include <sstream>

#include "agent_fixture.h"
#include "snmp_vectors.h"

namespace {

// Each run of 16 bytes starts on a new line, the first included, so a failed comparison points to
// the row that differs. The two halves of a byte are printed separately, which keeps a leading
// zero: 0x05 gives 05, not 5.
std::string hex(const Bytes &b) {
  std::ostringstream o;
  for (size_t i = 0; i < b.size(); i++) o << (i % 16 ? " " : "\n") << std::hex << (b[i] >> 4) << (b[i] & 15);
  return o.str();
}

class Vectors : public AgentTest {};

TEST_F(Vectors, EveryVectorAnswersByteForByte) {
  freezeUptime(SNMP_VECTOR_UPTIME);
  for (size_t i = 0; i < SNMP_VECTOR_COUNT; i++) {
    const snmpVectorType &v = snmpVectors[i];
    SCOPED_TRACE(v.name);
    Bytes answer;
    int32 r = runMessage(Bytes(v.req, v.req + v.reqLen), answer);
    // A response length of zero marks a request that must be refused with -1, so there are no
    // bytes to compare.
    if (v.respLen == 0) {
      EXPECT_EQ(r, -1);
      continue;
    }
    ASSERT_EQ(r, 0);
    EXPECT_EQ(hex(answer), hex(Bytes(v.resp, v.resp + v.respLen)));
  }
}

TEST_F(Vectors, SetVectorsSwitchTheLed) {
  freezeUptime(SNMP_VECTOR_UPTIME);
  // The vectors run in table order with no reset between them, so the write count after the loop
  // covers the whole table.
  for (size_t i = 0; i < SNMP_VECTOR_COUNT; i++) {
    const snmpVectorType &v = snmpVectors[i];
    Bytes answer;
    runMessage(Bytes(v.req, v.req + v.reqLen), answer);
    if (std::string(v.name) == "set_led_on") {
      EXPECT_EQ(hostboard_led(3), 1);
      EXPECT_EQ(qorvaneLedStatus, 1);
    }
  }
  EXPECT_EQ(hostboard_led_writes(3), 1u);  // only the one accepted Set touched the LED
}

}  // namespace

namespace {

class Messages : public AgentTest {};

TEST_F(Messages, SetsBeforeARejectedBindingStayApplied) {
  // The lengths nest and must change together: the bindings take 15 + 7 = 22 bytes (0x16), the Set
  // PDU 9 + 2 + 22 = 33 (0x21), and the message 3 + 8 + 35 = 46 (0x2E).
  const Bytes request = {0x30, 0x2E, 0x02, 0x01, 0x00, 0x04, 0x06, 'g', 'a', 'n', 't', 'r', 'y',
                         0xA3, 0x21, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x16,
                         // LED control := 1
                         0x30, 0x0D, 0x06, 0x08, 0x2B, 6, 1, 4, 1, 0, 2, 0, 0x02, 0x01, 0x01,
                         // a name that is no OBJECT IDENTIFIER
                         0x30, 0x05, 0x04, 0x01, 0x41, 0x05, 0x00};
  Bytes answer;
  // The message fails as a whole, yet the binding before the bad one has already taken effect and
  // is not rolled back.
  EXPECT_EQ(runMessage(request, answer), -1);
  EXPECT_EQ(qorvaneLedStatus, 1);
  EXPECT_EQ(hostboard_led(3), 1);
}

}  // namespace
