#ifndef MIBSAMPLE_H
#define MIBSAMPLE_H

// The application's object table: the MIB-II system group (1.3.6.1.2.1.1.1.0
// to .7.0) and two LED objects under enterprise 0 (1.3.6.1.4.1.0.1.0 status
// text, 1.3.6.1.4.1.0.2.0 control integer switching LED 3).

#include <time.h>

#include "qor_snmpdefine.h"

// Build-time texts of sysContact and sysName (at most 39 octets each).
#ifndef SNMP_SYS_CONTACT
#define SNMP_SYS_CONTACT "support@k6300.example"
#endif
#ifndef SNMP_SYS_NAME
#define SNMP_SYS_NAME "www.k6300.example"
#endif

#define SNMP_MIB_ROWS 9

extern dataEntryType snmpData[SNMP_MIB_ROWS];
extern const int32 maxData;
extern time_t startTime;
extern int32 qorvaneLedStatus;

// Starts the uptime clock and sets sysServices 5, LED status empty, LED control 0.
void initTable(void);
// getfunction of sysUpTime: hundredths of a second since initTable.
void currentUptime(void *ptr, uint8 *len);
// getfunction of the LED status object: "LED Off" or "LED On".
void getQorvaneLed(void *ptr, uint8 *len);
// setfunction of the LED control object: 0 switches LED 3 off, else on.
void setQorvaneLed(int32 val);

#endif
