// The agent built with SNMP_V2C=1: every SNMPv1 vector is answered byte for
// byte as by the SNMPv1 agent, and the SNMPv2c answers: GetBulk repetitions
// and their cut at a whole binding, the exceptions, the Set error statuses.

#include <string>

#include "agent_fixture.h"
#include "snmp_vectors.h"

static_assert(SNMP_V2C, "built against fw_agent_v2c");

namespace {

class V2c : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    freezeUptime(SNMP_VECTOR_UPTIME);
  }
};

TEST_F(V2c, AnswersEverySnmpV1VectorAsTheV1Agent) {
  for (size_t i = 0; i < SNMP_VECTOR_COUNT; i++) {
    const snmpVectorType &v = snmpVectors[i];
    Bytes answer;
    int32 r = runMessage(Bytes(v.req, v.req + v.reqLen), answer);
    if (std::string(v.name) == "reject_version_2c") {
      EXPECT_EQ(r, 0) << "the v2c agent answers version 1";
      continue;
    }
    if (v.respLen == 0) {
      EXPECT_EQ(r, -1) << v.name;
    } else {
      EXPECT_EQ(r, 0) << v.name;
      EXPECT_EQ(answer, Bytes(v.resp, v.resp + v.respLen)) << v.name;
    }
  }
}

// --- a small BER builder for v2c messages

// An element with the shortest length field (the width the agent widens to).
Bytes tlv(uint8_t tag, const Bytes &content) {
  Bytes e = {tag};
  if (content.size() < 128) {
    e.push_back((uint8_t)content.size());
  } else if (content.size() < 256) {
    e.push_back(0x81);
    e.push_back((uint8_t)content.size());
  } else {
    e.push_back(0x82);
    e.push_back((uint8_t)(content.size() >> 8));
    e.push_back((uint8_t)content.size());
  }
  e.insert(e.end(), content.begin(), content.end());
  return e;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Bytes kNull = {0x05, 0x00};
Bytes sys(uint8_t n) { return {0x06, 0x08, 0x2B, 6, 1, 2, 1, 1, n, 0}; }
Bytes led(uint8_t n) { return {0x06, 0x08, 0x2B, 6, 1, 4, 1, 0, n, 0}; }
Bytes vb(const Bytes &name, const Bytes &value) { return tlv(0x30, cat({name, value})); }

// A v2c message (version 1, community gantry, request-id 9) with the PDU
// tag, the two fields after the request-id and the bindings.
Bytes v2c(uint8_t pdu, const Bytes &fields, const Bytes &bindings) {
  const Bytes head = {0x02, 0x01, 0x01, 0x04, 0x06, 'g', 'a', 'n', 't', 'r', 'y'};
  return tlv(0x30, cat({head, tlv(pdu, cat({{0x02, 0x01, 0x09}, fields, tlv(0x30, bindings)}))}));
}
Bytes fields(uint8_t a, uint8_t b) { return {0x02, 0x01, a, 0x02, 0x01, b}; }

// The value of row `row` as the agent answers it (uptime frozen).
Bytes value(int row) {
  uint8 type;
  int32 len = 0;
  uint8 out[SNMP_VALUE_MAX + 1];
  getEntry(row, &type, out, &len);
  return tlv(type, Bytes(out, out + len));
}
Bytes rowName(int row) { return tlv(0x06, Bytes(snmpData[row].oid, snmpData[row].oid + snmpData[row].oidlen)); }

TEST_F(V2c, GetBulkRepeatsEachRepeaterOneObjectFurther) {
  // non-repeaters 1 (sysUpTime.0's successor once), max-repetitions 3 of
  // sysName.0 and the LED status: rounds end in endOfMibView with the last name.
  const Bytes req = v2c(0xA5, fields(1, 3), cat({vb(sys(3), kNull), vb(sys(5), kNull), vb(led(1), kNull)}));
  const Bytes eom = {0x82, 0x00};
  const Bytes want =
      v2c(0xA2, fields(0, 0),
          cat({vb(rowName(3), value(3)), vb(rowName(5), value(5)), vb(rowName(8), value(8)), vb(rowName(6), value(6)),
               vb(rowName(8), eom), vb(rowName(7), value(7)), vb(rowName(8), eom)}));
  Bytes answer;
  ASSERT_EQ(runMessage(req, answer), 0);
  EXPECT_EQ(answer, want);
}

TEST_F(V2c, GetBulkStopsAfterARoundAtTheEndAndTakesOddCounts) {
  const Bytes eom = {0x82, 0x00};
  Bytes all;
  for (int row = 0; row < maxData; row++) all = cat({all, vb(rowName(row), value(row))});
  struct Case {
    const char *what;
    Bytes fields;
    Bytes want;
  } cases[] = {
      // Every binding a non-repeater.
      {"non-repeaters 2^31 - 1", {0x02, 0x04, 0x7F, 0xFF, 0xFF, 0xFF, 0x02, 0x01, 0x00}, vb(rowName(0), value(0))},
      // Far more rounds asked than there are rows: the walk ends with one
      // round of endOfMibView.
      {"max-repetitions huge, five octets",
       {0x02, 0x01, 0x00, 0x02, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF},
       cat({all, vb(rowName(8), eom)})},
      {"negative non-repeaters", {0x02, 0x01, 0xFB, 0x02, 0x01, 0x0A}, cat({all, vb(rowName(8), eom)})},
      {"negative max-repetitions", {0x02, 0x01, 0x00, 0x02, 0x01, 0xFF}, {}},
      {"non-repeaters beyond the list", {0x02, 0x01, 0x05, 0x02, 0x01, 0x0A}, vb(rowName(0), value(0))},
  };
  for (const Case &c : cases) {
    Bytes answer;
    ASSERT_EQ(runMessage(v2c(0xA5, c.fields, vb({0x06, 0x01, 0x2B}, kNull)), answer), 0) << c.what;
    // The answer's error fields: noError and 0 in the request's widths.
    Bytes zero = c.fields;
    for (size_t i = 2; i < 2u + zero[1]; i++) zero[i] = 0;
    for (size_t i = 4u + zero[1]; i < zero.size(); i++) zero[i] = 0;
    EXPECT_EQ(answer, v2c(0xA2, zero, c.want)) << c.what;
  }
}

TEST_F(V2c, GetBulkIsCutAtTheLastWholeBindingThatFits) {
  // 20 repeaters of "1.3" with 1000 repetitions: far more than 1025 octets.
  Bytes bindings;
  for (int i = 0; i < 20; i++) bindings = cat({bindings, vb({0x06, 0x01, 0x2B}, kNull)});
  const Bytes counts = {0x02, 0x01, 0x00, 0x02, 0x02, 0x03, 0xE8};
  Bytes answer;
  ASSERT_EQ(runMessage(v2c(0xA5, counts, bindings), answer), 0);
  EXPECT_LE(answer.size(), (size_t)SNMP_MSG_SIZE);
  // Round 1: sysDescr 20 times (41 octets each), round 2: sysObjectID...
  // every binding whole: the answer is the same request with fewer bindings.
  size_t n = 0;
  Bytes want;
  for (;;) {
    int row = (int)(n / 20);
    Bytes more = cat({want, vb(rowName(row), value(row))});
    if (v2c(0xA2, {0x02, 0x01, 0x00, 0x02, 0x02, 0x00, 0x00}, more).size() > SNMP_MSG_SIZE - 6) break;
    want = more;
    n++;
  }
  EXPECT_GT(n, 20u);
  EXPECT_EQ(answer, v2c(0xA2, {0x02, 0x01, 0x00, 0x02, 0x02, 0x00, 0x00}, want));
  // A malformed binding after those the answer would hold drops the request.
  const Bytes bad = {0x30, 0x04, 0x06, 0x01, 0x2B, 0x05};
  EXPECT_EQ(runMessage(v2c(0xA5, counts, cat({bindings, bad})), answer), -1);
}

TEST_F(V2c, ExceptionsInPlaceOfNoSuchName) {
  const Bytes missing = {0x06, 0x08, 0x2B, 6, 1, 2, 1, 1, 9, 0};      // no such object
  const Bytes instance = {0x06, 0x09, 0x2B, 6, 1, 2, 1, 1, 1, 0, 5};  // sysDescr.0.5
  const Bytes object = {0x06, 0x07, 0x2B, 6, 1, 2, 1, 1, 1};          // sysDescr, no instance
  Bytes answer;
  ASSERT_EQ(runMessage(v2c(0xA0, fields(0, 0),
                           cat({vb(missing, kNull), vb(instance, kNull), vb(object, kNull), vb(sys(1), kNull)})),
                       answer),
            0);
  EXPECT_EQ(answer,
            v2c(0xA2, fields(0, 0),
                cat({vb(missing, {0x80, 0}), vb(instance, {0x81, 0}), vb(object, {0x81, 0}), vb(sys(1), value(0))})));
  ASSERT_EQ(runMessage(v2c(0xA1, fields(0, 0), vb(led(2), kNull)), answer), 0);
  EXPECT_EQ(answer, v2c(0xA2, fields(0, 0), vb(led(2), {0x82, 0})));
}

TEST_F(V2c, SetErrorsAreTheV2StatusesAndApplyNothing) {
  const Bytes ledOn = vb(led(2), {0x02, 0x01, 0x01});
  struct Case {
    const char *what;
    Bytes failing;
    uint8_t status;
  } cases[] = {
      {"wrong type", vb(sys(6), {0x02, 0x01, 0x01}), SNMP_WRONGTYPE},
      {"too long", vb(sys(6), tlv(0x04, Bytes(41, 'x'))), SNMP_WRONGLENGTH},
      {"beyond 32 bits", vb(led(2), {0x02, 0x05, 0x01, 0, 0, 0, 0}), SNMP_WRONGVALUE},
      {"no such object", vb(sys(9), {0x04, 0x01, 'x'}), SNMP_NOTWRITABLE},
  };
  for (const Case &c : cases) {
    const Bytes bindings = cat({ledOn, c.failing});
    Bytes answer;
    ASSERT_EQ(runMessage(v2c(0xA3, fields(0, 0), bindings), answer), 0) << c.what;
    EXPECT_EQ(answer, v2c(0xA2, fields(c.status, 2), bindings)) << c.what;
    EXPECT_EQ(qorvaneLedStatus, 0) << c.what;
    EXPECT_EQ(standin_led_writes(3), 0u) << c.what;
  }
}

TEST_F(V2c, GetBulkOnlyInV2cMessages) {
  Bytes req = v2c(0xA5, fields(0, 2), vb(sys(1), kNull));
  req[4] = 0x00;  // version 0: a v1 message cannot carry a GetBulk
  Bytes answer;
  EXPECT_EQ(runMessage(req, answer), -1);
  req[4] = 0x02;  // nor any later version
  EXPECT_EQ(runMessage(req, answer), -1);
}

}  // namespace
