// Host program k6300-snmp, until the board's main takes over: runs the SNMP
// agent on the simulated chip. The agent's port 161 answers on
// 127.0.0.1:1161 unless K6300_BIND / K6300_PORT_OFFSET say otherwise.
// K6300_COMMUNITY, when set and not empty, replaces the built-in community.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "k6300_host_net.h"
#include "qor_snmpmain.h"

namespace {

// The console: fully buffered, also on a terminal. The chip flushes it each
// time it finds nothing to read, so text shows as soon as the board is idle
// while a stream of requests costs no write per line.
char g_console[1 << 16];

}  // namespace

int main() {
  setvbuf(stdout, g_console, _IOFBF, sizeof g_console);
  k6300host_net_configure();  // a bad K6300_BIND / K6300_PORT_OFFSET ends here

  const char *community = getenv("K6300_COMMUNITY");
  if (community && *community) {
    const size_t n = strlen(community);
    if (n > SNMP_COMMUNITY_MAX) {
      fprintf(stderr, "k6300-snmp: K6300_COMMUNITY is %zu octets long; at most %d are allowed\n", n,
              SNMP_COMMUNITY_MAX);
      return 2;
    }
    memcpy(snmpCommunity, community, n);
    snmpCommunityLen = (int32)n;
  }
  snmpdaemon();
  return 0;
}
