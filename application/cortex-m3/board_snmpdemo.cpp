// UserSnmpDemo, the SNMP build's application: it runs the SNMP agent, which
// does not return.

#include "board.h"
#include "qor_snmpmain.h"

void UserSnmpDemo(void) { snmpdaemon(); }
