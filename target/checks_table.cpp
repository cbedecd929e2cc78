// The object table: the table operations of qor_snmplib and the sample MIB's
// rows and callbacks, read and written the way the agent uses them. Values
// go to unaligned places of a buffer (the agent hands over its response
// buffer), integers come out in network order from a little-endian core, and
// sysUpTime comes from time() on the check clock, including a 64-bit time_t.

#include <string.h>
#include <time.h>

#include "board.h"
#include "check.h"
#include "mibsample.h"
#include "qor_snmplib.h"
#include "qor_snmpmain.h"
#include "standin.h"
#include "target_console.h"

namespace {

const uint8 sys_descr[8] = {0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00};
const uint8 led_control[8] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x00, 0x02, 0x00};

enum {
  ROW_DESCR = 0,
  ROW_OBJECT_ID = 1,
  ROW_UPTIME = 2,
  ROW_CONTACT = 3,
  ROW_NAME = 4,
  ROW_LOCATION = 5,
  ROW_SERVICES = 6,
  ROW_LED_STATUS = 7,
  ROW_LED_CONTROL = 8
};

dataEntryType g_start_table[SNMP_MIB_ROWS];
int32 g_start_led;

// Each group of checks starts from the table as the firmware starts, after
// initTable, with the board counters and the error globals cleared.
void fresh(void) {
  memcpy(snmpData, g_start_table, sizeof snmpData);
  qorvaneLedStatus = g_start_led;
  tgt_set_seconds(0);
  initTable();
  standin_board_reset();
  errorStatus = 0;
  errorIndex = 0;
}

// Reads row id into an odd offset of a buffer filled with a sentinel.
struct Read {
  int32 result;
  uint8 type;
  int32 len;
  uint8 area[48];
  const uint8 *value() const { return area + 1; }
  bool is(const char *text) const { return len == (int32)strlen(text) && memcmp(value(), text, (size_t)len) == 0; }
};

Read read_row(int32 id) {
  Read r;
  memset(r.area, 0xEE, sizeof r.area);
  r.type = 0xEE;
  r.len = -99;
  r.result = getEntry(id, &r.type, r.area + 1, &r.len);
  return r;
}

uint32 uptime(void) {
  const Read r = read_row(ROW_UPTIME);
  CHECK_EQ(r.type, SNMP_TIMETICKS);
  uint32 t = 0;
  for (int32 i = 0; i < r.len; i++) t = (t << 8) | r.value()[i];
  return t;
}

void check_lookup(void) {
  fresh();
  for (int32 i = 0; i < maxData; i++) CHECK_EQ(findEntry(snmpData[i].oid, snmpData[i].oidlen), i);
  uint8 long_oid[13];
  memset(long_oid, 0x01, sizeof long_oid);
  memcpy(long_oid, sys_descr, sizeof sys_descr);
  uint8 thirteen[13];
  memset(thirteen, 0x01, sizeof thirteen);
  struct {
    const uint8 *oid;
    int32 len;
    int32 want;
  } cases[] = {
      {sys_descr, 8, ROW_DESCR},
      {sys_descr, 7, -1},
      {long_oid, 9, -1},
      {long_oid, 13, -1},
      {thirteen, 13, -1},
      {sys_descr, 0, -1},
      {led_control, 8, ROW_LED_CONTROL},
  };
  for (const auto &c : cases) CHECK_EQ(findEntry(c.oid, c.len), c.want);
}

// findNextEntry orders names by their arcs' values, not their octets.
void check_next(void) {
  fresh();
  struct {
    const char *what;
    uint8 oid[12];
    uint8 len;
    int32 row;
  } cases[] = {
      {"a row: the next row", {0x2B, 6, 1, 2, 1, 1, 1, 0}, 8, 1},
      {"the last row: none", {0x2B, 6, 1, 4, 1, 0, 2, 0}, 8, -1},
      {"empty name: first row", {0}, 0, 0},
      {"prefix 1.3.6.1.2.1", {0x2B, 6, 1, 2, 1}, 5, 0},
      {"sysUpTime without instance", {0x2B, 6, 1, 2, 1, 1, 3}, 7, 2},
      {"between system and LEDs", {0x2B, 6, 1, 2, 1, 1, 8}, 7, 7},
      {"enterprise 0", {0x2B, 6, 1, 4, 1, 0}, 6, 7},
      {"beyond every row", {0x2B, 6, 1, 4, 1, 1}, 6, -1},
      {"two-octet arc 200", {0x2B, 6, 1, 2, 1, 1, 0x81, 0x48}, 8, 7},
      // 80 03 is a non-minimal 3: arc order puts it before sysUpTime.0,
      // octet order would put it after every system row.
      {"non-minimal arc", {0x2B, 6, 1, 2, 1, 1, 0x80, 0x03}, 8, 2},
      {"cut-short last arc", {0x2B, 6, 1, 2, 1, 1, 0x83}, 7, 2},
      {"arc above 2^32", {0x2B, 6, 1, 2, 1, 1, 0x90, 0x80, 0x80, 0x80, 0x80, 0x00}, 12, 7},
      {"before every row", {0x2B, 6, 1, 1, 9, 9}, 6, 0},
      {"first subidentifier 2.x", {0x51}, 1, -1},
  };
  for (const auto &c : cases) {
    const int32 got = findNextEntry(c.oid, c.len);
    CHECK_EQ(got, c.row);
    if (got != c.row) tgt_say("     in case %s\n", c.what);
  }
  // The rows are in ascending order: each one's successor is the next row.
  for (int32 i = 1; i < maxData; i++) CHECK_EQ(findNextEntry(snmpData[i - 1].oid, snmpData[i - 1].oidlen), i);

  // Rows whose arcs need two and three octets: 256 (82 00) and 16384
  // (81 80 00). Octet order would put 16384 before 300 (82 2C).
  const uint8 a[] = {0x2B, 6, 1, 2, 1, 1, 0x82, 0x00};
  const uint8 b[] = {0x2B, 6, 1, 2, 1, 1, 0x81, 0x80, 0x00};
  snmpData[0].oidlen = sizeof a;
  memcpy(snmpData[0].oid, a, sizeof a);
  snmpData[1].oidlen = sizeof b;
  memcpy(snmpData[1].oid, b, sizeof b);
  for (int32 i = 2; i < maxData; i++) snmpData[i].oid[2] = 9;  // the rest out of the way
  const uint8 n300[] = {0x2B, 6, 1, 2, 1, 1, 0x82, 0x2C};
  const uint8 n16385[] = {0x2B, 6, 1, 2, 1, 1, 0x81, 0x80, 0x01};
  CHECK_EQ(findNextEntry(n300, sizeof n300), 1);
  CHECK_EQ(findNextEntry(n16385, sizeof n16385), 2);
  CHECK_EQ(findNextEntry(a, sizeof a), 1);
}

void check_row_ids(void) {
  fresh();
  uint8 oid[13];
  uint8 len = 0;
  CHECK_EQ(getOID(ROW_LED_CONTROL, oid + 1, &len), 0);
  CHECK_BYTES(oid + 1, len, led_control, 8);

  // A row id out of range writes nothing anywhere.
  const int32 outside[] = {-1, (int32)maxData};
  for (int32 id : outside) {
    memset(oid, 0xEE, sizeof oid);
    len = 0xEE;
    CHECK_EQ(getOID(id, oid, &len), -4);
    CHECK_EQ(len, 0xEE);
    CHECK_EQ(oid[0], 0xEE);
    const Read r = read_row(id);
    CHECK_EQ(r.result, -4);
    CHECK_EQ(r.type, 0xEE);
    CHECK_EQ(r.len, -99);
    CHECK_EQ(r.area[1], 0xEE);
    CHECK_EQ(setEntry(id, oid, 1, SNMP_INTEGER, 0), -4);
    CHECK_EQ(errorStatus, 0);
  }
}

void check_reads(void) {
  fresh();
  CHECK_EQ(maxData, 9);
  // A text's length is recomputed at every read (the table starts with 30).
  CHECK_EQ(snmpData[ROW_DESCR].dataLen, 30);
  const Read descr = read_row(ROW_DESCR);
  CHECK_EQ(descr.result, 0);
  CHECK_EQ(descr.type, SNMP_OCTETSTRING);
  CHECK(descr.is("Qorvane Embedded SNMP Agent"));
  CHECK_EQ(snmpData[ROW_DESCR].dataLen, 27);
  CHECK_EQ(descr.area[0], 0xEE);
  CHECK_EQ(descr.area[28], 0xEE);

  const Read object_id = read_row(ROW_OBJECT_ID);
  const uint8 own_oid[8] = {0x2B, 6, 1, 2, 1, 1, 2, 0};
  CHECK_EQ(object_id.type, SNMP_OID);
  CHECK_BYTES(object_id.value(), object_id.len, own_oid, 8);
  CHECK(read_row(ROW_CONTACT).is(SNMP_SYS_CONTACT));
  CHECK(read_row(ROW_NAME).is(SNMP_SYS_NAME));
  CHECK(read_row(ROW_LOCATION).is("Unknown"));

  const Read services = read_row(ROW_SERVICES);  // initTable sets 5 over the static 0
  const uint8 five[4] = {0, 0, 0, 5};
  CHECK_EQ(services.type, SNMP_INTEGER);
  CHECK_BYTES(services.value(), services.len, five, 4);

  // INTEGER is read as four octets (signed); the unsigned types take a fifth,
  // leading zero when the top bit is set.
  struct {
    uint8 type;
    uint32 value;
    uint8 octets[5];
    int32 len;
  } ints[] = {
      {SNMP_INTEGER, 5, {0, 0, 0, 5}, 4},
      {SNMP_INTEGER, 0, {0, 0, 0, 0}, 4},
      {SNMP_INTEGER, 0x80000000u, {0x80, 0, 0, 0}, 4},  // -2^31
      {SNMP_TIMETICKS, 0x80000000u, {0, 0x80, 0, 0, 0}, 5},
      {SNMP_COUNTER, 0xFFFFFFFFu, {0, 0xFF, 0xFF, 0xFF, 0xFF}, 5},
      {SNMP_GAUGE, 0x7FFFFFFFu, {0x7F, 0xFF, 0xFF, 0xFF}, 4},
  };
  for (const auto &c : ints) {
    snmpData[ROW_SERVICES].dataType = c.type;
    snmpData[ROW_SERVICES].u.intval = c.value;
    const Read r = read_row(ROW_SERVICES);
    CHECK_EQ(r.result, 0);
    CHECK_EQ(r.type, c.type);
    CHECK_BYTES(r.value(), r.len, c.octets, c.len);
  }

  // Integers fold big-endian whatever their alignment; the last four count.
  const uint8 folded[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05};
  const uint8 all_ones[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  const uint8 ff[] = {0xFF}, top[] = {0x80, 0, 0, 0};
  struct {
    const uint8 *octets;
    int32 len;
    uint32 value;
  } folds[] = {
      {ff, 1, 255},           {all_ones, 5, 0xFFFFFFFFu}, {folded, 0, 0}, {folded + 1, 5, 0x02030405u},
      {folded + 2, 1, 0x02u}, {top, 4, 0x80000000u},
  };
  for (const auto &c : folds) CHECK_EQ((uint32)getValue(c.octets, c.len), c.value);
}

// sysUpTime counts hundredths of a second since initTable, from time().
void check_uptime(void) {
  fresh();
  static const long long starts[] = {1000, 0xFFFFFFFELL, 0x100000005LL};
  for (long long start : starts) {
    tgt_set_seconds(start);
    initTable();
    CHECK_EQ(uptime(), 0u);
    tgt_set_seconds(start + 7);
    const Read up = read_row(ROW_UPTIME);
    const uint8 ticks_700[4] = {0x00, 0x00, 0x02, 0xBC};
    CHECK_EQ(up.type, SNMP_TIMETICKS);
    CHECK_BYTES(up.value(), up.len, ticks_700, 4);
  }
  tgt_set_seconds(1000);
  initTable();
  tgt_set_seconds(1000 + 42949673);  // 4294967300 hundredths wrap to 4
  CHECK_EQ(uptime(), 4u);
  // A write is accepted, but the next read computes the uptime again.
  CHECK_EQ(setEntry(ROW_UPTIME, "\x12\x34", 2, SNMP_TIMETICKS, 0), 0);
  CHECK_EQ(uptime(), 4u);
  tgt_set_seconds(0);
}

void check_writes(void) {
  fresh();
  // Texts, from an odd address of the request buffer: up to 40 octets, cut
  // at a NUL, empty.
  const uint8 request[5] = {0x04, 0x03, 'a', 'b', 'c'};
  CHECK_EQ(setEntry(ROW_NAME, request + 2, 3, SNMP_OCTETSTRING, 0), 0);
  CHECK(read_row(ROW_NAME).is("abc"));
  char forty[41];
  memset(forty, 'x', 40);
  forty[40] = '\0';
  struct {
    const char *written;
    int32 len;
    const char *read;
  } texts[] = {
      {"abcdefghijklmnopqrst", 20, "abcdefghijklmnopqrst"},
      {"abc", 3, "abc"},
      {forty, 40, forty},
      {"ab\0cd", 5, "ab"},
      {"", 0, ""},
  };
  for (const auto &c : texts) {
    CHECK_EQ(setEntry(ROW_LOCATION, c.written, c.len, SNMP_OCTETSTRING, 0), 0);
    CHECK(read_row(ROW_LOCATION).is(c.read));
  }
  CHECK_EQ(errorStatus, 0);

  // Refused writes are badValue at the binding's position; the row keeps its
  // value.
  fresh();
  snmpData[ROW_UPTIME].getfunction = nullptr;
  snmpData[ROW_UPTIME].u.intval = 1234;
  char forty_one[41];
  memset(forty_one, 'y', sizeof forty_one);
  struct {
    const char *what;
    int32 row;
    const void *val;
    int32 vlen;
    uint8 tag;
  } refused[] = {
      {"text into INTEGER", ROW_LED_CONTROL, "on", 2, SNMP_OCTETSTRING},
      {"INTEGER into text", ROW_LOCATION, "\x01", 1, SNMP_INTEGER},
      {"Counter into TimeTicks", ROW_UPTIME, "\x01", 1, SNMP_COUNTER},
      {"OCTET STRING into INTEGER", ROW_SERVICES, "\x01", 1, SNMP_OCTETSTRING},
      {"41 octets", ROW_LOCATION, forty_one, 41, SNMP_OCTETSTRING},
      {"41-octet OID", ROW_OBJECT_ID, forty_one, 41, SNMP_OID},
  };
  for (const auto &c : refused) {
    const int failures = check_failures();
    const Read before = read_row(c.row);
    errorStatus = 0;
    errorIndex = 0;
    CHECK_EQ(setEntry(c.row, c.val, c.vlen, c.tag, 6), -5);
    CHECK_EQ(errorStatus, SNMP_BADVALUE);
    CHECK_EQ(errorIndex, 6);
    const Read after = read_row(c.row);
    CHECK_BYTES(after.value(), after.len, before.value(), before.len);
    if (check_failures() != failures) tgt_say("     in case %s\n", c.what);
  }
  CHECK_EQ(standin_led_writes(3), 0u);

  // A type the table does not know is neither read nor written.
  fresh();
  snmpData[ROW_LOCATION].dataType = 0x40;
  const Read unknown = read_row(ROW_LOCATION);
  CHECK_EQ(unknown.result, -5);
  CHECK_EQ(unknown.type, 0x40);
  CHECK_EQ(unknown.len, -99);  // nothing written through len
  CHECK_EQ(setEntry(ROW_LOCATION, "\x0a\x00\x00\x01", 4, 0x40, 3), -5);
  CHECK_EQ(errorStatus, 0);
  CHECK_EQ(errorIndex, 0);
  CHECK_EQ(snmpData[ROW_LOCATION].u.octetstring[0], 'U');
}

uint32 g_seen_by_setter;
Read g_read_inside_setter;
void recording_setter(int32 val) {
  g_seen_by_setter = (uint32)val;
  g_read_inside_setter = read_row(ROW_SERVICES);
}
void fixed_text(void *ptr, uint8 *len) {
  memcpy(ptr, "fixed", 6);
  *len = 5;
}

void check_callbacks(void) {
  fresh();
  snmpData[ROW_SERVICES].setfunction = recording_setter;
  CHECK_EQ(setEntry(ROW_SERVICES, "\x01\x02", 2, SNMP_INTEGER, 0), 0);
  CHECK_EQ(g_seen_by_setter, 0x0102u);
  const uint8 stored[4] = {0, 0, 1, 2};  // already stored when the setter runs
  CHECK_BYTES(g_read_inside_setter.value(), g_read_inside_setter.len, stored, 4);

  snmpData[ROW_LOCATION].getfunction = fixed_text;
  CHECK_EQ(setEntry(ROW_LOCATION, "abc", 3, SNMP_OCTETSTRING, 0), 0);
  CHECK(read_row(ROW_LOCATION).is("fixed"));

  g_seen_by_setter = 0;
  snmpData[ROW_LOCATION].setfunction = recording_setter;  // text writes run no setfunction
  CHECK_EQ(setEntry(ROW_LOCATION, "abc", 3, SNMP_OCTETSTRING, 0), 0);
  CHECK_EQ(g_seen_by_setter, 0u);
}

// LED control switches LED 3 and the status text follows it.
void check_leds(void) {
  fresh();
  LED3_onoff(1);  // start-up leaves LED 3 on; the objects do not read it
  CHECK(read_row(ROW_LED_STATUS).is("LED Off"));
  const uint8 zero[4] = {0, 0, 0, 0};
  const Read control = read_row(ROW_LED_CONTROL);
  CHECK_BYTES(control.value(), control.len, zero, 4);
  standin_board_reset();
  struct {
    uint8 value[2];
    int32 len;
    int led;
    const char *status;
  } steps[] = {{{1}, 1, 1, "LED On"}, {{0}, 1, 0, "LED Off"}, {{1, 0}, 2, 1, "LED On"}, {{0}, 0, 0, "LED Off"}};
  for (const auto &s : steps) {
    CHECK_EQ(setEntry(ROW_LED_CONTROL, s.value, s.len, SNMP_INTEGER, 0), 0);
    CHECK_EQ(standin_led(3), s.led);
    CHECK(read_row(ROW_LED_STATUS).is(s.status));
    CHECK_EQ(snmpData[ROW_LED_STATUS].dataLen, (int32)strlen(s.status));
  }
  CHECK_EQ(standin_led_writes(3), 4u);
  CHECK_EQ(setEntry(ROW_LED_CONTROL, "\x01\x00", 2, SNMP_INTEGER, 0), 0);
  const uint8 written[4] = {0, 0, 1, 0};  // the value written, not the LED state
  const Read after = read_row(ROW_LED_CONTROL);
  CHECK_BYTES(after.value(), after.len, written, 4);
  // The status object takes a text, but reads report the LED again.
  CHECK_EQ(setEntry(ROW_LED_STATUS, "hello", 5, SNMP_OCTETSTRING, 0), 0);
  CHECK(read_row(ROW_LED_STATUS).is("LED On"));
}

}  // namespace

void checks_table(void) {
  // The agent's checks that follow expect the table as the firmware starts.
  memcpy(g_start_table, snmpData, sizeof g_start_table);
  g_start_led = qorvaneLedStatus;

  check_lookup();
  check_next();
  check_row_ids();
  check_reads();
  check_uptime();
  check_writes();
  check_callbacks();
  check_leds();

  memcpy(snmpData, g_start_table, sizeof snmpData);
  qorvaneLedStatus = g_start_led;
  startTime = 0;
  errorStatus = 0;
  errorIndex = 0;
}
