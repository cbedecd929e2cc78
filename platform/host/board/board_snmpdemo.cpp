// UserSnmpDemo, the SNMP build's application, as a host stand-in: it runs the
// SNMP agent, which does not return.
//
// Host setting K6300_COMMUNITY (host_settings.h), when set, replaces the
// agent's built-in community. Once the agent's socket listens, one line on
// standard error says where, so an operator or a script knows the board is
// ready; the console on standard output stays the firmware's alone.

#include <stdio.h>
#include <string.h>

#include <arpa/inet.h>

#include "board.h"
#include "host_board.h"
#include "host_program.h"
#include "host_settings.h"
#include "k6300_host_net.h"
#include "qor_snmpmain.h"

static_assert(HOSTSETTINGS_COMMUNITY_MAX <= SNMP_COMMUNITY_MAX, "K6300_COMMUNITY must fit the agent's buffer");

namespace {

bool g_community_set;

void apply_community() {
  size_t n = 0;
  const char *community = hostsettings_community(&n);
  if (!community) return;
  memcpy(snmpCommunity, community, n);
  snmpCommunityLen = (int32)n;
  g_community_set = true;
}

void said_listening(uint8, uint16 hw_port, uint32 addr_be, uint16 host_port) {
  char where[INET_ADDRSTRLEN];
  struct in_addr a;
  a.s_addr = addr_be;
  inet_ntop(AF_INET, &a, where, sizeof where);
  hostprog_note("listening on udp %s:%u (hardware port %u), community from %s", where, host_port, hw_port,
                 g_community_set ? "K6300_COMMUNITY" : "the firmware (built in)");
  hostsettings_warn_exposed(addr_be, host_port);
}

}  // namespace

void UserSnmpDemo(void) {
  hostboard_handover("UserSnmpDemo");
  apply_community();
  k6300host_set_listen_hook(said_listening);
  snmpdaemon();
}
