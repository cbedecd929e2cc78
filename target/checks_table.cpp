// The object table on the target: the sample MIB read and written through the
// table operations, with values written to unaligned places of a buffer the
// way the agent hands them its response buffer, integers in network order
// from the little-endian core, and uptime from a 64-bit time_t.

#include <string.h>
#include <time.h>

#include "check.h"
#include "mibsample.h"
#include "qor_snmplib.h"
#include "qor_snmpmain.h"
#include "target_console.h"
#include "standin.h"

namespace {

const uint8 sys_descr[8] = {0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00};
const uint8 led_control[8] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x00, 0x02, 0x00};

enum { ROW_DESCR = 0, ROW_UPTIME = 2, ROW_NAME = 4, ROW_SERVICES = 6, ROW_LED_STATUS = 7, ROW_LED_CONTROL = 8 };

// Reads row id into an odd offset of a buffer filled with a sentinel.
struct Read {
  int32 result;
  uint8 type;
  int32 len;
  uint8 area[48];
  const uint8 *value() const { return area + 1; }
};

Read read_row(int32 id) {
  Read r;
  memset(r.area, 0xEE, sizeof r.area);
  r.type = 0xEE;
  r.len = -99;
  r.result = getEntry(id, &r.type, r.area + 1, &r.len);
  return r;
}

void check_lookup(void) {
  uint8 long_oid[13];
  memset(long_oid, 0x01, sizeof long_oid);
  memcpy(long_oid, sys_descr, sizeof sys_descr);
  struct {
    const uint8 *oid;
    int32 len;
    int32 want;
  } cases[] = {
      {sys_descr, 8, ROW_DESCR}, {sys_descr, 7, -1}, {long_oid, 9, -1},
      {long_oid, 13, -1},        {sys_descr, 0, -1}, {led_control, 8, ROW_LED_CONTROL},
  };
  for (const auto &c : cases) CHECK_EQ(findEntry(c.oid, c.len), c.want);

  uint8 oid[13];
  uint8 len = 0xEE;
  memset(oid, 0xEE, sizeof oid);
  CHECK_EQ(getOID(-1, oid, &len), -4);
  CHECK_EQ(getOID(maxData, oid, &len), -4);
  CHECK_EQ(len, 0xEE);
  CHECK_EQ(oid[0], 0xEE);
  CHECK_EQ(getOID(ROW_LED_CONTROL, oid + 1, &len), 0);
  CHECK_BYTES(oid + 1, len, led_control, 8);

  const Read out = read_row(maxData);
  CHECK_EQ(out.result, -4);
  CHECK_EQ(out.len, -99);
  CHECK_EQ(out.area[1], 0xEE);
}

void check_reads(void) {
  snmpData[ROW_DESCR].dataLen = 30;
  const Read descr = read_row(ROW_DESCR);
  CHECK_EQ(descr.result, 0);
  CHECK_EQ(descr.type, 0x04);
  CHECK_BYTES(descr.value(), descr.len, "Qorvane Embedded SNMP Agent", 27);
  CHECK_EQ(snmpData[ROW_DESCR].dataLen, 27);
  CHECK_EQ(descr.area[0], 0xEE);
  CHECK_EQ(descr.area[28], 0xEE);

  const Read services = read_row(ROW_SERVICES);
  const uint8 five[4] = {0, 0, 0, 5};
  CHECK_EQ(services.type, 0x02);
  CHECK_BYTES(services.value(), services.len, five, 4);
}

// sysUpTime counts hundredths of a second since initTable, from time().
void check_uptime(void) {
  static const long long starts[] = {1000, 0xFFFFFFFELL, 0x100000005LL};
  for (long long start : starts) {
    tgt_set_seconds(start);
    initTable();
    tgt_set_seconds(start + 7);
    const Read up = read_row(ROW_UPTIME);
    const uint8 ticks_700[4] = {0x00, 0x00, 0x02, 0xBC};
    CHECK_EQ(up.type, 0x43);
    CHECK_BYTES(up.value(), up.len, ticks_700, 4);
  }
  tgt_set_seconds(0);
}

void check_writes(void) {
  // LED control switches LED 3 and the status text follows it.
  standin_board_reset();
  const uint8 on[1] = {0x01}, off[1] = {0x00};
  CHECK_EQ(setEntry(ROW_LED_CONTROL, on, 1, 0x02, 0), 0);
  CHECK_EQ(standin_led(3), 1);
  Read status = read_row(ROW_LED_STATUS);
  CHECK_BYTES(status.value(), status.len, "LED On", 6);
  CHECK_EQ(setEntry(ROW_LED_CONTROL, off, 1, 0x02, 0), 0);
  CHECK_EQ(standin_led(3), 0);
  CHECK_EQ(standin_led_writes(3), 2u);
  status = read_row(ROW_LED_STATUS);
  CHECK_BYTES(status.value(), status.len, "LED Off", 7);

  // A text from an odd address of the request buffer, shorter than before.
  const uint8 request[5] = {0x04, 0x03, 'a', 'b', 'c'};
  CHECK_EQ(setEntry(ROW_NAME, request + 2, 3, 0x04, 0), 0);
  const Read name = read_row(ROW_NAME);
  CHECK_BYTES(name.value(), name.len, "abc", 3);

  // Integers fold big-endian whatever their alignment; the last four count.
  const uint8 folded[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05};
  CHECK_EQ((uint32)getValue(folded + 1, 5), 0x02030405u);
  CHECK_EQ((uint32)getValue(folded + 2, 1), 0x02u);
  const uint8 all_ones[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  CHECK_EQ((uint32)getValue(all_ones, 5), 0xFFFFFFFFu);

  // A wrong tag is badValue at the binding's position; the row keeps its value.
  errorStatus = 0;
  errorIndex = 0;
  CHECK_EQ(setEntry(ROW_SERVICES, on, 1, 0x04, 3), -5);
  CHECK_EQ(errorStatus, 3);
  CHECK_EQ(errorIndex, 3);
  const uint8 five[4] = {0, 0, 0, 5};
  const Read services = read_row(ROW_SERVICES);
  CHECK_BYTES(services.value(), services.len, five, 4);
  errorStatus = 0;
  errorIndex = 0;
}

}  // namespace

void checks_table(void) {
  // The agent's checks that follow expect the table as the firmware starts.
  static dataEntryType saved[SNMP_MIB_ROWS];
  memcpy(saved, snmpData, sizeof saved);
  const int32 saved_led = qorvaneLedStatus;
  tgt_set_seconds(0);
  initTable();

  check_lookup();
  check_reads();
  check_uptime();
  check_writes();

  memcpy(snmpData, saved, sizeof saved);
  qorvaneLedStatus = saved_led;
  startTime = 0;
}
