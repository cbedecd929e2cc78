// UserSnmpDemo, the SNMP build's application, as a host stand-in: it runs the
// SNMP agent, which does not return.
//
// Host setting, checked here before the agent starts (K6300_BIND and
// K6300_PORT_OFFSET are the chip stand-in's, checked when the agent opens its
// socket):
//   K6300_COMMUNITY  when set and not empty, replaces the agent's built-in
//                    community (at most SNMP_COMMUNITY_MAX octets; a longer
//                    one is reported on standard error, exit status 2).

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "board.h"
#include "host_board.h"
#include "qor_snmpmain.h"

namespace {

void apply_community() {
  const char *community = getenv("K6300_COMMUNITY");
  if (!community || !*community) return;
  const size_t n = strlen(community);
  if (n > SNMP_COMMUNITY_MAX) {
    fflush(stdout);
    fprintf(stderr, "k6300-snmp: K6300_COMMUNITY is %zu octets long; at most %d are allowed\n", n,
            SNMP_COMMUNITY_MAX);
    exit(2);
  }
  memcpy(snmpCommunity, community, n);
  snmpCommunityLen = (int32)n;
}

}  // namespace

void UserSnmpDemo(void) {
  hostboard_handover("UserSnmpDemo");
  apply_community();
  snmpdaemon();
}
