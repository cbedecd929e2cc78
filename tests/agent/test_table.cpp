// Table operations of qor_snmplib and the sample MIB's rows and callbacks.

#include <ctime>

#include "agent_fixture.h"

namespace {

class Table : public AgentTest {};

// Content octets of sysDescr.0, the name of row 0. The first octet packs two arcs: 1 * 40 + 3 =
// 0x2B.
const Bytes kDescr = {0x2B, 6, 1, 2, 1, 1, 1, 0};

// Outcome of one getEntry call. octets is also empty when the call wrote no length, so a test that
// must tell this from an empty value checks result too.
struct Value {
  int32 result;
  uint8_t type;
  Bytes octets;
};

// The outputs start with marker values, 0xEE for the type and -7 for the length, so a call that
// leaves them alone shows up as type 0xEE and no octets. A real empty value gives length 0
// instead.
Value read(int32 id) {
  Value v;
  uint8_t buf[64];
  std::memset(buf, 0xEE, sizeof buf);
  int32 len = -7;
  v.type = 0xEE;
  v.result = getEntry(id, &v.type, buf, &len);
  if (len >= 0) v.octets.assign(buf, buf + len);
  return v;
}

// Drops the result code and the type, so a failed read and an empty text both come back as "".
std::string text(int32 id) {
  Value v = read(id);
  return std::string(v.octets.begin(), v.octets.end());
}

TEST_F(Table, FindEntryNeedsExactEquality) {
  // Each row must find its own index, which also proves that no two rows share a name.
  for (int32 i = 0; i < maxData; i++) EXPECT_EQ(findEntry(snmpData[i].oid, snmpData[i].oidlen), i);
  Bytes longer = kDescr;
  longer.push_back(1);
  Bytes thirteen(13, 1);
  EXPECT_EQ(findEntry(kDescr.data(), 7), -1);  // prefix
  EXPECT_EQ(findEntry(longer.data(), 9), -1);
  EXPECT_EQ(findEntry(thirteen.data(), 13), -1);
  EXPECT_EQ(findEntry(kDescr.data(), 0), -1);
}

// The answer is the first row strictly greater than the name, or -1. Arcs are base-128 groups: 81
// 48 is 1 * 128 + 72 = 200, past the system rows, so row 7. 90 80 80 80 80 00 is 2^39; kept in 32
// bits it would become 0 and sort before the system rows instead of after them.
TEST_F(Table, FindNextEntryIsTheArcOrderSuccessor) {
  struct Case {
    const char *what;
    Bytes oid;
    int32 row;
  } cases[] = {
      {"a row: the next row", {0x2B, 6, 1, 2, 1, 1, 1, 0}, 1},
      {"the last row: none", {0x2B, 6, 1, 4, 1, 0, 2, 0}, -1},
      {"empty name: first row", {}, 0},
      {"prefix 1.3.6.1.2.1", {0x2B, 6, 1, 2, 1}, 0},
      {"sysUpTime without instance", {0x2B, 6, 1, 2, 1, 1, 3}, 2},
      {"between system and LEDs", {0x2B, 6, 1, 2, 1, 1, 8}, 7},
      {"enterprise 0", {0x2B, 6, 1, 4, 1, 0}, 7},
      {"beyond every row", {0x2B, 6, 1, 4, 1, 1}, -1},
      {"two-octet arc 200", {0x2B, 6, 1, 2, 1, 1, 0x81, 0x48}, 7},
      // 80 03 is a non-minimal 3: arc order puts it before sysUpTime.0,
      // octet order would put it after every system row.
      {"non-minimal arc", {0x2B, 6, 1, 2, 1, 1, 0x80, 0x03}, 2},
      {"cut-short last arc", {0x2B, 6, 1, 2, 1, 1, 0x83}, 2},
      {"arc above 2^32", {0x2B, 6, 1, 2, 1, 1, 0x90, 0x80, 0x80, 0x80, 0x80, 0x00}, 7},
      {"before every row", {0x2B, 6, 1, 1, 9, 9}, 0},
      {"first subidentifier 2.x", {0x51}, -1},
  };
  // The empty name may pass a null pointer with length 0, so the length has to be tested before
  // any octet is read.
  for (const Case &c : cases) EXPECT_EQ(findNextEntry(c.oid.data(), (int32)c.oid.size()), c.row) << c.what;
}

TEST_F(Table, FindNextEntryComparesLongArcsByValue) {
  // Rows whose arcs need two and three octets: 256 (82 00) and 16384
  // (81 80 00). Octet order would put 16384 before 300 (82 2C).
  const uint8_t a[] = {0x2B, 6, 1, 2, 1, 1, 0x82, 0x00};
  const uint8_t b[] = {0x2B, 6, 1, 2, 1, 1, 0x81, 0x80, 0x00};
  snmpData[0].oidlen = sizeof a;
  std::memcpy(snmpData[0].oid, a, sizeof a);
  snmpData[1].oidlen = sizeof b;
  std::memcpy(snmpData[1].oid, b, sizeof b);
  for (int32 i = 2; i < maxData; i++) snmpData[i].oid[2] = 9;  // move the rest out of the way
  const uint8_t n300[] = {0x2B, 6, 1, 2, 1, 1, 0x82, 0x2C};
  const uint8_t n16385[] = {0x2B, 6, 1, 2, 1, 1, 0x81, 0x80, 0x01};
  // 82 2C is 2 * 128 + 44 = 300, between 256 in row 0 and 16384 in row 1.
  EXPECT_EQ(findNextEntry(n300, sizeof n300), 1);
  EXPECT_EQ(findNextEntry(n16385, sizeof n16385), 2);
  EXPECT_EQ(findNextEntry(a, sizeof a), 1);
}

TEST_F(Table, RowIdOutOfRangeWritesNothing) {
  // The two nearest bad ids: one below the first row and one past the last.
  for (int32 id : {-1, (int32)maxData}) {
    uint8_t buf[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    uint8_t len = 0xEE;
    EXPECT_EQ(getOID(id, buf, &len), -4);
    EXPECT_EQ(len, 0xEE);
    Value v = read(id);
    EXPECT_EQ(v.result, -4);
    EXPECT_EQ(v.type, 0xEE);
    EXPECT_TRUE(v.octets.empty());
    EXPECT_EQ(setEntry(id, buf, 1, SNMP_INTEGER, 0), -4);
    // A bad row id is reported by the return value alone; the SNMP error status stays clear.
    EXPECT_EQ(errorStatus, 0);
  }
}

TEST_F(Table, GetOidCopiesTheRowsOid) {
  uint8_t buf[12];
  uint8_t len = 0;
  EXPECT_EQ(getOID(8, buf, &len), 0);
  EXPECT_EQ(Bytes(buf, buf + len), Bytes({0x2B, 6, 1, 4, 1, 0, 2, 0}));
}

// Octets shift in eight bits at a time, so of five octets the first falls out: 01 02 03 04 05
// gives 0x02030405. That is what lets a leading zero octet in front of a full 32-bit value do no
// harm. A single FF is 255, not -1.
TEST_F(Table, GetValueFoldsUnsignedBigEndian) {
  struct Case {
    Bytes octets;
    uint32_t value;
  } cases[] = {{{0xFF}, 255},
               {{0x00, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFu},
               {{}, 0},
               {{1, 2, 3, 4, 5}, 0x02030405},
               {{0x80, 0, 0, 0}, 0x80000000u}};
  for (const Case &c : cases) EXPECT_EQ((uint32_t)getValue(c.octets.data(), (int32)c.octets.size()), c.value);
}

// BER integers are signed, so an unsigned type with its top bit set needs a zero octet in front or
// it would read as negative. 0x7FFFFFFF still fits in four.
TEST_F(Table, IntegersReadAsFourOctetsUnsignedHighValuesAsFive) {
  struct Case {
    uint8_t type;
    uint32_t value;
    Bytes octets;
  } cases[] = {
      {SNMP_INTEGER, 5, {0, 0, 0, 5}},
      {SNMP_INTEGER, 0, {0, 0, 0, 0}},
      {SNMP_INTEGER, 0x80000000u, {0x80, 0, 0, 0}},  // INTEGER is signed: -2^31
      {SNMP_TIMETICKS, 0x80000000u, {0, 0x80, 0, 0, 0}},
      {SNMP_COUNTER, 0xFFFFFFFFu, {0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {SNMP_GAUGE, 0x7FFFFFFFu, {0x7F, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case &c : cases) {
    // The encoding follows the row's dataType, so retyping one row reaches each case.
    snmpData[6].dataType = c.type;
    snmpData[6].u.intval = c.value;
    Value v = read(6);
    EXPECT_EQ(v.result, 0);
    EXPECT_EQ(v.type, c.type);
    EXPECT_EQ(v.octets, c.octets) << std::hex << c.value;
  }
}

TEST_F(Table, TextLengthIsRecomputedAtEveryRead) {
  // Has to come before the first read, which replaces the stored 30 with the real length of the
  // text, 27.
  EXPECT_EQ(snmpData[0].dataLen, 30);
  EXPECT_EQ(text(0), "Qorvane Embedded SNMP Agent");
  EXPECT_EQ(snmpData[0].dataLen, 27);
}

TEST_F(Table, TextWrites) {
  const std::string twenty = "abcdefghijklmnopqrst", forty(40, 'x');
  struct Case {
    std::string written;
    std::string read;
  } cases[] = {{twenty, twenty}, {"abc", "abc"}, {forty, forty}, {std::string("ab\0cd", 5), "ab"}, {"", ""}};
  // The cases share one row without a reset, so "abc" after twenty letters also shows that nothing
  // of the longer text remains. The text with a zero octet inside is stored but reads back only up
  // to that octet.
  for (const Case &c : cases) {
    EXPECT_EQ(setEntry(5, c.written.data(), (int32)c.written.size(), SNMP_OCTETSTRING, 0), 0);
    EXPECT_EQ(text(5), c.read);
  }
  EXPECT_EQ(errorStatus, 0);
}

TEST_F(Table, RefusedWritesSetBadValueAndLeaveTheRow) {
  // One octet over the 40 that the text row accepts. Both cases using it carry their row's own
  // tag, so the length is what gets them refused.
  const std::string fortyOne(41, 'y');
  struct Case {
    const char *what;
    int32 row;
    const void *val;
    int32 vlen;
    uint8_t tag;
  } cases[] = {
      {"text into INTEGER", 8, "on", 2, SNMP_OCTETSTRING},
      {"INTEGER into text", 5, "\x01", 1, SNMP_INTEGER},
      {"Counter into TimeTicks", 2, "\x01", 1, SNMP_COUNTER},
      {"41 octets", 5, fortyOne.data(), 41, SNMP_OCTETSTRING},
      {"41-octet OID", 1, fortyOne.data(), 41, SNMP_OID},
  };
  // Without this the TimeTicks row could move on between the two reads and look as if it had been
  // written.
  freezeUptime(1234);
  for (const Case &c : cases) {
    Value before = read(c.row);
    // Cleared for each case, or the error left by the case before would satisfy the checks.
    errorStatus = 0;
    errorIndex = 0;
    EXPECT_EQ(setEntry(c.row, c.val, c.vlen, c.tag, 6), -5) << c.what;
    EXPECT_EQ(errorStatus, SNMP_BADVALUE) << c.what;
    EXPECT_EQ(errorIndex, 6) << c.what;
    Value after = read(c.row);
    EXPECT_EQ(after.octets, before.octets) << c.what;
  }
  EXPECT_EQ(standin_led_writes(3), 0u);
}

TEST_F(Table, UnsupportedTypeIsNeitherReadNorWritten) {
  snmpData[5].dataType = 0x40;
  Value v = read(5);
  EXPECT_EQ(v.result, -5);
  EXPECT_EQ(v.type, 0x40);
  EXPECT_TRUE(v.octets.empty());  // nothing written through len
  // The tag equals the row's type, so this is no type mismatch: the result is -5 as for a bad
  // value, but errorStatus and errorIndex stay untouched.
  EXPECT_EQ(setEntry(5, "\x0a\x00\x00\x01", 4, 0x40, 3), -5);
  EXPECT_EQ(errorStatus, 0);
  EXPECT_EQ(errorIndex, 0);
  EXPECT_EQ(snmpData[5].u.octetstring[0], 'U');
}

// A setfunction receives just the value, so what it sees is passed back to the test through these
// globals.
uint32_t seenBySetter;
Value readInsideSetter;
void recordingSetter(int32 val) {
  seenBySetter = (uint32_t)val;
  // Reads the row from inside the callback, to show whether the new value is stored before the
  // callback runs.
  readInsideSetter = read(6);
}
void fixedText(void *ptr, uint8 *len) {
  // Copies six octets, the terminator included, but the length reported is five.
  std::memcpy(ptr, "fixed", 6);
  *len = 5;
}

TEST_F(Table, Callbacks) {
  snmpData[6].setfunction = recordingSetter;
  EXPECT_EQ(setEntry(6, "\x01\x02", 2, SNMP_INTEGER, 0), 0);
  EXPECT_EQ(seenBySetter, 0x0102u);
  EXPECT_EQ(readInsideSetter.octets, Bytes({0, 0, 1, 2}));  // already stored

  // With a getfunction in place, the stored "abc" is accepted but the read returns the callback's
  // text.
  snmpData[5].getfunction = fixedText;
  EXPECT_EQ(setEntry(5, "abc", 3, SNMP_OCTETSTRING, 0), 0);
  EXPECT_EQ(text(5), "fixed");

  seenBySetter = 0;
  snmpData[5].setfunction = recordingSetter;  // text writes run no setfunction
  EXPECT_EQ(setEntry(5, "abc", 3, SNMP_OCTETSTRING, 0), 0);
  EXPECT_EQ(seenBySetter, 0u);
}

TEST_F(Table, SampleRowsAfterInit) {
  EXPECT_EQ(maxData, 9);
  EXPECT_EQ(text(0), "Qorvane Embedded SNMP Agent");
  Value oid = read(1);
  EXPECT_EQ(oid.type, SNMP_OID);
  EXPECT_EQ(oid.octets, Bytes({0x2B, 6, 1, 2, 1, 1, 2, 0}));
  EXPECT_EQ(text(3), SNMP_SYS_CONTACT);
  EXPECT_EQ(text(4), SNMP_SYS_NAME);
  EXPECT_EQ(text(5), "Unknown");
  EXPECT_EQ(read(6).octets, Bytes({0, 0, 0, 5}));  // initTable sets 5 over the static 0
  for (int32 i = 1; i < maxData; i++) {
    Bytes prev(snmpData[i - 1].oid, snmpData[i - 1].oid + snmpData[i - 1].oidlen);
    EXPECT_EQ(findNextEntry(prev.data(), (int32)prev.size()), i);  // ascending order
  }
}

uint32_t uptime() {
  Value v = read(2);
  EXPECT_EQ(v.type, SNMP_TIMETICKS);
  uint32_t t = 0;
  // Also right for the five-octet form, as the leading zero shifts out.
  for (size_t i = 0; i < v.octets.size(); i++) t = (t << 8) | v.octets[i];
  return t;
}

TEST_F(Table, UptimeCountsHundredthsSinceInit) {
  uint32_t t = uptime();
  // The clock counts whole seconds and may tick between the start and the read, so one step of 100
  // is allowed here and below.
  EXPECT_TRUE(t == 0 || t == 100) << t;
  startTime = time(nullptr) - 5;
  t = uptime();
  EXPECT_TRUE(t == 500 || t == 600) << t;
  startTime = time(nullptr) - 42949673;  // 4294967300 hundredths wrap to 4
  t = uptime();
  EXPECT_TRUE(t == 4 || t == 104) << t;
  // A write is accepted, but the next read computes the uptime again.
  EXPECT_EQ(setEntry(2, "\x12\x34", 2, SNMP_TIMETICKS, 0), 0);
  // Brings the expected uptime back to about 0, so a stored 0x1234, which is 4660, could not pass
  // for it.
  startTime = time(nullptr);
  t = uptime();
  EXPECT_TRUE(t == 0 || t == 100) << t;
}

TEST_F(Table, LedObjects) {
  LED3_onoff(1);  // start-up leaves LED 3 on; the objects do not read it
  EXPECT_EQ(text(7), "LED Off");
  EXPECT_EQ(read(8).octets, Bytes({0, 0, 0, 0}));
  struct Step {
    Bytes value;
    int led;
    const char *status;
  } steps[] = {{{1}, 1, "LED On"}, {{0}, 0, "LED Off"}, {{1, 0}, 1, "LED On"}, {{}, 0, "LED Off"}};
  // Any nonzero value lights the LED: 01 00 is 256 and turns it on, while an empty value counts as
  // 0 and turns it off. The steps alternate, so each one has to change the state.
  for (const Step &s : steps) {
    EXPECT_EQ(setEntry(8, s.value.data(), (int32)s.value.size(), SNMP_INTEGER, 0), 0);
    EXPECT_EQ(standin_led(3), s.led);
    EXPECT_EQ(text(7), s.status);
    EXPECT_EQ(snmpData[7].dataLen, std::string(s.status).size());
  }
  EXPECT_EQ(setEntry(8, "\x01\x00", 2, SNMP_INTEGER, 0), 0);
  EXPECT_EQ(read(8).octets, Bytes({0, 0, 1, 0}));  // the value written, not the LED state
  // The status object takes a text, but reads report the LED again.
  EXPECT_EQ(setEntry(7, "hello", 5, SNMP_OCTETSTRING, 0), 0);
  // The LED is still on from the 256 written above, and the stored "hello" does not show.
  EXPECT_EQ(text(7), "LED On");
}

}  // namespace
