// The application's object table and its callbacks: the MIB-II system group
// and the LED objects under 1.3.6.1.4.1.0.

#include "mibsample.h"

#include <string.h>

#include "board.h"

static_assert(sizeof(SNMP_SYS_CONTACT) <= SNMP_VALUE_MAX, "sysContact must fit the value field");
static_assert(sizeof(SNMP_SYS_NAME) <= SNMP_VALUE_MAX, "sysName must fit the value field");

// Row n.0 of the system group and of the board's enterprise node: the board
// contract's OIDs (k6300_contract.h), encoded, then n and the instance 0.
// Only their sizes are looked at: clang would call them not needed.
[[maybe_unused]] static const uint8 kSystem[] = {K6300_MIB_SYSTEM_BER};
[[maybe_unused]] static const uint8 kEnterprise[] = {K6300_MIB_ENTERPRISE_BER};
static_assert(sizeof kSystem == 6 && sizeof kEnterprise == 6, "the rows' OIDs are 8 sub-identifiers long");
static_assert(SNMP_MIB_ROWS == K6300_MIB_SYSTEM_ROWS_COUNT + K6300_MIB_ENTERPRISE_ROWS_COUNT, "one row per object");
#define SYS_OID(n) \
  { K6300_MIB_SYSTEM_BER, (n), 0x00 }
#define LED_OID(n) \
  { K6300_MIB_ENTERPRISE_BER, (n), 0x00 }

dataEntryType snmpData[SNMP_MIB_ROWS] = {
    {8, SYS_OID(1), SNMP_OCTETSTRING, 30, {"Qorvane Embedded SNMP Agent"}, 0, 0},
    {8, SYS_OID(2), SNMP_OID, 8, {SYS_OID(2)}, 0, 0},
    {8, SYS_OID(3), SNMP_TIMETICKS, 0, {{0}}, currentUptime, 0},
    {8, SYS_OID(4), SNMP_OCTETSTRING, 30, {SNMP_SYS_CONTACT}, 0, 0},
    {8, SYS_OID(5), SNMP_OCTETSTRING, 30, {SNMP_SYS_NAME}, 0, 0},
    {8, SYS_OID(6), SNMP_OCTETSTRING, 30, {"Unknown"}, 0, 0},
    {8, SYS_OID(7), SNMP_INTEGER, 4, {{0}}, 0, 0},
    {8, LED_OID(1), SNMP_OCTETSTRING, 0, {{0}}, getQorvaneLed, 0},
    {8, LED_OID(2), SNMP_INTEGER, 4, {{0}}, 0, setQorvaneLed},
};

const int32 maxData = (int32)(sizeof(snmpData) / sizeof(snmpData[0]));
time_t startTime;
int32 qorvaneLedStatus;

void initTable(void) {
  startTime = time(0);
  snmpData[6].u.intval = 5;
  memset(snmpData[7].u.octetstring, 0, 4);
  snmpData[8].u.intval = 0;
}

void currentUptime(void *ptr, uint8 *len) {
  uint32 now = (uint32)time(0);
  uint32 ticks = (now - (uint32)startTime) * 100u;
  memcpy(ptr, &ticks, sizeof ticks);
  *len = 4;
}

void getQorvaneLed(void *ptr, uint8 *len) {
  if (qorvaneLedStatus == 0) {
    memcpy(ptr, "LED Off", 8);
    *len = 7;
  } else {
    memcpy(ptr, "LED On", 7);
    *len = 6;
  }
}

void setQorvaneLed(int32 val) {
  qorvaneLedStatus = val;
  LED3_onoff(qorvaneLedStatus == 0 ? 0 : 1);
}
