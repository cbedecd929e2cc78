// Messages through the parser beyond the shared vectors (those run, byte for
// byte, in the target checks on the host and the emulated board): a Set
// dropped at a later binding, and the tooBig answer's form.

#include "agent_fixture.h"

#include <algorithm>

namespace {

class Messages : public AgentTest {};

TEST_F(Messages, DroppedSetAppliesNoBinding) {
  const Bytes request = {0x30, 0x2E, 0x02, 0x01, 0x00, 0x04, 0x06, 'g', 'a', 'n', 't', 'r', 'y', 0xA3, 0x21, 0x02, 0x01,
                         0x01, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x16,
                         // LED control := 1
                         0x30, 0x0D, 0x06, 0x08, 0x2B, 6, 1, 4, 1, 0, 2, 0, 0x02, 0x01, 0x01,
                         // a name that is no OBJECT IDENTIFIER
                         0x30, 0x05, 0x04, 0x01, 0x41, 0x05, 0x00};
  Bytes answer;
  EXPECT_EQ(runMessage(request, answer), -1);
  EXPECT_EQ(qorvaneLedStatus, 0);
  EXPECT_EQ(snmpData[8].u.intval, 0u);
  EXPECT_EQ(standin_led_writes(3), 0u);
}

}  // namespace

namespace {

// BER element with a two-octet long-form length (0x82), whatever its size.
Bytes tlv82(uint8_t tag, const Bytes &content) {
  // Sized once and copied into: GCC 12 at -O2 and above takes an insert after
  // a four-octet initializer list for a write past it (-Warray-bounds).
  Bytes e(4 + content.size());
  e[0] = tag;
  e[1] = 0x82;
  e[2] = (uint8_t)(content.size() >> 8);
  e[3] = (uint8_t)content.size();
  std::copy(content.begin(), content.end(), e.begin() + 4);
  return e;
}

// A GetRequest (community gantry, request-id 7) of the given bindings octets,
// every enclosing length in the 0x82 form; the list's stated length is
// listLen, or the real one when listLen is -1.
Bytes getRequest(const Bytes &bindings, int listLen = -1) {
  Bytes list = tlv82(0x30, bindings);
  if (listLen >= 0) {
    list[2] = (uint8_t)(listLen >> 8);
    list[3] = (uint8_t)listLen;
  }
  Bytes pdu = {0x02, 0x01, 0x07, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00};
  pdu.insert(pdu.end(), list.begin(), list.end());
  Bytes msg = {0x02, 0x01, 0x00, 0x04, 0x06, 'g', 'a', 'n', 't', 'r', 'y'};
  Bytes p = tlv82(0xA0, pdu);
  msg.insert(msg.end(), p.begin(), p.end());
  return tlv82(0x30, msg);
}

// 30 Gets of sysDescr.0: the request fits, its answer (30 x 27 octets of text
// more) does not.
Bytes descrBindings(int n) {
  const Bytes one = {0x30, 0x0C, 0x06, 0x08, 0x2B, 6, 1, 2, 1, 1, 1, 0, 0x05, 0x00};
  Bytes b;
  for (int i = 0; i < n; i++) b.insert(b.end(), one.begin(), one.end());
  return b;
}

// The tooBig answer: the request's form with the GetResponse tag,
// error-status tooBig (1) and error-index 0.
Bytes tooBigOf(Bytes request) {
  request[15] = 0xA2;  // PDU tag
  request[24] = 1;     // error-status content
  request[27] = 0;     // error-index content
  return request;
}

TEST_F(Messages, TooBigAnswersEchoTheRequestsForm) {
  const Bytes request = getRequest(descrBindings(30));
  Bytes answer;
  ASSERT_EQ(runMessage(request, answer), 0);
  EXPECT_EQ(answer, tooBigOf(request));
  EXPECT_EQ(errorStatus, SNMP_TOOBIG);
  EXPECT_EQ(errorIndex, 0);
}

TEST_F(Messages, ListLengthNotMatchingItsBindingsIsDropped) {
  // The list's stated length (long form) is 0, or one short, while 30
  // bindings follow to the end of the datagram.
  const Bytes exact = getRequest(descrBindings(30));
  Bytes answer;
  EXPECT_EQ(runMessage(getRequest(descrBindings(30), 0), answer), -1);
  EXPECT_EQ(runMessage(getRequest(descrBindings(30), 30 * 14 - 1), answer), -1);
  EXPECT_EQ(runMessage(exact, answer), 0);
}

TEST_F(Messages, TooBigRequestThatDoesNotDecodeIsDropped) {
  // After the bindings whose answer would not fit, a "binding" with tag 0x31.
  Bytes bindings = descrBindings(30);
  const Bytes bad = {0x31, 0x04, 0x06, 0x00, 0x05, 0x00};
  bindings.insert(bindings.end(), bad.begin(), bad.end());
  Bytes answer;
  EXPECT_EQ(runMessage(getRequest(bindings), answer), -1);
}

}  // namespace

namespace {

class Lengths : public AgentTest {};

// Every stated length of the message, the PDU and the binding list but the
// true one drops the message (a 0x27-octet GetRequest of sysDescr.0).
TEST_F(Lengths, OnlyTheTrueLengthsAreAnswered) {
  const Bytes request = {0x30, 0x25, 0x02, 0x01, 0x00, 0x04, 0x06, 'g',  'a',  'n',  't',  'r',  'y',
                         0xA0, 0x18, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x0D,
                         0x30, 0x0B, 0x06, 0x07, 0x2B, 6,    1,    2,    1,    1,    1,    0x05, 0x00};
  ASSERT_EQ(request.size(), 0x27u);
  Bytes answer;
  ASSERT_EQ(runMessage(request, answer), 0);  // sysDescr (7 octets: no instance) is missing: noSuchName
  for (size_t at : {1, 14, 25, 27}) {
    for (int len = 0; len < 0x80; len++) {
      if (len == request[at]) continue;
      Bytes bad = request;
      bad[at] = (uint8_t)len;
      EXPECT_EQ(runMessage(bad, answer), -1) << "length " << len << " at octet " << at;
    }
  }
}

}  // namespace
